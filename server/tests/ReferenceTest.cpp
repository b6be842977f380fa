// The reference lists of the terminal's load chain, the trading-day schedule and the large
// universe.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstring>

#include <map>
#include <set>

#include "ServerFixture.h"
#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "server/ReferenceHandlers.h"

using namespace servertest;

namespace {

namespace rl = protocol::list;

// A list request on the given window, with the list code as the chto pair of its PARAM section.
wire::TDataQuery list(std::int32_t window, int chto)
{
    wire::TDataQuery p = command(window, protocol::query::kList);
    p.addSection("PARAM");
    p.addPair(protocol::param::kChto, protocol::Code(chto));
    return p;
}

// Returns the first packet that arrives on that window, or null if none arrives in time.
std::unique_ptr<wire::TDataQuery> ask(TestClient& c, std::int32_t window, int chto)
{
    c.send(list(window, chto));
    return c.waitWindow(window);
}

// Optional minus sign and one or more digits, nothing else, so an empty cell fails. The pattern is
// compiled once, on the first call.
bool isInteger(std::string_view v)
{
    static const QRegularExpression re(QStringLiteral("^-?\\d+$"));
    return re.match(QString::fromUtf8(v.data(), int(v.size()))).hasMatch();
}
// Also allows a dot fraction and a lowercase-e exponent. "1.5e-3" passes, while "1,5", ".5" and
// "+1" fail.
bool isNumber(std::string_view v)
{
    static const QRegularExpression re(QStringLiteral("^-?\\d+(\\.\\d+)?(e[-+]?\\d+)?$"));
    return re.match(QString::fromUtf8(v.data(), int(v.size()))).hasMatch();
}

}  // namespace

// Every list the terminal asks for answers on its window, echoes chto, and has numbers
// (never empty text) in the columns the terminal converts strictly.
TEST(Reference, EveryListEchoesChtoAndCarriesStrictNumbers)
{
    ServerFixture f;
    auto c = f.demo();
    // One row per list: its code, the expected column count and the column indices that must hold
    // strictly formatted numbers.
    struct Case {
        int chto;
        int columns;
        std::vector<int> integers;  // columns read with the strict integer conversion
        std::vector<int> floats;    // columns read with the dot-decimal conversion
        bool rowsExpected;
    };
    const std::vector<Case> cases = {
        {rl::kTradingSystems, 3, {0}, {}, true},
        {rl::kBoards, 3, {2}, {}, true},
        {rl::kOptionsLevels, 2, {0}, {}, true},
        {rl::kSecurities, 26, {0, 4, 5, 6, 8, 9, 10, 14, 18, 19}, {7, 15, 16}, true},
        {rl::kClients, 3, {0, 2}, {}, true},
        {rl::kAccounts, 7, {0, 2, 3}, {}, true},
        {rl::kActiveOrders, 6, {3}, {1}, true},
        {rl::kOrderStatuses, 2, {0}, {}, true},
        {rl::kOrderTypes, 2, {0}, {}, true},
        {rl::kConditionKinds, 2, {0, 1}, {}, true},
        {rl::kCounterparties, 3, {0}, {}, true},
        {rl::kDeclarations, 2, {0}, {}, true},
        {rl::kDeclarationAccounts, 3, {0, 2}, {}, true},
        {rl::kDeclarationRules, 6, {0, 1, 3, 5}, {2, 4}, true},
        {rl::kDeclarationSecurities, 3, {0, 1, 2}, {}, true},
    };
    // Each case asks on its own window, from 10 upward, so a late reply to one list cannot be
    // taken for the next one's answer.
    std::int32_t window = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE("chto=" + protocol::Code(k.chto));
        auto a = ask(*c, window, k.chto);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->windowId(), window);
        EXPECT_EQ(a->findValue("PARAM", "chto", 1), protocol::Code(k.chto));
        // Every case here expects rows. An ASSERT ends the whole test, because the column checks
        // below mean nothing without data.
        ASSERT_EQ(a->rows("DATA") > 0, k.rowsExpected);
        EXPECT_EQ(a->columns("DATA"), k.columns);
        for (int r = 0; r < a->rows("DATA"); ++r) {
            for (int col : k.integers)
                EXPECT_TRUE(isInteger(a->value("DATA", r, col))) << "row " << r << " col " << col << ": "
                                                                 << a->value("DATA", r, col);
            for (int col : k.floats)
                EXPECT_TRUE(isNumber(a->value("DATA", r, col))) << "row " << r << " col " << col << ": "
                                                                << a->value("DATA", r, col);
        }
        ++window;
    }
}

