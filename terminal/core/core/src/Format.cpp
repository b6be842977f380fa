/*
 * Formats numbers and dates as text under a TFormatSettings, either one passed in or the shared
 * instance from Current, which the overloads without settings use. A number picture is split into
 * positive, negative and zero sections; each is parsed into tokens and filled from a Decimal, a
 * digit string rounded in decimal rather than in binary. The "%" formatter walks its format once
 * and takes arguments in order unless an index moves it. Date pictures are expanded run by run of
 * letters from a TDateTime broken into parts, and some letters recurse into the settings' own
 * pictures.
 */
#include "termcore/Format.h"

#include <QDate>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace termcore {

// A function-local static created on first use and shared by every caller; changing its fields
// changes how all settings-less overloads, including the parsers in Convert, treat text.
TFormatSettings& TFormatSettings::Current()
{
    static TFormatSettings current;
    return current;
}

namespace {

// A Qt date/time pattern as one of ours: M → m, m → n, H → h, AP/ap dropped.
QString pictureFromQt(const QString& qt)
{
    QString out;
    for (int i = 0; i < qt.size(); ++i) {
        const QChar c = qt[i];
        // Qt quotes literal text with single quotes and ours uses double ones; an unclosed quote
        // runs to the end of the pattern.
        if (c == u'\'') {
            const int j = qt.indexOf(u'\'', i + 1);
            const int end = j < 0 ? qt.size() : j;
            out += u'"' + qt.mid(i + 1, end - i - 1) + u'"';
            i = end;
        } else if (c == u'M')
            out += u'm';
        else if (c == u'm')
            out += u'n';
        else if (c == u'H')
            out += u'h';
        else if (c == u'A' || c == u'a' || c == u'P' || c == u'p' || c == u't')
            continue;
        else
            out += c;
    }
    // Trimming removes the blank left by a dropped AM/PM marker: "h:mm AP" becomes "h:nn".
    return out.trimmed();
}

QChar firstSeparator(const QString& pattern, QChar fallback)
{
    for (QChar c : pattern)
        if (!c.isLetter() && c != u'\'' && !c.isSpace())
            return c;
    return fallback;
}

}  // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale& locale)
{
    TFormatSettings fs;
    const QString dec = locale.decimalPoint();
    const QString grp = locale.groupSeparator();
    fs.DecimalSeparator = dec.isEmpty() ? QChar(u'.') : dec[0];
    fs.ThousandSeparator = grp.isEmpty() ? QChar(u' ') : grp[0];
    QString date = locale.dateFormat(QLocale::ShortFormat);
    // Names of months and days are not ours to show: such a locale gets numeric dates.
    if (date.contains(QStringLiteral("MMM")) || date.contains(QStringLiteral("ddd")))
        date = QStringLiteral("dd/MM/yyyy");
    const QString time = locale.timeFormat(QLocale::LongFormat);
    // The time separator comes from the long time pattern; the stored time pictures are fixed and
    // pick it up through ':'.
    fs.DateSeparator = firstSeparator(date, u'.');
    fs.TimeSeparator = firstSeparator(time, u':');
    // Our pictures write separators through "/" and ":", so that changing a separator
    // changes every picture that uses it.
    QString sd = pictureFromQt(date);
    // Example: "dd.MM.yyyy" becomes "dd.mm.yyyy", '.' is recorded as the separator, and the
    // picture is stored as "dd/mm/yyyy".
    sd.replace(fs.DateSeparator, u'/');
    fs.ShortDateFormat = sd;
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.ShortTimeFormat = QStringLiteral("hh:nn");
    return fs;
}

// Resolves equal decimal and thousand separators. With two '.', grouping switches to ' '; with any
// other shared character, decimals switch to '.'. Returns whether anything changed.
bool FixEqualSeparators(TFormatSettings& fs)
{
    if (fs.DecimalSeparator != fs.ThousandSeparator)
        return false;
    if (fs.DecimalSeparator == u'.')
        fs.ThousandSeparator = u' ';
    else
        fs.DecimalSeparator = u'.';
    return true;
}

// --- decimal digits -------------------------------------------------------------------

