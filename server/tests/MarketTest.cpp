// The market over the wire, with a still market (no bots) so that every book holds exactly
// the demo orders and what a test adds: new orders and their refusals, fills with their
// deals, positions, money and pushes, cancels, the order book and statistics subscriptions,
// the limits and the orders list with its filter.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ServerFixture.h"
#include "protocol/Catalogue.h"
#include "server/ChangeFeed.h"

using namespace servertest;

namespace {

namespace pcmd = protocol::command;
namespace list = protocol::list;
namespace param = protocol::param;
namespace query = protocol::query;

// Demo data: accounts 1 SAV-0001, 3 VRK-0001 (the demo user's, trading), 5 VRK-0102 (view
// only), 6 MIO-0001 (another client's); securities 1 LDEN (3 decimals, lot 100), 2 PRTL
// (2 decimals, lot 10), 24 the index.
constexpr const char* kPrtl = "2";
constexpr const char* kLden = "1";

// Builds an unencoded command. A PARAM section with one pair row per entry is added only when
// params is not empty, so an empty list sends the bare CMD.
wire::TDataQuery plain(std::int32_t window, std::string_view name, const Params& params)
{
    wire::TDataQuery p = command(window, name);
    if (!params.empty()) {
        p.addSection("PARAM");
        for (const auto& [n, v] : params)
            p.addRow(pairRow(n, v));
    }
    return p;
}

// Fills the new-order command's positional parameters: 0 type, 1 account, 2 security, 3 lots, 4
// side, 5 group, 6 price. Parameters 7 to 9 are sent as zero. ShowResult is off, and BackParam is
// on, so the answer echoes the parameters back; one test reads param6.
wire::TDataQuery newOrder(std::int32_t window, const std::string& type, const std::string& account,
                          const std::string& security, const std::string& lots, const std::string& side,
                          const std::string& price, const std::string& group = "0")
{
    return execIfd(window, {{param::kChto, protocol::Code(pcmd::kNewOrder)},
                            {param::Nth(0), type},
                            {param::Nth(1), account},
                            {param::Nth(2), security},
                            {param::Nth(3), lots},
                            {param::Nth(4), side},
                            {param::Nth(5), group},
                            {param::Nth(6), price},
                            {param::Nth(7), "0"},
                            {param::Nth(8), "0"},
                            {param::Nth(9), "0"},
                            {param::kShowResult, protocol::value::kShowResultNo},
                            {param::kBackParam, protocol::value::kYes}});
}

// A trading-day round trip used as a barrier. A link's packets are answered in order, so once its
// answer arrives every push queued before it has arrived too.
void settle(TestClient& c, std::int32_t window = 30)
{
    c.send(command(window, query::kTradingDay));
    ASSERT_TRUE(c.waitWindow(window));
}

// Sends an encoded command and returns its answer.
std::unique_ptr<wire::TDataQuery> run(TestClient& c, const wire::TDataQuery& q)
{
    c.sendEncoded(q);
    // Waits on the query's own window, so answers to other windows stay queued for later waits.
    return c.waitWindow(q.windowId());
}

// One change push: IZM_TYPE read from PARAM, and DATA as rows of strings.
struct Batch {
    std::string type;
    std::vector<std::vector<std::string>> rows;
};

// Every change batch waiting on the window.
std::vector<Batch> batches(TestClient& c, std::int32_t window)
{
    // Settles first, so every push caused by the earlier commands is already waiting. The loop
    // then drains all of them from the window.
    settle(c);
    std::vector<Batch> out;
    while (c.pending(window) > 0) {
        auto p = c.waitWindow(window);
        Batch b{std::string(p->findValue("PARAM", "IZM_TYPE", 1)), {}};
        for (int r = 0; r < p->rows("DATA"); ++r) {
            std::vector<std::string> row;
            for (int k = 0; k < p->columns("DATA"); ++k)
                row.emplace_back(p->value("DATA", r, k));
            b.rows.push_back(row);
        }
        out.push_back(b);
    }
    return out;
}

// Statuses pushed for one order number, in order.
std::vector<std::string> statusesOf(const std::vector<Batch>& bs, const std::string& orderNo)
{
    // Only type "1" batches carry order rows. In them column 1 is the order number and column 0
    // its status, so the result is the order's status history, for example {"0", "1"} for entered
    // then accepted.
    std::vector<std::string> out;
    for (const Batch& b : bs)
        if (b.type == "1")
            for (const auto& r : b.rows)
                if (r.at(1) == orderNo)
                    out.push_back(r.at(0));
    return out;
}

int count(const std::vector<Batch>& bs, const std::string& type)
{
    int n = 0;
    for (const Batch& b : bs)
        n += b.type == type ? 1 : 0;
    return n;
}

// The members are built in declaration order. The change feed is bound to the server and store
// before the demo client logs in, and every test uses the already logged-in demo link.
struct Market : ::testing::Test {
    ServerFixture f;
    server::TChangeFeed feed{*f.srv, *f.store};
    std::unique_ptr<TestClient> demo = f.demo();

    void SetUp() override
    {
        // VRK-0001 holds 50 lots of PRTL, so that it has something to sell.
        f.store->db().exec("INSERT INTO positions(account_id, security_id, quantity) VALUES (3, 2, 500)");
        // Subscribes window 8 to change pushes. The settle after it makes sure the subscription is
        // in place before a test acts.
        demo->send(command(8, query::kSubscribeChanges));
        settle(*demo);
    }

