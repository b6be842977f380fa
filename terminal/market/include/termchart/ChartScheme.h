#pragma once
// The chart scheme: what a chart window keeps and the user sets (securities, colours, candle
// type, indicator choices and periods, the lower panel's share, date keeping, the price hint),
// and its text "name=value" per line as desktops store it.

#include <QColor>
#include <QDate>
#include <QString>

#include <array>
#include <cstdint>

namespace termchart {

enum TCandleType : int { ctLine = 0, ctCandle = 1, ctBar = 2 };
enum TDateMode : int { dmToday = 0, dmKeepStart = 1, dmKeepDays = 2 };

// Indicator codes of the two lists.
enum TUpperIndicator : int { uiNone = 0, uiMa = 1, uiEma = 2, uiBollinger = 3, uiSar = 4 };
enum TLowerIndicator : int { liNone = 0, liRsi = 101, liMomentum = 102, liStochastic = 103, liMacd = 104, liVolume = 105 };

struct TIndicatorEntry {
    const char* Text;
    int Code;
};
inline constexpr TIndicatorEntry kUpperIndicators[] = {
    {"<No indicator>", uiNone}, {"MA", uiMa}, {"EMA", uiEma}, {"Bollinger", uiBollinger}, {"Parabolic SAR", uiSar}};
inline constexpr TIndicatorEntry kLowerIndicators[] = {{"<No indicator>", liNone}, {"RSI", liRsi},
                                                       {"Momentum", liMomentum},    {"Stochastic", liStochastic},
                                                       {"MACD", liMacd},            {"Volume", liVolume}};

struct TGraphicSheme {
    int CandleType = ctLine;
    std::array<std::int32_t, 5> Security{};
    std::array<std::int32_t, 5> TradingSystem{};
    std::array<QString, 5> Name;
    std::array<QColor, 5> Line;
    std::array<QColor, 5> Up;
    std::array<QColor, 5> Down;
    QColor Background{255, 255, 255};
    int UpIndicator = uiNone;
    int DownIndicator = liNone;
    int MaPeriod = 10;
    int EmaPeriod = 10;
    int BollingerPeriod = 10;
    int RsiPeriod = 14;
    int MomentumPeriod = 10;
    int StochasticPeriod = 21;
    double SarAcceleration = 0.02;
    double AxisPercentPosition = 50;
    int SaveDateMode = dmToday;
    QDate SavedStartDate;  // null: none
    QDate SavedStopDate;
    bool ShowHint = true;

    TGraphicSheme();

    // Everything but the securities, their trading systems and names.
    void AssignLook(const TGraphicSheme& other);
    void ResetLook() { AssignLook(TGraphicSheme()); }
    bool SameSecurities(const TGraphicSheme& other) const { return Security == other.Security; }
    bool HasSecurity() const;

    // The text, numbers with the given decimal separator (the user's notation).
    QString ToText(QChar decimalPoint) const;
    // Reads a text: a missing or unreadable value keeps the current one; numbers are read with
    // either "." or "," as decimal separator (a desktop may come from another notation); a date
    // is read only as exactly ten characters "dd.mm.yyyy", anything else clears it.
    void FromText(const QString& text);

    // The start date a restored window takes (today, the saved start, or today less the saved
    // period in days).
    QDate RestoredStart(const QDate& today) const;
};

// Colours as they are written: the decimal integer red + green·256 + blue·65536.
std::int32_t ColorNumber(const QColor& c);
QColor ColorFromNumber(std::int32_t n);

}  // namespace termchart