namespace {

// value = 0.d1d2d3... × 10^exp; no digits means zero. Trailing zeros are dropped.
struct Decimal {
    bool negative = false;
    // Significant digits with no leading zero: 123.45 is "12345" with exp 3, and 0.05 is "5" with
    // exp -1.
    std::string digits;
    int exp = 0;
    bool isZero() const { return digits.empty(); }
};

void stripTrailingZeros(Decimal& d)
{
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exp = 0;
}

// Reads the digits from printf's %e text, so a double is taken to `significant` digits and binary
// noise beyond them disappears: 0.1 + 0.2 prints as 3.00000000000000e-01, giving "3" with exp 0.
// Zero, NaN and infinities all come back as the empty zero.
Decimal toDecimal(double v, int significant = 15)
{
    Decimal r;
    if (v == 0 || !std::isfinite(v))
        return r;
    r.negative = v < 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(v));
    const std::string s(buf);
    const auto e = s.find('e');
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] >= '0' && s[i] <= '9')
            r.digits += s[i];
    r.exp = std::stoi(s.substr(e + 1)) + 1;
    stripTrailingZeros(r);
    return r;
}

// Keeps `frac` digits after the decimal point, rounding half away from zero.
void roundAt(Decimal& d, int frac)
{
    if (d.isZero())
        return;
    // keep counts the digits up to the last one kept. Example: "12345" with exp 3 (123.45) and
    // frac 1 keeps four digits, and the fifth, '5', rounds the result up to "1235", which is
    // 123.5.
    const int keep = d.exp + frac;
    if (keep >= static_cast<int>(d.digits.size()))
        return;
    // A negative keep means the first digit lies at least two places past the last kept one, so
    // the value rounds to zero: 0.004 to one place gives 0.
    if (keep < 0) {
        d.digits.clear();
        d.exp = 0;
        return;
    }
    const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            d.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        // A carry through all nines adds a leading digit: "999" with exp 1 (9.99) rounded to one
        // place becomes "1" with exp 2, which is 10. With keep 0, 0.06 becomes 0.1 the same way.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exp;
        } else {
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    stripTrailingZeros(d);
}

// Missing integer places are filled with zeros: "12" with exp 4 gives "1200". Values below one
// give an empty string.
std::string integerDigits(const Decimal& d)
{
    if (d.isZero() || d.exp <= 0)
        return {};
    std::string s = d.digits.substr(0, std::min<std::size_t>(d.digits.size(), static_cast<std::size_t>(d.exp)));
    s.append(static_cast<std::size_t>(d.exp) - s.size(), '0');
    return s;
}

// Places before the first digit or after the last read as '0': "5" with exp -1 and three places
// gives "050".
std::string fractionDigits(const Decimal& d, int count)
{
    std::string s;
    for (int j = 0; j < count; ++j) {
        const int idx = d.exp + j;
        s += (idx < 0 || idx >= static_cast<int>(d.digits.size())) ? '0' : d.digits[static_cast<std::size_t>(idx)];
    }
    return s;
}

// Puts sep before each group of three digits counted from the right: "1234567" gives "1 234 567".
QString grouped(const std::string& digits, QChar sep)
{
    QString out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += QChar::fromLatin1(digits[static_cast<std::size_t>(i)]);
        const int rest = n - i - 1;
        if (rest > 0 && rest % 3 == 0)
            out += sep;
    }
    return out;
}

// --- number pictures ----------------------------------------------------------------

struct Token {
    enum Kind { IntDigit, FracDigit, Point, Literal, Exponent } kind;
    QString text;       // literal text
    bool forceSign = false;
    int expDigits = 0;
};

struct Section {
    std::vector<Token> tokens;
    int intCount = 0;
    int fracCount = 0;
    // Index, among the integer places, of the first '0'; every place from there onward is shown,
    // so "#,##0" forces one digit.
    int firstIntZero = -1;
    // Index of the last '0' among the fraction places; the fraction keeps at least that many
    // digits plus one, so "0.0#" shows at least one.
    int lastFracZero = -1;
    bool grouping = false;
    bool scientific = false;
};

// Splits at ';' outside quotes into the positive, negative and zero sections; the quotes stay in
// the text for parseSection.
QStringList splitSections(const QString& picture)
{
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar c : picture) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            cur += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            cur += c;
        } else if (c == u';') {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    return out;
}

