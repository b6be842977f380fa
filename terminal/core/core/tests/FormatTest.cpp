// The number and date formatter, as tables of cases run under the C locale's separators
// and under a Russian locale's (decimal comma, no-break space between thousands).
#include <gtest/gtest.h>

#include "termcore/Convert.h"
#include "termcore/Format.h"

using namespace termcore;

namespace {

TFormatSettings cSettings() { return TFormatSettings::FromLocale(QLocale::c()); }
TFormatSettings ruSettings() { return TFormatSettings::FromLocale(QLocale(QLocale::Russian, QLocale::Russia)); }

// The expectation under the other locale: the C text with its separators swapped.
QString asLocale(const QString& cText, const TFormatSettings& fs)
{
    QString out;
    for (QChar c : cText)
        out += c == u'.' ? fs.DecimalSeparator : c == u',' ? fs.ThousandSeparator : c;
    return out;
}

struct FormatLocales : ::testing::TestWithParam<const char*> {
    TFormatSettings fs() const { return QString(GetParam()) == "ru" ? ruSettings() : cSettings(); }
};

}  // namespace

TEST(FormatSettings, LocalesGiveTheirSeparators)
{
    const TFormatSettings c = cSettings();
    EXPECT_EQ(c.DecimalSeparator, u'.');
    EXPECT_EQ(c.ThousandSeparator, u',');
    const TFormatSettings ru = ruSettings();
    EXPECT_EQ(ru.DecimalSeparator, u',');
    EXPECT_EQ(ru.ThousandSeparator, QChar(0x00A0));
    EXPECT_EQ(ru.DateSeparator, u'.');
    // The "/" in the short format stands for DateSeparator, which is "." here, as the "dd/mm/yy"
    // case in DatePictures shows.
    EXPECT_EQ(ru.ShortDateFormat, "dd/mm/yyyy");
}

// Both "." gives a blank thousand separator, both "," gives a "." decimal separator, and distinct
// separators are left alone with false returned.
TEST(FormatSettings, EqualSeparatorsAreMadeUsable)
{
    TFormatSettings dots;
    dots.DecimalSeparator = dots.ThousandSeparator = u'.';
    EXPECT_TRUE(FixEqualSeparators(dots));
    EXPECT_EQ(dots.DecimalSeparator, u'.');
    EXPECT_EQ(dots.ThousandSeparator, u' ');

    TFormatSettings commas;
    commas.DecimalSeparator = commas.ThousandSeparator = u',';
    EXPECT_TRUE(FixEqualSeparators(commas));
    EXPECT_EQ(commas.DecimalSeparator, u'.');
    EXPECT_EQ(commas.ThousandSeparator, u',');

    TFormatSettings fine = ruSettings();
    EXPECT_FALSE(FixEqualSeparators(fine));
    EXPECT_EQ(fine.DecimalSeparator, u',');
}

