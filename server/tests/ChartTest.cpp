// The chart queries against a store and a still market: work days, candles at every length,
// answers in several packets, the generated past joining the real trades, strict parameters.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <cstring>

#include "protocol/Catalogue.h"
#include "server/CandleStore.h"
#include "server/ChartHandlers.h"
#include "server/Dispatch.h"
#include "server/Handlers.h"
#include "server/Market.h"
#include "server/ServerStore.h"

using namespace server;

namespace {

// Collects every packet the dispatcher replies with, in order, so a test can see an answer split
// over several packets; subscriptions are ignored.
class Host : public IQueryHost {
public:
    void reply(std::unique_ptr<wire::TDataQuery> p) override { replies.push_back(std::move(p)); }
    void subscribe(std::int32_t, const std::string&) override {}
    std::vector<std::unique_ptr<wire::TDataQuery>> replies;
};

// A Wednesday in the middle of the day.
const QDateTime kNow(QDate(2026, 12, 9), QTime(12, 30));

// Unescapes the cell and reads its 8 bytes as a double in host byte order; any other length gives
// 0, which later reads as 30 Dec 1899.
double days(std::string_view cell)
{
    const std::string raw = unescapeCell(cell);
    double v = 0;
    if (raw.size() == 8)
        std::memcpy(&v, raw.data(), 8);
    return v;
}

QDateTime timeOf(std::string_view cell)
{
    // The double counts days from 30 Dec 1899 with the time as a fraction, so 1.5 gives 31 Dec
    // 1899 12:00; rounding to whole milliseconds keeps a value like 0.4999999 from landing a
    // millisecond early.
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(std::llround(days(cell) * 86400000.0));
}

// Throws on a cell that is not a number, which fails the test instead of reading as zero.
double num(std::string_view v) { return std::stod(std::string(v)); }

class Charts : public ::testing::Test {
protected:
    // The market does not simulate, so prices come only from the store's generated past and from
    // trades recorded by hand.
    void SetUp() override
    {
        TStoreOptions o;
        o.hashIterations = 1000;
        store = std::make_unique<TServerStore>(o);
        TMarketOptions m;
        m.simulate = false;
        market = std::make_unique<TMarket>(*store, m);
        registerChartHandlers(dispatcher, *market);
        user.id = 1;
        user.name = "demo";
        // Takes the code of security 2 and its board's ts_id, which candles sends as param2 and
        // param3.
        auto st = store->db().prepare(
            "SELECT s.code, b.ts_id FROM securities s JOIN boards b ON b.id = s.board_id WHERE s.id = 2");
        ASSERT_TRUE(st.step());
        code = st.text(0);
        ts = std::to_string(st.int64(1));
    }

    // Dispatches synchronously on window 9 with a fixed clock, so "today" is kNow's Wednesday. A
    // fresh Host per call means the returned vector holds only this query's packets.
    std::vector<std::unique_ptr<wire::TDataQuery>> ask(std::vector<std::pair<std::string, std::string>> params,
                                                        const QDateTime& now = kNow)
    {
        TQueryRequest r;
        r.window = 9;
        r.name = protocol::query::kChart;
        r.params = std::move(params);
        Host host;
        TQueryContext ctx{*store, user, r, host, now};
        dispatcher.dispatch(ctx);
        return std::move(host.replies);
    }

    // param4 is the candle length, where the tests use 1 for minutes, 4 for hours and 5 for days;
    // param9 is expected back in the answer's last packet.
    std::vector<std::unique_ptr<wire::TDataQuery>> candles(const std::string& from, const std::string& to,
                                                            const std::string& period, const QDateTime& now = kNow)
    {
        return ask({{"SUB_QUERY", "1"}, {"param0", from}, {"param1", to}, {"param2", code}, {"param3", ts},
                    {"param4", period}, {"param9", "2"}, {"BackParam", "1"}},
                   now);
    }

    // All DATA rows of an answer: time, high, low, open, close, money, pieces.
    struct Row {
        QDateTime t;
        double h, l, o, c, money, qty;
    };
    // Flattens the DATA rows of all packets into one list, reading columns 0 to 6 in the order of
    // Row.
    static std::vector<Row> rows(const std::vector<std::unique_ptr<wire::TDataQuery>>& answer)
    {
        std::vector<Row> out;
        for (const auto& p : answer)
            for (int r = 0; r < p->rows("DATA"); ++r)
                out.push_back({timeOf(p->value("DATA", r, 0)), num(p->value("DATA", r, 1)), num(p->value("DATA", r, 2)),
                               num(p->value("DATA", r, 3)), num(p->value("DATA", r, 4)), num(p->value("DATA", r, 5)),
                               num(p->value("DATA", r, 6))});
        return out;
    }