// Only the first '.' counts as the point, and none counts after an exponent; a ',' anywhere only
// switches grouping on and takes no place.
Section parseSection(const QString& s)
{
    Section sec;
    bool point = false;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"' || c == u'\'') {
            const int j = s.indexOf(c, i + 1);
            const int end = j < 0 ? s.size() : j;
            sec.tokens.push_back({Token::Literal, s.mid(i + 1, end - i - 1)});
            i = end;
        } else if (c == u'0' || c == u'#') {
            if (!point) {
                if (c == u'0' && sec.firstIntZero < 0)
                    sec.firstIntZero = sec.intCount;
                ++sec.intCount;
                sec.tokens.push_back({Token::IntDigit, {}});
            } else {
                if (c == u'0')
                    sec.lastFracZero = sec.fracCount;
                ++sec.fracCount;
                sec.tokens.push_back({Token::FracDigit, {}});
            }
        } else if (c == u'.') {
            if (!point && !sec.scientific) {
                point = true;
                sec.tokens.push_back({Token::Point, {}});
            }
        } else if (c == u',') {
            sec.grouping = true;
        } else if ((c == u'E' || c == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')
                   && !sec.scientific) {
            // An exponent needs a sign after E. The zeros in the following run of '0' and '#' set
            // the minimum exponent digits, at most four, and i steps back so the loop's increment
            // lands on the next character.
            Token t{Token::Exponent, QString(c)};
            t.forceSign = s[i + 1] == u'+';
            i += 2;
            while (i < s.size() && (s[i] == u'0' || s[i] == u'#')) {
                if (s[i] == u'0')
                    ++t.expDigits;
                ++i;
            }
            --i;
            t.expDigits = std::min(t.expDigits, 4);
            sec.scientific = true;
            sec.tokens.push_back(t);
        } else {
            sec.tokens.push_back({Token::Literal, QString(c)});
        }
    }
    return sec;
}

// Integer digits are matched right to left against the integer places: place k takes the digit I -
// k positions from the right, and digits beyond the places all come out at the first place. With
// "00", 12345 emits "123" at the first place, then "4" and "5"; with "#0", 5 leaves the first
// place empty.
QString render(const Section& sec, const Decimal& d, int exponent, bool minus, const TFormatSettings& fs)
{
    std::string intStr = integerDigits(d);
    // Pads with zeros up to the forced places: "000" with 7 gives "007".
    const int forcedInt = sec.firstIntZero < 0 ? 0 : sec.intCount - sec.firstIntZero;
    if (static_cast<int>(intStr.size()) < forcedInt)
        intStr.insert(0, static_cast<std::size_t>(forcedInt) - intStr.size(), '0');
    std::string fracStr = fractionDigits(d, sec.fracCount);
    // Trailing zeros are trimmed only down to the forced places: 1.5 under "0.0##" shows "1.5",
    // and under "0.000" it shows "1.500".
    const int forcedFrac = sec.lastFracZero + 1;
    while (static_cast<int>(fracStr.size()) > forcedFrac && fracStr.back() == '0')
        fracStr.pop_back();

    const int L = static_cast<int>(intStr.size());
    const int I = sec.intCount;
    QString out;
    if (minus)
        out += u'-';
    bool anyDigit = false;
    int k = 0, j = 0;
    auto emitInt = [&](int idx) {
        out += QChar::fromLatin1(intStr[static_cast<std::size_t>(idx)]);
        anyDigit = true;
        const int rest = L - idx - 1;
        if (sec.grouping && rest > 0 && rest % 3 == 0)
            out += fs.ThousandSeparator;
    };
    bool intDone = false;
    auto emitAllInt = [&] {
        if (intDone)
            return;
        intDone = true;
        for (int idx = 0; idx < L; ++idx)
            emitInt(idx);
    };
    for (const Token& t : sec.tokens) {
        switch (t.kind) {
        case Token::IntDigit: {
            if (k == 0 && L > I)
                for (int idx = 0; idx < L - I; ++idx)
                    emitInt(idx);
            const int pos = I - k;
            if (pos <= L)
                emitInt(L - pos);
            ++k;
            if (k == I)
                intDone = true;
            break;
        }
        // With no integer places, the integer digits come out at the point. The separator appears
        // only when fraction digits follow: 12 under ".##" gives "12".
        case Token::Point:
            if (I == 0)
                emitAllInt();
            if (!fracStr.empty())
                out += fs.DecimalSeparator;
            break;
        case Token::FracDigit:
            if (j < static_cast<int>(fracStr.size()))
                out += QChar::fromLatin1(fracStr[static_cast<std::size_t>(j)]);
            ++j;
            break;
        case Token::Literal:
            // A literal inside the run of integer digits stands between digits: it is
            // shown only once a digit stands before it.
            if (k > 0 && k < I && !anyDigit)
                break;
            out += t.text;
            break;
        case Token::Exponent: {
            if (I == 0)
                emitAllInt();
            out += t.text;
            // A negative exponent always shows '-'; a positive one shows '+' only for E+.
            if (exponent < 0)
                out += u'-';
            else if (t.forceSign)
                out += u'+';
            out += QString::number(std::abs(exponent)).rightJustified(t.expDigits, u'0');
            break;
        }
        }
    }
    if (I == 0 && !intDone && sec.fracCount == 0 && L > 0) {
        // A picture with no digit places at all shows its literals only.
    }
    return out;
}

