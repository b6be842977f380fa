#pragma once
// The terminal's one number and date formatter. It reads the format pictures of the
// terminal's windows (",0.00", "#0.0", "0.####", ",0;-,0", "%.2n", "dd.mm.yyyy hh:nn:ss"
// ...) the same way on every machine, with the separators held in TFormatSettings rather
// than whatever the C library's locale says. docs/terminal-core.md lists the pictures.
//
// Rounding: a value is first taken to 15 significant digits (the digits a user would be
// shown for it), then rounded half away from zero at the last place the picture keeps.

#include <QChar>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <variant>

namespace termcore {

// A conversion or format failure; what() is UTF-8.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message)
        : std::runtime_error(message.toStdString()), text_(message) {}
    QString text() const { return text_; }

private:
    QString text_;
};

// Days since 30.12.1899, the time of day as the fraction; 0 stands for "no date".
using TDateTime = double;

struct TFormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'.';
    QChar TimeSeparator = u':';
    QString ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");
    QString ShortTimeFormat = QStringLiteral("hh:nn");

    // The separators and date and time pictures of a Qt locale.
    static TFormatSettings FromLocale(const QLocale& locale);

    // The settings every conversion without explicit settings uses. Initially those of
    // the C locale; the data module sets them from the system's at start.
    static TFormatSettings& Current();
};

// Makes equal decimal and thousands separators usable: with "." the thousands separator
// becomes a blank, otherwise the decimal separator becomes ".". True when it changed
// anything (the caller logs a warning).
bool FixEqualSeparators(TFormatSettings& fs);

// Sets TFormatSettings::Current() for its lifetime (tests, and the data module's start).
class TScopedFormatSettings {
public:
    explicit TScopedFormatSettings(const TFormatSettings& fs) : saved_(TFormatSettings::Current())
    {
        TFormatSettings::Current() = fs;
    }
    ~TScopedFormatSettings() { TFormatSettings::Current() = saved_; }
    TScopedFormatSettings(const TScopedFormatSettings&) = delete;
    TScopedFormatSettings& operator=(const TScopedFormatSettings&) = delete;

private:
    TFormatSettings saved_;
};

// A number picture: sections "positive;negative;zero" of '0' (digit shown), '#' (digit
// when significant), '.' (decimal separator), ',' (thousands grouping), "E+0"/"E-0"
// (exponent), quoted literals and other characters shown as they stand.
QString FormatFloat(const QString& picture, double value, const TFormatSettings& fs);
QString FormatFloat(const QString& picture, double value);

// The general float text: up to 15 significant digits, exponent form ("1E15", "1E-5")
// beyond them or below 0.0001.
QString FloatToStr(double value, const TFormatSettings& fs);
QString FloatToStr(double value);

// One argument of FormatText.
using TFormatArg = std::variant<std::int64_t, double, QString>;

// A "%" format: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d (integer), u, x (hex), s (text), f (fixed), n (fixed with grouping), e (exponent),
// g (general); "*" takes a width or precision from the arguments; "%%" is a percent sign.
QString FormatText(const QString& format, std::initializer_list<TFormatArg> args, const TFormatSettings& fs);
QString FormatText(const QString& format, std::initializer_list<TFormatArg> args);

// A date picture: d dd, m mm (minutes right after an hour), yy yyyy, h hh, n nn, s ss,
// z zzz, c (short date and long time), ddddd (short date), t (short time), tt (long time),
// "/" date separator, ":" time separator, quoted literals. Names of days and months are
// not supported and raise EConvertError.
QString FormatDateTime(const QString& picture, TDateTime dt, const TFormatSettings& fs);
QString FormatDateTime(const QString& picture, TDateTime dt);

}  // namespace termcore