// The order-type list names the codes that orders carry: a limit order (0) and a market order
// (4) each find their own name.
TEST(Reference, OrderTypesNameTheCodesOrdersCarry)
{
    ServerFixture f;
    auto c = f.demo();
    auto a = ask(*c, 3, rl::kOrderTypes);
    ASSERT_TRUE(a);
    // Maps each code in column 0 to the name in column 1.
    std::map<std::string, std::string> names;
    for (int r = 0; r < a->rows("DATA"); ++r)
        names[std::string(a->value("DATA", r, 0))] = std::string(a->value("DATA", r, 1));
    // operator[] yields an empty string for a code that is absent, so a missing type shows up as a
    // mismatch against an empty name.
    EXPECT_EQ(names[protocol::Code(protocol::order_type::kLimit)], "Лимитированная");
    EXPECT_EQ(names[protocol::Code(protocol::order_type::kMarket)], "Рыночная");
}

TEST(Reference, SecuritiesCarryTheirDescriptionAndBondDates)
{
    ServerFixture f;
    auto c = f.demo();
    auto a = ask(*c, 2, rl::kSecurities);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->findValue("METADATA.HEADER", "METADATA_ID", 1), "SpisokIFD.1425");
    std::set<std::string> names;
    // FIELD_NAME.0 to FIELD_NAME.4 are gathered into a set, so the order of the described fields
    // does not matter.
    for (int i = 0; i < 5; ++i)
        names.insert(std::string(a->findValue("METADATA.FIELDS", "FIELD_NAME." + std::to_string(i), 1)));
    EXPECT_EQ(names, (std::set<std::string>{"EXCHANGE_NOMINAL", "BOND_EXP_DATE", "NEAR_COUPONE_DATE",
                                            "NEAR_COUPONE_SUM", "NEAR_COUPONE_PERIOD"}));
    bool bondSeen = false;
    for (int r = 0; r < a->rows("DATA"); ++r) {
        // Only the demo bond LDEN-B01 is checked; its absence is caught by bondSeen.
        if (a->value("DATA", r, 2) != "LDEN-B01")
            continue;
        bondSeen = true;
        EXPECT_EQ(a->value("DATA", r, 8), "2");   // bond
        EXPECT_EQ(a->value("DATA", r, 14), "2");  // market kind
        EXPECT_EQ(a->value("DATA", r, 21), "1000");
        // Column 22 is an escaped binary cell. Unescaped, it is an 8-byte double counting days
        // from 1899-12-30.
        const std::string exp = server::unescapeCell(a->value("DATA", r, 22));
        ASSERT_EQ(exp.size(), 8u);
        double days;
        std::memcpy(&days, exp.data(), 8);
        // addDays takes the whole-day part. The demo data places this bond's expiry 24 months
        // after the day the store is created, which is the day the test runs.
        EXPECT_EQ(QDate(1899, 12, 30).addDays(qint64(days)), QDate::currentDate().addMonths(24));
        EXPECT_EQ(a->value("DATA", r, 25), "182");
    }
    EXPECT_TRUE(bondSeen);
}

// Orders, declarations and their accounts belong to the user's clients only.
TEST(Reference, OrdersAndDeclarationsAreScopedToTheUser)
{
    ServerFixture f;
    // The second user is created before either client connects, so both logins see the full store.
    f.store->addUser("other", "other-pass");
    auto demo = f.demo();
    auto other = f.client();
    ASSERT_EQ(other->greetAndLogin("other", "other-pass")->findValue("CMD", "Cmd", 1), "SYS_Login");

    auto orders = ask(*demo, 2, rl::kActiveOrders);
    ASSERT_TRUE(orders);
    std::set<std::string> numbers;
    for (int r = 0; r < orders->rows("DATA"); ++r)
        numbers.insert(std::string(orders->value("DATA", r, 0)));
    // Filled orders and the foreign client's order are not listed.
    EXPECT_EQ(numbers, (std::set<std::string>{"7301001", "7301002", "7301003", "7301004"}));

    auto accounts = ask(*demo, 3, rl::kDeclarationAccounts);
    ASSERT_TRUE(accounts);
    // The declaration-account list has one row per account of demo.
    EXPECT_EQ(accounts->rows("DATA"), int(f.store->accountsOf(*f.store->userId("demo")).size()));
    int bound = 0;
    for (int r = 0; r < accounts->rows("DATA"); ++r)
        bound += accounts->value("DATA", r, 2) != "0";
    EXPECT_EQ(bound, 1);

    // Each of these lists must come back empty for the new user, who has no orders or
    // declarations.
    for (int chto : {rl::kActiveOrders, rl::kDeclarations, rl::kDeclarationRules, rl::kDeclarationSecurities}) {
        auto a = ask(*other, 4, chto);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->rows("DATA"), 0) << chto;
    }
    auto otherAccounts = ask(*other, 5, rl::kDeclarationAccounts);
    ASSERT_TRUE(otherAccounts);
    // The other user's own account, created by addUser, is listed once and is unbound.
    EXPECT_EQ(otherAccounts->rows("DATA"), 1);
    EXPECT_EQ(otherAccounts->value("DATA", 0, 2), "0");
}