// In scientific form the value is rounded to (integer places, at least one, plus fraction places)
// significant digits, then shifted so that exactly that many digits stand before the point.
// Example: 12345 under "0.00E+00" rounds to "123" with exponent 4 and shows "1.23E+04".
QString formatSection(const QString& text, double x, bool minus, const TFormatSettings& fs, bool* zero)
{
    const Section sec = parseSection(text);
    Decimal d = toDecimal(x);
    int exponent = 0;
    if (sec.scientific) {
        const int lead = std::max(1, sec.intCount);
        roundAt(d, lead + sec.fracCount - d.exp);
        if (!d.isZero()) {
            exponent = d.exp - lead;
            d.exp = lead;
        }
    } else {
        roundAt(d, sec.fracCount);
    }
    // zero is judged after rounding, so 0.001 under "0.00" counts as zero and loses any minus
    // sign.
    if (zero)
        *zero = d.isZero();
    return render(sec, d, exponent, minus && !d.isZero(), fs);
}

}  // namespace

namespace {

// The general float text with `precision` significant digits.
QString generalText(double value, int precision, const TFormatSettings& fs)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    const Decimal d = toDecimal(value, precision);
    if (d.isZero())
        return QStringLiteral("0");
    QString out = d.negative ? QStringLiteral("-") : QString();
    const QString digits = QString::fromLatin1(d.digits.c_str());
    // Scientific form is used when the value needs more integer digits than the precision allows,
    // or starts more than three places after the point: at precision 15, 1e15 gives "1E15", 0.0001
    // stays "0.0001", and 0.00001 gives "1E-5".
    if (d.exp > precision || d.exp < -3) {
        out += digits[0];
        if (digits.size() > 1)
            out += fs.DecimalSeparator + digits.mid(1);
        const int e = d.exp - 1;
        out += u'E';
        if (e < 0)
            out += u'-';
        out += QString::number(std::abs(e));
        return out;
    }
    if (d.exp <= 0) {
        out += u'0';
        out += fs.DecimalSeparator;
        out += QString(-d.exp, u'0');
        out += digits;
        return out;
    }
    out += QString::fromLatin1(integerDigits(d).c_str());
    if (digits.size() > d.exp)
        out += fs.DecimalSeparator + digits.mid(d.exp);
    return out;
}

}  // namespace

QString FloatToStr(double value, const TFormatSettings& fs) { return generalText(value, 15, fs); }

QString FloatToStr(double value) { return FloatToStr(value, TFormatSettings::Current()); }