    // Lots the limits query lets the account trade on one side at a price (its B column).
    std::int64_t allowed(const std::string& account, const std::string& security, const std::string& side,
                         const std::string& price)
    {
        demo->send(plain(13, query::kLimits, {{param::kAccount, account}, {param::kSecurity, security}, {param::kPrice, price}}));
        auto a = demo->waitWindow(13);
        EXPECT_TRUE(a && a->rows("DATA") == 1);
        // Column 4 is read for a buy and column 1 otherwise. Anything but exactly one row gives
        // -1, which fails the callers' ASSERT_GE(n, 0).
        return a && a->rows("DATA") == 1 ? std::stoll(std::string(a->value("DATA", 0, side == "B" ? 4 : 1))) : -1;
    }

    std::int64_t scalar(const std::string& sql, const std::string& key)
    {
        auto st = f.store->db().prepare(sql);
        st.bind(1, key);
        // -100 means no row, so it cannot be mistaken for a real status or count.
        return st.step() ? st.int64(0) : -100;
    }
    double money(int account)
    {
        auto st = f.store->db().prepare("SELECT money FROM accounts WHERE id = ?1");
        st.bind(1, account);
        return st.step() ? st.real(0) : -1;
    }
    std::int64_t position(int account, int security)
    {
        auto st = f.store->db().prepare("SELECT quantity FROM positions WHERE account_id = ?1 AND security_id = ?2");
        st.bind(1, account).bind(2, security);
        return st.step() ? st.int64(0) : 0;
    }
    int status(const std::string& orderNo) { return int(scalar("SELECT status FROM orders WHERE order_no = ?1", orderNo)); }
    std::int64_t remaining(const std::string& orderNo)
    {
        return scalar("SELECT remaining FROM orders WHERE order_no = ?1", orderNo);
    }
    // The tautological ?1 = ?1 gives the query the one bound parameter that scalar always binds,
    // and the count covers every order.
    std::int64_t orders() { return scalar("SELECT COUNT(*) FROM orders WHERE ?1 = ?1", "x"); }
};

TEST_F(Market, RefusedOrdersSayWhyAndChangeNothing)
{
    struct Case {
        const char* what;
        wire::TDataQuery query;
        int code;
    } cases[] = {
        {"unknown type", newOrder(5, "7", "1", kPrtl, "1", "B", "400"), server::kQueryBadParameter},
        {"another client's account", newOrder(5, "0", "6", kPrtl, "1", "B", "400"), server::kQueryNotAllowed},
        {"a view-only account", newOrder(5, "0", "5", kPrtl, "1", "B", "400"), server::kQueryNotAllowed},
        {"an index", newOrder(5, "0", "1", "24", "1", "B", "2800"), server::kQueryBadParameter},
        {"an unknown security", newOrder(5, "0", "1", "99999", "1", "B", "1"), server::kQueryBadParameter},
        {"no lots", newOrder(5, "0", "1", kPrtl, "0", "B", "400"), server::kQueryBadParameter},
        {"negative lots", newOrder(5, "0", "1", kPrtl, "-3", "B", "400"), server::kQueryBadParameter},
        {"lots beyond 64 bits", newOrder(5, "0", "1", kPrtl, "9999999999999999999", "B", "400"),
         server::kQueryBadParameter},
        {"an account beyond 64 bits", newOrder(5, "0", "-9999999999999999999", kPrtl, "1", "B", "400"),
         server::kQueryBadParameter},
        {"no side", newOrder(5, "0", "1", kPrtl, "1", "X", "400"), server::kQueryBadParameter},
        {"finer than the price step", newOrder(5, "0", "1", kPrtl, "1", "B", "400.125"), server::kQueryBadParameter},
        {"not a price", newOrder(5, "0", "1", kPrtl, "1", "B", "4e2"), server::kQueryBadParameter},
        {"zero price", newOrder(5, "0", "1", kPrtl, "1", "B", "0"), server::kQueryBadParameter},
    };
    const std::int64_t before = orders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = run(*demo, c.query);
        ASSERT_TRUE(answer);
        // DATA row 0 holds the result code in column 0 and a human-readable reason in column 1.
        EXPECT_EQ(answer->value("DATA", 0, 0), std::to_string(c.code));
        EXPECT_FALSE(std::string(answer->value("DATA", 0, 1)).empty());
    }
    // The price-step message names the rule.
    auto step = run(*demo, newOrder(5, "0", "1", kPrtl, "1", "B", "400.125"));
    EXPECT_NE(std::string(step->value("DATA", 0, 1)).find("шагу цены"), std::string::npos);
    // Closed trading refuses everything; a plain copy of the command is refused before it runs.
    f.store->setSetting("trading_state", "0");
    // Closed trading answers with code 3.
    EXPECT_EQ(run(*demo, newOrder(5, "0", "1", kPrtl, "1", "B", "400"))->value("DATA", 0, 0), "3");
    f.store->setSetting("trading_state", "1");
    // The same command sent plainly on window 6 is answered, yet neither adds an order, as the
    // order count checked below shows.
    demo->send(newOrder(6, "0", "1", kPrtl, "1", "B", "400"));
    ASSERT_TRUE(demo->waitWindow(6));