    std::unique_ptr<TServerStore> store;
    std::unique_ptr<TMarket> market;
    TQueryDispatcher dispatcher;
    TUser user;
    std::string code, ts;
};

}  // namespace

TEST_F(Charts, WorkDaysAreWeekdaysWithSessionsAndTodayTrades)
{
    // Of 4–12 Dec, Saturday 5 and Sunday 6 are not work days, and 10–12 lie after now, which
    // leaves four rows.
    const auto a = ask({{"SUB_QUERY", "2"}, {"param0", "04.12.2026"}, {"param1", "12.12.2026"}, {"param2", ts},
                        {"param3", "0"}, {"param4", "0"}, {"param5", "0"}, {"param6", "0"}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]->findValue("PARAM", "RESULT_CODE", 1), "1");
    EXPECT_EQ(a[0]->findValue("PARAM", "END_OF_FILE", 1), "1");
    EXPECT_EQ(a[0]->findValue("METADATA.HEADER", "METADATA_ID", 1), "GraphicGet.2");
    // Fri 4, Mon 7, Tue 8 from the past; today (Wed 9) trades to the day's end; nothing later.
    ASSERT_EQ(a[0]->rows("DATA"), 4);
    const QDate want[] = {{2026, 12, 4}, {2026, 12, 7}, {2026, 12, 8}, {2026, 12, 9}};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(timeOf(a[0]->value("DATA", r, 0)).date(), want[r]) << r;
    EXPECT_EQ(timeOf(a[0]->value("DATA", 0, 1)).time(), QTime(10, 0));
    EXPECT_EQ(timeOf(a[0]->value("DATA", 0, 2)).time(), QTime(18, 45));
    // Today starts with its first trade, or now before any.
    EXPECT_EQ(timeOf(a[0]->value("DATA", 3, 1)).time(), QTime(12, 30));
    EXPECT_EQ(timeOf(a[0]->value("DATA", 3, 2)).time(), QTime(23, 59));
}

// A session from 10:00 to 18:45 is 525 minutes, so Fri 4, Mon 7 and Tue 8 give 1,575 rows. Today
// has no trades, and the rows split into packets of 1,000 and 575.
TEST_F(Charts, MinuteCandlesComeInPacketsAndLongerOnesAreTheirSums)
{
    // Three past days of one-minute candles: 3 × 525 rows, 1,000 to a packet.
    const auto a = candles("04.12.2026", "09.12.2026", "1");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0]->findValue("PARAM", "END_OF_FILE", 1), "0");
    EXPECT_EQ(a[1]->findValue("PARAM", "END_OF_FILE", 1), "1");
    EXPECT_EQ(a[1]->findValue("PARAM", "param9", 1), "2");
    EXPECT_GT(a[0]->rows("METADATA.FIELDS"), 0);
    EXPECT_EQ(a[1]->rows("METADATA.FIELDS"), 0);  // the header alone keeps the description
    const auto m = rows(a);
    ASSERT_EQ(m.size(), 3u * 525u);
    EXPECT_EQ(m.front().t, QDateTime(QDate(2026, 12, 4), QTime(10, 0)));
    // Each open must equal the previous close, across day boundaries too, so the generated series
    // has no gaps.
    for (std::size_t i = 1; i < m.size(); ++i)
        ASSERT_EQ(m[i].o, m[i - 1].c) << "a jump at " << i;

    // The hour candle 10:00-10:59 of the 4th is its sixty minutes together.
    const auto h = rows(candles("04.12.2026", "05.12.2026", "4"));
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0].t, QDateTime(QDate(2026, 12, 4), QTime(10, 0)));
    // lo starts far above any price so the first minute's low replaces it.
    double hi = 0, lo = 1e18, qty = 0;
    for (int i = 0; i < 60; ++i) {
        hi = std::max(hi, m[std::size_t(i)].h);
        lo = std::min(lo, m[std::size_t(i)].l);
        qty += m[std::size_t(i)].qty;
    }
    EXPECT_EQ(h[0].o, m[0].o);
    EXPECT_EQ(h[0].c, m[59].c);
    EXPECT_EQ(h[0].h, hi);
    EXPECT_EQ(h[0].l, lo);
    EXPECT_EQ(h[0].qty, qty);
    EXPECT_EQ(h[1].t, QDateTime(QDate(2026, 12, 4), QTime(11, 0)));
}

