/*
 * Runs a simulated exchange over the server's SQLite store. At start it loads securities and the
 * orders that were still resting. A user's order is checked against the account's money, margin
 * and holdings, matched by the engine, and each fill is written as order state, a deal and
 * position changes. Order and fill changes queue in pending_, and book level changes queue in the
 * books; flush turns them into store announcements and pushes of order book and statistics rows.
 * When simulation is on, bots quote around a randomly walking mid price and sometimes trade,
 * driven by TMarketDriver's timer calling tick, which steps the bots and then flushes.
 */
#include "server/Market.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "protocol/Changes.h"
#include "server/Dispatch.h"
#include "server/Portfolio.h"
#include "server/ReferenceHandlers.h"
#include "server/TradingServer.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcMarket, "tessan.server.market")

std::string num(double v, int decimals)
{
    // Non-finite values print as 0, so no NaN or infinity reaches the text; anything else is
    // printed fixed-point with the given number of decimals.
    if (!std::isfinite(v))
        v = 0;
    return QByteArray::number(v, 'f', decimals).toStdString();
}

// A transaction of its own unless one is open already (a fill inside an order's entry or a
// step of the bots).
struct TOptionalTransaction {
    explicit TOptionalTransaction(SqliteDb& db)
    {
        // sqlite3_get_autocommit is non-zero only outside a transaction. Inside one, tx stays
        // empty and commit does nothing, leaving the outer transaction to keep or drop the work.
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

std::string isoTime(const QDateTime& t) { return t.toString(Qt::ISODate).toStdString(); }

TSide opposite(TSide s) { return s == TSide::Buy ? TSide::Sell : TSide::Buy; }

}  // namespace

double TMarketSecurity::amount(std::int64_t price, std::int64_t lots) const
{
    // Prices are integers in units, so dividing by unit gives the money price; for kind 2 that
    // price is a percentage of nominal. Example: unit 100, price 9850, lot 1, 2 lots: kind 2 with
    // nominal 1000 gives 98.5 / 100 * 1000 * 2 = 1970, and any other kind gives 98.5 * 2 = 197.
    const double p = double(price) / double(unit);
    const double pieces = double(lots) * double(lot);
    return kind == 2 ? p / 100.0 * nominal * pieces : p * pieces;
}

// ---------------------------------------------------------------- set-up

TMarket::TMarket(TServerStore& store, TMarketOptions options) : store_(store), options_(options), rng_(options.seed)
{
    // Securities come first, because resting orders need their unit to convert stored prices into
    // units.
    loadSecurities();
    {
        auto st = store_.db().prepare("SELECT COALESCE(MAX(CAST(order_no AS INTEGER)), 0) FROM orders");
        st.step();
        // Numbering continues after the largest number in the store and never starts below the
        // floor given here; the deal counter below follows the same rule.
        lastOrderNo_ = std::max<std::int64_t>(st.int64(0), 7400000);
    }
    {
        auto st = store_.db().prepare("SELECT COALESCE(MAX(CAST(deal_no AS INTEGER)), 0) FROM deals");
        st.step();
        lastDealNo_ = std::max<std::int64_t>(st.int64(0), 8100000);
    }
    // Resting orders go through the engine and apply, so crossed ones can fill each other and
    // write deals here.
    loadRestingOrders();
    // Bots start for every security at once only when there are at most eagerLimit of them;
    // otherwise placeOrder activates a security's bots when it is first traded.
    if (options_.simulate && securities_.size() <= options_.eagerLimit)
        for (const auto& [id, s] : securities_)
            activate(id);
    // What loading did is the state every subscriber starts from.
    for (auto& [id, book] : engine_.books())
        book.takeChanges();
    // Changes queued by loading are dropped as well, so the first flush announces nothing that
    // loading did.
    pending_.clear();
}

void TMarket::loadSecurities()
{
    // Kind 8 and delisted securities are never loaded, so every lookup through security() treats
    // them as unknown.
    auto st = store_.db().prepare(
        "SELECT id, code, name, kind, lot, nominal, decimals, price_step, last_price, buy_margin, sell_margin "
        "FROM securities WHERE kind <> 8 AND delisted = 0 ORDER BY id");
    while (st.step()) {
        TMarketSecurity s;
        s.id = st.int64(0);
        s.code = st.text(1);
        s.name = st.text(2);
        s.kind = st.int32(3);
        s.lot = std::max<std::int64_t>(1, st.int64(4));
        s.nominal = st.real(5);
        // Decimals are clamped to 0..8, which keeps unit = 10^decimals at most 10^8.
        s.decimals = std::clamp(st.int32(6), 0, 8);
        s.unit = 1;
        for (int i = 0; i < s.decimals; ++i)
            s.unit *= 10;
        // The tick size in units, at least 1. Example: decimals 2 and step 0.05 give unit 100 and
        // step 5.
        s.step = std::max<std::int64_t>(1, std::llround(st.real(7) * double(s.unit)));
        // The last price is rounded down to a whole number of steps and is never below one step.
        // With step 5, a price of 123.47 gives 12347 / 5 * 5 = 12345.
        s.previous = std::max<std::int64_t>(s.step, std::llround(st.real(8) * double(s.unit)) / s.step * s.step);
        s.buyMargin = st.real(9);
        s.sellMargin = st.real(10);
        securities_.emplace(s.id, s);
    }
}

// Orders that were active when the server stopped rest again, oldest first; one that was
// still being entered (status 0) counts as accepted.
void TMarket::loadRestingOrders()
{
    store_.db().prepare("UPDATE orders SET status = ?1 WHERE status = ?2")
        .bind(1, int(kOrderActive))
        .bind(2, int(kOrderEntered))
        .run();
    // All rows are read before any is submitted. A submission can fill orders and so update the
    // orders table this statement is reading.
    auto st = store_.db().prepare(
        "SELECT id, security_id, side, price, remaining FROM orders WHERE status IN (0, 1, 10) AND remaining > 0 "
        "ORDER BY id");
    struct Row {
        std::int64_t id, security;
        TSide side;
        double price;
        std::int64_t remaining;
    };
    std::vector<Row> rows;
    while (st.step())
        rows.push_back({st.int64(0), st.int64(1), st.text(2) == protocol::side::kSell ? TSide::Sell : TSide::Buy, st.real(3),
                        st.int64(4)});
    const QDateTime now = QDateTime::currentDateTime();
    for (const Row& r : rows) {
        const TMarketSecurity* s = security(r.security);
        // Orders of an unknown security, or whose price rounds below one unit, stay in the store
        // but never rest in the engine.
        if (!s)
            continue;
        const std::int64_t price = std::llround(r.price * double(s->unit));
        if (price < 1)
            continue;
        // Each order goes in as a non-market order in id order, so the oldest has priority at its
        // price.
        apply(*s, r.id, engine_.submit(s->id, {r.id, r.side, price, r.remaining, false}), now);
    }
}

const TMarketSecurity* TMarket::security(std::int64_t id) const
{
    auto it = securities_.find(id);
    return it == securities_.end() ? nullptr : &it->second;
}

std::int64_t TMarket::price(std::int64_t security) const
{
    // The bots' current mid price in units, or 0 for a security with no bots entry.
    auto it = bots_.find(security);
    return it == bots_.end() ? 0 : it->second.mid;
}

// ---------------------------------------------------------------- texts

std::string TMarket::priceText(const TMarketSecurity& s, std::int64_t units)
{
    // Formats units as a decimal with exactly decimals fraction digits, working on the magnitude
    // so the sign stays out of the division. Example: unit 100, decimals 2, units -1205: 1205 /
    // 100 = 12 and 1205 % 100 = 5, padded to 05, giving -12.05.
    const bool negative = units < 0;
    const std::uint64_t v = negative ? std::uint64_t(-units) : std::uint64_t(units);
    std::string out = (negative ? "-" : "") + std::to_string(v / std::uint64_t(s.unit));
    if (s.decimals > 0) {
        std::string frac = std::to_string(v % std::uint64_t(s.unit));
        out += "." + std::string(std::size_t(s.decimals) - frac.size(), '0') + frac;
    }
    return out;
}

std::optional<std::int64_t> TMarket::parsePrice(const std::string& text, int decimals)
{
    // Accepts only unsigned decimal text: digits, optionally followed by a dot and at least one
    // digit. So "12.", ".5", "-1" and the empty string all give nullopt.
    const std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto digits = [](const std::string& t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !digits(whole) || !digits(frac) || (dot != std::string::npos && frac.empty()))
        return std::nullopt;
    // Trailing zeros are dropped before the decimals are counted, so "1.50" still parses when
    // decimals is 1.
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    // More fraction digits than decimals allows, or a whole part longer than 12 digits, is
    // refused.
    if (int(frac.size()) > decimals || whole.size() > 12)
        return std::nullopt;
    std::int64_t v = std::stoll(whole);
    // Missing fraction digits count as 0. Example: "12.5" with decimals 2 gives v = 12, then 125,
    // then 1250.
    for (int i = 0; i < decimals; ++i)
        v = v * 10 + (i < int(frac.size()) ? frac[std::size_t(i)] - '0' : 0);
    return v;
}

std::string TMarket::levelKey(TSide side, std::int64_t price)
{
    // The key joins the side code and the integer price, so the same price on the two sides gives
    // two different keys.
    return (side == TSide::Buy ? protocol::side::kBuy : protocol::side::kSell) + std::to_string(price);
}

std::vector<std::vector<std::string>> TMarket::bookRows(std::int64_t security)
{
    std::vector<std::vector<std::string>> rows;
    const TMarketSecurity* s = this->security(security);
    const TOrderBook* book = engine_.find(security);
    // An unknown security, or one with no book yet, yields no rows. Buy levels come before sell
    // levels, each in the order levels() gives them, and the fourth column is always 0.
    if (!s || !book)
        return rows;
    for (TSide side : {TSide::Buy, TSide::Sell})
        for (const TBookLevel& l : book->levels(side))
            rows.push_back({side == TSide::Buy ? protocol::side::kBuy : protocol::side::kSell, priceText(*s, l.price),
                            std::to_string(l.quantity), "0", levelKey(side, l.price)});
    return rows;
}

std::vector<std::string> TMarket::statsRow(std::int64_t security, const QDateTime& now)
{
    // Decides whether trading is open from the trading state at now, then builds the row.
    return statsRow(security, tradingState(store_, now) == protocol::trading_state::kOpen);
}

std::vector<std::string> TMarket::statsRow(std::int64_t security, bool open)
{
    const TMarketSecurity* s = this->security(security);
    if (!s)
        return {};
    // operator[] creates empty figures for a security that has not traded, so each of its missing
    // prices prints as -1.
    const TMarketStats& st = stats_[security];
    const TOrderBook* book = engine_.find(security);
    auto price = [&](const std::optional<std::int64_t>& v) { return v ? priceText(*s, *v) : std::string("-1"); };
    const std::optional<std::int64_t> bid = book ? book->bestBid() : std::nullopt;
    const std::optional<std::int64_t> ask = book ? book->bestAsk() : std::nullopt;
    // Depth totals are kept in lots and are converted to pieces here.
    const std::int64_t bids = book ? book->totalQuantity(TSide::Buy) * s->lot : 0;
    const std::int64_t asks = book ? book->totalQuantity(TSide::Sell) * s->lot : 0;
    // The average is volume-weighted: priceVolume sums units times pieces, so dividing by pieces
    // and then by unit gives money. Example: 10 pieces at 1000 and 30 at 1040 with unit 100 give
    // (10000 + 31200) / 40 / 100 = 10.30.
    const std::string average =
        st.volume > 0 ? num(st.priceVolume / double(st.volume) / double(s->unit), s->decimals) : std::string("-1");
    // The previous price fills two columns. The last column is -1 while trading is open and the
    // last price otherwise.
    return {std::to_string(security),
            price(bid),
            price(ask),
            price(st.low),
            price(st.high),
            price(st.last),
            st.last ? std::to_string(st.lastLots) : "-1",
            std::to_string(st.volume),
            num(st.turnover, 2),
            std::to_string(st.deals),
            std::to_string(bids),
            std::to_string(asks),
            average,
            priceText(*s, s->previous),
            priceText(*s, s->previous),
            price(st.open),
            open ? std::string("-1") : price(st.last)};
}

// ---------------------------------------------------------------- numbers

std::string TMarket::nextOrderNo() { return std::to_string(++lastOrderNo_); }
// Both counters live only in memory; they reach the store only through the rows inserted with
// them.
std::string TMarket::nextDealNo() { return std::to_string(++lastDealNo_); }

// ---------------------------------------------------------------- the broker's checks

// What stands on an account, as the limits and the order check see it.
struct TMarket::Funds {
    std::string account;            // its code, for the messages
    // The account's stored money; it stays 0 for an account the store does not hold.
    double money = 0;
    double margin = 0;              // held by its open futures and options positions
    double reserved = 0;            // held back by its active orders
    std::int64_t heldLots = 0;      // of the security asked about (negative: a short derivative)
    std::int64_t sellingLots = 0;   // of it in active sell orders
};

double TMarket::buyCost(const TMarketSecurity& s, std::int64_t price) const
{
    // A cash security costs its full price per lot plus the broker's commission. Any other takes
    // the fixed buy margin when one is set, or else the full price without commission.
    if (s.cash())
        return s.amount(price, 1) * (1 + options_.commission);
    return s.buyMargin > 0 ? s.buyMargin : s.amount(price, 1);
}

double TMarket::sellCost(const TMarketSecurity& s, std::int64_t price) const
{
    // A sale follows the same rule with the sell margin, and never adds commission.
    return s.sellMargin > 0 ? s.sellMargin : s.amount(price, 1);
}

TMarket::Funds TMarket::funds(std::int64_t accountId, const TMarketSecurity& s)
{
    Funds f;
    SqliteDb& db = store_.db();
    // An unknown account leaves the code empty and money 0, so its limits come out from holdings
    // alone.
    auto acc = db.prepare("SELECT code, money FROM accounts WHERE id = ?1");
    acc.bind(1, accountId);
    if (acc.step()) {
        f.account = acc.text(0);
        f.money = acc.real(1);
    }
    auto pos = db.prepare("SELECT security_id, quantity FROM positions WHERE account_id = ?1");
    pos.bind(1, accountId);
    while (pos.step()) {
        const TMarketSecurity* p = security(pos.int64(0));
        if (!p)
            continue;
        // Stored quantities are in pieces, and integer division gives whole lots.
        const std::int64_t lots = pos.int64(1) / p->lot;
        if (p->id == s.id)
            f.heldLots = lots;
        // Open derivative positions hold margin at the previous price: long lots at the buy cost,
        // short lots at the sell cost. Cash holdings hold none.
        if (!p->cash() && lots != 0)
            f.margin += lots > 0 ? double(lots) * buyCost(*p, p->previous) : double(-lots) * sellCost(*p, p->previous);
    }
    auto orders = db.prepare(
        "SELECT security_id, side, price, remaining FROM orders WHERE account_id = ?1 AND status IN (0, 1, 10)");
    orders.bind(1, accountId);
    // Orders in statuses 0, 1 and 10 are counted. Buys reserve money on every security; sells
    // reserve it only off cash, and on the asked security they also add to sellingLots.
    while (orders.step()) {
        const TMarketSecurity* o = security(orders.int64(0));
        if (!o)
            continue;
        const std::int64_t left = orders.int64(3);
        // Each order's price is converted with the unit of its own security.
        const std::int64_t price = std::llround(orders.real(2) * double(o->unit));
        if (orders.text(1) == protocol::side::kBuy) {
            f.reserved += double(left) * buyCost(*o, price);
        } else {
            if (!o->cash())
                f.reserved += double(left) * sellCost(*o, price);
            if (o->id == s.id)
                f.sellingLots += left;
        }
    }
    return f;
}

TLimits TMarket::limits(std::int64_t accountId, const TMarketSecurity& s, std::int64_t price)
{
    const Funds f = funds(accountId, s);
    // Half a kopeck of tolerance, so that money that covers an order exactly is enough.
    auto lots = [](double amount, double perLot) -> std::int64_t {
        // Example: 1000 of money at 250 per lot gives floor(1000.005 / 250) = 4 lots, and 999.996
        // still gives 4. A zero or negative cost per lot allows nothing.
        if (perLot <= 0 || amount + 0.005 <= 0)
            return 0;
        return static_cast<std::int64_t>(std::floor((amount + 0.005) / perLot));
    };
    // Limit A is what money allows after position margin. Limit B also takes off what active
    // orders hold back, and refusal checks only B.
    const double freeA = f.money - f.margin;
    const double freeB = freeA - f.reserved;
    const double buy = buyCost(s, price);
    TLimits l;
    if (s.cash()) {
        l.buyA = lots(freeA, buy);
        l.buyB = lots(freeB, buy);
        // Cash sales are limited to the lots held; B also takes off the lots already offered in
        // active sells. A negative holding gives 0.
        l.sellA = std::max<std::int64_t>(0, f.heldLots);
        l.sellB = std::max<std::int64_t>(0, l.sellA - f.sellingLots);
    } else {
        // Closing a position needs no margin: a buy covers the short lots, a sale the long ones.
        const double sell = sellCost(s, price);
        const std::int64_t shortLots = std::max<std::int64_t>(0, -f.heldLots);
        const std::int64_t longLots = std::max<std::int64_t>(0, f.heldLots);
        // Example: free money 1000, 300 per lot and a short of 2 lots give buyA = 3 + 2 = 5.
        l.buyA = lots(freeA, buy) + shortLots;
        l.buyB = lots(freeB, buy) + shortLots;
        l.sellA = lots(freeA, sell) + longLots;
        l.sellB = lots(freeB, sell) + longLots;
    }
    return l;
}

std::optional<std::string> TMarket::refusal(const TNewOrder& o)
{
    const TMarketSecurity* s = security(o.securityId);
    if (!s)
        return "Инструмент " + std::to_string(o.securityId) + " не торгуется";
    const bool buy = o.side == TSide::Buy;
    std::int64_t price = o.price;
    // A type 4 order is priced at the depth it would sweep: the last opposite level needed for the
    // quantity, or the worst level if the book is too thin. Example: buying 15 against asks of 100
    // x 10 and 101 x 10 stops at 101.
    if (o.type == 4) {
        price = 0;
        if (const TOrderBook* book = engine_.find(s->id)) {
            std::int64_t left = o.quantity;
            for (const TBookLevel& level : book->levels(buy ? TSide::Sell : TSide::Buy)) {
                price = level.price;
                left -= level.quantity;
                if (left <= 0)
                    break;
            }
        }
        if (price == 0) {
            if (buy)
                return std::nullopt;  // nothing to take: the exchange rejects it, nothing is spent
            // A market sale into an empty book is checked at the previous price.
            price = s->previous;
        }
    }
    const TLimits l = limits(o.accountId, *s, price);
    // Only the B limits are checked, so a new order can use only what active orders leave free.
    const std::int64_t allowed = buy ? l.buyB : l.sellB;
    if (o.quantity <= allowed)
        return std::nullopt;

    // Funds are read again only to word the message.
    const Funds f = funds(o.accountId, *s);
    const std::string lotsText = std::to_string(o.quantity) + " лот. " + s->code;
    const std::string at = o.type == 4 ? "по рыночной цене (до " + priceText(*s, price) + ")"
                                       : "по цене " + priceText(*s, price);
    const std::string freeMoney = num(std::max(0.0, f.money - f.margin - f.reserved), 2);
    if (!buy && s->cash())
        return "Недостаточно бумаг для продажи: на счёте " + f.account + " свободно " + std::to_string(allowed)
               + " лот. " + s->code + " (с учётом активных заявок), в заявке " + std::to_string(o.quantity)
               + ". Продажа без покрытия по счёту не разрешена: уменьшите количество";
    if (s->cash())
        return "Недостаточно средств на счёте " + f.account + ": для покупки " + lotsText + " " + at + " нужно "
               + num(double(o.quantity) * buyCost(*s, price), 2)
               + (options_.commission > 0 ? " с комиссией брокера" : "") + ", свободно " + freeMoney
               + ". Можно купить не более " + std::to_string(allowed) + " лот.";
    // Only lots beyond those that close a position need margin. Example: selling 5 with 3 held
    // long needs margin for 2.
    const std::int64_t closing = buy ? std::max<std::int64_t>(0, -f.heldLots) : std::max<std::int64_t>(0, f.heldLots);
    const double margin = double(o.quantity - std::min(o.quantity, closing)) * (buy ? buyCost(*s, price) : sellCost(*s, price));
    return "Недостаточно средств для гарантийного обеспечения на счёте " + f.account + ": для "
           + (buy ? "покупки " : "продажи ") + lotsText + " нужно " + num(margin, 2) + ", свободно " + freeMoney
           + ". Можно " + (buy ? "купить" : "продать") + " не более " + std::to_string(allowed) + " лот.";
}

// ---------------------------------------------------------------- users' orders

TPlacedOrder TMarket::placeOrder(const TNewOrder& o, const QDateTime& now)
{
    const TMarketSecurity* s = security(o.securityId);
    // An unknown security throws before anything is written or activated.
    if (!s)
        throw std::invalid_argument("security " + std::to_string(o.securityId) + " is not traded");
    // The bots start first, so the new order can meet their quotes.
    activate(s->id);
    SqliteDb& db = store_.db();
    // The insert, the matching and every fill commit together. userFill sees this transaction open
    // and starts none of its own.
    SqliteTransaction tx(db);
    TPlacedOrder placed;
    placed.orderNo = nextOrderNo();
    // A market order is stored with price 0, while the engine still gets o.price and the market
    // flag.
    const double price = o.type == 4 ? 0.0 : double(o.price) / double(s->unit);
    db.prepare("INSERT INTO orders(order_no, account_id, security_id, side, price, quantity, remaining, status, placed, "
               "type, group_no) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10)")
        .bind(1, placed.orderNo)
        .bind(2, o.accountId)
        .bind(3, o.securityId)
        .bind(4, std::string(1, char(o.side)))
        .bind(5, price)
        .bind(6, o.quantity)
        .bind(7, int(kOrderEntered))
        .bind(8, isoTime(now))
        .bind(9, o.type)
        .bind(10, o.groupNo)
        .run();
    const std::int64_t id = db.lastInsertId();
    // The entered state is queued with its status. The push queued after commit carries no status.
    pending_.push_back({TStoreChange::Order, o.accountId, placed.orderNo, int(kOrderEntered)});

    const TSubmitResult r = engine_.submit(s->id, {id, o.side, o.price, o.quantity, o.type == 4});
    apply(*s, id, r, now);
    placed.filled = r.filled;
    // Whatever part of a market order the engine does not fill is not kept: it is withdrawn after
    // a partial fill, and the whole order is rejected if nothing filled.
    if (r.remaining == 0)
        placed.status = kOrderFilled;
    else if (r.resting)
        placed.status = r.filled ? kOrderPartlyFilled : kOrderActive;
    else  // a market order's remainder
        placed.status = r.filled ? kOrderWithdrawnByTs : kOrderRejected;
    db.prepare("UPDATE orders SET status = ?1 WHERE id = ?2").bind(1, placed.status).bind(2, id).run();
    // A market order that filled nothing is also left with no remaining lots.
    if (o.type == 4 && r.filled == 0)
        db.prepare("UPDATE orders SET remaining = 0 WHERE id = ?1").bind(1, id).run();
    tx.commit();
    pending_.push_back({TStoreChange::Order, o.accountId, placed.orderNo, std::nullopt});
    return placed;
}

bool TMarket::cancelOrder(std::int64_t orderId)
{
    // Only entered, active or partly filled orders can be cancelled. Unknown ids and any other
    // state return false and change nothing.
    auto st = store_.db().prepare("SELECT status, account_id, order_no FROM orders WHERE id = ?1");
    st.bind(1, orderId);
    if (!st.step())
        return false;
    const int status = st.int32(0);
    if (status != kOrderEntered && status != kOrderActive && status != kOrderPartlyFilled)
        return false;
    engine_.cancel(orderId);  // an order of a security that is not traded rests only in the store
    // No transaction is opened here, so the update commits on its own unless the caller holds one.
    store_.db().prepare("UPDATE orders SET status = ?1 WHERE id = ?2").bind(1, int(kOrderCancelledByClient)).bind(2, orderId).run();
    pending_.push_back({TStoreChange::Order, st.int64(1), st.text(2), std::nullopt});
    return true;
}

void TMarket::refuseCancel(std::int64_t orderId)
{
    // Only queues a push with the cancel-refused status; the order itself is untouched. An unknown
    // id queues nothing.
    auto st = store_.db().prepare("SELECT account_id, order_no FROM orders WHERE id = ?1");
    st.bind(1, orderId);
    if (st.step())
        pending_.push_back({TStoreChange::Order, st.int64(0), st.text(1), int(kOrderCancelRefused)});
}

// Every fill: the day's figures, and for each user's order on either side its deal,
// position, money and remaining lots.
void TMarket::apply(const TMarketSecurity& s, std::int64_t takerId, const TSubmitResult& result, const QDateTime& now)
{
    // operator[] starts the day's figures at the first fill.
    TMarketStats& st = stats_[s.id];
    for (const TFill& f : result.fills) {
        const std::int64_t pieces = f.quantity * s.lot;
        // The open price is set once, by the first fill. Low, high and last follow every fill;
        // volume counts pieces and turnover counts money.
        if (!st.open)
            st.open = f.price;
        st.low = st.low ? std::min(*st.low, f.price) : f.price;
        st.high = st.high ? std::max(*st.high, f.price) : f.price;
        st.last = f.price;
        st.lastLots = f.quantity;
        st.volume += pieces;
        st.turnover += s.amount(f.price, f.quantity);
        st.priceVolume += double(f.price) * double(pieces);
        ++st.deals;
        if (tradeListener_)
            tradeListener_(s, f.price, pieces, s.amount(f.price, f.quantity), now);
        // Ids below kBotIdBase are users' orders; fills between two bots change only the
        // statistics. The maker always traded the side opposite to the taker.
        if (f.maker < kBotIdBase)
            userFill(s, f.maker, opposite(f.takerSide), f.price, f.quantity, now);
        if (takerId < kBotIdBase)
            userFill(s, takerId, f.takerSide, f.price, f.quantity, now);
    }
}

void TMarket::userFill(const TMarketSecurity& s, std::int64_t orderId, TSide side, std::int64_t price,
                       std::int64_t lots, const QDateTime& now)
{
    SqliteDb& db = store_.db();
    auto st = db.prepare("SELECT order_no, account_id, quantity, remaining, average_price, status FROM orders WHERE id = ?1");
    st.bind(1, orderId);
    if (!st.step()) {
        qCWarning(lcMarket) << "a fill of order" << orderId << "that the store does not hold";
        return;
    }
    const std::string orderNo = st.text(0);
    const std::int64_t account = st.int64(1);
    const std::int64_t quantity = st.int64(2);
    // remaining is clamped at 0. filledBefore is taken from the stored remaining before this fill.
    const std::int64_t remaining = std::max<std::int64_t>(0, st.int64(3) - lots);
    const std::int64_t filledBefore = quantity - st.int64(3);
    const double p = double(price) / double(s.unit);
    // Running average price. Example: quantity 10 with remaining 6 gives 4 filled at 100; a fill
    // of 2 at 103 gives (400 + 206) / 6 = 101.
    const double average = (st.real(4) * double(filledBefore) + p * double(lots)) / double(filledBefore + lots);
    // An order still being entered keeps that status, so placeOrder can set its final one.
    const int status = st.int32(5) == kOrderEntered ? kOrderEntered
                       : remaining == 0              ? kOrderFilled
                                                     : kOrderPartlyFilled;

    TOptionalTransaction tx(db);
    db.prepare("UPDATE orders SET remaining = ?1, average_price = ?2, status = ?3 WHERE id = ?4")
        .bind(1, remaining)
        .bind(2, average)
        .bind(3, status)
        .bind(4, orderId)
        .run();
    // Each fill gets its own deal number, taken before the insert.
    const std::string dealNo = nextDealNo();
    db.prepare("INSERT INTO deals(deal_no, order_no, account_id, security_id, side, price, quantity, traded) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, dealNo)
        .bind(2, orderNo)
        .bind(3, account)
        .bind(4, s.id)
        .bind(5, std::string(1, char(side)))
        .bind(6, p)
        .bind(7, lots)
        .bind(8, isoTime(now))
        .run();
    const double amount = s.amount(price, lots);
    TFillRecord fill;
    fill.dealNo = dealNo;
    fill.accountId = account;
    fill.securityId = s.id;
    fill.buy = side == TSide::Buy;
    fill.pieces = lots * s.lot;
    fill.price = p;
    fill.amount = amount;
    fill.movesMoney = s.cash();
    // Only cash securities move money and pay the broker fee, a commission share of the amount.
    fill.brokerFee = s.cash() ? amount * options_.commission : 0;
    recordFill(db, fill, now);
    tx.commit();
    // The entering order's own change follows when placeOrder is done with it.
    if (status != kOrderEntered)
        pending_.push_back({TStoreChange::Order, account, orderNo, std::nullopt});
    pending_.push_back({TStoreChange::Deal, account, dealNo, std::nullopt});
    pending_.push_back({TStoreChange::Position, account, std::to_string(s.id), std::nullopt});
    // A cash fill also changes the money position, announced under kMoneySecurity.
    if (s.cash())
        pending_.push_back({TStoreChange::Position, account, std::to_string(kMoneySecurity), std::nullopt});
}

// ---------------------------------------------------------------- pushes

void TMarket::flush(const QDateTime& now)
{
    std::vector<TStoreChange> changes;
    // Swapping hands the queue over and leaves pending_ empty for the next pass.
    changes.swap(pending_);
    // One push per changed object and state: a maker filled twice in one pass is told once.
    std::vector<TStoreChange> unique;
    for (const TStoreChange& c : changes) {
        bool seen = false;
        // Only status-less changes are merged, each against earlier status-less ones. A change
        // that carries a status is always kept, and the kept changes are announced in queue order.
        if (!c.status)
            for (const TStoreChange& u : unique)
                seen = seen || (u.kind == c.kind && u.accountId == c.accountId && u.key == c.key && !u.status);
        if (!seen)
            unique.push_back(c);
    }
    for (const TStoreChange& c : unique)
        store_.announce(c);

    for (auto& [id, book] : engine_.books()) {
        const TMarketSecurity* s = security(id);
        if (!s)
            continue;
        // Changes are taken even without a server, so they do not pile up in the books.
        if (book.hasChanges()) {
            const std::vector<TLevelChange> levels = book.takeChanges();
            if (server_ && !levels.empty()) {
                // One kind per batch: deletions, then updates, then insertions.
                for (char kind : {TLevelChange::Delete, TLevelChange::Update, TLevelChange::Insert}) {
                    std::vector<std::vector<std::string>> rows;
                    for (const TLevelChange& l : levels) {
                        if (l.kind != kind)
                            continue;
                        const std::string key = levelKey(l.side, l.price);
                        if (kind == TLevelChange::Delete)
                            rows.push_back({std::string(1, protocol::book::kDelete), key});
                        else
                            rows.push_back({std::string(1, kind), l.side == TSide::Buy ? protocol::side::kBuy : protocol::side::kSell,
                                            priceText(*s, l.price), std::to_string(l.quantity), key, "0"});
                    }
                    if (rows.empty())
                        continue;
                    // The security id as text, the parameter that each book, statistics and quote
                    // answer carries.
                    const std::string bum = std::to_string(id);
                    // For each window given, the builder answers an order book query with this
                    // batch's rows.
                    server_->push(bookTopic(id), [&](std::int32_t window) {
                        TQueryRequest r;
                        r.window = window;
                        r.name = protocol::query::kOrderBook;
                        r.params = {{protocol::param::kSecurity, bum}};
                        TAnswer a(r);
                        for (const auto& row : rows)
                            a.row(row);
                        return *a.build();
                    });
                }
            }
        }
    }
    // Statistics are pushed only when there is a server.
    if (!server_)
        return;
    const bool open = tradingState(store_, now) == protocol::trading_state::kOpen;
    for (auto& [id, book] : engine_.books()) {
        (void)book;
        std::vector<std::string> row = statsRow(id, open);
        if (row.empty())
            continue;
        // A row is pushed only when it differs from the last one pushed for that security, and
        // then to both the statistics topic and the quote topic.
        auto& last = pushedStats_[id];
        if (row == last)
            continue;
        last = row;
        const std::string bum = std::to_string(id);
        server_->push(statsTopic(id), [&](std::int32_t window) {
            TQueryRequest r;
            r.window = window;
            r.name = protocol::query::kStatistics;
            r.params = {{protocol::param::kSecurity, bum}};
            return *TAnswer(r).row(row).build();
        });
        server_->push(quoteTopic(id), [&](std::int32_t window) {
            TQueryRequest r;
            r.window = window;
            r.name = protocol::query::kList;
            r.params = {{protocol::param::kChto, protocol::Code(protocol::list::kQuote)}, {protocol::param::Nth(0), bum}};
            return *TAnswer(r).row(row).build();
        });
    }
}

// ---------------------------------------------------------------- bots

void TMarket::activate(std::int64_t security)
{
    // operator[] creates the entry even when simulation is off; the entry then stays inactive.
    Bots& b = bots_[security];
    if (b.active || !options_.simulate)
        return;
    const TMarketSecurity* s = this->security(security);
    if (!s) {
        bots_.erase(security);
        return;
    }
    b.active = true;
    // The price must leave room for every bid level above zero.
    b.anchor = std::max(s->previous, s->step * (options_.levels + 2));
    b.mid = b.anchor;
    replenish(*s, b, QDateTime::currentDateTime());
}

// Every quoted step around the price holds something, unless a user's order on the other
// side is in the way (the bots never cross the book by quoting).
void TMarket::replenish(const TMarketSecurity& s, const Bots& b, const QDateTime& now)
{
    TOrderBook& book = engine_.book(s.id);
    for (int k = 1; k <= options_.levels; ++k) {
        // k runs over levels steps on each side of mid. A level is filled only when it is empty
        // and lies strictly on its own side of the opposite best price.
        const std::int64_t bid = b.mid - k * s.step, ask = b.mid + k * s.step;
        if (book.quantityAt(TSide::Buy, bid) == 0 && (!book.bestAsk() || bid < *book.bestAsk()))
            botOrder(s, TSide::Buy, bid, 1 + std::int64_t(random(40)), now);
        if (book.quantityAt(TSide::Sell, ask) == 0 && (!book.bestBid() || ask > *book.bestBid()))
            botOrder(s, TSide::Sell, ask, 1 + std::int64_t(random(40)), now);
    }
}

void TMarket::botOrder(const TMarketSecurity& s, TSide side, std::int64_t price, std::int64_t lots, const QDateTime& now)
{
    if (price < 1 || lots < 1)
        return;
    // Bot ids count up from nextBotId_, so none is reused. apply then updates any user's order the
    // bot order fills.
    const std::int64_t id = nextBotId_++;
    apply(s, id, engine_.submit(s.id, {id, side, price, lots, false}), now);
}

void TMarket::tick(const QDateTime& now)
{
    // Bots move only while simulating and trading is open, all securities in one transaction.
    // flush runs on every tick, so users' changes are pushed even when trading is closed.
    if (options_.simulate && tradingState(store_, now) == protocol::trading_state::kOpen) {
        TOptionalTransaction tx(store_.db());
        for (auto& [id, b] : bots_)
            if (b.active)
                if (const TMarketSecurity* s = security(id))
                    step(*s, b, now);
        tx.commit();
    }
    flush(now);
}

void TMarket::step(const TMarketSecurity& s, Bots& b, const QDateTime& now)
{
    const std::int64_t st = s.step;
    const int levels = options_.levels;
    // A random walk that stays within 5 % of the opening price.
    const std::int64_t band = std::max<std::int64_t>(st * 3, b.anchor / 20);
    const std::uint64_t r = random(100);
    int move = r < 20 ? -1 : r < 40 ? 1 : 0;
    if (b.mid + move * st > b.anchor + band || b.mid + move * st < b.anchor - band)
        move = -move;
    // mid never drops below levels + 2 steps, the same floor activate gives the anchor.
    b.mid = std::max(b.mid + move * st, st * (levels + 2));

    TOrderBook& book = engine_.book(s.id);
    // Quotes the price left behind, or that drifted too far away, are withdrawn.
    const std::int64_t far = (levels + 10) * st;
    for (TSide side : {TSide::Buy, TSide::Sell})
        for (const auto& [id, price] : book.orders(side)) {
            if (id < kBotIdBase)
                continue;
            const bool stale = side == TSide::Buy ? (price >= b.mid || price < b.mid - far)
                                                  : (price <= b.mid || price > b.mid + far);
            if (stale)
                engine_.cancel(id);
        }
    // Now and then one bot order goes away.
    if (random(3) == 0) {
        const TSide side = random(2) ? TSide::Buy : TSide::Sell;
        const auto orders = book.orders(side);
        if (!orders.empty()) {
            const auto& [id, price] = orders[random(orders.size())];
            (void)price;
            // Only a bot order is removed; if the random pick is a user's order, nothing is
            // cancelled.
            if (id >= kBotIdBase)
                engine_.cancel(id);
        }
    }
    // A trade at the best opposite price, more often in the direction the price moved.
    if (random(10) < 4) {
        // When the price moved, a non-zero random(4) makes the trade follow the move's direction;
        // with no move, either side is taken.
        const TSide side = move > 0 ? (random(4) ? TSide::Buy : TSide::Sell)
                         : move < 0 ? (random(4) ? TSide::Sell : TSide::Buy)
                                    : (random(2) ? TSide::Buy : TSide::Sell);
        const std::optional<std::int64_t> best = side == TSide::Buy ? book.bestAsk() : book.bestBid();
        // The bot trades at the best opposite price, so it may fill users' orders there.
        if (best)
            botOrder(s, side, *best, 1 + std::int64_t(random(10)), now);
    }
    replenish(s, b, now);
    // And a little more depth here and there.
    for (int n = 0; n < 2; ++n) {
        const std::int64_t k = 1 + std::int64_t(random(std::uint64_t(levels)));
        const TSide side = random(2) ? TSide::Buy : TSide::Sell;
        const std::int64_t price = side == TSide::Buy ? b.mid - k * st : b.mid + k * st;
        const std::optional<std::int64_t> other = side == TSide::Buy ? book.bestAsk() : book.bestBid();
        // Extra depth is placed only where it does not reach the opposite best price.
        if (!other || (side == TSide::Buy ? price < *other : price > *other))
            botOrder(s, side, price, 1 + std::int64_t(random(20)), now);
    }
}

TMarketDriver::TMarketDriver(TMarket& market, int tickMs, QObject* parent) : QObject(parent), market_(market)
{
    // The interval is at least 1 ms. Each timeout ticks the market with the current time, and the
    // timer runs from construction on.
    timer_.setInterval(std::max(1, tickMs));
    connect(&timer_, &QTimer::timeout, this, [this] { market_.tick(QDateTime::currentDateTime()); });
    timer_.start();
}

}  // namespace server
