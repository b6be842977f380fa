// The order archive, the details of exchange and conditional orders and a bond's coupons, as
// the demo user and as someone who must not see another client's orders.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ServerFixture.h"
#include "protocol/Catalogue.h"
#include "server/ArchiveHandlers.h"
#include "server/Metadata.h"

using namespace servertest;

namespace {

namespace rl = protocol::list;

struct Archive : ::testing::Test {
    Archive()
        : f({}, [](server::TQueryDispatcher& d) {
              server::registerArchiveHandlers(d);
              server::registerCouponHandlers(d);
          })
    {
        c = f.demo();
    }

    std::unique_ptr<wire::TDataQuery> ask(int chto, const std::vector<std::pair<std::string, std::string>>& params)
    {
        wire::TDataQuery p = command(++window, protocol::query::kList);
        p.addSection("PARAM");
        p.addPair(protocol::param::kChto, protocol::Code(chto));
        for (const auto& [name, value] : params)
            p.addPair(name, value);
        c->send(p);
        auto a = c->waitWindow(window);
        if (!a)
            throw std::runtime_error("no answer");
        return a;
    }

    std::unique_ptr<wire::TDataQuery> archive(const QDate& first, const QDate& last, const std::string& filter = {})
    {
        auto day = [](const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")).toStdString(); };
        return ask(rl::kOrderArchive, {{"param0", day(first)}, {"param1", day(last)}, {"fltr", filter}});
    }

    static std::set<std::string> column(const wire::TDataQuery& a, int col)
    {
        std::set<std::string> out;
        for (int r = 0; r < a.rows("DATA"); ++r)
            out.insert(std::string(a.value("DATA", r, col)));
        return out;
    }

    // The value of the details line of that name ("" when none).
    static std::string line(const wire::TDataQuery& a, const std::string& name)
    {
        for (int r = 0; r < a.rows("DATA"); ++r)
            if (server::unescapeCell(a.value("DATA", r, 0)) == name)
                return server::unescapeCell(a.value("DATA", r, 1));
        return {};
    }

    static QDate dayBefore(int n)
    {
        QDate d = QDate::currentDate();
        while (n > 0) {
            d = d.addDays(-1);
            if (d.dayOfWeek() <= 5)
                --n;
        }
        return d;
    }

    ServerFixture f;
    std::unique_ptr<TestClient> c;
    std::int32_t window = 10;
};

}  // namespace

// The archive over the last two trading days holds the user's orders of both days, each under
// its own day, never the other client's; narrowing the range to one day, or the filter to
// one side, narrows the rows; the day's list of current orders does not hold yesterday's
// finished ones.
TEST_F(Archive, HoldsTheUsersOrdersOfEachDayInTheRange)
{
    const QDate yesterday = dayBefore(1), before = dayBefore(2);
    auto two = archive(before, yesterday);
    EXPECT_EQ(two->columns("DATA"), 16);
    const auto days = column(*two, 0);
    EXPECT_EQ(days, (std::set<std::string>{before.toString(QStringLiteral("dd.MM.yyyy")).toStdString(),
                                           yesterday.toString(QStringLiteral("dd.MM.yyyy")).toStdString()}));
    EXPECT_EQ(two->rows("DATA"), 9);
    for (int r = 0; r < two->rows("DATA"); ++r)
        EXPECT_NE(server::unescapeCell(two->value("DATA", r, 11)), "Мельникова И. О. — брокерский счёт");

    auto one = archive(yesterday, yesterday);
    EXPECT_EQ(one->rows("DATA"), 6);
    auto sells = archive(before, yesterday, " AND BUY_SELL='S'");
    EXPECT_EQ(column(*sells, 5), (std::set<std::string>{"S"}));
    EXPECT_EQ(sells->rows("DATA"), 4);
    // A first day after the last is taken as sent: nothing lies between them.
    EXPECT_EQ(archive(yesterday, before)->rows("DATA"), 0);

    // Yesterday's filled order is in the archive but not in today's list.
    const std::string filled = "7200001";
    EXPECT_TRUE(column(*one, 1).count(filled));
    auto today = ask(rl::kOrders, {{"fltr", " "}});
    EXPECT_FALSE(column(*today, 0).count(filled));
}

// Dates that are not dates, and filters outside the grammar, give no rows and say why.
TEST_F(Archive, RefusesBadPeriodsAndFiltersWithAReason)
{
    struct Case {
        std::string first, last, filter;
    };
    const Case cases[] = {
        {"32.01.2026", "01.02.2026", ""},
        {"2026-01-01", "01.02.2026", ""},
        {"01.01.2026", "01.02.2026", "; DELETE FROM orders"},
        {"01.01.2026", "01.02.2026", " AND ID_ACC=1 OR 1=1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first + " " + k.filter);
        auto a = ask(rl::kOrderArchive, {{"param0", k.first}, {"param1", k.last}, {"fltr", k.filter}});
        EXPECT_EQ(a->rows("DATA"), 0);
        EXPECT_FALSE(a->findValue("PARAM", protocol::param::kMessageText, 1).empty());
    }
}

// An exchange order's details name its security, account, side, quantities, status and the
// deals that filled it; another client's order has none, and a number that is not a number
// is refused.
TEST_F(Archive, DetailsOfAnExchangeOrderAreTheUsersOnly)
{
    const std::string day = dayBefore(1).toString(QStringLiteral("dd.MM.yyyy")).toStdString();
    auto a = ask(rl::kOrderDetails, {{"param0", "7200001"}, {"param1", day}});
    EXPECT_EQ(a->columns("DATA"), 2);
    EXPECT_EQ(line(*a, "Номер заявки"), "7200001");
    EXPECT_EQ(line(*a, "Инструмент"), "Приморский терминал");
    EXPECT_EQ(line(*a, "Направление"), "Покупка");
    EXPECT_EQ(line(*a, "Исполнено, лот"), "10");
    EXPECT_EQ(line(*a, "Статус"), "Исполнена");
    EXPECT_EQ(line(*a, "Сделка 9200001").rfind(day, 0), 0u);

    EXPECT_EQ(ask(rl::kOrderDetails, {{"param0", "7200011"}, {"param1", day}})->rows("DATA"), 0);  // the other client's
    EXPECT_EQ(ask(rl::kOrderDetails, {{"param0", "7301006"}})->rows("DATA"), 0);
    auto bad = ask(rl::kOrderDetails, {{"param0", "1 OR 1=1"}});
    EXPECT_EQ(bad->rows("DATA"), 0);
    EXPECT_FALSE(bad->findValue("PARAM", protocol::param::kMessageText, 1).empty());
}

// A conditional order's details come from the store's conditional orders: its condition, its
// action, its life period and status; another client's stays hidden.
TEST_F(Archive, DetailsOfAConditionalOrder)
{
    auto& db = f.store->db();
    auto id = [&db](const char* sql, const char* code) {
        auto st = db.prepare(sql);
        st.bind(1, code);
        return st.step() ? st.int64(0) : 0;
    };
    const std::int64_t own = id("SELECT id FROM accounts WHERE code = ?1", "SAV-0002");
    const std::int64_t foreign = id("SELECT id FROM accounts WHERE code = ?1", "MIO-0001");
    const std::int64_t security = id("SELECT id FROM securities WHERE code = ?1", "SVTL");
    auto add = db.prepare("INSERT INTO conditional_orders(account_id, security_id, side, kind, condition_price, price, "
                          "quantity, life_start, life_stop, status, created) "
                          "VALUES (?1, ?2, 'B', 1, 170.5, 171, 7, '2026-03-02T10:00:00', '2026-03-31T18:45:30', 31, "
                          "'2026-03-02T09:59:00')");
    add.bind(1, own).bind(2, security).run();
    const std::string mine = std::to_string(db.lastInsertId());
    add.reset();
    add.bind(1, foreign).bind(2, security).run();
    const std::string theirs = std::to_string(db.lastInsertId());

    auto a = ask(rl::kConditionDetails, {{"param0", mine}});
    EXPECT_EQ(line(*a, "Номер условной заявки"), mine);
    EXPECT_EQ(line(*a, "Инструмент"), "Светоч Телеком");
    EXPECT_EQ(line(*a, "Условие"), "Цена поднимется до 170.5 или выше");
    EXPECT_EQ(line(*a, "Действие"), "Покупка 7 лот по 171");
    EXPECT_EQ(line(*a, "Конец периода действия"), "31.03.2026 18:45:30");
    EXPECT_EQ(line(*a, "Статус"), "Ожидает условия");
    EXPECT_EQ(ask(rl::kConditionDetails, {{"param0", theirs}})->rows("DATA"), 0);
}

// A bond's coupons run in order of date, each its period after the one before, up to the
// maturity, described as binary dates, sums and periods; a share has none.
TEST_F(Archive, ABondsCouponScheduleEndsAtMaturity)
{
    auto& db = f.store->db();
    auto st = db.prepare("SELECT id, next_coupon, maturity, coupon_period FROM securities WHERE code = 'LDEN-B01'");
    ASSERT_TRUE(st.step());
    const std::string bond = std::to_string(st.int64(0));
    const QDate next = QDate::fromString(QString::fromStdString(st.text(1)), Qt::ISODate);
    const QDate maturity = QDate::fromString(QString::fromStdString(st.text(2)), Qt::ISODate);
    const int period = st.int32(3);

    auto a = ask(rl::kCoupons, {{"param0", bond}});
    EXPECT_EQ(a->findValue("METADATA.HEADER", "METADATA_ID", 1), "SpisokIFD.1426");
    EXPECT_EQ(a->findValue("METADATA.FIELDS", "FIELD_NAME.0", 1), "COUPON_DATE");
    ASSERT_GT(a->rows("DATA"), 4);
    auto binary = [&a](int r, int c) { return server::unescapeCell(a->value("DATA", r, c)); };
    std::vector<QDate> dates;
    for (int r = 0; r < a->rows("DATA"); ++r) {
        const std::string d = binary(r, 0), s = binary(r, 1), p = binary(r, 2);
        ASSERT_EQ(d.size(), 8u);
        ASSERT_EQ(s.size(), 8u);
        ASSERT_EQ(p.size(), 4u);
        double days = 0, sum = 0;
        std::int32_t periodDays = 0;
        std::memcpy(&days, d.data(), 8);
        std::memcpy(&sum, s.data(), 8);
        std::memcpy(&periodDays, p.data(), 4);
        dates.push_back(QDate(1899, 12, 30).addDays(qint64(days)));
        EXPECT_GT(sum, 0);
        if (r > 0)
            EXPECT_EQ(dates[r - 1].daysTo(dates[r]), periodDays);
        else
            EXPECT_EQ(periodDays, period);
    }
    EXPECT_TRUE(std::find(dates.begin(), dates.end(), next) != dates.end());
    EXPECT_EQ(dates.back(), maturity);

    auto share = db.prepare("SELECT id FROM securities WHERE code = 'PRTL'");
    ASSERT_TRUE(share.step());
    EXPECT_EQ(ask(rl::kCoupons, {{"param0", std::to_string(share.int64(0))}})->rows("DATA"), 0);
}