QString FormatFloat(const QString& picture, double value, const TFormatSettings& fs)
{
    if (!std::isfinite(value) || picture.isEmpty())
        return FloatToStr(value, fs);
    const QStringList sections = splitSections(picture);
    const bool negative = value < 0;
    const double x = std::fabs(value);
    // A negative value uses a non-empty second section and then gets no minus of its own; the
    // picture supplies any sign. With '.' and ' ', -1234.5 under "#,##0.00;(#,##0.00)" gives "(1
    // 234.50)".
    const bool ownNegative = negative && sections.size() >= 2 && !sections[1].isEmpty();
    const QString& text = ownNegative ? sections[1] : sections[0];
    if (text.isEmpty())
        return FloatToStr(value, fs);
    bool zero = false;
    QString out = formatSection(text, x, negative && !ownNegative, fs, &zero);
    // A result that rounds to zero is redrawn from a non-empty third section, so 0.001 under
    // "0.00;;-" gives "-".
    if (zero && sections.size() >= 3 && !sections[2].isEmpty())
        out = formatSection(sections[2], 0.0, false, fs, nullptr);
    return out;
}

QString FormatFloat(const QString& picture, double value)
{
    return FormatFloat(picture, value, TFormatSettings::Current());
}

// --- "%" formats ----------------------------------------------------------------------

namespace {

[[noreturn]] void badFormat(const QString& format)
{
    throw EConvertError(QStringLiteral("Формат \"%1\" неверен или несовместим с аргументом").arg(format));
}

// Integers are widened to double; any other argument type raises.
double numberArg(const TFormatArg& a, const QString& format)
{
    if (auto i = std::get_if<std::int64_t>(&a))
        return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&a))
        return *d;
    badFormat(format);
}

// Rounds in decimal and writes at least "0" before the point. The minus goes only on values that
// stay non-zero, so -0.001 at two places gives "0.00".
QString fixed(double v, int prec, bool grouping, const TFormatSettings& fs)
{
    if (!std::isfinite(v))
        return FloatToStr(v, fs);
    Decimal d = toDecimal(v);
    roundAt(d, prec);
    std::string in = integerDigits(d);
    if (in.empty())
        in = "0";
    QString out = (d.negative && !d.isZero()) ? QStringLiteral("-") : QString();
    out += grouping ? grouped(in, fs.ThousandSeparator) : QString::fromLatin1(in.c_str());
    if (prec > 0)
        out += fs.DecimalSeparator + QString::fromLatin1(fractionDigits(d, prec).c_str());
    return out;
}

// Digits come from at most 17 significant places and are padded with zeros to prec; the exponent
// always has a sign and at least three digits, so 1234.5 at precision 3 gives "1.23E+003".
QString scientific(double v, int prec, const TFormatSettings& fs)
{
    if (!std::isfinite(v))
        return FloatToStr(v, fs);
    prec = std::clamp(prec, 1, 18);
    Decimal d = toDecimal(v, std::min(prec, 17));
    QString out = d.negative ? QStringLiteral("-") : QString();
    int e = 0;
    std::string digits = d.isZero() ? std::string("0") : d.digits;
    if (!d.isZero())
        e = d.exp - 1;
    digits.append(static_cast<std::size_t>(std::max(0, prec - static_cast<int>(digits.size()))), '0');
    out += QChar::fromLatin1(digits[0]);
    if (prec > 1)
        out += fs.DecimalSeparator + QString::fromLatin1(digits.substr(1, static_cast<std::size_t>(prec - 1)).c_str());
    out += u'E';
    out += e < 0 ? u'-' : u'+';
    out += QString::number(std::abs(e)).rightJustified(3, u'0');
    return out;
}

}  // namespace

