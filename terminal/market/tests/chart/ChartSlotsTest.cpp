// The candle length of a range, the slots of the time axis, candles placed in them, and the
// points each series draws.

#include <gtest/gtest.h>

#include "termchart/ChartSlots.h"

using namespace termchart;

namespace {

TWorkDayTimes day(const QDate& d, QTime from, QTime to) { return {d, QDateTime(d, from), QDateTime(d, to)}; }

std::vector<TWorkDayTimes> days(int n, QTime from = QTime(10, 0), QTime to = QTime(18, 45))
{
    std::vector<TWorkDayTimes> out;
    for (int i = 0; i < n; ++i)
        out.push_back(day(QDate(2026, 11, 2).addDays(i), from, to));
    return out;
}

TCandle candle(const QDateTime& t, double open, double close, double qty = 10)
{
    TCandle c;
    c.Time = t;
    c.Open = open;
    c.Close = close;
    c.High = std::max(open, close) + 1;
    c.Low = std::min(open, close) - 1;
    c.Quantity = qty;
    return c;
}

}  // namespace

TEST(ChartSlots, PeriodFitsTheRangeIntoAboutSixHundredCandles)
{
    struct Case {
        std::vector<TWorkDayTimes> days;
        int period;
    } cases[] = {
        {days(1), pMinute},                                      // 525 minutes
        {days(2), pFiveMinutes},                                 // 1050
        {days(7), pQuarter},                                     // 3675: 735 five-minute candles
        {days(20), pHour},                                       // 10500
        {days(80), pDay},                                        // 42000: 700 hours
        {days(1, QTime(0, 0), QTime(23, 59)), pMinute},          // one day is always in minutes
        {{}, pMinute},
        {days(2, QTime(10, 0), QTime(15, 0)), pMinute},          // 600 exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChoosePeriod(c.days), c.period) << c.days.size() << " days";
}

TEST(ChartSlots, KeysAndLabels)
{
    const QDateTime t(QDate(2026, 3, 4), QTime(9, 7, 42));
    EXPECT_EQ(SlotKey(t, pMinute), "2026.03.04 09:07:00");
    EXPECT_EQ(SlotKey(t, pFiveMinutes), "2026.03.04 09:05:00");
    EXPECT_EQ(SlotKey(t, pQuarter), "2026.03.04 09:00:00");
    EXPECT_EQ(SlotKey(t, pHour), "2026.03.04 09:00:00");
    EXPECT_EQ(SlotKey(t, pDay), "2026.03.04 00:00:00");

    TSlotList one;
    one.Build(days(1, QTime(10, 0), QTime(10, 3)), pMinute);
    ASSERT_EQ(one.Size(), 5);  // 09:59 .. 10:03
    EXPECT_EQ(one.At(0).Key, "2026.11.02 09:59:00");
    EXPECT_EQ(one.At(4).Key, "2026.11.02 10:03:00");
    EXPECT_EQ(one.Label(0), "10:00");  // a slot is labelled by its end

    TSlotList two;
    two.Build(days(2, QTime(10, 0), QTime(10, 20)), pFiveMinutes);
    ASSERT_EQ(two.Size(), 12);  // 09:55 .. 10:20 each day
    EXPECT_FALSE(two.At(0).DayStart);
    EXPECT_TRUE(two.At(6).DayStart);
    EXPECT_EQ(two.At(6).Key, "2026.11.03 09:55:00");
    EXPECT_EQ(two.Label(6), "03.11 10:00");

    TSlotList daily;
    daily.Build(days(3), pDay);
    ASSERT_EQ(daily.Size(), 4);  // one more the day before the first
    EXPECT_EQ(daily.At(0).Key, "2026.11.01 00:00:00");
    EXPECT_EQ(daily.Label(1), "02.11.26");
    EXPECT_EQ(daily.RangeText(1), "02.11.2026");
}

TEST(ChartSlots, SlotStartsDoNotDriftOverLongSessions)
{
    TSlotList s;
    s.Build(days(1, QTime(0, 0), QTime(23, 59)), pMinute);
    ASSERT_EQ(s.Size(), 1441);  // 23:59 of the day before .. 23:59
    for (int i = 1; i < s.Size(); ++i)
        ASSERT_NE(s.At(i).Key, s.At(i - 1).Key) << i;
    EXPECT_EQ(s.At(1440).Key, "2026.11.02 23:59:00");
}

TEST(ChartSlots, CandlesFillGapsRepeatAndStopAfterTheLastTrade)
{
    TSlotList s;
    s.Build(days(1, QTime(10, 0), QTime(10, 6)), pMinute);  // slots 09:59 .. 10:06 (0..7)
    const QDate d(2026, 11, 2);
    // A candle in the second slot gives the first a flat one at its open.
    EXPECT_EQ(s.Place(0, candle(QDateTime(d, QTime(10, 0, 30)), 100, 102)), 1);
    EXPECT_EQ(s.Place(0, candle(QDateTime(d, QTime(10, 3)), 103, 101, 7)), 4);
    EXPECT_EQ(s.Place(0, candle(QDateTime(d, QTime(11, 0)), 1, 1)), -1);  // no slot: dropped
    // Series 2 trades first at 10:02.
    EXPECT_EQ(s.Place(1, candle(QDateTime(d, QTime(10, 2)), 50, 51)), 3);

    ASSERT_TRUE(s.At(0).Candles[0]);
    EXPECT_EQ(s.At(0).Candles[0]->Open, 100);
    EXPECT_EQ(s.At(0).Candles[0]->High, 100);
    EXPECT_EQ(s.At(0).Candles[0]->Quantity, 0);
    EXPECT_EQ(s.LastWithData(0), 4);
    EXPECT_EQ(s.LastWithData(2), -1);
    EXPECT_EQ(s.LastLabelled(), 4);

    const auto p = s.Points(0);
    ASSERT_EQ(p.size(), 5u);  // nothing after the last trade
    EXPECT_TRUE(p[1].HasCandle && !p[1].Repeated);
    EXPECT_TRUE(p[2].Repeated);
    EXPECT_EQ(p[2].Close, 102);
    EXPECT_EQ(p[2].Volume, 0);
    EXPECT_EQ(p[4].Volume, 7);

    const auto q = s.Points(1);
    ASSERT_EQ(q.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(q[std::size_t(i)].HasCandle) << i;  // volume points only before its first
    EXPECT_TRUE(q[3].HasCandle);

    // From a later slot on, the gap still repeats the candle before it.
    const auto tail = s.Points(0, 3);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_TRUE(tail[0].Repeated);
    EXPECT_EQ(tail[0].Close, 102);
}