    EXPECT_EQ(orders(), before);
    // No refused command pushes any change batch.
    EXPECT_TRUE(batches(*demo, 8).empty());
}

TEST_F(Market, AnOrderThatRestsIsEnteredThenAccepted)
{
    // 401.5 is below the best ask of 420.00, so the buy rests instead of trading.
    auto answer = run(*demo, newOrder(5, "0", "1", kPrtl, "3", "B", "401.5"));
    ASSERT_EQ(answer->value("DATA", 0, 0), "0");
    const std::string no(answer->value("DATA", 0, 1));
    EXPECT_EQ(answer->findValue("PARAM", "param6", 1), "401.5");  // BackParam
    const auto bs = batches(*demo, 8);
    // Entered (0) then accepted (1), with no deal batch (type 4) in between.
    EXPECT_EQ(statusesOf(bs, no), (std::vector<std::string>{"0", "1"}));
    // A pushed order row has 18 columns: the price is in column 6 and the security id in column
    // 17.
    ASSERT_EQ(bs.back().rows.at(0).size(), 18u);
    EXPECT_EQ(bs.back().rows.at(0).at(6), "401.5");
    EXPECT_EQ(bs.back().rows.at(0).at(17), kPrtl);
    EXPECT_EQ(count(bs, "4"), 0);
    EXPECT_EQ(status(no), 1);
    EXPECT_EQ(remaining(no), 3);
}

TEST_F(Market, CrossingOrdersTradeAtTheRestingPriceWithDealsPositionsAndMoney)
{
    // 7301001: SAV-0001 buys 20 PRTL at 405.10. VRK-0001 sells 2 lots at 400.
    const double money1 = money(1), money3 = money(3);
    const std::int64_t held1 = position(1, 2), held3 = position(3, 2);
    // Selling 2 lots at 400 crosses the resting bid at 405.10. The deal takes the resting order's
    // price, not the seller's 400.
    auto answer = run(*demo, newOrder(5, "0", "3", kPrtl, "2", "S", "400"));
    ASSERT_EQ(answer->value("DATA", 0, 0), "0");
    const std::string no(answer->value("DATA", 0, 1));

    const auto bs = batches(*demo, 8);
    // The new sell goes 0 then 11, filled. The resting buy gets one push with 10, as it is left
    // partly filled at 20 − 2 = 18 lots.
    EXPECT_EQ(statusesOf(bs, no), (std::vector<std::string>{"0", "11"}));
    EXPECT_EQ(statusesOf(bs, "7301001"), (std::vector<std::string>{"10"}));
    EXPECT_EQ(count(bs, "4"), 2);  // one deal per side
    EXPECT_EQ(count(bs, "3"), 4);  // per account its position in the share and its money
    EXPECT_EQ(status("7301001"), 10);
    EXPECT_EQ(remaining("7301001"), 18);
    EXPECT_EQ(position(1, 2), held1 + 20);
    EXPECT_EQ(position(3, 2), held3 - 20);
    // Money moves at the resting price per piece: 2 lots × 10 × 405.10 = 8102.
    EXPECT_DOUBLE_EQ(money(1), money1 - 405.10 * 20);
    EXPECT_DOUBLE_EQ(money(3), money3 + 405.10 * 20);
    auto deal = f.store->db().prepare("SELECT price, quantity, side FROM deals WHERE order_no = ?1");
    deal.bind(1, no);
    ASSERT_TRUE(deal.step());
    EXPECT_DOUBLE_EQ(deal.real(0), 405.10);
    // The deal row stores lots (2), not pieces (20).
    EXPECT_EQ(deal.int64(1), 2);
    EXPECT_EQ(deal.text(2), "S");
}

TEST_F(Market, MarketOrdersTakeWhatThereIsAndDropTheRest)
{
    // LDEN: 7301002 sells 30 lots at 2.410 and nothing else rests.
    auto partly = run(*demo, newOrder(5, "4", "3", kLden, "50", "B", "0"));
    ASSERT_EQ(partly->value("DATA", 0, 0), "0");
    const std::string no(partly->value("DATA", 0, 1));
    EXPECT_EQ(status(no), server::kOrderWithdrawnByTs);
    EXPECT_EQ(remaining(no), 20);
    EXPECT_EQ(status("7301002"), 11);
    EXPECT_EQ(f.market->engine().find(1)->orderCount(), 0u);  // nothing of the market order rests

    // The LDEN book is now empty, so a market order takes nothing and is rejected (21) after being
    // entered (0).
    auto none = run(*demo, newOrder(5, "4", "3", kLden, "5", "B", "0"));
    ASSERT_EQ(none->value("DATA", 0, 0), "0");
    const std::string rejected(none->value("DATA", 0, 1));
    EXPECT_EQ(status(rejected), server::kOrderRejected);
    const auto bs = batches(*demo, 8);
    EXPECT_EQ(statusesOf(bs, no), (std::vector<std::string>{"0", "22"}));
    EXPECT_EQ(statusesOf(bs, rejected), (std::vector<std::string>{"0", "21"}));
}

