// The load of a chart driven by recorded answers: work days, the candles of each series,
// the live rounds, the answers that end early or fail.

#include <gtest/gtest.h>

#include "termchart/ChartLoad.h"

using namespace termchart;

namespace {

// Every Recorder's Today callback returns this fixed date unless a test changes the recorder's
// today field.
const QDate kToday(2026, 12, 11);

// Wires each callback of TChartLoad into lists, so a test can check in order what was sent, what
// was shown and what was signalled. The kind prefix on each query lets one list show the order of
// work-day, candle and live queries.
struct Recorder {
    TChartLoad load;
    QStringList sent;  // "days|..." "candles|..." "live|..."
    QStringList errors;
    QStringList events;
    QDate today = kToday;

    Recorder()
    {
        load.SendWorkDays = [this](const QString& p) { sent << QStringLiteral("days|") + p; };
        load.SendCandles = [this](const QString& p) { sent << QStringLiteral("candles|") + p; };
        load.SendLive = [this](const QString& p) { sent << QStringLiteral("live|") + p; };
        load.ShowError = [this](const QString& t) { errors << t; };
        load.NoData = [this] { events << QStringLiteral("nodata"); };
        load.Built = [this] { events << QStringLiteral("built"); };
        load.Stopped = [this] { events << QStringLiteral("stopped"); };
        load.LiveCandle = [this](int s, int slot) { events << QStringLiteral("live %1:%2").arg(s).arg(slot); };
        load.LiveRoundDone = [this] { events << QStringLiteral("round"); };
        // The lambda reads the field at each call, so a later change to today takes effect on the
        // next LiveTick.
        load.Today = [this] { return today; };
    }
};

// Only slots 0 and 2 are filled and the others stay value-initialised. Answers and queries number
// series from 1, so slot 0 is series 1 (param9=1) and slot 2 is series 3 (param9=3).
std::array<TSeriesSource, kSeries> twoSeries()
{
    std::array<TSeriesSource, kSeries> s{};
    s[0] = {101, QStringLiteral("GAZP"), 1};
    s[2] = {103, QStringLiteral("SBER"), 1};
    return s;
}

// These tests use ResultCode "1" for success. EndOfFile false marks a packet that more packets
// will follow.
TChartAnswer ok(bool eof = true)
{
    TChartAnswer a;
    a.ResultCode = QStringLiteral("1");
    a.EndOfFile = eof;
    return a;
}

// Each recorded work day runs from 10:00 to 10:10.
TChartAnswer daysAnswer(std::vector<QDate> dates, bool eof = true)
{
    TChartAnswer a = ok(eof);
    for (const QDate& d : dates)
        a.Days.push_back({d, QDateTime(d, QTime(10, 0)), QDateTime(d, QTime(10, 10))});
    return a;
}

// Flat candles at 100 with quantity 1. The counter stays empty unless a live answer must name the
// load it belongs to.
TChartAnswer candles(int series, std::vector<QDateTime> times, bool eof = true, QString counter = {})
{
    TChartAnswer a = ok(eof);
    a.SeriesIndex = QString::number(series);
    a.LoadCounter = counter;
    for (const QDateTime& t : times) {
        TCandle c;
        c.Time = t;
        c.Open = c.High = c.Low = c.Close = 100;
        c.Quantity = 1;
        a.Candles.push_back(c);
    }
    return a;
}

QDateTime at(int h, int m) { return QDateTime(kToday, QTime(h, m)); }

}  // namespace

TEST(ChartLoad, NoSecurityIsAnError)
{
    Recorder r;
    // An empty series array is refused before any query goes out.
    EXPECT_FALSE(r.load.Start(kToday, kToday, {}));
    EXPECT_EQ(r.errors, QStringList{kNoSecurityText});
    EXPECT_TRUE(r.sent.isEmpty());
}

