/*
 * Holds a chart window's scheme: five series, each with a security id and line, up and down
 * colours, plus candle type, indicator periods, axis position and saved dates. ToText writes the
 * scheme as key=value lines. FromText reads such text back, keeping current values for keys that
 * are missing or unreadable and bringing out-of-range values back into range. Each colour travels
 * as one integer through ColorNumber and ColorFromNumber, and RestoredStart turns the saved dates
 * and date mode into the start date of a new view.
 */
#include "termchart/ChartScheme.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace termchart {

namespace {
// Default per-series colours: line and down colours both come from kLine, and up colours come from
// kUp.
const QColor kLine[5] = {{255, 0, 0}, {0, 0, 255}, {0, 128, 64}, {255, 128, 0}, {210, 210, 0}};
const QColor kUp[5] = {{255, 255, 255}, {128, 255, 255}, {187, 255, 187}, {255, 215, 174}, {255, 255, 179}};

QString number(double v, QChar point)
{
    // Uses fifteen significant digits, then swaps the dot for the caller's decimal point, so 0.02
    // with ',' gives "0,02".
    QString s = QString::number(v, 'g', 15);
    if (point != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), point);
    return s;
}

// An invalid date is written as an empty value.
QString dateText(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString(); }
}  // namespace

// Packs red into the low byte, green above it and blue above that, so (255, 128, 0) gives 255 +
// 128*256 = 33023; ColorFromNumber unpacks the same layout and ignores bits above 24.
std::int32_t ColorNumber(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }
QColor ColorFromNumber(std::int32_t n) { return QColor(n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF); }

TGraphicSheme::TGraphicSheme()
{
    for (int i = 0; i < 5; ++i) {
        Line[std::size_t(i)] = kLine[i];
        Up[std::size_t(i)] = kUp[i];
        Down[std::size_t(i)] = kLine[i];
    }
}

void TGraphicSheme::AssignLook(const TGraphicSheme& o)
{
    // Everything except the securities, trading systems and name is taken from o, so a look can be
    // copied without changing which securities are charted.
    const auto security = Security;
    const auto ts = TradingSystem;
    const auto name = Name;
    *this = o;
    Security = security;
    TradingSystem = ts;
    Name = name;
}

bool TGraphicSheme::HasSecurity() const
{
    // True once any of the five series has a nonzero security id.
    for (std::int32_t s : Security)
        if (s != 0)
            return true;
    return false;
}

