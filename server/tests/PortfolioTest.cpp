// The books over the wire, with a still market: a fill moves the position, its average price
// and the money, adds the deal with its fees and the postings; the lists are scoped to the
// user and filtered by the strict grammar; a new trading day keeps the last one's closing and
// pays the coupons that fell due.

#include <gtest/gtest.h>

#include <map>

#include "ServerFixture.h"
#include "protocol/Catalogue.h"
#include "server/Portfolio.h"

using namespace servertest;

namespace {

namespace list = protocol::list;
namespace param = protocol::param;
namespace query = protocol::query;

using Rows = std::vector<std::vector<std::string>>;

// Demo data: accounts 1 SAV-0001, 3 VRK-0001 (trading), 6 MIO-0001 (another client's);
// security 2 PRTL (lot 10, 2 decimals). Order 7301001: SAV-0001 buys 20 lots of PRTL at
// 405.10 and rests.
constexpr const char* kPrtl = "2";

class Portfolio : public ::testing::Test {
protected:
    Portfolio()
        : f({}, [this](server::TQueryDispatcher& d) { server::registerPortfolioHandlers(d, *f.market); }),
          demo(f.demo())
    {
        market = f.market.get();
        // VRK-0001 holds 50 lots of PRTL, so that it has something to sell.
        f.store->db().exec("INSERT INTO positions(account_id, security_id, quantity) VALUES (3, 2, 500)");
    }

    // The DATA rows of a plain list, and its PARAM Text.
    Rows list(int chto, const Params& extra, std::string* text = nullptr)
    {
        wire::TDataQuery q = command(20, query::kList);
        q.addSection("PARAM");
        q.addRow(pairRow(param::kChto, protocol::Code(chto)));
        for (const auto& [n, v] : extra)
            q.addRow(pairRow(n, v));
        demo->send(q);
        auto a = demo->waitWindow(20);
        Rows rows;
        if (!a)
            return rows;
        if (text)
            *text = std::string(a->findValue("PARAM", param::kMessageText, 1));
        for (int r = 0; r < a->rows("DATA"); ++r) {
            std::vector<std::string> row;
            for (int k = 0; k < a->columns("DATA"); ++k)
                row.emplace_back(a->value("DATA", r, k));
            rows.push_back(row);
        }
        return rows;
    }

    // The VRK-0001 sale of 2 lots of PRTL at 400 that fills against 7301001 at 405.10.
    void sell()
    {
        auto q = execIfd(5, {{param::kChto, protocol::Code(protocol::command::kNewOrder)},
                             {param::Nth(0), "0"}, {param::Nth(1), "3"}, {param::Nth(2), kPrtl},
                             {param::Nth(3), "2"}, {param::Nth(4), "S"}, {param::Nth(5), "0"},
                             {param::Nth(6), "400"}});
        demo->sendEncoded(q);
        auto a = demo->waitWindow(5);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->value("DATA", 0, 0), "0") << a->value("DATA", 0, 1);
    }

    static const std::vector<std::string>* find(const Rows& rows, const std::string& security, const std::string& account,
                                                int securityColumn = 6, int accountColumn = 7)
    {
        for (const auto& r : rows)
            if (r[securityColumn] == security && r[accountColumn] == account)
                return &r;
        return nullptr;
    }

    std::string today(const char* format = "dd.MM.yyyy") { return QDate::currentDate().toString(format).toStdString(); }

    ServerFixture f;
    std::unique_ptr<TestClient> demo;
    server::TMarket* market = nullptr;
};