// Each specifier reads [index:][-][width][.precision] followed by a type letter in either case. An
// index sets the next argument, and later specifiers continue from there. '*' takes a width or
// precision from the next argument, which must be an integer. A wrong argument type, an unknown
// letter, a missing argument or a number above 100000 raises.
QString FormatText(const QString& format, std::initializer_list<TFormatArg> args, const TFormatSettings& fs)
{
    const std::vector<TFormatArg> list(args);
    QString out;
    std::size_t next = 0;
    const int n = format.size();
    auto number = [&](int& i, int& value) -> bool {  // digits or '*'
        if (i < n && format[i] == u'*') {
            if (next >= list.size())
                badFormat(format);
            auto p = std::get_if<std::int64_t>(&list[next++]);
            if (!p)
                badFormat(format);
            value = static_cast<int>(*p);
            ++i;
            return true;
        }
        bool any = false;
        value = 0;
        while (i < n && format[i].isDigit()) {
            value = value * 10 + format[i].digitValue();
            if (value > 100000)
                badFormat(format);
            ++i;
            any = true;
        }
        return any;
    };
    for (int i = 0; i < n; ++i) {
        if (format[i] != u'%') {
            out += format[i];
            continue;
        }
        ++i;
        if (i >= n)
            badFormat(format);
        if (format[i] == u'%') {
            out += u'%';
            continue;
        }
        int first = 0;
        bool hasFirst = number(i, first);
        // A number followed by ':' was an index, not a width, so a '-' and a width may still
        // follow: "%1:-8s" left-aligns argument 1 in eight columns.
        if (hasFirst && i < n && format[i] == u':') {
            next = static_cast<std::size_t>(first);
            ++i;
            hasFirst = false;
        }
        bool left = false;
        if (!hasFirst && i < n && format[i] == u'-') {
            left = true;
            ++i;
        }
        int width = 0;
        if (hasFirst)
            width = first;
        else
            number(i, width);
        int prec = -1;
        if (i < n && format[i] == u'.') {
            ++i;
            if (!number(i, prec))
                prec = 0;
        }
        if (i >= n || next >= list.size())
            badFormat(format);
        const QChar type = format[i].toLower();
        const TFormatArg& a = list[next++];
        QString piece;
        switch (type.unicode()) {
        case u'd':
        case u'u':
        case u'x': {
            auto p = std::get_if<std::int64_t>(&a);
            if (!p)
                badFormat(format);
            std::int64_t v = *p;
            bool neg = false;
            QString digits;
            // Negative values in the 32-bit range show as their 32-bit two's complement, so -1
            // gives "FFFFFFFF"; lower values use all 64 bits.
            if (type == u'x')
                digits = QString::number(static_cast<quint64>(v >= INT32_MIN && v < 0 ? static_cast<quint32>(v) : v), 16).toUpper();
            else if (type == u'u')
                digits = QString::number(v < 0 && v >= INT32_MIN ? static_cast<quint64>(static_cast<quint32>(v)) : static_cast<quint64>(v));
            else {
                neg = v < 0;
                // Negating as unsigned gives the magnitude even for the smallest int64.
                digits = QString::number(neg ? -static_cast<quint64>(v) : static_cast<quint64>(v));
            }
            // A precision zero-pads the digits after any sign: "%.5d" with -42 gives "-00042".
            if (prec > digits.size())
                digits = digits.rightJustified(prec, u'0');
            piece = (neg ? QStringLiteral("-") : QString()) + digits;
            break;
        }
        case u's': {
            auto p = std::get_if<QString>(&a);
            if (!p)
                badFormat(format);
            // For strings the precision truncates the text.
            piece = prec >= 0 ? p->left(prec) : *p;
            break;
        }
        case u'f':
            piece = fixed(numberArg(a, format), prec < 0 ? 2 : std::min(prec, 18), false, fs);
            break;
        case u'n':
            piece = fixed(numberArg(a, format), prec < 0 ? 2 : std::min(prec, 18), true, fs);
            break;
        case u'e':
            piece = scientific(numberArg(a, format), prec < 0 ? 15 : prec, fs);
            break;
        case u'g': {
            const int p = prec < 0 || prec > 15 ? 15 : std::max(prec, 1);
            piece = generalText(numberArg(a, format), p, fs);
            break;
        }
        default:
            badFormat(format);
        }
        if (piece.size() < width)
            piece = left ? piece.leftJustified(width, u' ') : piece.rightJustified(width, u' ');
        out += piece;
    }
    return out;
}

QString FormatText(const QString& format, std::initializer_list<TFormatArg> args)
{
    return FormatText(format, args, TFormatSettings::Current());
}

// --- date pictures ------------------------------------------------------------------