TEST(Reference, TradingHoursScheduleTheState)
{
    struct Case {
        const char* hours;
        bool valid;
    };
    // A schedule is accepted only as HH:MM-HH:MM with valid hours and a start earlier than its
    // end. Reversed, zero-length, out-of-range, bare-hour and empty strings are all rejected.
    for (const Case& k : {Case{"10:00-18:45", true}, Case{"00:00-23:59", true}, Case{"18:45-10:00", false},
                          Case{"10:00-10:00", false}, Case{"25:00-26:00", false}, Case{"10-18", false},
                          Case{"", false}})
        EXPECT_EQ(server::parseTradingHours(k.hours).has_value(), k.valid) << k.hours;

    ServerFixture f;
    f.store->setSetting("trading_hours", "10:00-18:45");
    const QDate monday(2024, 6, 3), saturday(2024, 6, 8);
    struct At {
        QDate day;
        QTime time;
        const char* state;
    };
    // 10:00 is already open and 18:45 already closed, so the open interval is half-open. Saturday
    // stays closed at noon.
    for (const At& at : {At{monday, QTime(9, 59, 59), "0"}, At{monday, QTime(10, 0), "1"},
                         At{monday, QTime(18, 44, 59), "1"}, At{monday, QTime(18, 45), "0"},
                         At{saturday, QTime(12, 0), "0"}})
        EXPECT_EQ(server::tradingState(*f.store, QDateTime(at.day, at.time)), at.state)
            << at.day.toString().toStdString() << " " << at.time.toString().toStdString();

    // Without a schedule the stored state stands.
    f.store->setSetting("trading_hours", "");
    f.store->setSetting("trading_state", "0");
    EXPECT_EQ(server::tradingState(*f.store, QDateTime(monday, QTime(12, 0))), "0");
}

// The window that asked for the trading day hears of a change of state without asking again.
TEST(Reference, TradingDayChangeIsPushedToTheWindowThatAsked)
{
    ServerFixture f;
    f.store->setSetting("trading_hours", "10:00-18:45");
    auto c = f.demo();
    // Asking for the trading day on window 4 is what makes that window a receiver of later
    // changes.
    c->send(command(4, protocol::query::kTradingDay));
    ASSERT_TRUE(c->waitWindow(4));
    server::TTradingDayWatch watch(*f.srv, *f.store, 3600 * 1000);
    const QDate monday(2024, 6, 3);
    // The first check only sets the watch's last known state, and its count is not asserted.
    watch.check(QDateTime(monday, QTime(9, 0)));  // closed; told only if the clock's state was open
    // 09:30 is still closed, so no state change happens and no window is notified.
    EXPECT_EQ(watch.check(QDateTime(monday, QTime(9, 30))), 0);
    // At 10:00 the state turns open and the one window that asked is notified.
    EXPECT_EQ(watch.check(QDateTime(monday, QTime(10, 0))), 1);
    // waitFor skips unrelated packets until the pushed row shows the date as dd.MM.yyyy and state
    // "1".
    auto pushed = c->waitFor([](const wire::TDataQuery& p) {
        return p.windowId() == 4 && p.value("DATA", 0, 1) == "03.06.2024" && p.value("DATA", 0, 2) == "1";
    });
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->findValue("CMD", "Cmd", 1), "SQLtorg");
    EXPECT_EQ(pushed->value("DATA", 0, 1), "03.06.2024");
    EXPECT_EQ(pushed->value("DATA", 0, 2), "1");
}

TEST(Reference, LargeUniverseAddsSecuritiesAndAccountsOnce)
{
    // A store alone, with no server, and the large universe switched on.
    server::TStoreOptions o = fastStore();
    o.largeUniverse = true;
    server::TServerStore store(o);
    // The helper returns -1 when the query yields no row.
    auto count = [&](const char* sql) {
        auto st = store.db().prepare(sql);
        return st.step() ? st.int64(0) : -1;
    };
    const std::int64_t demo = *store.userId("demo");
    // Lower bounds only, so the generated sizes can grow without breaking the test.
    EXPECT_GE(count("SELECT COUNT(*) FROM securities"), 20000);
    EXPECT_GE(store.accountsOf(demo).size(), 5000u);
    EXPECT_FALSE(store.setting("large_universe").empty());
}