TEST_F(Market, CancelsOneAllOrAGroup)
{
    auto place = [&](const std::string& group) {
        auto a = run(*demo, newOrder(5, "0", "1", kPrtl, "1", "B", "390", group));
        return std::string(a->value("DATA", 0, 1));
    };
    // Two buys in group 7 and one in group 0. All rest at 390, below the best ask.
    const std::string g1 = place("7"), g2 = place("7"), single = place("0");
    batches(*demo, 8);

    // Answers code 0 and the number of orders cancelled (2), and sets both to status 20.
    auto group = run(*demo, execIfd(5, {{param::kChto, protocol::Code(pcmd::kCancelGroup)}, {param::Nth(0), "7"}}));
    EXPECT_EQ(group->value("DATA", 0, 0), "0");
    EXPECT_EQ(group->value("DATA", 0, 1), "2");
    EXPECT_EQ(status(g1), 20);
    EXPECT_EQ(status(g2), 20);
    EXPECT_EQ(status(single), 1);
    // A second cancel of the same group finds nothing and answers code 4.
    EXPECT_EQ(run(*demo, execIfd(5, {{param::kChto, protocol::Code(pcmd::kCancelGroup)}, {param::Nth(0), "7"}}))->value("DATA", 0, 0), "4");
    const auto afterGroup = batches(*demo, 8);
    EXPECT_EQ(statusesOf(afterGroup, g1), (std::vector<std::string>{"20"}));

    // A cancelled order cannot be cancelled again; a partly filled one can.
    EXPECT_EQ(run(*demo, execIfd(5, {{param::kChto, protocol::Code(pcmd::kCancelOrder)}, {param::Nth(0), g1}}))->value("DATA", 0, 0), "4");
    // Buys 10 of the 30 lots of 7301002, leaving it partly filled but still cancellable.
    run(*demo, newOrder(5, "0", "3", kLden, "10", "B", "2.410"));  // 7301002 down to 20 lots
    batches(*demo, 8);

    auto all = run(*demo, execIfd(5, {{param::kChto, protocol::Code(pcmd::kCancelAllOrders)}}));
    EXPECT_EQ(all->value("DATA", 0, 0), "0");
    // 7301001, 7301002 (partly filled), 7301003, 7301004 and the single one.
    EXPECT_EQ(all->value("DATA", 0, 1), "5");
    EXPECT_EQ(status("7301002"), 20);
    EXPECT_EQ(status("7301006"), 1);  // another client's order stays
    // Only the other client's order remains in the PRTL book.
    EXPECT_EQ(f.market->engine().find(2)->orderCount(), 1u);
    EXPECT_EQ(count(batches(*demo, 8), "1"), 5);
}

TEST_F(Market, OrderBookSubscriptionStartsCompleteThenFollowsEachLevel)
{
    demo->send(plain(10, query::kOrderBook, {{param::kSecurity, kPrtl}}));
    auto complete = demo->waitWindow(10);
    ASSERT_TRUE(complete);
    ASSERT_EQ(complete->rows("DATA"), 2);
    // A level row reads side, price with the security's decimals, lots, 0, and a key made of the
    // side and the price digits, such as B40510 for a buy at 405.10.
    EXPECT_EQ(dataRow(*complete, 0), (std::vector<std::string>{"B", "405.10", "20", "0", "B40510"}));
    EXPECT_EQ(dataRow(*complete, 1), (std::vector<std::string>{"S", "420.00", "10", "0", "S42000"}));

    struct Step {
        const char* what;
        wire::TDataQuery query;
        std::vector<std::vector<std::string>> rows;
    };
    Step steps[] = {
        {"a new level", newOrder(5, "0", "1", kPrtl, "3", "B", "406"), {{"I", "B", "406.00", "3", "B40600", "0"}}},
        {"a level grows", newOrder(5, "0", "1", kPrtl, "5", "B", "405.1"), {{"U", "B", "405.10", "25", "B40510", "0"}}},
        {"a sell takes the best bid", newOrder(5, "0", "3", kPrtl, "3", "S", "406"), {{"D", "B40600"}}},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(run(*demo, s.query)->value("DATA", 0, 0), "0");
        auto batch = demo->waitWindow(10);
        ASSERT_TRUE(batch);
        EXPECT_EQ(batch->findValue("CMD", "Cmd", 1), "SQLst");
        EXPECT_EQ(batch->findValue("PARAM", "bum", 1), kPrtl);
        ASSERT_EQ(batch->rows("DATA"), int(s.rows.size()));
        for (int r = 0; r < batch->rows("DATA"); ++r)
            EXPECT_EQ(dataRow(*batch, r), s.rows[std::size_t(r)]);
    }

    // A second SQLst on the window replaces the first.
    demo->send(plain(10, query::kOrderBook, {{param::kSecurity, kLden}}));
    auto lden = demo->waitWindow(10);
    ASSERT_EQ(lden->rows("DATA"), 1);
    EXPECT_EQ(dataRow(*lden, 0), (std::vector<std::string>{"S", "2.410", "30", "0", "S2410"}));
    run(*demo, newOrder(5, "0", "1", kPrtl, "1", "B", "380"));
    settle(*demo);
    EXPECT_EQ(demo->pending(10), 0);

    // The window goes, and so does the subscription.
    wire::TDataQuery freed = command(10, "SYS_WinFree");
    freed.addRow(pairRow("Win", "10"));
    demo->send(freed);
    // After SYS_WinFree even a change to LDEN, the security last subscribed, pushes nothing to
    // window 10.
    run(*demo, newOrder(5, "0", "1", kLden, "1", "B", "2.3"));
    settle(*demo);
    EXPECT_EQ(demo->pending(10), 0);

    // An unknown security gets an empty book.
    demo->send(plain(11, query::kOrderBook, {{param::kSecurity, "1 OR 1=1"}}));
    auto unknown = demo->waitWindow(11);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->rows("DATA"), 0);
}

