/*
 * Converts between text and numbers, booleans and TDateTime values under the current format
 * settings, whose separators decide what counts as a number. The Dot variants bridge texts written
 * with '.' to that local form by swapping the separator before or after the plain functions. A
 * TDateTime holds days since 30 Dec 1899 in its whole part and the time of day in its fraction.
 * Strict parsers raise EConvertError; the variants with a default return it instead.
 */
#include "termcore/Convert.h"

#include <QDate>
#include <QTime>

#include <cmath>
#include <limits>

namespace termcore {

namespace {

const QDate kEpoch(1899, 12, 30);

[[noreturn]] void notAFloat(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' не является числом").arg(text));
}

}  // namespace

// Copies the number into a C-locale text the parser can read: an optional sign, digits, the local
// decimal separator turned into '.', and an optional exponent with digits of its own. With ',' as
// separator, " 1,5e3 " gives "1.5e3", which is 1500. "1.5", ",", "1e" and "1 000" fail. Thousand
// separators are not accepted here; TolerantFloat strips them first.
bool TryStrToFloat(const QString& text, double& out)
{
    const QChar dec = TFormatSettings::Current().DecimalSeparator;
    const QString t = text.trimmed();
    QByteArray c;
    int i = 0;
    const int n = t.size();
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        c += static_cast<char>(t[i++].unicode());
    int digits = 0;
    while (i < n && t[i] >= u'0' && t[i] <= u'9') {
        c += static_cast<char>(t[i++].unicode());
        ++digits;
    }
    if (i < n && t[i] == dec) {
        c += '.';
        ++i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') {
            c += static_cast<char>(t[i++].unicode());
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        c += 'e';
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            c += static_cast<char>(t[i++].unicode());
        int expDigits = 0;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') {
            c += static_cast<char>(t[i++].unicode());
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    bool ok = false;
    const double v = c.toDouble(&ok);   // QByteArray::toDouble is locale-independent
    // Overflow to infinity is refused like a parse failure, and out is written only on success.
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

double StrToFloat(const QString& text)
{
    double v = 0;
    if (!TryStrToFloat(text, v))
        notAFloat(text);
    return v;
}

double DotToFloat(const QString& text)
{
    QString t = text;
    t.replace(u'.', TFormatSettings::Current().DecimalSeparator);
    return StrToFloat(t);
}

QString FloatTextToDot(const QString& text)
{
    QString t = text;
    t.replace(TFormatSettings::Current().DecimalSeparator, u'.');
    return t;
}

QString FloatToDot(double x) { return FloatTextToDot(FloatToStr(x)); }

QString FormatDotFloat(const QString& picture, const QString& text)
{
    return FormatFloat(picture, DotToFloat(text));
}

// With ' ' grouping and ',' decimals, "1 234,5" becomes "1234,5" and parses as 1234.5; any text
// that is still unreadable yields def.
double TolerantFloat(const QString& text, double def)
{
    const QChar sep = TFormatSettings::Current().ThousandSeparator;
    QString t = text;
    t.remove(sep);
    // A blank and a no-break space group digits alike: users type the one, locales
    // name the other.
    if (sep == QChar(0x00A0) || sep == u' ') {
        t.remove(QChar(0x00A0));
        t.remove(u' ');
    }
    double v = 0;
    return TryStrToFloat(t, v) ? v : def;
}

// '.' becomes the local decimal separator before grouping characters are removed, so with ','
// decimals and '.' grouping, "1.5" still means one and a half.
double DotTolerantFloat(const QString& text, double def)
{
    QString t = text;
    t.replace(u'.', TFormatSettings::Current().DecimalSeparator);
    return TolerantFloat(t, def);
}

QString FormatDotTolerant(const QString& picture, const QString& text, double def)
{
    return FormatFloat(picture, DotTolerantFloat(text, def));
}

namespace {

// Leading blanks are skipped but trailing ones are not, so "42 " fails. The magnitude grows in 64
// bits and stops just past 2^31, which is legal only when negative: "-2147483648" passes, and
// "2147483648" fails the range check once the sign is applied.
bool tryInt(const QString& text, std::int32_t& out)
{
    int i = 0;
    const int n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    bool neg = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        neg = text[i++] == u'-';
    if (i >= n)
        return false;
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        v = v * 10 + (text[i].unicode() - u'0');
        if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return false;
    }
    if (neg)
        v = -v;
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

std::int32_t StrToInt(const QString& text)
{
    std::int32_t v = 0;
    if (!tryInt(text, v))
        throw EConvertError(QStringLiteral("'%1' не является целым числом").arg(text));
    return v;
}

std::int32_t IntDef(const QString& text, std::int32_t def)
{
    std::int32_t v = 0;
    return tryInt(text, v) ? v : def;
}

QString BoolText(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// Matching is exact and case-sensitive: "TRUE" is true, while "true" or " 1" give def.
bool TextBool(const QString& text, bool def)
{
    static const QStringList no{"0", "F", "N", "FALSE", "NO", "OFF"};
    static const QStringList yes{"1", "T", "Y", "TRUE", "YES", "ON"};
    if (no.contains(text))
        return false;
    if (yes.contains(text))
        return true;
    return def;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return false;
    // 1 Jan 1900 gives 2; dates before the epoch give negative numbers.
    out = static_cast<double>(kEpoch.daysTo(QDate(year, month, day)));
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime d = 0;
    if (!TryEncodeDate(year, month, day, d))
        throw EConvertError(QStringLiteral("Неверная дата %1.%2.%3").arg(day).arg(month).arg(year));
    return d;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        throw EConvertError(QStringLiteral("Неверное время %1:%2:%3").arg(hour).arg(minute).arg(second));
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

TDateTime DateTimeFromQt(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0;
    const QTime t = dt.time();
    return static_cast<double>(kEpoch.daysTo(dt.date())) + t.msecsSinceStartOfDay() / 86400000.0;
}

QDateTime DateTimeToQt(TDateTime dt)
{
    if (!std::isfinite(dt))
        return {};
    const double days = std::floor(dt);
    long long ms = std::llround((dt - days) * 86400000.0);
    QDate date = kEpoch.addDays(static_cast<qint64>(days));
    if (ms >= 86400000LL) {
        ms -= 86400000LL;
        date = date.addDays(1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime Now() { return DateTimeFromQt(QDateTime::currentDateTime()); }

QString DateText(TDateTime d) { return FormatDateTime(QStringLiteral("dd\".\"mm\".\"yyyy"), d); }

QString DateTimeText(TDateTime d)
{
    return FormatDateTime(QStringLiteral("dd\".\"mm\".\"yyyy hh\":\"nn\":\"ss"), d);
}

// Accepts only the ten-character dd.mm.yyyy layout. The digit fields are checked character by
// character because toInt alone would also take a sign, and the characters between the fields are
// not examined. Every failure returns 0.
TDateTime ParseDate(const QString& text)
{
    if (text.size() != 10)
        return 0;
    bool okD = false, okM = false, okY = false;
    const int day = text.mid(0, 2).toInt(&okD);
    const int month = text.mid(3, 2).toInt(&okM);
    const int year = text.mid(6, 4).toInt(&okY);
    auto digitsOnly = [&](int from, int len) {
        for (int i = from; i < from + len; ++i)
            if (text[i] < u'0' || text[i] > u'9')
                return false;
        return true;
    };
    if (!okD || !okM || !okY || !digitsOnly(0, 2) || !digitsOnly(3, 2) || !digitsOnly(6, 4))
        return 0;
    TDateTime d = 0;
    return TryEncodeDate(year, month, day, d) ? d : 0;
}

QString DateTextOr(const QString& text, const QString& picture, const QString& def)
{
    const TDateTime d = ParseDate(text);
    if (d == 0)
        return def;
    return FormatDateTime(picture.isEmpty() ? TFormatSettings::Current().ShortDateFormat : picture, d);
}

TDateTime DateOnly(TDateTime d) { return std::trunc(d); }
// TimeOnly takes the absolute fraction, so negative values also give a positive time. SetTime
// keeps that convention and moves away from zero on negative days: day -2 with time 0.25 gives
// -2.25.
TDateTime TimeOnly(TDateTime d) { return std::fabs(d - std::trunc(d)); }
TDateTime SetTime(TDateTime d, TDateTime t)
{
    const double day = std::trunc(d);
    const double time = TimeOnly(t);
    return day >= 0 ? day + time : day - time;
}

QString PadLeft(QChar ch, int width, const QString& text)
{
    return text.size() >= width ? text : QString(width - text.size(), ch) + text;
}

double RoundToPower(int exp, double x)
{
    // Scaling by a whole power of ten keeps 0.01 * k as close as a double can be.
    // std::nearbyint in the default rounding mode sends halves to even.
    if (exp < 0) {
        // Example: with exp -1, 0.25 scales to 2.5, which goes to 2, giving 0.2; with exp 2, 250
        // becomes 2.5 and comes back as 200.
        const double scale = std::pow(10.0, -exp);
        return std::nearbyint(x * scale) / scale;
    }
    const double scale = std::pow(10.0, exp);
    return std::nearbyint(x / scale) * scale;
}

// Mirrors the low four bits and drops the rest: 0b0011 becomes 0b1100, and 1 becomes 8.
std::uint32_t ReverseBits4(std::uint32_t flags)
{
    return ((flags & 1u) << 3) | ((flags & 2u) << 1) | ((flags & 4u) >> 1) | ((flags & 8u) >> 3);
}

}  // namespace termcore
