// The news lists and the clock: the generated stream is the seed's alone, a period counts its
// last day whole, only what is published by the server's clock is listed, two items share a
// second now and then, and the text of an item comes in pieces with its number.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "protocol/Catalogue.h"
#include "server/Dispatch.h"
#include "server/Metadata.h"
#include "server/NewsHandlers.h"
#include "server/ServerStore.h"

using namespace server;

namespace {

// Records every reply a handler sends; subscriptions are ignored.
class Host : public IQueryHost {
public:
    void reply(std::unique_ptr<wire::TDataQuery> p) override { replies.push_back(std::move(p)); }
    void subscribe(std::int32_t, const std::string&) override {}
    std::vector<std::unique_ptr<wire::TDataQuery>> replies;
};

// Every query runs with this fixed server time unless a test passes another, so results never
// depend on the wall clock.
const QDate kToday(2026, 12, 9);
const QDateTime kNoon(kToday, QTime(12, 0));

class News : public ::testing::Test {
protected:
    // Handlers read the same seed-7 feed the tests hold, so expected lists can be computed
    // straight from feed.
    void SetUp() override
    {
        TStoreOptions o;
        o.hashIterations = 1000;
        store = std::make_unique<TServerStore>(o);
        registerNewsHandlers(dispatcher, feed);
        user.id = 1;
        user.name = "demo";
    }

    // Dispatches one query for window 5 and expects exactly one reply. It returns null when there
    // is none.
    std::unique_ptr<wire::TDataQuery> ask(const std::string& query, std::vector<std::pair<std::string, std::string>> params,
                                          const QDateTime& now = kNoon)
    {
        TQueryRequest r;
        r.window = 5;
        r.name = query;
        r.params = std::move(params);
        Host host;
        TQueryContext ctx{*store, user, r, host, now};
        dispatcher.dispatch(ctx);
        EXPECT_EQ(host.replies.size(), 1u);
        return host.replies.empty() ? nullptr : std::move(host.replies.front());
    }

    std::unique_ptr<wire::TDataQuery> headlines(const std::string& from, const std::string& to,
                                                const QDateTime& now = kNoon)
    {
        // The headlines query sends chto 1240 with the period bounds as param0 and param1, in the
        // form dd.MM.yyyy hh:mm:ss.
        return ask(protocol::query::kList, {{"chto", "1240"}, {"fltr", ""}, {"param0", from}, {"param1", to}}, now);
    }

    // The cell holds the 8 raw bytes of a double counting days since 30 Dec 1899, with the
    // fraction as the time of day. For example, 1.5 gives 31 Dec 1899 12:00, and a cell of any
    // other length yields the base date.
    static QDateTime timeOf(std::string_view cell)
    {
        const std::string raw = unescapeCell(cell);
        double v = 0;
        if (raw.size() == 8)
            std::memcpy(&v, raw.data(), 8);
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qRound64(v * 86400000.0));
    }

    std::unique_ptr<TServerStore> store;
    TNewsFeed feed{7};
    TQueryDispatcher dispatcher;
    TUser user;
};

TEST_F(News, TheStreamIsTheSeedsAloneAndSomeItemsShareASecond)
{
    // Two feeds built from seed 7 must give the same day, while seed 8 must give a different first
    // item.
    const auto a = TNewsFeed(7).day(kToday), b = TNewsFeed(7).day(kToday), c = TNewsFeed(8).day(kToday);
    ASSERT_GT(a.size(), 300u);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].time, b[i].time);
        EXPECT_EQ(a[i].title, b[i].title);
    }
    EXPECT_NE(a.front().title + a.front().time.toString().toStdString(),
              c.front().title + c.front().time.toString().toStdString());
    int shared = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        EXPECT_GE(a[i].time, a[i - 1].time);
        // The day is ordered by time. Equal neighbours count as items sharing a second.
        shared += a[i].time == a[i - 1].time;
    }
    EXPECT_GT(shared, 10);
    std::set<int> themes;
    for (const auto& n : a)
        themes.insert(n.themeId);
    // One day covers every theme the feed defines.
    EXPECT_EQ(themes.size(), TNewsFeed::themes().size());
}