TEST(ChartLoad, WorkDaysThenEachSeriesInTurnThenBuilt)
{
    Recorder r;
    ASSERT_TRUE(r.load.Start(kToday.addDays(-1), kToday, twoSeries()));
    ASSERT_EQ(r.sent.size(), 1);
    // The first query asks for work days over the whole requested range.
    EXPECT_EQ(r.sent[0], QStringLiteral("days|SUB_QUERY=2\0param0=10.12.2026\0param1=11.12.2026\0param2=1\0"
                                        "param3=0\0param4=1\0param5=0\0param6=0\0"));
    // The work days in two packets.
    r.load.WorkDaysAnswer(daysAnswer({kToday.addDays(-1)}, false));
    // A packet without EndOfFile only collects days and sends nothing more.
    EXPECT_EQ(r.sent.size(), 1);
    r.load.WorkDaysAnswer(daysAnswer({kToday}));
    ASSERT_EQ(r.sent.size(), 2);
    EXPECT_EQ(r.load.Period(), pMinute);  // 20 minutes
    // The candle query runs to the day after the last work day and goes to the first filled series
    // only.
    EXPECT_EQ(r.sent[1], QStringLiteral("candles|SUB_QUERY=1\0param0=10.12.2026\0param1=12.12.2026\0param2=GAZP\0"
                                        "param3=1\0param4=1\0param9=1\0BackParam=1\0"));
    r.load.CandlesAnswer(candles(1, {at(10, 1)}, false));
    // Only the packet carrying EndOfFile moves the load on to the next filled series, here series
    // 3.
    r.load.CandlesAnswer(candles(1, {at(10, 2)}));
    ASSERT_EQ(r.sent.size(), 3);
    EXPECT_TRUE(r.sent[2].contains(QStringLiteral("param2=SBER\0param3=1\0param4=1\0param9=3\0")));
    EXPECT_TRUE(r.load.Loading());
    // An empty final packet of the last series ends the load: Built fires once and Loading turns
    // false.
    r.load.CandlesAnswer(candles(3, {}));
    EXPECT_EQ(r.events, QStringList{QStringLiteral("built")});
    EXPECT_FALSE(r.load.Loading());
    // Minute slots run from 09:59 to 10:10 on the first day, which is indices 0 to 11. On the
    // second day 09:59 is 12, so 10:02 is 15.
    EXPECT_EQ(r.load.Slots().LastWithData(0), 15);  // 12 slots of the first day, then 09:59, 10:00, 10:01, 10:02
}

TEST(ChartLoad, ResultZeroEndsTheAnswerAndTheLoadGoesOn)
{
    Recorder r;
    r.load.Start(kToday, kToday, twoSeries());
    TChartAnswer zero;
    zero.ResultCode = QStringLiteral("0");
    zero.EndOfFile = false;
    r.load.WorkDaysAnswer(daysAnswer({kToday}, false));
    // The day from the earlier packet is enough, so the candle query still goes out.
    r.load.WorkDaysAnswer(zero);  // ends the work days with what came
    ASSERT_EQ(r.sent.size(), 2);
    r.load.CandlesAnswer(zero);   // series 1 has nothing: on to series 3
    r.load.CandlesAnswer(zero);
    EXPECT_EQ(r.events, QStringList{QStringLiteral("built")});

    // When no work day came at all, the load ends with nodata and sends no candle query.
    Recorder empty;
    empty.load.Start(kToday, kToday, twoSeries());
    empty.load.WorkDaysAnswer(zero);
    EXPECT_EQ(empty.events, QStringList{QStringLiteral("nodata")});
    EXPECT_FALSE(empty.load.Loading());
}