QString TGraphicSheme::ToText(QChar point) const
{
    QStringList lines;
    auto put = [&](const QString& name, const QString& value) { lines << name + QLatin1Char('=') + value; };
    for (int i = 0; i < 5; ++i) {
        const QString n = QString::number(i + 1);
        put(QStringLiteral("BumID") + n, QString::number(Security[std::size_t(i)]));
        put(QStringLiteral("Line") + n, QString::number(ColorNumber(Line[std::size_t(i)])));
        put(QStringLiteral("Up") + n, QString::number(ColorNumber(Up[std::size_t(i)])));
        put(QStringLiteral("Down") + n, QString::number(ColorNumber(Down[std::size_t(i)])));
    }
    put(QStringLiteral("TypeOfCandle"), QString::number(CandleType));
    put(QStringLiteral("BackGround"), QString::number(ColorNumber(Background)));
    put(QStringLiteral("MA_Period"), QString::number(MaPeriod));
    put(QStringLiteral("EMA_Period"), QString::number(EmaPeriod));
    put(QStringLiteral("Bollinger_Period"), QString::number(BollingerPeriod));
    put(QStringLiteral("SAR_Acceleration"), number(SarAcceleration, point));
    put(QStringLiteral("RSI_Period"), QString::number(RsiPeriod));
    put(QStringLiteral("Momentum_Period"), QString::number(MomentumPeriod));
    put(QStringLiteral("Stochastic_Period"), QString::number(StochasticPeriod));
    put(QStringLiteral("UpIndicator"), QString::number(UpIndicator));
    put(QStringLiteral("DownIndicator"), QString::number(DownIndicator));
    put(QStringLiteral("AxisPercentPosition"), number(AxisPercentPosition, point));
    put(QStringLiteral("SaveDateMode"), QString::number(SaveDateMode));
    put(QStringLiteral("SavedStartDate"), dateText(SavedStartDate));
    put(QStringLiteral("SavedStopDate"), dateText(SavedStopDate));
    put(QStringLiteral("ShowHint"), ShowHint ? QStringLiteral("1") : QStringLiteral("0"));
    // Lines are joined by CRLF, and the text ends with one more CRLF.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void TGraphicSheme::FromText(const QString& text)
{
    QHash<QString, QString> values;
    // Any line ending is accepted. A line needs a '=' after at least one character, key and value
    // are trimmed, and a repeated key keeps its last value.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    // A missing key, or a value that is not an integer, leaves the field as it was.
    auto readInt = [&](const QString& name, auto& field) {
        auto it = values.constFind(name);
        if (it == values.cend())
            return;
        bool ok = false;
        const int v = it->toInt(&ok);
        if (ok)
            field = v;
    };
    auto readColor = [&](const QString& name, QColor& field) {
        std::int32_t n = 0;
        bool have = false;
        auto it = values.constFind(name);
        if (it != values.cend())
            n = it->toInt(&have);
        // Only values in 0..0xFFFFFF become colours; negative or larger numbers keep the old
        // colour.
        if (have && n >= 0 && n <= 0xFFFFFF)
            field = ColorFromNumber(n);
    };
    auto readDouble = [&](const QString& name, double& field) {
        auto it = values.constFind(name);
        if (it == values.cend())
            return;
        QString t = *it;
        // A comma is read as the decimal point, so text written with either separator reads back;
        // infinite and NaN values are ignored.
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (ok && std::isfinite(v))
            field = v;
    };
    // Unlike the other readers, a key that is present but holds no well-formed date sets the field
    // to an invalid date.
    auto readDate = [&](const QString& name, QDate& field) {
        auto it = values.constFind(name);
        if (it == values.cend())
            return;
        QDate d;
        // Only ten-character values are parsed, with the day at 0, the month at 3 and the year at
        // 6. The separator characters are not checked, and an impossible day or month gives an
        // invalid date.
        if (it->size() == 10) {
            bool okD = false, okM = false, okY = false;
            const int day = it->mid(0, 2).toInt(&okD), month = it->mid(3, 2).toInt(&okM),
                      year = it->mid(6, 4).toInt(&okY);
            if (okD && okM && okY)
                d = QDate(year, month, day);
        }
        field = d;
    };
    for (int i = 0; i < 5; ++i) {
        const QString n = QString::number(i + 1);
        readInt(QStringLiteral("BumID") + n, Security[std::size_t(i)]);
        readColor(QStringLiteral("Line") + n, Line[std::size_t(i)]);
        readColor(QStringLiteral("Up") + n, Up[std::size_t(i)]);
        readColor(QStringLiteral("Down") + n, Down[std::size_t(i)]);
    }
    readInt(QStringLiteral("TypeOfCandle"), CandleType);
    readColor(QStringLiteral("BackGround"), Background);
    readInt(QStringLiteral("MA_Period"), MaPeriod);
    readInt(QStringLiteral("EMA_Period"), EmaPeriod);
    readInt(QStringLiteral("Bollinger_Period"), BollingerPeriod);
    readDouble(QStringLiteral("SAR_Acceleration"), SarAcceleration);
    readInt(QStringLiteral("RSI_Period"), RsiPeriod);
    readInt(QStringLiteral("Momentum_Period"), MomentumPeriod);
    readInt(QStringLiteral("Stochastic_Period"), StochasticPeriod);
    readInt(QStringLiteral("UpIndicator"), UpIndicator);
    readInt(QStringLiteral("DownIndicator"), DownIndicator);
    readDouble(QStringLiteral("AxisPercentPosition"), AxisPercentPosition);
    readInt(QStringLiteral("SaveDateMode"), SaveDateMode);
    readDate(QStringLiteral("SavedStartDate"), SavedStartDate);
    readDate(QStringLiteral("SavedStopDate"), SavedStopDate);
    // ShowHint is read through an int, so any nonzero number reads as true.
    int hint = ShowHint ? 1 : 0;
    readInt(QStringLiteral("ShowHint"), hint);
    ShowHint = hint != 0;
    // Values a window cannot use fall back to what it had.
    if (CandleType < ctLine || CandleType > ctBar)
        CandleType = ctLine;
    // For example, 95 becomes 80 and 5 becomes 20.
    AxisPercentPosition = std::clamp(AxisPercentPosition, 20.0, 80.0);
}

QDate TGraphicSheme::RestoredStart(const QDate& today) const
{
    if (SaveDateMode == dmKeepStart && SavedStartDate.isValid())
        return SavedStartDate;
    // dmKeepDays keeps the length of the saved range and ends it today. A saved range of 01.03 to
    // 11.03 is 10 days, so with today 20.05 the start is 10.05; any other mode, or dates that
    // cannot be used, start today.
    if (SaveDateMode == dmKeepDays && SavedStartDate.isValid() && SavedStopDate.isValid()
        && SavedStartDate <= SavedStopDate)
        return today.addDays(-SavedStartDate.daysTo(SavedStopDate));
    return today;
}

}  // namespace termchart
