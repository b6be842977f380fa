#pragma once
// Conversions shared by all terminal code. Numbers in packets always use "." as decimal
// separator and dates are "dd.mm.yyyy", whatever the user's regional settings; these
// helpers translate between that and TFormatSettings::Current().

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "termcore/Format.h"

namespace termcore {

// Strict text to float with the current decimal separator: blanks around, a sign, digits
// with at most one decimal separator, an optional exponent. Raises EConvertError.
double StrToFloat(const QString& text);
bool TryStrToFloat(const QString& text, double& out);

// Every "." becomes the current decimal separator, then StrToFloat. Raises on bad text.
double DotToFloat(const QString& text);
// Every current decimal separator becomes ".".
QString FloatTextToDot(const QString& text);
// The general float text (15 significant digits) with "." as decimal separator.
QString FloatToDot(double x);
// DotToFloat, then FormatFloat with the picture.
QString FormatDotFloat(const QString& picture, const QString& text);

// Thousands separators removed, then converted; Default on failure. Never raises.
double TolerantFloat(const QString& text, double def);
// "." replaced by the decimal separator first, then TolerantFloat.
double DotTolerantFloat(const QString& text, double def);
QString FormatDotTolerant(const QString& picture, const QString& text, double def);

// The plain integer conversion: optional blanks before, a sign, decimal digits, within
// 32 bits. Raises EConvertError.
std::int32_t StrToInt(const QString& text);
// The integer, or Default when the text is not one.
std::int32_t IntDef(const QString& text, std::int32_t def);

QString BoolText(bool b);
// "0", "F", "N", "FALSE", "NO", "OFF" are false; "1", "T", "Y", "TRUE", "YES", "ON"
// true; anything else (lower case included) Default.
bool TextBool(const QString& text, bool def);

// Dates: TDateTime, days since 30.12.1899 with the time as fraction; 0 = none.
TDateTime EncodeDate(int year, int month, int day);     // raises on an invalid date
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime DateTimeFromQt(const QDateTime& dt);
QDateTime DateTimeToQt(TDateTime dt);
TDateTime Now();

QString DateText(TDateTime d);        // "dd.mm.yyyy"
QString DateTimeText(TDateTime d);    // "dd.mm.yyyy hh:nn:ss", literal colons
// Exactly 10 characters: day 1-2, month 4-5, year 7-10 (separators not checked); any
// other length or an invalid date gives 0.
TDateTime ParseDate(const QString& text);
// ParseDate; 0 gives Default, else the date with the picture (the short date format when
// the picture is empty).
QString DateTextOr(const QString& text, const QString& picture, const QString& def);

TDateTime DateOnly(TDateTime d);
TDateTime TimeOnly(TDateTime d);
TDateTime SetTime(TDateTime d, TDateTime t);

// Text preceded by as many ch as needed to reach width; longer texts unchanged.
QString PadLeft(QChar ch, int width, const QString& text);
// x / 10^exp rounded to the nearest integer (halves to even), times 10^exp.
double RoundToPower(int exp, double x);
// The four low bits in reverse order.
std::uint32_t ReverseBits4(std::uint32_t flags);

}  // namespace termcore