TEST_F(News, APeriodEndsWithItsLastDayAndListsOnlyWhatIsPublished)
{
    // Both dates today at midnight: everything of today published by noon, newest first.
    const auto p = headlines("09.12.2026 00:00:00", "09.12.2026 00:00:00");
    ASSERT_TRUE(p);
    const int n = p->rows("DATA");
    ASSERT_GT(n, 50);
    int expected = 0;
    for (const auto& item : feed.day(kToday))
        expected += item.time <= kNoon;
    EXPECT_EQ(n, expected);
    EXPECT_LE(timeOf(p->value("DATA", 0, 1)), kNoon);
    // Rows run newest first, and the oldest row still falls on today.
    EXPECT_GE(timeOf(p->value("DATA", 0, 1)), timeOf(p->value("DATA", n - 1, 1)));
    EXPECT_EQ(timeOf(p->value("DATA", n - 1, 1)).date(), kToday);
    EXPECT_EQ(p->rows("METADATA.FIELDS") > 0, true);

    // Later in the day more are published; a poll from a time on includes that second.
    const QDateTime later = kNoon.addSecs(3600);
    const auto more = headlines("09.12.2026 00:00:00", "09.12.2026 00:00:00", later);
    EXPECT_GT(more->rows("DATA"), n);
    const QDateTime newest = timeOf(p->value("DATA", 0, 1));
    // Using the newest time as the lower bound returns items from that second on. The last row
    // equals it, so the bound is inclusive.
    const auto poll = headlines(newest.toString("dd.MM.yyyy hh:mm:ss").toStdString(), "09.12.2026 00:00:00", later);
    for (int r = 0; r < poll->rows("DATA"); ++r)
        EXPECT_GE(timeOf(poll->value("DATA", r, 1)), newest);
    EXPECT_EQ(timeOf(poll->value("DATA", poll->rows("DATA") - 1, 1)), newest);

    // Several days, and a period in the past.
    const auto week = headlines("03.12.2026 00:00:00", "09.12.2026 00:00:00");
    EXPECT_GT(week->rows("DATA"), 6 * 300);
    const auto yesterday = headlines("08.12.2026 00:00:00", "08.12.2026 00:00:00");
    // A past day is listed whole, every item of it.
    EXPECT_EQ(yesterday->rows("DATA"), int(feed.day(kToday.addDays(-1)).size()));
}

TEST_F(News, BadPeriodsAreRefusedWithAMessage)
{
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"9.12.2026", "09.12.2026"}, {"09.12.2026", "08.12.2026"}, {"01.01.2020", "09.12.2026"}, {"", ""}}) {
        const auto p = headlines(from, to);
        ASSERT_TRUE(p);
        EXPECT_NE(p->value("DATA", 0, 0), "0") << from << " " << to;
        EXPECT_FALSE(p->value("DATA", 0, 1).empty());
    }
}

TEST_F(News, ThemesBodyAndTime)
{
    const auto themes = ask(protocol::query::kList, {{"chto", "1242"}, {"fltr", ""}});
    ASSERT_EQ(themes->rows("DATA"), 4);
    EXPECT_EQ(themes->value("DATA", 3, 1), "");  // a theme without a short name

    const auto item = feed.day(kToday).front();
    const auto body = ask(protocol::query::kList, {{"chto", "1241"}, {"param0", std::to_string(item.id)}});
    // The body comes as three rows. Each carries the item number in cell 1, and joining cell 0 in
    // order rebuilds the text.
    ASSERT_EQ(body->rows("DATA"), 3);
    EXPECT_EQ(body->value("DATA", 0, 1), std::to_string(item.id));
    std::string text;
    for (int r = 0; r < 3; ++r)
        text += unescapeCell(body->value("DATA", r, 0));
    EXPECT_NE(text.find("https://"), std::string::npos);
    // Not yet published, unknown, and not a number.
    const auto late = feed.day(kToday).back();
    // The day's last item is later than noon, so it yields no rows, like an unknown number. Text
    // that is not a number yields an error code instead.
    EXPECT_EQ(ask(protocol::query::kList, {{"chto", "1241"}, {"param0", std::to_string(late.id)}})->rows("DATA"), 0);
    EXPECT_EQ(ask(protocol::query::kList, {{"chto", "1241"}, {"param0", "999999999"}})->rows("DATA"), 0);
    EXPECT_NE(ask(protocol::query::kList, {{"chto", "1241"}, {"param0", "x"}})->value("DATA", 0, 0), "0");

    const auto time = ask(protocol::query::kServerTime, {});
    ASSERT_EQ(time->rows("DATA"), 1);
    // Server time reports the clock of the query, here noon.
    EXPECT_EQ(time->value("DATA", 0, 0), "12:00:00");
}

}  // namespace
