// Conversions between packet texts ("." decimals, "dd.mm.yyyy" dates) and values, under
// the C locale's separators and a Russian locale's.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "termcore/Convert.h"

using namespace termcore;

namespace {

// Each parameter, "c" or "ru", installs that locale's format settings through scope_, which holds
// them for the whole test body.
struct ConvertLocales : ::testing::TestWithParam<const char*> {
    void SetUp() override
    {
        const QLocale l = QString(GetParam()) == "ru" ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c();
        scope_ = std::make_unique<TScopedFormatSettings>(TFormatSettings::FromLocale(l));
    }
    bool russian() const { return QString(GetParam()) == "ru"; }
    std::unique_ptr<TScopedFormatSettings> scope_;
};

}  // namespace

TEST_P(ConvertLocales, DotDecimalTextsReadAndWrite)
{
    EXPECT_DOUBLE_EQ(DotToFloat("12.5"), 12.5);
    EXPECT_DOUBLE_EQ(DotToFloat(" 7 "), 7);
    EXPECT_DOUBLE_EQ(DotToFloat("-.5"), -0.5);
    EXPECT_DOUBLE_EQ(DotToFloat("1e3"), 1000);
    // Each of these throws: empty text, letters, an inner blank, two dots, trailing garbage, an
    // exponent without mantissa or digits, inf, nan and a doubled sign.
    for (const char* bad : {"", "abc", "1 234.5", "1.2.3", "12.5x", "e5", "1e", "inf", "nan", "--1"})
        EXPECT_THROW(DotToFloat(bad), EConvertError) << bad;
    // The current separator is read as well; the other one is not.
    if (russian()) {
        EXPECT_DOUBLE_EQ(DotToFloat("12,5"), 12.5);
    } else {
        EXPECT_THROW(DotToFloat("12,5"), EConvertError);
    }

    EXPECT_EQ(FloatToDot(12.5), "12.5");
    EXPECT_EQ(FloatToDot(1234567.25), "1234567.25");
    // Small values take the exponent form with a capital E and no padded exponent digits.
    EXPECT_EQ(FloatToDot(-0.000001), "-1E-6");
    EXPECT_EQ(FloatTextToDot(russian() ? "3,25" : "3.25"), "3.25");

    const QString sep = TFormatSettings::Current().ThousandSeparator;
    const QString dec = TFormatSettings::Current().DecimalSeparator;
    // The dot text is parsed and then formatted with the current separators, so under the C locale
    // this is "1,234.50".
    EXPECT_EQ(FormatDotFloat(",0.00", "1234.5"), "1" + sep + "234" + dec + "50");
    EXPECT_THROW(FormatDotFloat(",0.00", "n/a"), EConvertError);
    // Unparsable text gives the formatted default instead of an exception.
    EXPECT_EQ(FormatDotTolerant(",0.00", "n/a", 0), "0" + dec + "00");
}

TEST_P(ConvertLocales, TolerantConversionsNeverRaise)
{
    EXPECT_DOUBLE_EQ(TolerantFloat("abc", 7), 7);
    EXPECT_DOUBLE_EQ(TolerantFloat("", -1), -1);
    EXPECT_DOUBLE_EQ(DotTolerantFloat("1234.5", 0), 1234.5);
    const QString sep = TFormatSettings::Current().ThousandSeparator;
    // The current thousand separator is skipped when a dot text is read tolerantly.
    EXPECT_DOUBLE_EQ(DotTolerantFloat("1" + sep + "234.5", 0), 1234.5);
    if (russian()) {  // a typed blank groups digits like the locale's no-break space
        EXPECT_DOUBLE_EQ(TolerantFloat("1 234,5", 0), 1234.5);
    }
}

// The dot functions ignore a comma decimal separator, while TolerantFloat follows it.
TEST(Convert, TolerantFloatWithBlankThousandsAndDecimalComma)
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u' ';
    TScopedFormatSettings scope(fs);
    EXPECT_DOUBLE_EQ(TolerantFloat("1 234,5", 0), 1234.5);
    EXPECT_DOUBLE_EQ(DotToFloat("12.5"), 12.5);
    EXPECT_EQ(FloatToDot(12.5), "12.5");
}