TEST_F(Market, StatisticsAndQuotesRowsFollowTheDeals)
{
    demo->send(plain(11, query::kStatistics, {{param::kSecurity, kPrtl}}));
    demo->send(plain(12, query::kList, {{param::kChto, protocol::Code(list::kQuote)}, {param::Nth(0), kPrtl}}));
    auto stats = demo->waitWindow(11);
    auto quote = demo->waitWindow(12);
    ASSERT_TRUE(stats && quote);
    ASSERT_EQ(stats->columns("DATA"), 17);
    // The statistics query and the 1205 list give the same 17-column row for a security.
    EXPECT_EQ(dataRow(*stats, 0), dataRow(*quote, 0));
    auto row = dataRow(*stats, 0);
    EXPECT_EQ(row[0], kPrtl);
    EXPECT_EQ(row[1], "405.10");
    EXPECT_EQ(row[2], "420.00");
    EXPECT_EQ(row[5], "-1");  // no deal yet
    // Column 10 is the bid total in pieces: 20 lots × 10.
    EXPECT_EQ(row[10], "200");  // 20 lots of 10
    EXPECT_EQ(row[13], "412.50");

    // Selling 1 lot at 405.10 trades with 7301001, and both subscribed windows get a push.
    run(*demo, newOrder(5, "0", "3", kPrtl, "1", "S", "405.10"));
    auto pushed = demo->waitWindow(11);
    auto pushedQuote = demo->waitWindow(12);
    ASSERT_TRUE(pushed && pushedQuote);
    EXPECT_EQ(pushedQuote->findValue("CMD", "Cmd", 1), "SpisokIFD");
    EXPECT_EQ(pushedQuote->findValue("PARAM", "chto", 1), "1205");
    row = dataRow(*pushed, 0);
    EXPECT_EQ(row[3], "405.10");  // low
    EXPECT_EQ(row[5], "405.10");  // last
    EXPECT_EQ(row[6], "1");       // lots
    EXPECT_EQ(row[7], "10");      // pieces
    // The turnover is 10 pieces × 405.10 = 4051.00. The bid total drops by the 10 pieces sold,
    // from 200 to 190.
    EXPECT_EQ(row[8], "4051.00");
    EXPECT_EQ(row[9], "1");
    EXPECT_EQ(row[10], "190");
    EXPECT_EQ(row[15], "405.10");  // open
    EXPECT_EQ(row[16], "-1");      // no close while trading is open
}

// Each quotes row is a window of its own: its 1205 row comes with every change of the book
// too (not only deals), a second 1205 on the window replaces the first, and freeing the
// window ends the pushes.
TEST_F(Market, QuotesRowFollowsTheBookAndEndsWithItsWindow)
{
    demo->send(plain(12, "SpisokIFD", {{"chto", "1205"}, {"param0", kPrtl}}));
    auto first = demo->waitWindow(12);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->columns("DATA"), 17);
    EXPECT_EQ(dataRow(*first, 0)[1], "405.10");

    // A bid above the best, no deal: the row's bid and bid total follow.
    ASSERT_EQ(run(*demo, newOrder(5, "0", "1", kPrtl, "3", "B", "406"))->value("DATA", 0, 0), "0");
    auto pushed = demo->waitWindow(12);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->findValue("PARAM", "param0", 1), kPrtl);
    EXPECT_EQ(dataRow(*pushed, 0)[1], "406.00");
    // The bid total grows by 3 lots × 10 = 30 pieces above the 200 already bid at 405.10, giving
    // 230.
    EXPECT_EQ(dataRow(*pushed, 0)[10], "230");
    EXPECT_EQ(dataRow(*pushed, 0)[5], "-1");  // still no deal

    // Another security on the same window: only its rows come from now on.
    demo->send(plain(12, "SpisokIFD", {{"chto", "1205"}, {"param0", kLden}}));
    auto lden = demo->waitWindow(12);
    ASSERT_TRUE(lden);
    EXPECT_EQ(dataRow(*lden, 0)[0], kLden);
    run(*demo, newOrder(5, "0", "1", kPrtl, "1", "B", "406.5"));
    settle(*demo);
    // After the switch a PRTL change pushes nothing, because the window now follows LDEN only.
    EXPECT_EQ(demo->pending(12), 0);

    wire::TDataQuery freed = command(12, "SYS_WinFree");
    freed.addRow(pairRow("Win", "12"));
    demo->send(freed);
    run(*demo, newOrder(5, "0", "1", kLden, "1", "B", "2.3"));
    settle(*demo);
    EXPECT_EQ(demo->pending(12), 0);
}