TEST_F(Charts, AYearOfDaysJoinsTodaysTradesWithoutAJump)
{
    // The first real trade of the day, recorded before anybody asked for the chart.
    const QDateTime trade(kNow.date(), QTime(12, 5, 10));
    // Records into the tables the chart handler reads; flush is called before the query is sent.
    TCandleStore recorder(*store, *market);  // the same tables as the handler's
    recorder.record(2, 123.45, 10, 1234.5, trade);
    recorder.record(2, 124.00, 5, 620, trade.addSecs(20));
    recorder.flush();

    // A range from Nov 2025 to past today yields at least 260 work days, ending with today's
    // candle.
    const auto d = rows(candles("01.11.2025", "10.12.2026", "5"));
    ASSERT_GE(d.size(), 260u);  // at least a year of work days
    for (std::size_t i = 1; i < d.size(); ++i)
        ASSERT_EQ(d[i].o, d[i - 1].c) << "a jump at " << d[i].t.toString().toStdString();
    // The day candle is stamped at midnight; open is the first trade, 123.45, close the last,
    // 124.00, and the quantity is 10 + 5 = 15.
    EXPECT_EQ(d.back().t, QDateTime(kNow.date(), QTime(0, 0)));
    EXPECT_EQ(d.back().o, 123.45);
    EXPECT_EQ(d.back().c, 124.00);
    EXPECT_EQ(d.back().qty, 15);

    // The live form: from a minute on.
    const auto live = rows(candles("09.12.2026 12:05:00", "10.12.2026", "1"));
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].h, 124.00);
    EXPECT_EQ(live[0].l, 123.45);
}

// Each case must be refused with a RESULT_CODE of neither 1 nor 0, a single final packet, no rows,
// and a RESULT_MSG holding the given words. The empty words of the "1;" case match any message.
TEST_F(Charts, BadParametersGetAClearAnswer)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> params;
        const char* words;
    } cases[] = {
        {{{"SUB_QUERY", "1"}, {"param0", "32.13.2026"}, {"param1", "10.12.2026"}, {"param2", "X"}, {"param3", "1"},
          {"param4", "1"}},
         "дата начала"},
        {{{"SUB_QUERY", "1"}, {"param0", "01.12.2026"}, {"param1", "10.12.2026"}, {"param2", "X"}, {"param3", "1"},
          {"param4", "7"}},
         "длина свечи"},
        {{{"SUB_QUERY", "1"}, {"param0", "01.12.2026"}, {"param1", "10.12.2026"}, {"param2", "x' OR 1=1 --"},
          {"param3", "1"}, {"param4", "1"}},
         "Нет истории цен"},
        {{{"SUB_QUERY", "1"}, {"param0", "01.12.2026"}, {"param1", "10.12.2026"}, {"param2", "X"},
          {"param3", "1;"}, {"param4", "1"}},
         ""},
        {{{"SUB_QUERY", "2"}, {"param0", "10.12.2026"}, {"param1", "01.12.2026"}}, "раньше даты начала"},
        {{{"SUB_QUERY", "9"}}, "Неизвестный вид"},
    };
    // The cases run in one fixture, so each ask gets its own Host and shares only the store and
    // the market.
    for (const Case& c : cases) {
        const auto a = ask(c.params);
        ASSERT_EQ(a.size(), 1u);
        const std::string_view result = a[0]->findValue("PARAM", "RESULT_CODE", 1);
        EXPECT_NE(result, "1");
        EXPECT_NE(result, "0");
        EXPECT_EQ(a[0]->findValue("PARAM", "END_OF_FILE", 1), "1");
        EXPECT_NE(std::string(a[0]->findValue("PARAM", "RESULT_MSG", 1)).find(c.words), std::string::npos)
            << a[0]->findValue("PARAM", "RESULT_MSG", 1);
        EXPECT_EQ(a[0]->rows("DATA"), 0);
    }
}
