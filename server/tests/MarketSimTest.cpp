// The market's bots, driven tick by tick without a server: live, uncrossed books of 10 to 50
// levels a side, the same market for the same seed, a still market while trading is closed,
// and a user's limit order at the best opposite price filled at once. Also the prices the
// order command accepts.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "ServerFixture.h"
#include "server/Market.h"

using server::TMarket;
using server::TSide;

namespace {

const QDateTime kNow(QDate(2026, 3, 4), QTime(12, 0));

std::unique_ptr<server::TServerStore> freshStore()
{
    return std::make_unique<server::TServerStore>(servertest::fastStore());
}

server::TMarketOptions bots(std::uint64_t seed)
{
    server::TMarketOptions o;
    o.seed = seed;
    return o;
}

void expectLiveBooks(TMarket& m)
{
    int books = 0;
    for (const auto& [id, book] : m.engine().books()) {
        if (!m.security(id))
            continue;
        ++books;
        SCOPED_TRACE(m.security(id)->code);
        EXPECT_GE(book.depth(TSide::Buy), 10u);
        EXPECT_GE(book.depth(TSide::Sell), 10u);
        EXPECT_LE(book.depth(TSide::Buy), 50u);
        EXPECT_LE(book.depth(TSide::Sell), 50u);
        ASSERT_TRUE(book.bestBid() && book.bestAsk());
        EXPECT_LT(*book.bestBid(), *book.bestAsk());
    }
    EXPECT_GT(books, 50);  // every traded security of the demo universe
}

TEST(MarketSim, BooksStayLiveAndTradeAsTheBotsStep)
{
    auto store = freshStore();
    TMarket m(*store, bots(3));
    expectLiveBooks(m);
    const std::int64_t prtl = 2;
    const std::int64_t start = m.price(prtl);
    for (int i = 0; i < 300; ++i)
        m.tick(kNow);
    expectLiveBooks(m);
    EXPECT_GT(m.stats(prtl).deals, 10);
    EXPECT_NE(m.price(prtl), start);
    // The walk keeps within 5 % of the opening price.
    EXPECT_LE(std::abs(m.price(prtl) - start), start / 20 + 3);
    const auto row = m.statsRow(prtl, kNow);
    ASSERT_EQ(row.size(), 17u);
    EXPECT_NE(row[5], "-1");
    EXPECT_NE(row[12], "-1");
}

TEST(MarketSim, TheSameSeedMakesTheSameMarket)
{
    auto run = [](std::uint64_t seed) {
        auto store = freshStore();
        TMarket m(*store, bots(seed));
        for (int i = 0; i < 60; ++i)
            m.tick(kNow);
        std::vector<std::vector<std::string>> all;
        for (std::int64_t id : {1, 2, 7, 16, 25, 33}) {
            auto rows = m.bookRows(id);
            all.insert(all.end(), rows.begin(), rows.end());
            all.push_back(m.statsRow(id, kNow));
        }
        return all;
    };
    const auto a = run(11);
    EXPECT_EQ(a, run(11));
    EXPECT_NE(a, run(12));
}

TEST(MarketSim, NothingMovesWhileTradingIsClosed)
{
    auto store = freshStore();
    TMarket m(*store, bots(5));
    m.tick(kNow);
    store->setSetting("trading_state", "0");
    const auto before = m.bookRows(2);
    for (int i = 0; i < 20; ++i)
        m.tick(kNow);
    EXPECT_EQ(m.bookRows(2), before);
    EXPECT_EQ(m.statsRow(2, kNow).at(16), m.statsRow(2, kNow).at(5));  // the close is the last price
}

TEST(MarketSim, ALimitOrderAtTheBestOppositePriceFills)
{
    auto store = freshStore();
    std::vector<server::TStoreChange> changes;
    store->setChangeListener([&](const server::TStoreChange& c) { changes.push_back(c); });
    TMarket m(*store, bots(9));
    for (int i = 0; i < 10; ++i)
        m.tick(kNow);
    for (TSide side : {TSide::Buy, TSide::Sell}) {
        const auto& book = *m.engine().find(2);
        const std::int64_t best = side == TSide::Buy ? *book.bestAsk() : *book.bestBid();
        server::TNewOrder o;
        o.accountId = 1;
        o.securityId = 2;
        o.side = side;
        o.quantity = 1;
        o.price = best;
        const auto placed = m.placeOrder(o, kNow);
        m.flush(kNow);
        EXPECT_EQ(placed.status, server::kOrderFilled);
        EXPECT_EQ(placed.filled, 1);
    }
    // Each order: entered, a deal, a position, filled.
    int deals = 0;
    for (const auto& c : changes)
        deals += c.kind == server::TStoreChange::Deal ? 1 : 0;
    EXPECT_EQ(deals, 2);
}

// Users' orders outlive the server: after a restart they rest again in their books, in the
// order they came, and an order caught while being entered counts as accepted.
TEST(MarketSim, RestingOrdersRestAgainAfterARestart)
{
    QTemporaryDir dir;
    auto options = servertest::fastStore();
    options.path = (dir.path() + "/market.sqlite").toStdString();
    server::TMarketOptions still;
    still.simulate = false;
    std::string first, second;
    {
        server::TServerStore store(options);
        TMarket m(store, still);
        server::TNewOrder o;
        o.accountId = 1;
        o.securityId = 2;
        o.quantity = 4;
        o.price = 41000;
        first = m.placeOrder(o, kNow).orderNo;
        second = m.placeOrder(o, kNow).orderNo;
        store.db().prepare("UPDATE orders SET status = 0 WHERE order_no = ?1").bind(1, second).run();
    }
    server::TServerStore store(options);
    TMarket m(store, still);
    const auto& book = *m.engine().find(2);
    EXPECT_EQ(book.quantityAt(TSide::Buy, 41000), 8);
    auto status = [&](const std::string& no) {
        auto st = store.db().prepare("SELECT status FROM orders WHERE order_no = ?1");
        st.bind(1, no);
        return st.step() ? st.int32(0) : -100;
    };
    EXPECT_EQ(status(second), server::kOrderActive);
    // The first one is first in line; order numbers go on from the last one.
    server::TNewOrder sell;
    sell.accountId = 3;
    sell.securityId = 2;
    sell.side = TSide::Sell;
    sell.quantity = 4;
    sell.price = 41000;
    const auto placed = m.placeOrder(sell, kNow);
    EXPECT_GT(std::stoll(placed.orderNo), std::stoll(second));
    EXPECT_EQ(status(first), server::kOrderFilled);
    EXPECT_EQ(status(second), server::kOrderActive);
}

TEST(MarketSim, OrderPricesInTheSecuritysDecimals)
{
    struct Case {
        const char* text;
        int decimals;
        std::optional<std::int64_t> units;
    } cases[] = {
        {"412.5", 2, 41250},     {"412.50", 2, 41250}, {"412.500", 2, 41250}, {"412", 2, 41200},
        {"2.345", 3, 2345},      {"5420", 0, 5420},    {"5420.0", 0, 5420},   {"0.8125", 4, 8125},
        {"412.505", 2, {}},      {"5420.5", 0, {}},    {"-1", 2, {}},         {"1e3", 2, {}},
        {"412,5", 2, {}},        {" 412", 2, {}},      {"", 2, {}},           {".5", 2, {}},
        {"5.", 2, {}},           {"9999999999999", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TMarket::parsePrice(c.text, c.decimals), c.units);
    }
    server::TMarketSecurity s;
    s.decimals = 3;
    s.unit = 1000;
    EXPECT_EQ(TMarket::priceText(s, 2345), "2.345");
    EXPECT_EQ(TMarket::priceText(s, 5), "0.005");
    s.decimals = 0;
    s.unit = 1;
    EXPECT_EQ(TMarket::priceText(s, 5420), "5420");
}

}  // namespace