TEST_F(Market, LimitsOfAnAccountAtAPrice)
{
    // SAV-0001 holds 300 PRTL (30 lots), 1,000,000 of money, and 7301001 buys 20 lots at 405.10.
    demo->send(plain(13, query::kLimits, {{param::kAccount, "1"}, {param::kSecurity, kPrtl}, {param::kPrice, "400"}}));
    auto ok = demo->waitWindow(13);
    ASSERT_TRUE(ok);
    // Buying at 400 costs 4000 a lot, and 1,000,000 / 4000 = 250 lots. The 81,020 held back by
    // 7301001 leaves 918,980, and 918,980 / 4000 = 229.7, so 229 lots may be bought. The 30 lots
    // held can all be sold.
    EXPECT_EQ(dataRow(*ok, 0), (std::vector<std::string>{"30", "30", "0", "250", "229", "0"}));

    // Another client's account, account text built to change the SQL, the index and a negative
    // price. Each is refused with no rows and a Text.
    for (const Params& bad : {Params{{param::kAccount, "6"}, {param::kSecurity, kPrtl}, {param::kPrice, "400"}},
                              Params{{param::kAccount, "1 OR 1=1"}, {param::kSecurity, kPrtl}, {param::kPrice, "400"}},
                              Params{{param::kAccount, "1"}, {param::kSecurity, "24"}, {param::kPrice, "400"}},
                              Params{{param::kAccount, "1"}, {param::kSecurity, kPrtl}, {param::kPrice, "-1"}}}) {
        demo->send(plain(13, query::kLimits, bad));
        auto refused = demo->waitWindow(13);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->rows("DATA"), 0);
        EXPECT_FALSE(std::string(refused->findValue("PARAM", "Text", 1)).empty());
    }
}

