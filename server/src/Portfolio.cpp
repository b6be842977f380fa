/*
 * Keeps per-account books in SQLite: positions with incoming quantity, current quantity and
 * average price, money on accounts, and a journal of postings. `rollPortfolioDay` moves the books
 * to the current date. On the very first run it posts opening balances. On later runs it snapshots
 * the previous book day into `position_days`, pays bond coupons that fell due, and makes current
 * balances the new incoming ones. `recordFill` rolls the day first, then updates the position,
 * average price, realised result, money, postings and the deal's fee and income columns.
 * `accruedInterest` derives accrued coupon from the coupon schedule.
 */
#include "server/Portfolio.h"

#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <vector>

namespace server {

namespace {

// This setting holds the ISO date the books are on. A missing row reads as empty, meaning the
// books were never opened.
constexpr const char* kDaySetting = "portfolio_day";

std::string iso(const QDate& d) { return d.toString(Qt::ISODate).toStdString(); }
std::string timeText(const QDateTime& t) { return t.time().toString(QStringLiteral("hh:mm:ss")).toStdString(); }

// Returns an empty string when the key has no row.
std::string setting(SqliteDb& db, const char* key)
{
    auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    return st.step() ? st.text(0) : std::string();
}

void setSetting(SqliteDb& db, const char* key, const std::string& value)
{
    // An upsert, so writing the same key again replaces its value.
    db.prepare("INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

// A transaction of its own unless the caller has one open (a fill inside an order's entry).
struct TOwnTransaction {
    explicit TOwnTransaction(SqliteDb& db)
    {
        // Non-zero autocommit means no transaction is open on the connection. Only then is one
        // opened here, so writes made inside a caller's transaction commit or roll back with it.
        if (sqlite3_get_autocommit(db.handle()))
            tx.emplace(db);
    }
    void commit()
    {
        if (tx)
            tx->commit();
    }
    std::optional<SqliteTransaction> tx;
};

// One journal row. `volume` is signed: a money amount, or pieces of a security. Money postings
// carry price 0.
void post(SqliteDb& db, const QDate& day, const std::string& time, std::int64_t account, std::int64_t security,
          double volume, double price, const std::string& basis)
{
    db.prepare("INSERT INTO postings(day, time, account_id, security_id, volume, price, basis) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, iso(day))
        .bind(2, time)
        .bind(3, account)
        .bind(4, security)
        .bind(5, volume)
        .bind(6, price)
        .bind(7, basis)
        .run();
}

// The opening balances, posted as deposits; average prices start at the last known price.
void openBooks(SqliteDb& db, const QDateTime& now)
{
    const QDate today = now.date();
    const std::string time = timeText(now);
    // Only positions with no average yet take the last price. The updates run before the reads
    // below, so the securities postings carry the new average.
    db.prepare("UPDATE positions SET incoming = quantity, average_price = "
               "(SELECT last_price FROM securities s WHERE s.id = positions.security_id) WHERE average_price = 0")
        .run();
    db.prepare("UPDATE accounts SET money_incoming = money").run();
    {
        auto st = db.prepare("SELECT id, money FROM accounts WHERE money <> 0 ORDER BY id");
        while (st.step())
            post(db, today, time, st.int64(0), kMoneySecurity, st.real(1), 0, "Зачисление денежных средств");
    }
    auto st = db.prepare("SELECT account_id, security_id, quantity, average_price FROM positions WHERE quantity <> 0 "
                         "ORDER BY account_id, security_id");
    while (st.step())
        post(db, today, time, st.int64(0), st.int64(1), double(st.int64(2)), st.real(3), "Зачисление ценных бумаг");
}

// Coupons of the bonds held whose dates fall after `from` and up to `to`: the money goes to
// the holders, dated on the coupon day.
void payCoupons(SqliteDb& db, const QDate& from, const QDate& to)
{
    // Payments are collected first and applied only after the query over positions has been read
    // through.
    struct Payment {
        std::int64_t account;
        double money;
        QDate day;
        std::string name;
    };
    std::vector<Payment> payments;
    auto st = db.prepare(
        "SELECT p.account_id, p.quantity, s.nominal, s.coupon_rate, s.coupon_period, s.next_coupon, s.maturity, s.name "
        "FROM positions p JOIN securities s ON s.id = p.security_id "
        "WHERE s.kind = 2 AND p.quantity > 0 AND s.coupon_rate IS NOT NULL AND s.coupon_period > 0");
    while (st.step()) {
        const int period = st.int32(4);
        const QDate next = QDate::fromString(QString::fromStdString(st.text(5)), Qt::ISODate);
        const QDate maturity = QDate::fromString(QString::fromStdString(st.text(6)), Qt::ISODate);
        if (!next.isValid())
            continue;
        // This is the coupon per piece. Nominal 1000, rate 10 and period 182 give
        // 1000·0.10·182/365 ≈ 49.86. Dates run from `next` in steps of the period up to `to` and
        // maturity. Only dates after `from` are paid, so with `from` as the previous book day each
        // date is paid once over successive rolls. For 10 bonds the payment is round(498.63…) =
        // 498.63.
        const double coupon = st.real(2) * st.real(3) / 100.0 * period / 365.0;
        // Coupon dates: the next one and every period after it.
        for (QDate d = next; d <= to && (!maturity.isValid() || d <= maturity); d = d.addDays(period))
            if (d > from)
                payments.push_back({st.int64(0), std::round(coupon * double(st.int64(1)) * 100) / 100, d, st.text(7)});
    }
    for (const Payment& p : payments) {
        db.prepare("UPDATE accounts SET money = money + ?1 WHERE id = ?2").bind(1, p.money).bind(2, p.account).run();
        // The posting is dated on the coupon day at midnight, not on the day of the roll.
        post(db, p.day, "00:00:00", p.account, kMoneySecurity, p.money, 0, "Купон по " + p.name);
    }
}

}  // namespace

double accruedInterest(double nominal, double couponRate, int couponPeriodDays, const QDate& nextCoupon,
                       const QDate& day)
{
    // Any missing or non-positive schedule input gives 0 accrued.
    if (couponPeriodDays <= 0 || !nextCoupon.isValid() || !day.isValid() || couponRate <= 0)
        return 0;
    // The two loops make `next` the first coupon date strictly after `day`, whether `day` falls
    // before or after `nextCoupon`.
    QDate next = nextCoupon;
    while (next.addDays(-couponPeriodDays) > day)
        next = next.addDays(-couponPeriodDays);
    while (next <= day)
        next = next.addDays(couponPeriodDays);
    const QDate last = next.addDays(-couponPeriodDays);
    const double coupon = nominal * couponRate / 100.0 * couponPeriodDays / 365.0;
    // For nominal 1000, rate 10 and period 182, 91 days after the last coupon give 49.86·91/182 ≈
    // 24.93. On a coupon date itself the elapsed days, and so the result, are 0.
    return coupon * double(last.daysTo(day)) / double(couponPeriodDays);
}

void rollPortfolioDay(SqliteDb& db, const QDateTime& now)
{
    const QDate today = now.date();
    const std::string day = setting(db, kDaySetting);
    if (day == iso(today))
        return;
    const QDate last = QDate::fromString(QString::fromStdString(day), Qt::ISODate);
    // An unreadable stored date also leaves the books untouched.
    if (!day.empty() && (!last.isValid() || last > today))
        return;  // the clock went back: the books stay on their day
    // The snapshot, the coupons, the resets and the new day marker commit together or not at all.
    TOwnTransaction tx(db);
    if (day.empty()) {
        openBooks(db, now);
    } else {
        // The snapshot is labelled with the previous book day, even when several days were
        // skipped. `INSERT OR REPLACE` lets a repeated roll of the same day overwrite it.
        db.prepare("INSERT OR REPLACE INTO position_days(day, account_id, security_id, incoming, closing, average_price) "
                   "SELECT ?1, account_id, security_id, incoming, quantity, average_price FROM positions")
            .bind(1, day)
            .run();
        db.prepare("INSERT OR REPLACE INTO position_days(day, account_id, security_id, incoming, closing, average_price) "
                   "SELECT ?1, id, ?2, money_incoming, money, 0 FROM accounts")
            .bind(1, day)
            .bind(2, kMoneySecurity)
            .run();
        // Coupons are paid before the reset below, so coupon money becomes part of today's
        // incoming money.
        payCoupons(db, last, today);
        db.prepare("UPDATE positions SET incoming = quantity").run();
        db.prepare("UPDATE accounts SET money_incoming = money").run();
    }
    // Written last, so a roll that throws earlier leaves the old day to be rolled again.
    setSetting(db, kDaySetting, iso(today));
    tx.commit();
}

void recordFill(SqliteDb& db, const TFillRecord& f, const QDateTime& now)
{
    // Rolling first keeps this fill out of the previous day's snapshot.
    rollPortfolioDay(db, now);
    TOwnTransaction tx(db);
    // With no position row, `held` and `average` stay 0. With no security row, `kind` stays 1.
    std::int64_t held = 0;
    double average = 0;
    std::string name;
    double nominal = 0, rate = 0;
    int period = 0, kind = 1;
    QDate nextCoupon;
    {
        auto st = db.prepare("SELECT p.quantity, p.average_price FROM positions p WHERE p.account_id = ?1 AND p.security_id = ?2");
        st.bind(1, f.accountId).bind(2, f.securityId);
        if (st.step()) {
            held = st.int64(0);
            average = st.real(1);
        }
        auto sec = db.prepare("SELECT name, kind, nominal, coupon_rate, coupon_period, next_coupon FROM securities WHERE id = ?1");
        sec.bind(1, f.securityId);
        if (sec.step()) {
            name = sec.text(0);
            kind = sec.int32(1);
            nominal = sec.real(2);
            rate = sec.isNull(3) ? 0 : sec.real(3);
            period = sec.isNull(4) ? 0 : sec.int32(4);
            nextCoupon = QDate::fromString(QString::fromStdString(sec.text(5)), Qt::ISODate);
        }
    }
    const std::int64_t signedPieces = f.buy ? f.pieces : -f.pieces;
    const std::int64_t after = held + signedPieces;
    // The part of the deal that closes what was held earns the difference to the average price;
    // the part that opens or adds moves the average.
    const std::int64_t closing = (held > 0 && !f.buy) || (held < 0 && f.buy) ? std::min<std::int64_t>(std::llabs(held), f.pieces) : 0;
    // Bonds are priced in per cent of nominal, so with nominal 1000 one point of price is worth 10
    // per piece.
    const double perPiece = kind == 2 ? nominal / 100.0 : 1.0;  // bonds are priced in per cent
    // Held 10 at 100, sell 15 at 110: closing = 10 and result = 10·(110−100) = 100. Held −10 at
    // 100, buy 4 at 90: result = 4·(90−100)·(−1) = 40.
    const double result = double(closing) * (f.price - average) * perPiece * (held > 0 ? 1 : -1);
    double newAverage = average;
    // Buy 5 at 130 onto 10 at 100 gives (1000+650)/15 = 110. Selling 4 of 10 keeps the average.
    // Selling 15 of 10 leaves −5 at 110.
    if (after == 0)
        newAverage = 0;
    else if ((held >= 0 && after > 0 && f.buy) || (held <= 0 && after < 0 && !f.buy))
        newAverage = (average * double(std::llabs(held)) + f.price * double(f.pieces - closing)) / double(std::llabs(after));
    else if ((held > 0) != (after > 0))
        newAverage = f.price;  // the position turned over: what is left was opened by this deal
    // A new row starts with incoming 0. An existing row keeps its incoming quantity.
    db.prepare("INSERT INTO positions(account_id, security_id, quantity, incoming, average_price) VALUES (?1, ?2, ?3, 0, ?4) "
               "ON CONFLICT(account_id, security_id) DO UPDATE SET quantity = excluded.quantity, "
               "average_price = excluded.average_price")
        .bind(1, f.accountId)
        .bind(2, f.securityId)
        .bind(3, after)
        .bind(4, newAverage)
        .run();

    const std::string time = timeText(now);
    const std::string deal = "сделка " + f.dealNo;
    post(db, now.date(), time, f.accountId, f.securityId, double(signedPieces), f.price,
         std::string(f.buy ? "Покупка, " : "Продажа, ") + deal);
    if (f.movesMoney) {
        // Buys take money out and sales bring it in. The broker fee is deducted from the account
        // once but posted as its own line.
        const double money = f.buy ? -f.amount : f.amount;
        db.prepare("UPDATE accounts SET money = money + ?1 WHERE id = ?2").bind(1, money - f.brokerFee).bind(2, f.accountId).run();
        post(db, now.date(), time, f.accountId, kMoneySecurity, money, 0,
             std::string(f.buy ? "Оплата покупки " : "Выручка от продажи ") + name + ", " + deal);
        if (f.brokerFee != 0)
            post(db, now.date(), time, f.accountId, kMoneySecurity, -f.brokerFee, 0, "Комиссия брокера, " + deal);
    }
    // Accrued interest is computed only for bonds, per piece as of today, times the pieces and
    // rounded to cents.
    const double accrued =
        kind == 2 ? std::round(accruedInterest(nominal, rate, period, nextCoupon, now.date()) * double(f.pieces) * 100) / 100 : 0;
    // The deal row must already exist under `dealNo`. Otherwise this update changes nothing.
    // Income is the realised result less the broker fee.
    db.prepare("UPDATE deals SET broker_fee = ?1, accrued = ?2, income = ?3 WHERE deal_no = ?4")
        .bind(1, f.brokerFee)
        .bind(2, accrued)
        .bind(3, result - f.brokerFee)
        .bind(4, f.dealNo)
        .run();
    tx.commit();
}

}  // namespace server
