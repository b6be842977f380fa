// Demo data of schema version 2 (orders, counterparties, an investment declaration) and the
// large universe for benchmarks.
#include <QDateTime>

#include <string>

#include "DemoData.h"
#include "server/ServerStore.h"
#include "server/Sqlite.h"

namespace server::demo {

namespace {

// Looks up one id by a text key; 0 means no row matched, and callers treat 0 as "skip this entry",
// so the code relies on real ids never being 0.
std::int64_t idOf(SqliteDb& db, const char* sql, const std::string& key)
{
    auto st = db.prepare(sql);
    st.bind(1, key);
    return st.step() ? st.int64(0) : 0;
}

// Local wall-clock time in ISO form, used both as the order placement time and as the value of the
// "done" settings.
std::string nowIso()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
}

}  // namespace

// Inserts counterparties, orders and one investment declaration inside one transaction that is
// committed only at the end; needs the accounts, securities and demo user to exist already, since
// the user id is dereferenced without a check.
void fillReferenceData(TServerStore& store)
{
    SqliteDb& db = store.db();
    SqliteTransaction tx(db);
    const std::int64_t user = *store.userId(TServerStore::kDemoUser);
    const char* account = "SELECT id FROM accounts WHERE code = ?1";
    const char* security = "SELECT id FROM securities WHERE code = ?1";

    db.exec("INSERT INTO rps_contragents(code, name) VALUES "
            "('MC0011900000', 'АО «Ладога Брокер»'), ('MC0028400000', 'ООО «Приморские инвестиции»'), "
            "('MC0035100000', 'Банк «Сокол Финанс»'), ('MC0047700000', 'ИК «Северная звезда»')");

    // Active orders of the demo user's accounts, and one of the foreign client that the demo
    // user must never see.
    struct Order {
        // Order number, and the account and security codes resolved to ids through idOf.
        const char* no;
        const char* account;
        const char* security;
        char side;
        double price;
        // The remaining quantity may be below qty, for a partly filled order, or 0. Status 11 is
        // outside the set (0, 1, 10) that the active-orders list selects, so order 7301005 is
        // stored but not listed there.
        int qty, remaining, status;
    };
    const Order orders[] = {
        {"7301001", "SAV-0001", "PRTL", 'B', 405.10, 20, 20, 1},
        {"7301002", "SAV-0001", "LDEN", 'S', 2.410, 50, 30, 10},
        {"7301003", "VRK-0001", "ALTN", 'B', 6700.0, 5, 5, 1},
        {"7301004", "VRK-0101", "LDEN-B01", 'B', 99.10, 100, 100, 1},
        {"7301005", "SAV-0002", "SVTL", 'S', 175.00, 10, 0, 11},
        {"7301006", "MIO-0001", "PRTL", 'S', 420.00, 10, 10, 1},
    };
    auto add = db.prepare("INSERT INTO orders(order_no, account_id, security_id, side, price, quantity, remaining, "
                          "status, placed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (const Order& o : orders) {
        // Both ids are looked up for every order before anything is bound.
        const std::int64_t acc = idOf(db, account, o.account), sec = idOf(db, security, o.security);
        // An order whose account or security code is not in the database is dropped rather than
        // inserted with a 0 foreign key.
        if (!acc || !sec)
            continue;
        // The one prepared statement is reused for every order, so it must be reset before the new
        // values are bound.
        add.reset();
        // The side is stored as a one-character text such as "B".
        add.bind(1, o.no).bind(2, acc).bind(3, sec).bind(4, std::string(1, o.side)).bind(5, o.price);
        add.bind(6, o.qty).bind(7, o.remaining).bind(8, o.status).bind(9, nowIso()).run();
    }

    // An investment declaration with one account and two rules.
    db.prepare("INSERT INTO ir_groups(user_id, name) VALUES (?1, 'Сбалансированная стратегия')").bind(1, user).run();
    // This must be read straight after the group insert, before any other insert changes the last
    // row id.
    const std::int64_t group = db.lastInsertId();
    if (const std::int64_t acc = idOf(db, account, "VRK-0101"))
        db.prepare("INSERT INTO ir_accounts(account_id, group_id) VALUES (?1, ?2)").bind(1, acc).bind(2, group).run();
    auto rule = db.prepare("INSERT INTO ir_rules(group_id, min_value, min_unit, max_value, max_unit) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)");
    auto bum = db.prepare("INSERT INTO ir_securities(rule_id, security_id) VALUES (?1, ?2)");
    // Inserts one rule of the group, then links each listed security code to it. Codes not found
    // are skipped, so a rule can end up with fewer securities or none.
    auto addRule = [&](double min, int minUnit, double max, int maxUnit, std::initializer_list<const char*> codes) {
        rule.reset();
        rule.bind(1, group).bind(2, min).bind(3, minUnit).bind(4, max).bind(5, maxUnit).run();
        // The rule id is saved before the loop, because each ir_securities insert replaces the
        // last row id.
        const std::int64_t ruleId = db.lastInsertId();
        for (const char* code : codes)
            if (const std::int64_t sec = idOf(db, security, code)) {
                bum.reset();
                bum.bind(1, ruleId).bind(2, sec).run();
            }
    };
    // Bounds 0 and 40 with unit 0 on both sides.
    addRule(0, 0, 40, 0, {"LDEN", "PRTL", "KMPS"});
    addRule(30, 0, 100, 0, {"LDEN-B01", "SVRS-2031"});

    // Records when the reference data was filled.
    store.setSetting("demo_reference", nowIso());
    tx.commit();
}

