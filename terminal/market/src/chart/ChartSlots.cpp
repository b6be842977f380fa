/*
 * Lays out the chart's time axis as a list of slots and fills them with candles. Times are counted
 * in minutes from Julian day zero. SlotKey rounds a time down to the start of its period and
 * formats it, and Place uses that key to match a candle to its slot. Build makes the slots from
 * the trading days with a period from ChoosePeriod, and Points turns one series' slots into
 * drawable points, repeating the last candle over gaps.
 */
#include "termchart/ChartSlots.h"

#include <QTime>

namespace termchart {

namespace {
constexpr std::int64_t kDay = 1440;

// Rounds down to the start of the slot, counted from midnight. For example, 10:37 with a 15-minute
// period is minute 637 of the day, and 637 / 15 * 15 = 630, which is 10:30; an unknown period
// leaves the minute unchanged.
std::int64_t floorTo(std::int64_t minute, int period)
{
    const std::int64_t len = PeriodMinutes(period);
    if (len <= 0)
        return minute;
    if (period == pDay)
        return minute - minute % kDay;
    // Within the day, so that an hour slot starts on the hour.
    const std::int64_t day = minute - minute % kDay;
    return day + (minute - day) / len * len;
}

QString two(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }
}  // namespace

int PeriodMinutes(int period)
{
    switch (period) {
    case pMinute: return 1;
    case pFiveMinutes: return 5;
    case pQuarter: return 15;
    case pHour: return 60;
    case pDay: return 1440;
    default: return 0;
    }
}

QString PeriodLabel(int period)
{
    switch (period) {
    case pMinute: return QStringLiteral("1-minute ");
    case pFiveMinutes: return QStringLiteral("5-minute ");
    case pQuarter: return QStringLiteral("15-minute ");
    case pHour: return QStringLiteral("1-Hour ");
    case pDay: return QStringLiteral("1-Day ");
    default: return QStringLiteral("---");
    }
}

std::int64_t MinuteOf(const QDateTime& t)
{
    // Seconds within the minute are dropped.
    return t.date().toJulianDay() * kDay + t.time().msecsSinceStartOfDay() / 60000;
}

QDateTime FromMinute(std::int64_t minute)
{
    // Floor division puts a negative minute on the day before, so -1 gives day -1 and a remainder
    // of 1439, which is 23:59.
    const std::int64_t day = minute >= 0 ? minute / kDay : (minute - kDay + 1) / kDay;
    const int rest = int(minute - day * kDay);
    return QDateTime(QDate::fromJulianDay(day), QTime(rest / 60, rest % 60));
}

int ChoosePeriod(const std::vector<TWorkDayTimes>& days)
{
    // A single trading day, or none, always uses one-minute slots.
    if (days.size() <= 1)
        return pMinute;
    std::int64_t total = 0;
    for (const TWorkDayTimes& d : days) {
        const std::int64_t secs = d.SessionStart.secsTo(d.SessionStop);
        if (secs > 0)
            total += secs / 60;
    }
    // Picks the smallest period whose slot count over the total session minutes is at most 600.
    // Three sessions of 525 minutes give 1575, too many at one minute, but 1575 / 5 = 315, so five
    // minutes is chosen.
    if (total <= 600)
        return pMinute;
    if (total / 5 <= 600)
        return pFiveMinutes;
    if (total / 15 <= 600)
        return pQuarter;
    if (total / 60 <= 600)
        return pHour;
    return pDay;
}

QString SlotKey(const QDateTime& t, int period)
{
    // Any time inside a slot gives the same "yyyy.MM.dd hh:mm:00" key of the slot start, so candle
    // times need not fall exactly on slot boundaries.
    const QDateTime s = FromMinute(floorTo(MinuteOf(t), period));
    const QDate d = s.date();
    return QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + QLatin1Char('.') + two(d.month())
           + QLatin1Char('.') + two(d.day()) + QLatin1Char(' ') + two(s.time().hour()) + QLatin1Char(':')
           + two(s.time().minute()) + QStringLiteral(":00");
}

void TSlotList::Clear()
{
    slots_.clear();
    last_.fill(-1);
    lastFound_ = 0;
}

void TSlotList::Build(const std::vector<TWorkDayTimes>& days, int period)
{
    Clear();
    // An unknown period falls back to one-minute slots.
    period_ = PeriodMinutes(period) > 0 ? period : pMinute;
    singleDay_ = days.size() <= 1;
    const std::int64_t len = PeriodMinutes(period_);
    auto add = [&](std::int64_t start, bool dayStart) {
        TSlot s;
        s.Start = start;
        s.End = start + len;
        s.Key = SlotKey(FromMinute(start), period_);
        s.DayStart = dayStart;
        slots_.push_back(std::move(s));
    };
    if (period_ == pDay) {
        if (days.empty())
            return;
        // Daily slots get one extra slot for the day before the first trading day, followed by one
        // slot per day.
        add((days.front().Date.toJulianDay() - 1) * kDay, false);
        for (const TWorkDayTimes& d : days)
            add(d.Date.toJulianDay() * kDay, false);
        return;
    }
    bool first = true;
    for (const TWorkDayTimes& d : days) {
        const std::int64_t stop = MinuteOf(d.SessionStop);
        bool dayStart = !first;
        // Each day runs from one slot before its floored session start up to and including the
        // slot that holds the stop minute, so a 10:00 to 10:03 session in minutes gives 09:59,
        // 10:00, 10:01, 10:02 and 10:03. DayStart marks the first slot of each day after the
        // first.
        for (std::int64_t t = floorTo(MinuteOf(d.SessionStart), period_) - len; t <= stop; t += len) {
            add(t, dayStart);
            dayStart = false;
        }
        first = false;
    }
}

int TSlotList::Find(const QString& key)
{
    // Searches forward from the previous hit and then wraps to the beginning, so candles arriving
    // in time order match at or just after that hit.
    const int n = Size();
    for (int i = lastFound_; i < n; ++i)
        if (slots_[std::size_t(i)].Key == key)
            return lastFound_ = i;
    for (int i = 0; i < std::min(lastFound_, n); ++i)
        if (slots_[std::size_t(i)].Key == key)
            return lastFound_ = i;
    return -1;
}

int TSlotList::Place(int series, const TCandle& candle)
{
    if (series < 0 || series >= kSeries)
        return -1;
    const int i = Find(SlotKey(candle.Time, period_));
    if (i < 0)
        return -1;
    slots_[std::size_t(i)].Candles[std::size_t(series)] = candle;
    // When a series' first candle lands in slot 1, the empty leading slot 0 also gets a flat
    // candle at that candle's open price.
    if (i == 1 && !slots_[0].Candles[std::size_t(series)]) {
        TCandle flat;
        flat.Time = FromMinute(slots_[0].Start);
        flat.Open = flat.High = flat.Low = flat.Close = candle.Open;
        slots_[0].Candles[std::size_t(series)] = flat;
    }
    // last_ only grows, so it holds the highest slot with a candle of that series.
    if (i > last_[std::size_t(series)])
        last_[std::size_t(series)] = i;
    if (last_[std::size_t(series)] < 0 && slots_[0].Candles[std::size_t(series)])
        last_[std::size_t(series)] = 0;
    return i;
}

QString TSlotList::Label(int index) const
{
    const TSlot& s = At(index);
    if (period_ == pDay)
        return FromMinute(s.Start).date().toString(QStringLiteral("dd.MM.yy"));
    const QDateTime end = FromMinute(s.End);
    // Minute slots and single-day charts are labelled by end time only; other periods add the day
    // and month.
    if (period_ == pMinute || singleDay_)
        return end.toString(QStringLiteral("hh:mm"));
    return end.toString(QStringLiteral("dd.MM hh:mm"));
}

QString TSlotList::RangeText(int index) const
{
    const TSlot& s = At(index);
    if (period_ == pDay)
        return FromMinute(s.Start).toString(QStringLiteral("dd.MM.yyyy"));
    return FromMinute(s.Start).toString(QStringLiteral("dd.MM.yyyy hh:mm")) + QStringLiteral(" - ")
           + FromMinute(s.End).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

std::vector<TSeriesPoint> TSlotList::Points(int series, int from) const
{
    std::vector<TSeriesPoint> out;
    const int last = LastWithData(series);
    if (last < 0)
        return out;
    // The candle a gap repeats: the last one before `from`.
    std::optional<TCandle> prev;
    // Searches backward from just before from, never past last, for the nearest candle, so a gap
    // at the start of the range repeats a candle from before it.
    for (int i = std::min(from, last + 1) - 1; i >= 0 && !prev; --i)
        if (slots_[std::size_t(i)].Candles[std::size_t(series)])
            prev = slots_[std::size_t(i)].Candles[std::size_t(series)];
    out.reserve(std::size_t(std::max(0, last - from + 1)));
    for (int i = from; i <= last; ++i) {
        const std::optional<TCandle>& c = slots_[std::size_t(i)].Candles[std::size_t(series)];
        TSeriesPoint p;
        p.X = i;
        if (c) {
            p.HasCandle = true;
            p.Open = c->Open;
            p.High = c->High;
            p.Low = c->Low;
            p.Close = c->Close;
            p.Volume = c->Quantity;
            prev = c;
        } else if (prev) {
            p.HasCandle = true;
            p.Repeated = true;
            p.Open = prev->Open;
            p.High = prev->High;
            p.Low = prev->Low;
            p.Close = prev->Close;
        }
        out.push_back(p);
    }
    return out;
}

// Returns the highest filled slot over all series, or -1 when no series has data.
int TSlotList::LastLabelled() const
{
    int last = -1;
    for (int v : last_)
        last = std::max(last, v);
    return last;
}

}  // namespace termchart
