// The terminal's conversions of what the server sends: dot-decimal numbers, integers, dates,
// times, and the format pictures of column descriptions. Never crash, under a point and under
// a comma locale. The raising and the tolerant forms agree; a number or a date read from text
// is written and read back to itself; a picture that formats gives text or EConvertError.
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termmarket/StakanModel.h"

namespace {

// Aborting turns a failed check into a crash that the fuzzer records together with its input.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Equal values, infinities included, pass through ==. Other values may differ by a relative 1e-13,
// enough for the rounding of a number written and read back.
bool close(double a, double b)
{
    return a == b || std::abs(a - b) <= 1e-13 * std::max(std::abs(a), std::abs(b));
}

// Bit 0 gives a comma decimal, a no-break-space thousands separator and dd.mm.yyyy. Bit 1 gives
// slash dates with d/m/yy and a dash time separator. With both bits set, bit 1's date format
// replaces bit 0's, while the comma decimal stays.
termcore::TFormatSettings settings(std::uint8_t pick)
{
    termcore::TFormatSettings fs;
    if (pick & 1) {
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = QChar(0x00A0);
        fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    }
    if (pick & 2) {
        fs.DateSeparator = u'/';
        fs.ShortDateFormat = QStringLiteral("d/m/yy");
        fs.TimeSeparator = u'-';
    }
    return fs;
}

void numbers(const QString& text)
{
    double tried = 0;
    // StrToFloat must throw exactly when TryStrToFloat fails, and return the same value otherwise.
    // NaNs are matched with isnan, because NaN never equals itself.
    const bool ok = termcore::TryStrToFloat(text, tried);
    try {
        const double raised = termcore::StrToFloat(text);
        check(ok && (raised == tried || (std::isnan(raised) && std::isnan(tried))));
    } catch (const termcore::EConvertError&) {
        check(!ok);
    }
    double dotted = 0;
    bool dotOk = true;
    try {
        dotted = termcore::DotToFloat(text);
    } catch (const termcore::EConvertError&) {
        dotOk = false;
    }
    double server = 0;
    // ReadServerNumber must accept exactly the texts that DotToFloat accepts, and give the same
    // value when it is finite.
    check(termmarket::ReadServerNumber(text, server) == dotOk);
    // The round trip is checked only for finite values. Text written by FloatToDot must read back
    // within close(), and the tolerant reader must agree with the strict one.
    if (dotOk && std::isfinite(dotted)) {
        check(server == dotted);
        const QString written = termcore::FloatToDot(dotted);
        check(close(termcore::DotToFloat(written), dotted));
        check(termcore::DotTolerantFloat(written, -1) == termcore::DotToFloat(written));
    }
    termcore::TolerantFloat(text, 0);
    termcore::FloatTextToDot(text);

    std::int32_t n = 0;
    bool intOk = true;
    try {
        n = termcore::StrToInt(text);
    } catch (const termcore::EConvertError&) {
        intOk = false;
    }
    // IntDef must give the raising form's value, or the default 12345 when that form throws. Any
    // integer read must also survive a round trip through its decimal text.
    check(termcore::IntDef(text, 12345) == (intOk ? n : 12345));
    if (intOk)
        check(termcore::StrToInt(QString::number(n)) == n);
    termcore::TextBool(text, true);
}

void dates(const QString& text, double stamp)
{
    const termcore::TDateTime d = termcore::ParseDate(text);
    // A result of 0 is taken as not parsed. Any other result must have no time part and must read
    // back from its own DateText.
    if (d != 0) {
        check(d == termcore::DateOnly(d));
        check(termcore::ParseDate(termcore::DateText(d)) == d);
    }
    termcore::DateTextOr(text, QString(), QStringLiteral("-"));
    // Stamps are used only when finite and below 3e6 in magnitude, which keeps the date and time
    // calls to a bounded range.
    if (std::isfinite(stamp) && std::abs(stamp) < 3e6) {
        termcore::DateText(stamp);
        termcore::DateTimeText(stamp);
        termcore::SetTime(termcore::DateOnly(stamp), termcore::TimeOnly(stamp));
        const QDateTime qt = termcore::DateTimeToQt(stamp);
        if (qt.isValid())
            termcore::DateTimeFromQt(qt);
    }
}

void pictures(const QString& picture, double value)
{
    // Pictures longer than 64 characters are skipped, which bounds the formatting work per input.
    if (picture.size() > 64)
        return;
    try {
        termcore::FormatFloat(picture, value);
    } catch (const termcore::EConvertError&) {
    }
    try {
        termcore::FormatDotFloat(picture, QString::number(value, 'g', 17));
    } catch (const termcore::EConvertError&) {
    }
    // The tolerant form is given a fixed valid number, so it tests only the picture.
    termcore::FormatDotTolerant(picture, QStringLiteral("1.5"), 0);
    if (std::isfinite(value) && std::abs(value) < 3e6) {
        try {
            termcore::FormatDateTime(picture, value);
        } catch (const termcore::EConvertError&) {
        }
    }
}

}  // namespace

// An input needs at least 1 + 8 bytes. Byte 0 picks the format settings (bits 0–1) and the test
// ((byte >> 2) % 3), the next 8 bytes are a raw double, and the rest is UTF-8 text. For example,
// 0x09 gives the comma locale and (9 >> 2) % 3 = 2, the picture test.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 + sizeof(double))
        return 0;
    const termcore::TScopedFormatSettings scoped(settings(data[0]));
    double value = 0;
    // memcpy reads the double without an unaligned access. Any bit pattern is accepted, NaN and
    // infinities included.
    std::memcpy(&value, data + 1, sizeof value);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1 + sizeof value,
                                           qsizetype(size - 1 - sizeof value));
    switch ((data[0] >> 2) % 3) {
    case 0: numbers(text); break;
    case 1: dates(text, value); break;
    default: pictures(text, value); break;
    }
    return 0;
}