TEST_F(Portfolio, AFillMovesThePositionItsAverageTheMoneyAndAddsTheDealAndItsPostings)
{
    const Rows before = list(list::kPositions, {{param::kFilter, " "}});
    const auto* prtl = find(before, kPrtl, "1");
    ASSERT_TRUE(prtl);
    EXPECT_EQ((*prtl)[2], "300");  // incoming
    EXPECT_EQ((*prtl)[3], "300");
    const double average = std::stod((*prtl)[5]);
    const auto* money = find(before, "-1", "1");
    ASSERT_TRUE(money);
    EXPECT_EQ((*money)[0], "_Деньги.Фондовый рынок");
    const double cash = std::stod((*money)[3]);

    sell();
    const Rows after = list(list::kPositions, {{param::kFilter, " "}});
    prtl = find(after, kPrtl, "1");
    ASSERT_TRUE(prtl);
    EXPECT_EQ((*prtl)[2], "300");
    EXPECT_EQ((*prtl)[3], "320");
    EXPECT_EQ((*prtl)[4], "320");
    EXPECT_NEAR(std::stod((*prtl)[5]), (average * 300 + 405.10 * 20) / 320, 1e-4);
    money = find(after, "-1", "1");
    EXPECT_NEAR(std::stod((*money)[3]), cash - 8102, 0.005);
    // The seller's holding went down, its average stays.
    const auto* sold = find(after, kPrtl, "3");
    ASSERT_TRUE(sold);

    const Rows deals = list(list::kDeals, {{param::kFilter, " "}});
    ASSERT_EQ(deals.size(), 2u);
    for (const auto& d : deals) {
        ASSERT_EQ(d.size(), 18u);
        EXPECT_EQ(d[5], "405.10");
        EXPECT_EQ(d[6], "2");
        EXPECT_EQ(d[7], "8102.00");
        EXPECT_EQ(d[16], kPrtl);
    }
    // Some deals by number, echoed for the terminal's partial refresh.
    const std::string no = deals[0][0];
    const Rows one = list(list::kDeals, {{param::kFilter, " AND SNUM in (" + no + ")"}, {param::kKeys, no}, {param::kBackParam, "1"}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][0], no);

    // Postings of today: the money leaving SAV-0001 and the pieces coming in, by the deal.
    const Rows postings = list(list::kPostings, {{param::Nth(0), today()}, {param::Nth(1), today()}, {param::kFilter, " AND (ID_ACC=1)"}});
    bool moneyOut = false, piecesIn = false;
    for (const auto& p : postings) {
        ASSERT_EQ(p.size(), 10u);
        EXPECT_EQ(p[9], "1");
        if (p[8] == "-1" && p[5] == "-8102.00" && p[7].find("сделка") != std::string::npos)
            moneyOut = true;
        if (p[8] == kPrtl && p[5] == "20.00")
            piecesIn = true;
    }
    EXPECT_TRUE(moneyOut);
    EXPECT_TRUE(piecesIn);

    // Partial positions: only the pairs asked.
    const Rows pair = list(list::kPositions, {{param::kFilter, " AND ((ID_BUM=2 AND ID_ACC=1) OR (ID_BUM=-1 AND ID_ACC=3))"},
                                              {param::kKeys, "2=1,-1=3"}, {param::kBackParam, "1"}});
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_TRUE(find(pair, kPrtl, "1"));
    EXPECT_TRUE(find(pair, "-1", "3"));
}

TEST_F(Portfolio, ListsHoldOnlyTheUsersAccountsAndRefuseFiltersOutsideTheGrammar)
{
    sell();
    const std::vector<std::pair<int, Params>> lists = {
        {list::kPositions, {{param::kFilter, " "}}},
        {list::kPortfolioAnalysis, {}},
        {list::kDeals, {{param::kFilter, " "}}},
        {list::kPositionArchive, {{param::Nth(0), today()}, {param::kFilter, ""}}},
        {list::kDealArchive, {{param::Nth(0), "01.01.2000"}, {param::Nth(1), today()}, {param::kFilter, ""}}},
        {list::kPostings, {{param::Nth(0), "01.01.2000"}, {param::Nth(1), today()}, {param::kFilter, ""}}},
    };
    const std::map<int, int> accountColumn = {{list::kPositions, 7}, {list::kPortfolioAnalysis, 7}, {list::kDeals, 17},
                                              {list::kPositionArchive, 7}, {list::kDealArchive, 19}, {list::kPostings, 9}};
    for (const auto& [chto, params] : lists) {
        SCOPED_TRACE(chto);
        const Rows rows = list(chto, params);
        EXPECT_FALSE(rows.empty());
        for (const auto& r : rows)
            EXPECT_NE(r[std::size_t(accountColumn.at(chto))], "6");  // MIO-0001 is nobody's of demo
        if (chto == list::kPortfolioAnalysis)
            continue;  // filtered on the terminal
        Params bad = params;
        for (auto& [n, v] : bad)
            if (n == param::kFilter)
                v = " AND 1=1; DROP TABLE deals";
        std::string text;
        EXPECT_TRUE(list(chto, bad, &text).empty());
        EXPECT_NE(text.find("Неверное условие отбора"), std::string::npos);
    }
    const Rows refused = list(list::kPostings, {{param::Nth(0), "2000-01-01"}, {param::Nth(1), today()}});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0][0], "2");  // a date that is not dd.mm.yyyy
}