namespace {

struct DateParts {
    int year, month, day, hour, minute, second, msec;
    bool hasTime;
};

// Values beyond three million days either way raise. The whole part is truncated toward zero and
// the time is the absolute fraction, so -1.25 is 29 Dec 1899 at 06:00; milliseconds that round up
// to a full day move the day one further from zero.
DateParts decode(TDateTime dt)
{
    if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6)
        throw EConvertError(QStringLiteral("Недопустимое значение даты"));
    double days = std::trunc(dt);
    long long ms = std::llround(std::fabs(dt - days) * 86400000.0);
    if (ms >= 86400000LL) {
        ms -= 86400000LL;
        days += dt < 0 ? -1 : 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    DateParts p{};
    p.year = date.year();
    p.month = date.month();
    p.day = date.day();
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    // hasTime drives 'c', which adds the time only when it is not midnight.
    p.hasTime = ms != 0;
    return p;
}

QString two(int v) { return QString::number(v).rightJustified(2, u'0'); }

// Letters are read as runs of the same letter in either case, so "yyyy" is one run of four. depth
// counts nesting through the settings' own pictures (ddddd, c, t, tt), which may refer to one
// another; past two levels it raises instead of recursing forever.
void formatInto(QString& out, const QString& pic, const DateParts& p, const TFormatSettings& fs, int depth)
{
    if (depth > 2)
        throw EConvertError(QStringLiteral("Формат даты \"%1\" ссылается сам на себя").arg(pic));
    QChar last;  // the last date or time letter, for "m" after an hour
    const int n = pic.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = pic[i];
        const QChar lc = c.toLower();
        int run = 1;
        while (i + run < n && pic[i + run].toLower() == lc)
            ++run;
        auto unsupported = [&] {
            throw EConvertError(QStringLiteral("Элемент \"%1\" формата даты \"%2\" не поддерживается")
                                    .arg(pic.mid(i, run), pic));
        };
        if (c == u'"' || c == u'\'') {
            const int j = pic.indexOf(c, i + 1);
            const int end = j < 0 ? n : j;
            out += pic.mid(i + 1, end - i - 1);
            i = end;
            continue;
        }
        switch (lc.unicode()) {
        case u'd':
            if (run == 1)
                out += QString::number(p.day);
            else if (run == 2)
                out += two(p.day);
            else if (run == 5)
                formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
            else
                unsupported();
            break;
        case u'm':
            if (run > 2)
                unsupported();
            // An 'm' after an hour letter means minutes: in "hh:mm" the ':' does not change last,
            // so both m's print the minute. Runs of three or more m are not supported.
            if (last == u'h')
                out += run == 1 ? QString::number(p.minute) : two(p.minute);
            else
                out += run == 1 ? QString::number(p.month) : two(p.month);
            break;
        case u'y':
            // One or two y give the year modulo 100, padded to two digits; three or more give at
            // least four digits.
            out += run <= 2 ? two(p.year % 100) : QString::number(p.year).rightJustified(4, u'0');
            break;
        case u'h':
            out += run == 1 ? QString::number(p.hour) : two(p.hour);
            break;
        case u'n':
            out += run == 1 ? QString::number(p.minute) : two(p.minute);
            break;
        case u's':
            out += run == 1 ? QString::number(p.second) : two(p.second);
            break;
        case u'z':
            // One or two z print milliseconds unpadded, three pad them to three digits, and more
            // raise.
            out += run < 3 ? QString::number(p.msec) : QString::number(p.msec).rightJustified(3, u'0');
            if (run > 3)
                unsupported();
            break;
        case u'c':
            formatInto(out, fs.ShortDateFormat, p, fs, depth + 1);
            if (p.hasTime) {
                out += u' ';
                formatInto(out, fs.LongTimeFormat, p, fs, depth + 1);
            }
            break;
        case u't':
            if (run > 2)
                unsupported();
            formatInto(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
            break;
        case u'a':
            unsupported();
            break;
        // '/' and ':' stand for the settings' separators, which is why FromLocale stores its
        // pictures with these characters.
        case u'/':
            out += QString(run, fs.DateSeparator);
            break;
        case u':':
            out += QString(run, fs.TimeSeparator);
            break;
        default:
            out += pic.mid(i, run);
            break;
        }
        if (QStringLiteral("dmyhnsz").contains(lc))
            last = lc;
        i += run - 1;
    }
}

}  // namespace

QString FormatDateTime(const QString& picture, TDateTime dt, const TFormatSettings& fs)
{
    const DateParts p = decode(dt);
    QString out;
    formatInto(out, picture, p, fs, 0);
    return out;
}

QString FormatDateTime(const QString& picture, TDateTime dt)
{
    return FormatDateTime(picture, dt, TFormatSettings::Current());
}

}  // namespace termcore