TEST_P(FormatLocales, NumberPictures)
{
    struct Case { const char* picture; double value; const char* expected; };
    // Rounding works on the decimal value and rounds halves up, so 2.675 gives 2.68, 0.005 gives
    // 0.01 and 0.00005 gives 0.0001; "#" digits show only when nonzero, "0" digits always show,
    // and the sections are positive;negative;zero.
    const Case cases[] = {
        {",0.00", 1234567.891, "1,234,567.89"},
        {",0.00", -1234.5, "-1,234.50"},
        {",0.00", 0, "0.00"},
        {",0.00", 2.675, "2.68"},           // the decimal value, not its binary neighbour
        {",0.00", -0.001, "0.00"},          // no minus before a shown zero
        {",0.", 1234.5, "1,235"},           // no separator when no digit follows it
        {",0.", 0.4, "0"},
        {",0.0000", 1.23456, "1.2346"},
        {",##0.00", 999.999, "1,000.00"},
        {",##0", 1000000, "1,000,000"},
        {",##0.", 12, "12"},
        {",#0", 123456, "123,456"},
        {",0", -5, "-5"},
        {",0;-,0", -1234, "-1,234"},        // the negative section draws its own sign
        {",0;(,0)", -5, "(5)"},
        {"0;neg;\"zero\"", 0, "zero"},
        {"0;neg;\"zero\"", 0.4, "zero"},    // rounds to zero: the zero section
        {"0;;\"zero\"", -3, "-3"},          // empty negative section: the positive one
        {"#0.0", 12.34, "12.3"},
        {"#0.0", 0.05, "0.1"},
        {"#0.00", 3, "3.00"},
        {"0.00", 0.005, "0.01"},
        {"0.####", 1.5, "1.5"},
        {"0.####", 2, "2"},
        {"0.####", 0.00004, "0"},
        {"0.####", 0.00005, "0.0001"},
        {",0.00####", 1.5, "1.50"},
        {",0.00####", 1.1234567, "1.123457"},
        {",0.#####", 1234.5, "1,234.5"},
        {",0.##", 0.125, "0.13"},
        {"00000", 42, "00042"},
        {"0000000000000", 7, "0000000000007"},
        {"#0%", 45.6, "46%"},
        {"#", 0, ""},
        {".00", 1.5, "1.50"},
        {"# ##0.#####", 5.5, "5.5"},        // a literal inside the digits waits for a digit
        {"# ##0.#####", 12345.25, "12 345.25"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.0E-0", 0.00012, "1.2E-4"},
        {"\"Итого: \"0.00", 5, "Итого: 5.00"},
        {",0.00", 1e20, "100,000,000,000,000,000,000.00"},
        {"", 12.5, "12.5"},                 // an empty picture: the general float text
    };
    const TFormatSettings fs = this->fs();
    // Each expected C text is mapped by asLocale, so one table serves both parameters.
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.picture), c.value, fs), asLocale(QString::fromUtf8(c.expected), fs))
            << c.picture << " " << c.value;
}

