#pragma once
// The loading of a chart, without widgets: the work days of the date range, the candle length,
// the slots, the candles of each series in turn, and, while the range ends today, the live
// rounds that bring the newest candles. The window sends what this asks for, hands back the
// answers as TChartAnswer and draws what it is told is ready; tests drive it with answers.

#include <QDate>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "termchart/ChartSlots.h"

namespace termchart {

// One packet of a chart answer as read from the session.
struct TChartAnswer {
    QString ResultCode;     // "1" success, "0" nothing (ends the answer), else an error
    QString ResultMessage;
    bool EndOfFile = true;
    QString LoadCounter;    // echoed param8
    QString SeriesIndex;    // echoed param9
    std::vector<TWorkDayTimes> Days;
    std::vector<TCandle> Candles;
};

// The security of a series as the load needs it.
struct TSeriesSource {
    std::int32_t SecurityId = 0;  // 0: the slot is empty
    QString ChartCode;
    std::int32_t TradingSystem = 0;
};

// Texts the user sees.
inline const QString kNoSecurityText = QStringLiteral("Не задано не одной бумаги!");
inline const QString kBadSeriesText = QStringLiteral("Ошибка в данных! Неверный индекс графика!");

class TChartLoad {
public:
    // ---- what the load needs from its window
    // Sends a chart query with this parameter text: work days, candles, or the live round.
    std::function<void(const QString& param)> SendWorkDays;
    std::function<void(const QString& param)> SendCandles;
    std::function<void(const QString& param)> SendLive;
    // A message for the user (an error box).
    std::function<void(const QString& text)> ShowError;
    // The range has no work days.
    std::function<void()> NoData;
    // Every series has arrived: draw everything.
    std::function<void()> Built;
    // A live candle went into slot `slot` of series (0..4).
    std::function<void(int series, int slot)> LiveCandle;
    // A live round has ended (every series asked once).
    std::function<void()> LiveRoundDone;
    // The load stopped without a chart (error): the load command may run again.
    std::function<void()> Stopped;
    // Today's date, asked at every use (a chart left open past midnight follows the new day).
    std::function<QDate()> Today;

    // Starts a full load; false (and the no-security error) when no series has a security.
    bool Start(const QDate& start, const QDate& stop, const std::array<TSeriesSource, kSeries>& series);
    // Abandons whatever runs: later answers of it are ignored.
    void Abandon();

    void WorkDaysAnswer(const TChartAnswer& a);
    void CandlesAnswer(const TChartAnswer& a);
    // A tick of the live timer: asks the first series when the built chart is current.
    bool LiveTick();
    void LiveAnswer(const TChartAnswer& a);

    // ---- state
    bool Loading() const { return stage_ == sWorkDays || stage_ == sCandles; }
    bool IsBuilt() const { return built_; }
    bool LiveRunning() const { return stage_ == sLive; }
    // The stop date is today (asked now).
    bool EndsToday() const;
    int LoadCounter() const { return counter_; }
    int Period() const { return slots_.Period(); }
    const QDate& StartDate() const { return start_; }
    const QDate& StopDate() const { return stop_; }
    const std::vector<TWorkDayTimes>& WorkDays() const { return days_; }
    TSlotList& Slots() { return slots_; }
    const TSlotList& Slots() const { return slots_; }
    const std::array<TSeriesSource, kSeries>& Series() const { return series_; }

    // The parameter texts (for tests and the window's log).
    QString WorkDaysParam() const;
    QString CandlesParam(int series) const;
    QString LiveParam(int series) const;

private:
    enum Stage { sIdle, sWorkDays, sCandles, sLive };
    // Whether the answer can go on: true for "1" and "0"; an error shows its text and stops.
    bool accept(const TChartAnswer& a);
    void fail();
    // The first series from `from` on that has a security; -1 when none.
    int nextSeries(int from) const;
    void requestFrom(int series);
    void liveFrom(int series);
    void finishWorkDays();

    Stage stage_ = sIdle;
    QDate start_, stop_;
    std::array<TSeriesSource, kSeries> series_{};
    std::vector<TWorkDayTimes> days_;
    TSlotList slots_;
    int counter_ = 0;
    int builtCounter_ = -1;
    bool built_ = false;
    int current_ = -1;  // the series asked now (0..4)
};

}  // namespace termchart