// Gives demo accounts their positions.
void fillPortfolio(TServerStore& store)
{
    SqliteDb& db = store.db();
    SqliteTransaction tx(db);
    struct Holding {
        const char* account;
        const char* security;
        int pieces;
    };
    const Holding holdings[] = {
        {"SAV-0001", "LDEN", 8000}, {"SAV-0001", "PRTL", 300},     {"SAV-0001", "SKFN", 50000},
        {"SAV-0001", "VRSK", 100},
        {"SAV-0002", "SVTL", 200},  {"VRK-0001", "ALTN", 40},      {"VRK-0001", "VRSK", 25},
        {"VRK-0101", "LDEN-B01", 400}, {"VRK-0101", "KMPS", 500},
    };
    // The SELECT joins accounts and securities by code, so a pair with a missing code yields no
    // row and inserts nothing. OR IGNORE drops rows that break a constraint instead of failing the
    // transaction.
    auto add = db.prepare("INSERT OR IGNORE INTO positions(account_id, security_id, quantity) "
                          "SELECT a.id, s.id, ?3 FROM accounts a, securities s WHERE a.code = ?1 AND s.code = ?2");
    for (const Holding& h : holdings) {
        add.reset();
        add.bind(1, h.account).bind(2, h.security).bind(3, h.pieces).run();
    }
    store.setSetting("demo_portfolio", nowIso());
    tx.commit();
}

// Bulk-creates 20000 securities and 500 clients with 10 accounts each, all granted to the demo
// user, inside one transaction.
void fillLargeUniverse(TServerStore& store)
{
    constexpr int kSecurities = 20000;
    constexpr int kAccounts = 5000;
    constexpr int kAccountsPerClient = 10;
    SqliteDb& db = store.db();
    SqliteTransaction tx(db);
    const std::int64_t user = *store.userId(TServerStore::kDemoUser);

    auto sec = db.prepare(
        "INSERT INTO securities(code, name, board_id, kind, lot, nominal, decimals, price_step, last_price, reg_code, "
        "buy_margin, sell_margin, coupon_rate, coupon_period, next_coupon, maturity) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
    const QDate today = QDate::currentDate();
    for (int i = 1; i <= kSecurities; ++i) {
        // Every fourth security is a bond. For example, i=4 becomes "LB4" on board 2 with a 1000
        // nominal, and i=5 becomes "LS5" on board 1 with lot 10.
        const bool bond = i % 4 == 0;
        const std::string n = std::to_string(i);
        sec.reset();
        sec.bind(1, (bond ? "LB" : "LS") + n);
        sec.bind(2, std::string(bond ? "Облигация серии " : "Акция эмитента ") + n);
        sec.bind(3, bond ? 2 : 1).bind(4, bond ? 2 : 1).bind(5, bond ? 1 : 10).bind(6, bond ? 1000.0 : 1.0);
        // The last price cycles over 10..909; for example, i=905 gives 10 + 5 = 15.
        sec.bind(7, 2).bind(8, 0.01).bind(9, 10.0 + i % 900).bind(10, "LU-" + n);
        sec.bind(11, 25.0).bind(12, 25.0);
        if (bond) {
            // The rate is 7.5 plus (i mod 50)/10. For example, i=48 gives 12.3. Every bond has a
            // 182-day coupon period.
            sec.bind(13, 7.5 + i % 50 / 10.0).bind(14, 182);
            // The next coupon falls 1 to 180 days ahead, and maturity 12 to 71 months ahead.
            sec.bind(15, today.addDays(1 + i % 180).toString(Qt::ISODate).toStdString());
            sec.bind(16, today.addMonths(12 + i % 60).toString(Qt::ISODate).toStdString());
        } else {
            // Shares get NULL coupon columns. The securities handler reads these columns only for
            // bonds with a non-null rate.
            sec.bindNull(13).bindNull(14).bindNull(15).bindNull(16);
        }
        sec.run();
    }

    auto client = db.prepare("INSERT INTO clients(code, name, parent_id) VALUES (?1, ?2, NULL)");
    auto grant = db.prepare("INSERT INTO user_clients(user_id, client_id) VALUES (?1, ?2)");
    auto acc = db.prepare("INSERT INTO accounts(client_id, code, name, level, opened) VALUES (?1, ?2, ?3, ?4, ?5)");
    const std::string opened = today.addDays(-365).toString(Qt::ISODate).toStdString();
    // 5000/10 = 500 clients. Each client row's id is read right after its insert and used for the
    // grant and for the accounts.
    for (int c = 1; c <= kAccounts / kAccountsPerClient; ++c) {
        const std::string cn = std::to_string(c);
        client.reset();
        client.bind(1, "LC" + cn).bind(2, "Клиент " + cn).run();
        const std::int64_t clientId = db.lastInsertId();
        grant.reset();
        grant.bind(1, user).bind(2, clientId).run();
        for (int k = 1; k <= kAccountsPerClient; ++k) {
            const std::string an = cn + "-" + std::to_string(k);
            acc.reset();
            // For example, client 7 account 3 gets code "LA7-3" and level 10, because 3 % 3 is 0;
            // accounts 1 and 2 get level 30.
            acc.bind(1, clientId).bind(2, "LA" + an).bind(3, "Счёт " + an).bind(4, k % 3 ? 30 : 10).bind(5, opened);
            acc.run();
        }
    }
    store.setSetting("large_universe", nowIso());
    tx.commit();
}

}  // namespace server::demo