TEST_P(FormatLocales, GeneralFloatText)
{
    struct Case { double value; const char* expected; };
    // Fifteen significant digits, so 0.1 + 0.2 shows as 0.3; whole numbers stay plain up to 1e14,
    // and 1e15 takes the exponent form, as does 1e-5, while 0.0001 stays plain.
    const Case cases[] = {
        {12.5, "12.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {0, "0"},
        {-7, "-7"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {123456789012345678.0, "1.23456789012346E17"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
    };
    const TFormatSettings fs = this->fs();
    for (const Case& c : cases)
        EXPECT_EQ(FloatToStr(c.value, fs), asLocale(c.expected, fs)) << c.value;
}

TEST_P(FormatLocales, PercentFormats)
{
    const TFormatSettings fs = this->fs();
    // %n groups thousands and defaults to two decimals, while %f does not group; "%1:s" picks an
    // argument by index, "%*.*f" takes width and precision from the arguments, and %e shows
    // fifteen significant digits with a three-digit exponent.
    const std::vector<std::pair<QString, QString>> cases = {
        {FormatText("%.2n", {1234567.891}, fs), "1,234,567.89"},
        {FormatText("%.0n", {1234.5}, fs), "1,235"},
        {FormatText("%.0n", {std::int64_t(-1234567)}, fs), "-1,234,567"},
        {FormatText("%n", {0.5}, fs), "0.50"},
        {FormatText("%.2f", {1234.5}, fs), "1234.50"},
        {FormatText(QString::fromUtf8("Сумма= %.2n"), {1500.0}, fs), QString::fromUtf8("Сумма= 1,500.00")},
        {FormatText("%.0n  %.4n", {std::int64_t(1500), 12.345678}, fs), "1,500  12.3457"},
        {FormatText("Zoom %1.0n", {150.0}, fs), "Zoom 150"},
        {FormatText("Page %d of %d", {std::int64_t(2), std::int64_t(10)}, fs), "Page 2 of 10"},
        {FormatText("[%5d|%-5d|%.3d]", {std::int64_t(42), std::int64_t(42), std::int64_t(7)}, fs), "[   42|42   |007]"},
        {FormatText("%1:s-%0:s", {QString("a"), QString("b")}, fs), "b-a"},
        {FormatText("%.2s|%x|%%", {QString("abcdef"), std::int64_t(255)}, fs), "ab|FF|%"},
        {FormatText("%*.*f", {std::int64_t(8), std::int64_t(1), 3.14159}, fs), "     3.1"},
        {FormatText("%e", {12345.678}, fs), "1.23456780000000E+004"},
        {FormatText("%.3g", {1234.5}, fs), "1.23E3"},
    };
    for (const auto& [got, expected] : cases)
        EXPECT_EQ(got, asLocale(expected, fs));
}

TEST(Format, BadPercentFormatsRaise)
{
    const TFormatSettings fs = cSettings();
    // Each of these throws: a wrong argument type, too few arguments, an unknown conversion, a
    // lone trailing "%", and an oversized width.
    EXPECT_THROW(FormatText("%d", {1.5}, fs), EConvertError);          // float for an integer
    EXPECT_THROW(FormatText("%s", {std::int64_t(1)}, fs), EConvertError);
    EXPECT_THROW(FormatText("%d %d", {std::int64_t(1)}, fs), EConvertError);  // missing argument
    EXPECT_THROW(FormatText("%q", {std::int64_t(1)}, fs), EConvertError);
    EXPECT_THROW(FormatText("50%", {}, fs), EConvertError);
    EXPECT_THROW(FormatText("%99999999d", {std::int64_t(1)}, fs), EConvertError);
}

TEST_P(FormatLocales, DatePictures)
{
    const TFormatSettings fs = this->fs();
    const TDateTime dt = EncodeDate(2007, 1, 5) + EncodeTime(9, 3, 7, 45);
    const QString ds = fs.DateSeparator;
    struct Case { const char* picture; QString expected; };
    // "mm" right after an hour means minutes and otherwise means month; quoted text is copied as
    // it stands, and "tt" gives the full time.
    const Case cases[] = {
        {"dd.mm.yyyy", "05.01.2007"},
        {"dd/mm/yy hh:nn:ss", "05" + ds + "01" + ds + "07 09:03:07"},
        {"hh:mm", "09:03"},                  // "mm" after an hour is minutes
        {"dd.mm hh:mm", "05.01 09:03"},
        {"dd.mm.yyyy  hh:mm", "05.01.2007  09:03"},
        {"yyyy_mm_dd", "2007_01_05"},
        {"yyyy.mm.dd hh:mm:00", "2007.01.05 09:03:00"},
        {"d.m.yy h:n:s", "5.1.07 9:3:7"},
        {"hh:nn:ss.zzz", "09:03:07.045"},
        {"'dd' dd", "dd 05"},
        {"tt", "09:03:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.picture, dt, fs), c.expected) << c.picture;
    // On a date with no time part, "c" gives the same text as "ddddd".
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2007, 1, 5), fs), FormatDateTime("ddddd", EncodeDate(2007, 1, 5), fs));
}

TEST(Format, UnsupportedDatePartsRaise)
{
    const TFormatSettings fs = cSettings();
    // Day and month names and am/pm are not supported and throw instead of printing something
    // else.
    for (const char* p : {"ddd", "dddd", "mmm", "mmmm", "hh:nn am/pm"})
        EXPECT_THROW(FormatDateTime(p, 40000.5, fs), EConvertError) << p;
    TFormatSettings loop = fs;
    loop.ShortDateFormat = "ddddd";
    // A short date format of "ddddd", through which "c" is expanded, must throw; so must a NaN
    // date.
    EXPECT_THROW(FormatDateTime("c", 40000, loop), EConvertError);
    EXPECT_THROW(FormatDateTime("dd", std::nan(""), fs), EConvertError);
}

// Each TEST_P in this file runs under the C settings and under the Russian settings.
INSTANTIATE_TEST_SUITE_P(CAndRussian, FormatLocales, ::testing::Values("c", "ru"));