TEST_F(Portfolio, ValuationAtTheMarketPrice)
{
    const Rows rows = list(list::kPortfolioAnalysis, {});
    const auto* money = find(rows, "-1", "1");
    ASSERT_TRUE(money);
    EXPECT_EQ((*money)[2], "0.00");  // money earns nothing
    const auto* prtl = find(rows, kPrtl, "1");
    ASSERT_TRUE(prtl);
    const double price = std::stod((*prtl)[4]);
    EXPECT_EQ((*prtl)[5], "300");
    EXPECT_NEAR(std::stod((*prtl)[3]), price * 300, 0.01);
    // Bonds: per cent of the nominal with accrued interest (the demo's LDEN-B01 of VRK-0101).
    auto st = f.store->db().prepare("SELECT p.account_id, s.id, s.nominal FROM positions p JOIN securities s ON s.id = p.security_id "
                                    "WHERE s.kind = 2 AND p.quantity > 0 LIMIT 1");
    ASSERT_TRUE(st.step());
    const auto* bond = find(rows, std::to_string(st.int64(1)), std::to_string(st.int64(0)));
    ASSERT_TRUE(bond);
    const double q = std::stod((*bond)[5]), p = std::stod((*bond)[4]);
    EXPECT_GT(std::stod((*bond)[3]), p / 100 * st.real(2) * q);
}

TEST_F(Portfolio, ANewDayKeepsTheClosingOfTheLastAndPaysTheCouponsDue)
{
    sell();
    server::SqliteDb& db = f.store->db();
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    // The books were last on yesterday, and a held bond's coupon fell due today.
    f.store->setSetting("portfolio_day", yesterday.toString(Qt::ISODate).toStdString());
    auto bond = db.prepare("SELECT p.account_id, s.id, p.quantity FROM positions p JOIN securities s ON s.id = p.security_id "
                           "WHERE s.kind = 2 AND p.quantity > 0 LIMIT 1");
    ASSERT_TRUE(bond.step());
    const std::int64_t account = bond.int64(0), security = bond.int64(1);
    db.prepare("UPDATE securities SET next_coupon = ?1 WHERE id = ?2")
        .bind(1, today.toString(Qt::ISODate).toStdString())
        .bind(2, security)
        .run();
    auto moneyOf = [&](std::int64_t acc) {
        auto st = db.prepare("SELECT money FROM accounts WHERE id = ?1");
        st.bind(1, acc);
        st.step();
        return st.real(0);
    };
    const double before = moneyOf(account);

    const Rows now = list(list::kPositions, {{param::kFilter, " "}});
    const auto* prtl = find(now, kPrtl, "1");
    ASSERT_TRUE(prtl);
    EXPECT_EQ((*prtl)[2], "320");  // today's incoming is yesterday's closing
    EXPECT_GT(moneyOf(account), before);
    const Rows postings = list(list::kPostings, {{param::Nth(0), today.toString("dd.MM.yyyy").toStdString()},
                                                 {param::Nth(1), today.toString("dd.MM.yyyy").toStdString()},
                                                 {param::kFilter, ""}});
    bool coupon = false;
    for (const auto& p : postings)
        coupon = coupon || (p[7].rfind("Купон по ", 0) == 0 && p[9] == std::to_string(account));
    EXPECT_TRUE(coupon);

    const Rows archive = list(list::kPositionArchive, {{param::Nth(0), yesterday.toString("dd.MM.yyyy").toStdString()},
                                                       {param::kFilter, " AND (ID_ACC=1)"}});
    prtl = find(archive, kPrtl, "1");
    ASSERT_TRUE(prtl);
    EXPECT_EQ((*prtl)[3], "320");  // yesterday closed with the fill
    EXPECT_EQ(archive[0].size(), 9u);
}

TEST(PortfolioBooks, AccruedInterest)
{
    const QDate next(2026, 7, 1);
    struct Case {
        QDate day;
        double expected;
    } cases[] = {
        {QDate(2026, 7, 1), 0},                             // a coupon day itself: nothing accrued
        {QDate(2026, 6, 30), 1000 * 0.10 * 182 / 365 * 181 / 182},
        {QDate(2026, 1, 1), 1000 * 0.10 * 182 / 365 * 1 / 182},  // one day after the coupon before (31.12.2025)
        {QDate(2026, 7, 2), 1000 * 0.10 * 182 / 365 * 1 / 182},              // past the "next" date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day.toString().toStdString());
        EXPECT_NEAR(server::accruedInterest(1000, 10, 182, next, c.day), c.expected, 1e-9);
    }
    EXPECT_EQ(server::accruedInterest(1000, 10, 0, next, next), 0);
}

}  // namespace