// The broker holds every new order to the limits that the limits query reports: one lot more
// is refused with the reason, the limit itself goes through and uses the limit up.
TEST_F(Market, OrdersAreHeldToTheLimitsTheQueryReports)
{
    // The test takes the lowest-id security of kind 5 as the future, so that it does not depend on
    // a fixed id.
    auto st = f.store->db().prepare("SELECT id FROM securities WHERE kind = 5 ORDER BY id LIMIT 1");
    ASSERT_TRUE(st.step());
    const std::string future = std::to_string(st.int64(0));
    const struct {
        const char* what;
        std::string account, security, side, price, reason;
    } cases[] = {
        {"shares bought with the money", "1", kPrtl, "B", "400", "Недостаточно средств"},
        {"shares sold out of the holding", "1", kPrtl, "S", "430", "Недостаточно бумаг"},
        {"shares the account does not hold", "3", kLden, "S", "2.5", "Продажа без покрытия"},
        {"a future bought against its margin", "2", future, "B", "1000", "гарантийного обеспечения"},
        {"a future sold against its margin", "3", future, "S", "999990", "гарантийного обеспечения"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t n = allowed(c.account, c.security, c.side, c.price);
        ASSERT_GE(n, 0);
        // Only the sale of shares the account does not hold has a limit of zero.
        EXPECT_EQ(n > 0, c.reason != "Продажа без покрытия");
        const std::int64_t before = orders();
        // One lot over the reported limit must be refused with code 3, with the case's reason in
        // the text and no order stored.
        auto refused = run(*demo, newOrder(5, "0", c.account, c.security, std::to_string(n + 1), c.side, c.price));
        EXPECT_EQ(refused->value("DATA", 0, 0), "3");
        const std::string why(refused->value("DATA", 0, 1));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(orders(), before);
        if (n > 0) {
            // Exactly the limit is accepted. Afterwards the same side and price allow 0, so the
            // order used up the whole limit.
            auto accepted = run(*demo, newOrder(5, "0", c.account, c.security, std::to_string(n), c.side, c.price));
            EXPECT_EQ(accepted->value("DATA", 0, 0), "0") << accepted->value("DATA", 0, 1);
            EXPECT_EQ(allowed(c.account, c.security, c.side, c.price), 0);
        }
    }
    // The short sale of a thousand lots where the limits say "Продажа: 0".
    demo->send(plain(13, query::kLimits, {{param::kAccount, "3"}, {param::kSecurity, kLden}, {param::kPrice, "2.41"}}));
    auto limits = demo->waitWindow(13);
    EXPECT_EQ(dataRow(*limits, 0).at(0), "0");
    EXPECT_EQ(run(*demo, newOrder(5, "0", "3", kLden, "1000", "S", "2.41"))->value("DATA", 0, 0), "3");
    // A market short sale is refused too, so it cannot get round the zero limit by dropping its
    // price.
    EXPECT_EQ(run(*demo, newOrder(5, "4", "3", kLden, "1000", "S", "0"))->value("DATA", 0, 0), "3");
    EXPECT_EQ(position(3, 1), 0);
}

// A market order is priced at the levels it would take: LDEN offers 30 lots at 2.410 (241 a lot).
TEST_F(Market, AMarketBuyNeedsTheMoneyForWhatItWouldTake)
{
    // 5,000 free: VRK-0001's 7301003 holds back 33,500 (5 ALTN at 6,700).
    f.store->db().exec("UPDATE accounts SET money = 38500 WHERE id = 3");
    // Twenty-one lots at 241 cost 5061, above the 5000 free, and the message names the worst price
    // taken. Twenty lots cost 4820 and fit.
    auto refused = run(*demo, newOrder(5, "4", "3", kLden, "21", "B", "0"));
    EXPECT_EQ(refused->value("DATA", 0, 0), "3");
    EXPECT_NE(std::string(refused->value("DATA", 0, 1)).find("по рыночной цене (до 2.410)"), std::string::npos)
        << refused->value("DATA", 0, 1);
    auto taken = run(*demo, newOrder(5, "4", "3", kLden, "20", "B", "0"));
    ASSERT_EQ(taken->value("DATA", 0, 0), "0") << taken->value("DATA", 0, 1);
    // The market buy was priced from the book's 2.410 level, and that is what the money shows: 20
    // × 241.
    EXPECT_DOUBLE_EQ(money(3), 38500 - 20 * 241.0);
}

// With a commission the buyer pays it on top and the seller gets the money less it; the limits
// count it in.
TEST(MarketCommission, ChargedOnEveryDealAndCountedInTheLimits)
{
    server::TMarketOptions options = ServerFixture::stillMarket();
    options.commission = 0.0005;
    ServerFixture f({}, {}, options);
    f.store->db().exec("INSERT INTO positions(account_id, security_id, quantity) VALUES (3, 2, 500)");
    auto demo = f.demo();
    demo->send(plain(13, query::kLimits, {{param::kAccount, "1"}, {param::kSecurity, kPrtl}, {param::kPrice, "400"}}));
    auto limits = demo->waitWindow(13);
    // 1,000,000 / (4,000 × 1.0005) = 249.9; less 20 lots at 405.10 held back by 7301001.
    EXPECT_EQ(dataRow(*limits, 0), (std::vector<std::string>{"30", "30", "0", "249", "229", "0"}));
    auto refused = run(*demo, newOrder(5, "0", "1", kPrtl, "230", "B", "400"));
    EXPECT_EQ(refused->value("DATA", 0, 0), "3");
    // 230 × 4000 × 1.0005 = 920,460.00, which exceeds the 918,939.49 free.
    EXPECT_EQ(std::string(refused->value("DATA", 0, 1)),
              "Недостаточно средств на счёте SAV-0001: для покупки 230 лот. PRTL по цене 400.00 нужно 920460.00 с "
              "комиссией брокера, свободно 918939.49. Можно купить не более 229 лот.");

    auto money = [&](int account) {
        auto st = f.store->db().prepare("SELECT money FROM accounts WHERE id = ?1");
        st.bind(1, account);
        return st.step() ? st.real(0) : -1;
    };
    const double buyer = money(1), seller = money(3);
    auto sold = run(*demo, newOrder(5, "0", "3", kPrtl, "2", "S", "400"));  // to 7301001 at 405.10
    ASSERT_EQ(sold->value("DATA", 0, 0), "0");
    // The deal is 2 lots × 10 × 405.10 = 8102. The buyer pays it times 1.0005, and the seller
    // receives it times 0.9995.
    EXPECT_NEAR(money(1), buyer - 8102 * 1.0005, 1e-6);
    EXPECT_NEAR(money(3), seller + 8102 * 0.9995, 1e-6);
}

TEST_F(Market, OrdersListWithItsFilterAndPartialRefresh)
{
    // Sends the orders list with a filter and optional extra parameters on window 14. Returns the
    // order numbers from column 0 together with the answer itself.
    auto list = [&](const std::string& fltr, const Params& more = {}) {
        Params p{{param::kChto, protocol::Code(list::kOrders)}, {param::kFilter, fltr}};
        p.insert(p.end(), more.begin(), more.end());
        demo->send(plain(14, query::kList, p));
        auto a = demo->waitWindow(14);
        std::vector<std::string> numbers;
        for (int r = 0; a && r < a->rows("DATA"); ++r)
            numbers.emplace_back(a->value("DATA", r, 0));
        return std::make_pair(numbers, std::move(a));
    };
    const int stored = orders();  // the hostile filters below must leave every order in place
    // A blank filter lists the five orders of the demo user's accounts, and never 7301006, the
    // other client's.
    auto [all, full] = list(" ");
    EXPECT_EQ(all, (std::vector<std::string>{"7301001", "7301002", "7301003", "7301004", "7301005"}));
    ASSERT_EQ(full->columns("DATA"), 17);
    EXPECT_EQ(dataRow(*full, 0)[3], "1");
    EXPECT_EQ(dataRow(*full, 0)[4], "B");
    EXPECT_EQ(dataRow(*full, 0)[6], "405.1");
    // Column 9 is the value: 20 lots × 10 × 405.1 = 81020.
    EXPECT_EQ(dataRow(*full, 0)[9], "81020");
    EXPECT_EQ(dataRow(*full, 0)[15], "1");
    EXPECT_EQ(dataRow(*full, 0)[16], kPrtl);
    // Without a partial refresh param9 comes back empty.
    EXPECT_EQ(full->findValue("PARAM", "param9", 1), "");

    struct Case {
        const char* fltr;
        std::vector<std::string> numbers;
    } cases[] = {
        {" AND BUY_SELL='S'", {"7301002", "7301005"}},
        {" AND order_status<11", {"7301001", "7301002", "7301003", "7301004"}},
        {" AND order_status=11", {"7301005"}},
        {" AND order_status>19", {}},
        {" and ORDER_STATUS<>11", {"7301001", "7301002", "7301003", "7301004"}},
        {" AND order_status>10", {"7301005"}},
        {" AND (ID_ACC=1 OR ID_ACC=3)", {"7301001", "7301002", "7301003"}},
        {" AND (BOARD='BNDA')", {"7301004"}},
        {" AND (TS=1) AND (ID_BUM=1 OR ID_BUM=2) AND BUY_SELL='B'", {"7301001"}},
        {" AND ORDER_NUM in (7301006) ", {}},  // another client's order
        {" AND BUY_SELL='B' AND BUY_SELL='S'", {}},  // every clause holds
        {" AND BUY_SELL='S' AND BUY_SELL='S'", {"7301002", "7301005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fltr);
        EXPECT_EQ(list(c.fltr).first, c.numbers);
    }

    auto [partial, answer] =
        list("  AND ORDER_NUM in (7301003,7301001) ", {{param::Nth(9), "7301003,7301001"}, {"BackParam", "1"}});
    EXPECT_EQ(partial, (std::vector<std::string>{"7301001", "7301003"}));
    EXPECT_EQ(answer->findValue("PARAM", "param9", 1), "7301003,7301001");

    // Each of these filters either adds SQL beyond the accepted clause forms or breaks the
    // quoting. Each is refused with no rows and a Text.
    for (const char* bad : {" AND 1=1; DROP TABLE orders", " OR 1=1", " AND ORDER_NUM in (7301001) OR 1=1",
                            " AND (ID_ACC=1 OR ID_ACC=(SELECT 1))", " AND BUY_SELL='B' --", " AND (BOARD='x'';y')",
                            " AND (BOARD='x' OR 1=1)"}) {
        SCOPED_TRACE(bad);
        auto [none, refused] = list(bad);
        EXPECT_TRUE(none.empty());
        EXPECT_FALSE(std::string(refused->findValue("PARAM", "Text", 1)).empty());
    }
    // A quote inside a board code comes doubled and is read as one: a board that no order is on.
    auto [quoted, accepted] = list(" AND (BOARD='x''y')");
    EXPECT_TRUE(quoted.empty());
    EXPECT_TRUE(std::string(accepted->findValue("PARAM", "Text", 1)).empty());
    // Neither the refused filters nor the accepted ones removed or added an order.
    EXPECT_EQ(orders(), stored);
}

// With the bots running, a subscriber that applies every batch to the complete book it got
// first holds exactly the book that a new subscriber gets.
TEST(MarketLive, BatchesKeepASubscribersBookExact)
{
    server::TMarketOptions bots;
    bots.seed = 21;
    ServerFixture f({}, {}, bots);
    // Runs the bots on their own, so pushes arrive while the test reads them. Resetting it stops
    // them.
    auto driver = std::make_unique<server::TMarketDriver>(*f.market, 10);
    auto demo = f.demo();
    demo->send(plain(10, query::kOrderBook, {{param::kSecurity, kPrtl}}));
    auto complete = demo->waitWindow(10);
    ASSERT_TRUE(complete);
    EXPECT_GE(complete->rows("DATA"), 20);
    // The complete answer has the key in column 4 and side, price and lots in columns 0 to 2.
    // Insert and update rows move these one column right, and delete rows carry the key in column
    // 1.
    std::map<std::string, std::vector<std::string>> book;  // key -> side, price, lots
    for (int r = 0; r < complete->rows("DATA"); ++r) {
        const auto row = dataRow(*complete, r);
        // Each key appears at most once in the complete book.
        ASSERT_TRUE(book.emplace(row[4], std::vector<std::string>{row[0], row[1], row[2]}).second) << row[4];
    }
    std::set<std::string> kinds;
    // Sixty batches are applied, and each batch holds rows of a single kind.
    for (int n = 0; n < 60; ++n) {
        auto batch = demo->waitWindow(10);
        ASSERT_TRUE(batch);
        const std::string kind(batch->value("DATA", 0, 0));
        kinds.insert(kind);
        for (int r = 0; r < batch->rows("DATA"); ++r) {
            const auto row = dataRow(*batch, r);
            ASSERT_EQ(row[0], kind);  // one kind per batch
            if (kind == "D") {
                // A delete must name a key the book holds, and an insert must add a key it lacks.
                EXPECT_EQ(book.erase(row[1]), 1u) << row[1];
            } else if (kind == "I") {
                EXPECT_TRUE(book.emplace(row[4], std::vector<std::string>{row[1], row[2], row[3]}).second) << row[4];
            } else {
                ASSERT_EQ(kind, "U");
                ASSERT_TRUE(book.count(row[4])) << row[4];
                book[row[4]] = {row[1], row[2], row[3]};
            }
        }
    }
    // The sixty batches must have shown all three kinds.
    EXPECT_EQ(kinds, (std::set<std::string>{"D", "I", "U"}));
    // The bots stop; whatever is still on its way arrives before a second subscriber's answer.
    driver.reset();
    demo->send(plain(11, query::kOrderBook, {{param::kSecurity, kPrtl}}));
    auto now = demo->waitWindow(11);
    ASSERT_TRUE(now);
    while (demo->pending(10) > 0) {
        auto batch = demo->waitWindow(10);
        for (int r = 0; r < batch->rows("DATA"); ++r) {
            const auto row = dataRow(*batch, r);
            if (row[0] == "D")
                book.erase(row[1]);
            else
                book[row[4]] = {row[1], row[2], row[3]};
        }
    }
    std::map<std::string, std::vector<std::string>> fresh;
    for (int r = 0; r < now->rows("DATA"); ++r) {
        const auto row = dataRow(*now, r);
        fresh[row[4]] = {row[0], row[1], row[2]};
    }
    // The book built from the first answer plus every batch equals a fresh complete answer, key by
    // key.
    EXPECT_EQ(book, fresh);
}

}  // namespace
