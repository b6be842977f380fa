// Demo data of schema version 4: the demo user's orders of the trading days before the first
// start, so that the order archive has something to show, and a few conditional orders.
#include <QDateTime>

#include <string>

#include "DemoData.h"
#include "server/ServerStore.h"
#include "server/Sqlite.h"

namespace server::demo {

namespace {

// Returns the first column of the first row, or 0 when nothing matches; callers treat 0 as not
// found and skip the row.
std::int64_t idOf(SqliteDb& db, const char* sql, const std::string& key)
{
    auto st = db.prepare(sql);
    st.bind(1, key);
    return st.step() ? st.int64(0) : 0;
}

// The n-th weekday before `today` (n = 1: the last trading day before it).
QDate tradingDayBefore(QDate today, int n)
{
    // Only Monday–Friday count (dayOfWeek 1–5); holidays are not skipped. On a Monday, n = 1 gives
    // the Friday before, and n = 0 returns `today`.
    QDate d = today;
    while (n > 0) {
        d = d.addDays(-1);
        if (d.dayOfWeek() <= 5)
            --n;
    }
    return d;
}

// A local date-time in ISO form, with no zone offset.
std::string iso(const QDate& day, const QTime& time) { return QDateTime(day, time).toString(Qt::ISODate).toStdString(); }

}  // namespace

void fillHistory(TServerStore& store, const QDate& today)
{
    SqliteDb& db = store.db();
    // Every row and the demo_history setting are written in this one transaction, so they are
    // committed together.
    SqliteTransaction tx(db);
    const char* account = "SELECT id FROM accounts WHERE code = ?1";
    const char* security = "SELECT id FROM securities WHERE code = ?1";

    struct Order {
        int daysBack;
        const char* time;
        const char* account;
        const char* security;
        char side;
        double price;
        int qty, remaining, status;
    };
    // Filled (11), partly filled then cancelled (20), cancelled (20), refused by the exchange
    // (21) and withdrawn at the close (22), over the last three trading days.
    const Order orders[] = {
        {1, "10:02:11", "SAV-0001", "PRTL", 'B', 401.20, 10, 0, 11},
        {1, "10:15:40", "SAV-0001", "LDEN", 'S', 2.395, 100, 0, 11},
        {1, "11:31:05", "VRK-0001", "ALTN", 'B', 6650.0, 3, 1, 20},
        {1, "12:47:59", "VRK-0101", "LDEN-B01", 'B', 98.75, 50, 0, 11},
        {1, "14:20:33", "SAV-0002", "SVTL", 'S', 176.40, 5, 5, 20},
        {1, "18:39:00", "SAV-0001", "KMPS", 'B', 285.10, 20, 20, 22},
        {2, "10:00:03", "SAV-0001", "VRSK", 'B', 1830.0, 2, 0, 11},
        {2, "13:12:44", "VRK-0001", "PRTL", 'S', 415.00, 15, 15, 21},
        {2, "16:05:27", "VRK-0101", "KMPS", 'S', 289.40, 100, 0, 11},
        {3, "11:45:10", "SAV-0001", "SKFN", 'B', 0.8110, 1000, 0, 11},
        {3, "15:58:02", "MIO-0001", "PRTL", 'B', 398.00, 10, 0, 11},  // the foreign client's
    };
    // OR IGNORE makes a row that hits a uniqueness conflict be skipped instead of raising an
    // error.
    auto add = db.prepare("INSERT OR IGNORE INTO orders(order_no, account_id, security_id, side, price, quantity, "
                          "remaining, status, placed, average_price) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    auto deal = db.prepare("INSERT OR IGNORE INTO deals(deal_no, order_no, account_id, security_id, side, price, "
                           "quantity, traded) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    // Used to turn the lots of a filled order into the units of its deal.
    auto lotOf = db.prepare("SELECT lot FROM securities WHERE id = ?1");
    int n = 0;
    for (const Order& o : orders) {
        // n advances before the skip check, so order numbers stay tied to each row's place in the
        // table; the conditional order below relies on 7200002 being the second row.
        ++n;
        const std::int64_t acc = idOf(db, account, o.account), sec = idOf(db, security, o.security);
        if (!acc || !sec)
            continue;
        const QDate day = tradingDayBefore(today, o.daysBack);
        const QTime time = QTime::fromString(QString::fromLatin1(o.time), QStringLiteral("hh:mm:ss"));
        // Order and deal numbers share n: order 7200000+n, deal 9200000+n.
        const std::string orderNo = std::to_string(7200000 + n);
        const std::string side(1, o.side);
        // E.g. the ALTN row fills 3 − 1 = 2 lots; average_price is the order price when anything
        // filled and 0 otherwise.
        const int filled = o.qty - o.remaining;
        add.reset();
        add.bind(1, orderNo).bind(2, acc).bind(3, sec).bind(4, side).bind(5, o.price).bind(6, o.qty);
        add.bind(7, o.remaining).bind(8, o.status).bind(9, iso(day, time)).bind(10, filled ? o.price : 0.0).run();
        if (filled <= 0)
            continue;
        lotOf.reset();
        lotOf.bind(1, sec);
        // Falls back to a lot of 1 when the security has no row.
        const std::int64_t lot = lotOf.step() ? lotOf.int64(0) : 1;
        deal.reset();
        deal.bind(1, std::to_string(9200000 + n)).bind(2, orderNo).bind(3, acc).bind(4, sec).bind(5, side);
        // Each deal is stamped one second after its order; its quantity is in units, e.g. 100 lots
        // of LDEN × lot 100 = 10000.
        deal.bind(6, o.price).bind(7, std::int64_t(filled) * lot).bind(8, iso(day, time.addSecs(1))).run();
    }

    // Conditional orders: one waiting, one fired into an order above, one expired.
    struct Conditional {
        int daysBack;
        const char* account;
        const char* security;
        char side;
        int kind;
        double conditionPrice, price;
        int qty, status;
        const char* orderNo;
    };
    const Conditional conditionals[] = {
        {0, "SAV-0001", "PRTL", 'S', 4, 380.0, 379.5, 10, 31, nullptr},
        {1, "SAV-0001", "LDEN", 'S', 3, 2.39, 2.395, 100, 32, "7200002"},
        {3, "VRK-0001", "ALTN", 'B', 2, 6400.0, 6400.0, 2, 34, nullptr},
    };
    auto cond = db.prepare("INSERT INTO conditional_orders(account_id, security_id, side, kind, condition_price, price, "
                           "quantity, life_start, life_stop, status, created, order_no) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    for (const Conditional& c : conditionals) {
        const std::int64_t acc = idOf(db, account, c.account), sec = idOf(db, security, c.security);
        if (!acc || !sec)
            continue;
        // daysBack 0 means the order was created today.
        const QDate day = c.daysBack ? tradingDayBefore(today, c.daysBack) : today;
        cond.reset();
        cond.bind(1, acc).bind(2, sec).bind(3, std::string(1, c.side)).bind(4, c.kind).bind(5, c.conditionPrice);
        // Each order lives from 10:00 on its day until 18:45 thirty calendar days later, and was
        // created at 09:55:12.
        cond.bind(6, c.price).bind(7, c.qty).bind(8, iso(day, QTime(10, 0))).bind(9, iso(day.addDays(30), QTime(18, 45)));
        cond.bind(10, c.status).bind(11, iso(day, QTime(9, 55, 12)));
        // A conditional order that has not fired gets SQL NULL in order_no.
        if (c.orderNo)
            cond.bind(12, c.orderNo);
        else
            cond.bindNull(12);
        cond.run();
    }

    // The marker holds the current local time in ISO form.
    store.setSetting("demo_history", QDateTime::currentDateTime().toString(Qt::ISODate).toStdString());
    tx.commit();
}

}  // namespace server::demo