TEST(Convert, Integers)
{
    struct Case { const char* text; int expected; };
    // A leading blank and "+" are accepted; a trailing blank, hex, decimals, a lone sign and
    // values past the int range all give the default.
    const Case cases[] = {
        {"12", 12}, {" 12", 12}, {"-5", -5}, {"+5", 5}, {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN}, {"12 ", -1}, {"2147483648", -1}, {"0x10", -1}, {"", -1},
        {"-", -1}, {"1.0", -1}, {"99999999999999999999", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntDef(c.text, -1), c.expected) << c.text;
    EXPECT_THROW(StrToInt("abc"), EConvertError);
    EXPECT_EQ(StrToInt("42"), 42);
}

TEST(Convert, Booleans)
{
    for (const char* t : {"0", "F", "N", "FALSE", "NO", "OFF"})
        EXPECT_FALSE(TextBool(t, true)) << t;
    for (const char* t : {"1", "T", "Y", "TRUE", "YES", "ON"})
        EXPECT_TRUE(TextBool(t, false)) << t;
    // Lower case, a leading blank, empty text or "2" are not recognised, so the default comes back
    // whichever it is.
    for (const char* t : {"yes", "true", "on", "", "2", " YES"}) {   // upper case only
        EXPECT_TRUE(TextBool(t, true)) << t;
        EXPECT_FALSE(TextBool(t, false)) << t;
    }
    EXPECT_EQ(BoolText(true), "1");
    EXPECT_EQ(BoolText(false), "0");
}

TEST_P(ConvertLocales, Dates)
{
    const TDateTime jan5 = EncodeDate(2007, 1, 5);
    EXPECT_EQ(ParseDate("05.01.2007"), jan5);
    EXPECT_EQ(ParseDate("05/01/2007"), jan5);     // separators are not checked
    // Each gives 0: year-first order, an impossible day, an unpadded day or month, a two-digit
    // year, a non-digit, a negative year, and all zeros.
    for (const char* bad : {"2007-01-05", "31.02.2007", "5.1.2007", "05.01.07", "", "0a.01.2007", "05.01.-007", "00.00.0000"})
        EXPECT_EQ(ParseDate(bad), 0) << bad;

    const TDateTime dt = jan5 + EncodeTime(9, 3, 7, 0);
    EXPECT_EQ(DateText(dt), "05.01.2007");
    TFormatSettings odd = TFormatSettings::Current();
    odd.TimeSeparator = u'-';
    odd.DateSeparator = u'/';
    {
        TScopedFormatSettings scope(odd);
        EXPECT_EQ(DateTimeText(dt), "05.01.2007 09:03:07");   // literal separators
    }
    EXPECT_EQ(DateTextOr("05.01.2007", "yyyy_mm_dd", "-"), "2007_01_05");
    // An empty picture uses the locale's short date form, so the result differs between the two
    // parameters.
    EXPECT_EQ(DateTextOr("05.01.2007", "", "-"), russian() ? "05.01.2007" : "05/01/2007");
    EXPECT_EQ(DateTextOr("bad", "", "-"), "-");

    EXPECT_EQ(DateOnly(dt), jan5);
    EXPECT_NEAR(TimeOnly(dt), EncodeTime(9, 3, 7, 0), 1e-9);
    EXPECT_NEAR(SetTime(jan5 + 0.25, dt), dt, 1e-9);
    EXPECT_EQ(DateTimeToQt(dt), QDateTime(QDate(2007, 1, 5), QTime(9, 3, 7)));
    EXPECT_NEAR(DateTimeFromQt(QDateTime(QDate(2007, 1, 5), QTime(9, 3, 7))), dt, 1e-9);
    // Impossible parts throw instead of rolling over into the next month or day.
    EXPECT_THROW(EncodeDate(2007, 2, 30), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(Convert, NumbersAndBits)
{
    // Ties go to the even digit: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2; at power 1, 1235 is
    // 123.5 tens and becomes 1240, and at power -2, 0.125 gives 0.12.
    EXPECT_EQ(RoundToPower(0, 2.5), 2);
    EXPECT_EQ(RoundToPower(0, 3.5), 4);
    EXPECT_EQ(RoundToPower(0, -2.5), -2);
    EXPECT_EQ(RoundToPower(1, 1234), 1230);
    EXPECT_EQ(RoundToPower(1, 1235), 1240);
    EXPECT_DOUBLE_EQ(RoundToPower(-2, 0.125), 0.12);
    EXPECT_DOUBLE_EQ(RoundToPower(-2, 1.23456), 1.23);

    // Only the low four bits are reversed and higher bits are dropped, so 0x1F gives 0xF;
    // reversing twice gives back every 4-bit value.
    EXPECT_EQ(ReverseBits4(0b0001), 0b1000u);
    EXPECT_EQ(ReverseBits4(0b0011), 0b1100u);
    EXPECT_EQ(ReverseBits4(0b0110), 0b0110u);
    EXPECT_EQ(ReverseBits4(0x1F), 0xFu);
    for (unsigned f = 0; f < 16; ++f)
        EXPECT_EQ(ReverseBits4(ReverseBits4(f)), f);

    // Text already as long as the width or longer is returned unchanged.
    EXPECT_EQ(PadLeft(u'0', 4, "7"), "0007");
    EXPECT_EQ(PadLeft(u' ', 3, "12345"), "12345");
}

// Each TEST_P above runs once under "c" and once under "ru".
INSTANTIATE_TEST_SUITE_P(CAndRussian, ConvertLocales, ::testing::Values("c", "ru"));
