#pragma once
// The time axis of a chart: trading days with their session times, the candle length chosen
// for a date range, the slots (one per candle position) keyed by their start, the candles of
// up to five series placed into them, and the points each series draws.
//
// Times are the server's local date-times taken as they are (no zone). All arithmetic is in
// whole minutes, so slot starts never drift and keys never repeat or skip.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace termchart {

inline constexpr int kSeries = 5;

// Candle length codes.
enum TPeriod : int { pMinute = 1, pFiveMinutes = 2, pQuarter = 3, pHour = 4, pDay = 5 };
// Minutes of a period (a day counts 1440); 0 for an unknown code.
int PeriodMinutes(int period);
// The period label shown at the top of the chart; "---" for none.
QString PeriodLabel(int period);

// Minutes since the start of the day count; and back.
std::int64_t MinuteOf(const QDateTime& t);
QDateTime FromMinute(std::int64_t minute);

struct TWorkDayTimes {
    QDate Date;
    QDateTime SessionStart;
    QDateTime SessionStop;
};

// The candle length for the work days: whole minutes of every session summed; 1 minute up to
// 600, else the first of 5, 15 and 60 minutes that gives at most 600 candles, else a day.
// A single work day (or none) is always drawn in minutes.
int ChoosePeriod(const std::vector<TWorkDayTimes>& days);

// "yyyy.mm.dd hh:mm:00" with the minute taken down to the period's multiple ("00:00:00" for a
// day).
QString SlotKey(const QDateTime& t, int period);

struct TCandle {
    QDateTime Time;
    double High = 0;
    double Low = 0;
    double Open = 0;
    double Close = 0;
    double Money = 0;     // turnover
    double Quantity = 0;  // pieces
};

struct TSlot {
    std::int64_t Start = 0;  // minutes
    std::int64_t End = 0;
    QString Key;
    bool DayStart = false;
    bool HasLabel = false;
    std::array<std::optional<TCandle>, kSeries> Candles;
};

// One drawn point of a series: a real candle of its slot, or the previous candle repeated
// (volume 0) where the series did not trade; Volume-only points stand before its first candle.
struct TSeriesPoint {
    int X = 0;  // slot index
    bool HasCandle = false;
    bool Repeated = false;
    double Open = 0, High = 0, Low = 0, Close = 0;
    double Volume = 0;
};

class TSlotList {
public:
    // Periods 1 to 4: per work day, slots from one period before the session start on, one
    // period apart, while the start is not after the session stop; the first slot of each day
    // but the first is a day start. Period 5: a slot per work day and one more a day before
    // the first.
    void Build(const std::vector<TWorkDayTimes>& days, int period);
    void Clear();

    int Period() const { return period_; }
    bool SingleDay() const { return singleDay_; }
    int Size() const { return int(slots_.size()); }
    const TSlot& At(int i) const { return slots_[std::size_t(i)]; }
    const std::vector<TSlot>& Slots() const { return slots_; }

    // The slot with this key, searched from the last one found on, then from the start; -1
    // when none. Candles in time order cost one comparison each.
    int Find(const QString& key);
    // Puts a candle of a series (0..4) into its slot; the slot's index, or -1 when it has none
    // (the candle is dropped). A candle in the second slot gives the first, when it has none of
    // that series, a flat copy one period earlier at its open with no volume.
    int Place(int series, const TCandle& candle);
    // The last slot holding a candle of the series; -1 when none.
    int LastWithData(int series) const { return last_[std::size_t(series)]; }

    // The axis label of a slot: periods 1 to 4 its end "hh:mm" (period 1, or a single work day)
    // or "dd.mm hh:mm"; period 5 its start "dd.mm.yy".
    QString Label(int index) const;
    // The slot's time range as the price hint shows it: "start - end", the date alone for days.
    QString RangeText(int index) const;

    // The points of a series from slot `from` on, up to its last slot with data.
    std::vector<TSeriesPoint> Points(int series, int from = 0) const;
    // Slots up to which labels are drawn: every slot before the last slot with data of any
    // series, and that slot; -1 when no series has data.
    int LastLabelled() const;
    void MarkLabelled(int index) { slots_[std::size_t(index)].HasLabel = true; }

private:
    std::vector<TSlot> slots_;
    std::array<int, kSeries> last_{-1, -1, -1, -1, -1};
    int period_ = pMinute;
    bool singleDay_ = true;
    int lastFound_ = 0;
};

}  // namespace termchart