TEST(ChartLoad, ErrorsStopTheLoad)
{
    Recorder r;
    r.load.Start(kToday, kToday, twoSeries());
    TChartAnswer bad;
    bad.ResultCode = QStringLiteral("-1");
    bad.ResultMessage = QStringLiteral("Неверная дата");
    // A negative result code shows the answer's message as it is and stops the load.
    r.load.WorkDaysAnswer(bad);
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("Неверная дата")});
    EXPECT_EQ(r.events, QStringList{QStringLiteral("stopped")});
    EXPECT_FALSE(r.load.Loading());

    Recorder s;
    s.load.Start(kToday, kToday, twoSeries());
    s.load.WorkDaysAnswer(daysAnswer({kToday}));
    // An answer naming series 6 is refused and ends the load.
    s.load.CandlesAnswer(candles(6, {at(10, 1)}));
    EXPECT_EQ(s.errors, QStringList{kBadSeriesText});
    EXPECT_EQ(s.events, QStringList{QStringLiteral("stopped")});
}

TEST(ChartLoad, LiveRoundsWhileTheRangeEndsTodayAsked)
{
    Recorder r;
    r.load.Start(kToday, kToday, twoSeries());
    r.load.WorkDaysAnswer(daysAnswer({kToday}));
    r.load.CandlesAnswer(candles(1, {at(10, 1), at(10, 3)}));
    r.load.CandlesAnswer(candles(3, {}));
    r.sent.clear();
    r.events.clear();

    // The live query starts at series 1's last candle (10:03) and runs to the day after today.
    ASSERT_TRUE(r.load.LiveTick());
    const QString counter = QString::number(r.load.LoadCounter());
    ASSERT_EQ(r.sent.size(), 1);
    EXPECT_TRUE(r.sent[0].startsWith(QStringLiteral("live|SUB_QUERY=1\0param0=11.12.2026 10:03:00\0"
                                                    "param1=12.12.2026\0")));
    // param8 carries the load counter so that answers of an earlier load can be told apart.
    EXPECT_TRUE(r.sent[0].contains(QStringLiteral("param8=") + counter + QStringLiteral("\0param9=1\0")));
    // An answer of an earlier load is ignored.
    r.load.LiveAnswer(candles(1, {at(10, 5)}, true, QStringLiteral("0")));
    EXPECT_TRUE(r.events.isEmpty());
    r.load.LiveAnswer(candles(1, {at(10, 4), at(10, 5)}, true, counter));
    // With 09:59 as slot 0, 10:04 falls in slot 5 and 10:05 in slot 6. Each is signalled with the
    // series' array index 0.
    EXPECT_EQ(r.events, (QStringList{QStringLiteral("live 0:5"), QStringLiteral("live 0:6")}));
    ASSERT_EQ(r.sent.size(), 2);
    // The next live query is for series 3. It has no candles yet, so it starts from the range's
    // start date.
    EXPECT_TRUE(r.sent[1].contains(QStringLiteral("param0=11.12.2026\0")));  // series 3 has none: the start
    r.load.LiveAnswer(candles(3, {}, true, counter));
    // The answer of the last filled series ends the round.
    EXPECT_EQ(r.events.last(), QStringLiteral("round"));
    EXPECT_EQ(r.load.Slots().LastWithData(0), 6);

    // Past midnight the range no longer ends today: no more rounds.
    r.today = kToday.addDays(1);
    // The range's stop date is no longer today, so no live query is sent.
    EXPECT_FALSE(r.load.LiveTick());
    // A new load abandons the old chart: its live answers are ignored.
    r.today = kToday;
    r.load.Start(kToday, kToday, twoSeries());
    // The restarted load is not built yet, so it has no round to run.
    EXPECT_FALSE(r.load.LiveTick());
}

TEST(ChartLoad, RangeBeforeTodayNeverPolls)
{
    Recorder r;
    r.load.Start(kToday.addDays(-3), kToday.addDays(-1), twoSeries());
    r.load.WorkDaysAnswer(daysAnswer({kToday.addDays(-1)}));
    r.load.CandlesAnswer(candles(1, {}));
    r.load.CandlesAnswer(candles(3, {}));
    // The range ends before today, so the built chart never enters live polling.
    ASSERT_TRUE(r.load.IsBuilt());
    EXPECT_FALSE(r.load.EndsToday());
    EXPECT_FALSE(r.load.LiveTick());
}
