// The portfolio lists: positions (SpisokIFD 1209), their valuation (1206), positions at the
// end of a day (1303), the day's deals (1201), deals of a period (1301) and postings of a
// period (1204). Each reads only the accounts of the user's clients, and the `fltr` text of
// those that take one is read by the strict filter grammar (OrderFilter.h), never as SQL.
#include <QByteArray>
#include <QLoggingCategory>

#include <cmath>
#include <map>

#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "server/Dispatch.h"
#include "server/Market.h"
#include "server/Metadata.h"
#include "server/OrderFilter.h"
#include "server/Portfolio.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcPortfolio, "tessan.server.portfolio")

std::string num(double v, int decimals)
{
    if (!std::isfinite(v))
        v = 0;
    QByteArray t = QByteArray::number(v, 'f', decimals);
    if (t.startsWith("-") && t.count('0') == t.size() - 1 - (t.contains('.') ? 1 : 0))
        t.remove(0, 1);  // no "-0.00"
    return t.toStdString();
}

std::string display(const std::string& isoDay)
{
    return QDate::fromString(QString::fromStdString(isoDay), Qt::ISODate).toString(QStringLiteral("dd.MM.yyyy")).toStdString();
}

std::string timeOf(const std::string& isoTime)
{
    return QDateTime::fromString(QString::fromStdString(isoTime), Qt::ISODate).time().toString(QStringLiteral("hh:mm:ss")).toStdString();
}

// A dd.mm.yyyy parameter; code 2 when missing or not a date.
QDate dateParam(TQueryContext& ctx, int n)
{
    const std::string text = ctx.request.value(protocol::param::Nth(n));
    const QDate d = QDate::fromString(QString::fromStdString(text), QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        throw QueryError(2, std::string("Неверное значение параметра ") + protocol::param::Nth(n)
                                + ": ожидается дата дд.мм.гггг");
    return d;
}

// The filter of the request, or nothing after the refusal was sent (no rows, the reason in
// PARAM Text).
std::optional<TOrderFilter> filterOf(TQueryContext& ctx)
{
    std::string error;
    auto f = TOrderFilter::parse(ctx.request.value(protocol::param::kFilter), &error);
    if (!f) {
        qCInfo(lcPortfolio).noquote() << "filter refused:" << QString::fromStdString(error);
        TQueryRequest r = ctx.request;
        r.params.emplace_back(protocol::param::kMessageText, "Неверное условие отбора: " + error);
        ctx.send(TAnswer(r));
    }
    return f;
}

// What the lists need of a security.
struct TSecurityFacts {
    std::string name;
    int kind = 1;
    std::int64_t lot = 1;
    double nominal = 0;
    int decimals = 2;
    std::int64_t ts = 0;
    std::string board;
    double lastPrice = 0;
    double couponRate = 0;
    int couponPeriod = 0;
    QDate nextCoupon;
};

class TSecurities {
public:
    explicit TSecurities(SqliteDb& db) : db_(db) {}
    const TSecurityFacts& operator()(std::int64_t id)
    {
        auto it = cache_.find(id);
        if (it != cache_.end())
            return it->second;
        TSecurityFacts f;
        if (id < 0) {
            auto st = db_.prepare("SELECT name FROM trading_systems WHERE id = ?1");
            st.bind(1, -id);
            f.name = "_Деньги." + (st.step() ? st.text(0) : std::string());
            f.ts = -id;
            f.kind = 0;
            f.decimals = 2;
        } else {
            auto st = db_.prepare(
                "SELECT s.name, s.kind, s.lot, s.nominal, s.decimals, b.ts_id, b.code, s.last_price, s.coupon_rate, "
                "s.coupon_period, s.next_coupon FROM securities s JOIN boards b ON b.id = s.board_id WHERE s.id = ?1");
            st.bind(1, id);
            if (st.step()) {
                f.name = st.text(0);
                f.kind = st.int32(1);
                f.lot = std::max<std::int64_t>(1, st.int64(2));
                f.nominal = st.real(3);
                f.decimals = st.int32(4);
                f.ts = st.int64(5);
                f.board = st.text(6);
                f.lastPrice = st.real(7);
                f.couponRate = st.isNull(8) ? 0 : st.real(8);
                f.couponPeriod = st.isNull(9) ? 0 : st.int32(9);
                f.nextCoupon = QDate::fromString(QString::fromStdString(st.text(10)), Qt::ISODate);
            }
        }
        return cache_.emplace(id, f).first->second;
    }

private:
    SqliteDb& db_;
    std::map<std::int64_t, TSecurityFacts> cache_;
};

TOrderFacts factsOf(std::int64_t account, std::int64_t security, const TSecurityFacts& s)
{
    TOrderFacts f;
    f.account = account;
    f.security = security;
    f.tradingSystem = s.ts;
    f.board = s.board;
    return f;
}

// The price the market values a security at: its last deal of the day, else the bots'
// price, else the last known one.
double marketPrice(TMarket& market, std::int64_t id, const TSecurityFacts& s)
{
    if (const TMarketSecurity* ms = market.security(id)) {
        const TMarketStats& st = market.stats(id);
        if (st.last)
            return double(*st.last) / double(ms->unit);
        if (const std::int64_t p = market.price(id); p > 0)
            return double(p) / double(ms->unit);
    }
    return s.lastPrice;
}

// What the account's active orders hold back: money of the buys (with commission), pieces of
// each security's sales.
struct THeld {
    std::map<std::int64_t, double> money;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> pieces;
};

THeld heldByOrders(TQueryContext& ctx, TSecurities& securities, double commission)
{
    THeld h;
    auto st = ctx.store.db().prepare(
        "SELECT o.account_id, o.security_id, o.side, o.price, o.remaining FROM orders o "
        "JOIN accounts ac ON ac.id = o.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
        "WHERE uc.user_id = ?1 AND o.status IN (0, 1, 10) AND o.remaining > 0");
    st.bind(1, ctx.user.id);
    while (st.step()) {
        const TSecurityFacts& s = securities(st.int64(1));
        const double pieces = double(st.int64(4) * s.lot);
        if (st.text(2) == protocol::side::kBuy) {
            if (s.kind == protocol::market_kind::kShares || s.kind == protocol::market_kind::kBonds) {
                const double perPiece = s.kind == protocol::market_kind::kBonds ? s.nominal / 100.0 : 1.0;
                h.money[st.int64(0)] += st.real(3) * perPiece * pieces * (1 + commission);
            }
        } else {
            h.pieces[{st.int64(0), st.int64(1)}] += std::int64_t(pieces);
        }
    }
    return h;
}

// One position row of 1209 (10 columns) or 1303 (9 columns).
struct TPositionRow {
    std::int64_t account = 0, security = 0;
    std::string accountName;
    double incoming = 0, current = 0, planned = 0, average = 0;
};

// The user's positions as they stand, money first per account.
std::vector<TPositionRow> currentPositions(TQueryContext& ctx, TSecurities& securities, double commission)
{
    SqliteDb& db = ctx.store.db();
    const THeld held = heldByOrders(ctx, securities, commission);
    std::vector<TPositionRow> rows;
    auto acc = db.prepare(
        "SELECT ac.id, ac.name, ac.money_incoming, ac.money FROM accounts ac "
        "JOIN user_clients uc ON uc.client_id = ac.client_id WHERE uc.user_id = ?1 ORDER BY ac.id");
    acc.bind(1, ctx.user.id);
    while (acc.step()) {
        TPositionRow r;
        r.account = acc.int64(0);
        r.accountName = acc.text(1);
        r.security = kMoneySecurity;
        r.incoming = acc.real(2);
        r.current = acc.real(3);
        const auto m = held.money.find(r.account);
        r.planned = r.current - (m == held.money.end() ? 0 : m->second);
        rows.push_back(r);
        auto pos = db.prepare("SELECT security_id, incoming, quantity, average_price FROM positions "
                              "WHERE account_id = ?1 AND (quantity <> 0 OR incoming <> 0) ORDER BY security_id");
        pos.bind(1, r.account);
        while (pos.step()) {
            TPositionRow p;
            p.account = r.account;
            p.accountName = r.accountName;
            p.security = pos.int64(0);
            p.incoming = double(pos.int64(1));
            p.current = double(pos.int64(2));
            const auto s = held.pieces.find({p.account, p.security});
            p.planned = p.current - double(s == held.pieces.end() ? 0 : s->second);
            p.average = pos.real(3);
            rows.push_back(p);
        }
    }
    return rows;
}

std::string balance(double v, std::int64_t security) { return security < 0 ? num(v, 2) : num(v, 0); }

// SpisokIFD 1209: 0 name, 1 account, 2 incoming, 3 current, 4 planned, 5 average price,
// 6 security Id (below 0: money), 7 account Id, 8 currency, 9 listing (the board).
void positions(TMarket& market, TQueryContext& ctx)
{
    rollPortfolioDay(ctx.store.db(), ctx.now);
    const auto filter = filterOf(ctx);
    if (!filter)
        return;
    TSecurities securities(ctx.store.db());
    TAnswer a(ctx.request);
    for (const TPositionRow& r : currentPositions(ctx, securities, market.commission())) {
        const TSecurityFacts& s = securities(r.security);
        if (!filter->matches(factsOf(r.account, r.security, s)))
            continue;
        a.row({s.name, r.accountName, balance(r.incoming, r.security), balance(r.current, r.security),
               balance(r.planned, r.security), num(r.average, std::max(4, s.decimals)), std::to_string(r.security),
               std::to_string(r.account), "RUB", s.board});
    }
    ctx.send(a);
}

// SpisokIFD 1206: per position 0 name, 1 account, 2 profit or loss, 3 value in money (below 0
// a credit), 4 valuation price, 5 quantity, 6 security Id, 7 account Id. Shares at the market
// price; bonds at the price per cent of the nominal with accrued interest; futures and
// options by their variation against the average price; money at its amount.
void valuation(TMarket& market, TQueryContext& ctx)
{
    rollPortfolioDay(ctx.store.db(), ctx.now);
    TSecurities securities(ctx.store.db());
    TAnswer a(ctx.request);
    for (const TPositionRow& r : currentPositions(ctx, securities, market.commission())) {
        const TSecurityFacts& s = securities(r.security);
        if (r.current == 0)
            continue;
        double price = 1, value = r.current, profit = 0;
        if (r.security >= 0) {
            price = marketPrice(market, r.security, s);
            switch (s.kind) {
            case protocol::market_kind::kBonds: {
                const double ai = accruedInterest(s.nominal, s.couponRate, s.couponPeriod, s.nextCoupon, ctx.now.date());
                value = (price / 100.0 * s.nominal + ai) * r.current;
                profit = (price - r.average) / 100.0 * s.nominal * r.current;
                break;
            }
            case protocol::market_kind::kFutures:
            case protocol::market_kind::kOptions:
                value = profit = (price - r.average) * r.current;
                break;
            default:
                value = price * r.current;
                profit = (price - r.average) * r.current;
            }
        }
        a.row({s.name, r.accountName, num(profit, 2), num(value, 2), num(price, std::max(4, s.decimals)),
               num(std::round(r.current), 0), std::to_string(r.security), std::to_string(r.account)});
    }
    ctx.send(a);
}

// SpisokIFD 1303 param0 = day: the positions at the end of that day: 0 name, 1 account,
// 2 incoming, 3 closing, 4 planned (the closing), 5 average price, 6 security Id, 7 account
// Id, 8 variation margin. Today (and later) the current positions.
void positionArchive(TMarket& market, TQueryContext& ctx)
{
    rollPortfolioDay(ctx.store.db(), ctx.now);
    const QDate day = dateParam(ctx, 0);
    const auto filter = filterOf(ctx);
    if (!filter)
        return;
    SqliteDb& db = ctx.store.db();
    TSecurities securities(db);
    std::vector<TPositionRow> rows;
    auto bookDay = db.prepare("SELECT value FROM settings WHERE key = 'portfolio_day'");
    const std::string current = bookDay.step() ? bookDay.text(0) : std::string();
    const std::string wanted = day.toString(Qt::ISODate).toStdString();
    if (wanted >= current) {
        rows = currentPositions(ctx, securities, market.commission());
    } else {
        // The books keep a day's closing when the next day begins; a day without a record of
        // its own ended as the last recorded day before it.
        auto last = db.prepare("SELECT MAX(day) FROM position_days WHERE day <= ?1");
        last.bind(1, wanted);
        const std::string recorded = last.step() && !last.isNull(0) ? last.text(0) : std::string();
        auto st = db.prepare(
            "SELECT pd.account_id, ac.name, pd.security_id, pd.incoming, pd.closing, pd.average_price FROM position_days pd "
            "JOIN accounts ac ON ac.id = pd.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
            "WHERE uc.user_id = ?1 AND pd.day = ?2 AND (pd.closing <> 0 OR pd.incoming <> 0 OR pd.security_id < 0) "
            "ORDER BY pd.account_id, pd.security_id");
        st.bind(1, ctx.user.id).bind(2, recorded);
        while (st.step()) {
            TPositionRow r;
            r.account = st.int64(0);
            r.accountName = st.text(1);
            r.security = st.int64(2);
            // A day recorded before the wanted one ended with what it closed with.
            r.incoming = recorded == wanted ? st.real(3) : st.real(4);
            r.current = r.planned = st.real(4);
            r.average = st.real(5);
            rows.push_back(r);
        }
    }
    TAnswer a(ctx.request);
    for (const TPositionRow& r : rows) {
        const TSecurityFacts& s = securities(r.security);
        if (!filter->matches(factsOf(r.account, r.security, s)))
            continue;
        double margin = 0;
        if (wanted >= current && (s.kind == protocol::market_kind::kFutures || s.kind == protocol::market_kind::kOptions))
            margin = (marketPrice(market, r.security, s) - r.average) * r.current;
        a.row({s.name, r.accountName, balance(r.incoming, r.security), balance(r.current, r.security),
               balance(r.planned, r.security), num(r.average, std::max(4, s.decimals)), std::to_string(r.security),
               std::to_string(r.account), num(margin, 2)});
    }
    ctx.send(a);
}

// The deals of the user's accounts traded from `from` to `to` (ISO days), filtered; each
// row: 0 deal number, 1 order number, 2 time, 3 security name, 4 side, 5 price, 6 lots,
// 7 turnover, 8 account, 9 exchange fee, 10 depository fee, 11 broker fee, 12 net price,
// 13 income, 14 accrued interest, 15 yield, then the day, the security Id and the account Id.
struct TDealRow {
    std::vector<std::string> shown;  // 0..15
    std::string day;
    std::int64_t security = 0, account = 0;
};

std::vector<TDealRow> deals(TQueryContext& ctx, const TOrderFilter& filter, const std::string& from, const std::string& to)
{
    SqliteDb& db = ctx.store.db();
    TSecurities securities(db);
    auto st = db.prepare(
        "SELECT d.deal_no, d.order_no, d.traded, d.side, d.price, d.quantity, ac.name, d.exchange_fee, d.depository_fee, "
        "d.broker_fee, d.income, d.accrued, d.security_id, d.account_id FROM deals d "
        "JOIN accounts ac ON ac.id = d.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
        "WHERE uc.user_id = ?1 AND substr(d.traded, 1, 10) BETWEEN ?2 AND ?3 ORDER BY d.id");
    st.bind(1, ctx.user.id).bind(2, from).bind(3, to);
    std::vector<TDealRow> out;
    while (st.step()) {
        const std::int64_t security = st.int64(12), account = st.int64(13);
        const TSecurityFacts& s = securities(security);
        TOrderFacts facts = factsOf(account, security, s);
        facts.side = st.text(3) == protocol::side::kSell ? 'S' : 'B';
        facts.dealNo = st.text(0);
        if (!filter.matches(facts))
            continue;
        const double price = st.real(4);
        const std::int64_t lots = st.int64(5);
        const double pieces = double(lots * s.lot);
        const bool bond = s.kind == protocol::market_kind::kBonds;
        const double perPiece = bond ? s.nominal / 100.0 : 1.0;
        const double turnover = price * perPiece * pieces;
        const double fees = st.real(7) + st.real(8) + st.real(9);
        const bool buy = facts.side == 'B';
        // The price with the fees spread over the pieces: what a piece cost or brought.
        const double net = pieces > 0 ? (turnover + (buy ? fees : -fees)) / (pieces * perPiece) : price;
        const double yield = bond && price > 0 ? s.couponRate / price * 100.0 : 0;
        TDealRow r;
        const std::string traded = st.text(2);
        r.day = traded.substr(0, 10);
        r.security = security;
        r.account = account;
        r.shown = {facts.dealNo,
                   st.text(1),
                   timeOf(traded),
                   escapeCell(s.name),
                   std::string(1, facts.side),
                   num(price, s.decimals),
                   std::to_string(lots),
                   num(turnover, 2),
                   escapeCell(st.text(6)),
                   num(st.real(7), 2),
                   num(st.real(8), 2),
                   num(st.real(9), 2),
                   num(net, std::max(4, s.decimals)),
                   num(st.real(10), 2),
                   num(st.real(11), 2),
                   num(yield, 2)};
        out.push_back(std::move(r));
    }
    return out;
}

// SpisokIFD 1201: the day's deals, 16 columns as above, 16 security Id, 17 account Id.
void dayDeals(TQueryContext& ctx)
{
    const auto filter = filterOf(ctx);
    if (!filter)
        return;
    const std::string today = ctx.now.date().toString(Qt::ISODate).toStdString();
    TAnswer a(ctx.request);
    for (TDealRow& r : deals(ctx, *filter, today, today)) {
        r.shown.push_back(std::to_string(r.security));
        r.shown.push_back(std::to_string(r.account));
        a.row(r.shown);
    }
    ctx.send(a);
}

// SpisokIFD 1301 param0..param1: 0 day, 1-16 as 1201's 0-15, 17 variation margin, 18 security
// Id, 19 account Id.
void dealArchive(TQueryContext& ctx)
{
    const QDate from = dateParam(ctx, 0), to = dateParam(ctx, 1);
    const auto filter = filterOf(ctx);
    if (!filter)
        return;
    TAnswer a(ctx.request);
    for (TDealRow& r : deals(ctx, *filter, from.toString(Qt::ISODate).toStdString(), to.toString(Qt::ISODate).toStdString())) {
        std::vector<std::string> row{display(r.day)};
        row.insert(row.end(), r.shown.begin(), r.shown.end());
        row.push_back("0.00");
        row.push_back(std::to_string(r.security));
        row.push_back(std::to_string(r.account));
        a.row(row);
    }
    ctx.send(a);
}

// SpisokIFD 1204 param0..param1: 0 day, 1 number, 2 time, 3 account, 4 security (or money),
// 5 volume (money, or pieces; below 0 leaving the account), 6 price, 7 basis, 8 security Id,
// 9 account Id.
void postings(TQueryContext& ctx)
{
    const QDate from = dateParam(ctx, 0), to = dateParam(ctx, 1);
    rollPortfolioDay(ctx.store.db(), ctx.now);
    const auto filter = filterOf(ctx);
    if (!filter)
        return;
    SqliteDb& db = ctx.store.db();
    TSecurities securities(db);
    auto st = db.prepare(
        "SELECT p.day, p.id, p.time, ac.name, p.security_id, p.volume, p.price, p.basis, p.account_id FROM postings p "
        "JOIN accounts ac ON ac.id = p.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
        "WHERE uc.user_id = ?1 AND p.day BETWEEN ?2 AND ?3 ORDER BY p.day, p.time, p.id");
    st.bind(1, ctx.user.id).bind(2, from.toString(Qt::ISODate).toStdString()).bind(3, to.toString(Qt::ISODate).toStdString());
    TAnswer a(ctx.request);
    while (st.step()) {
        const std::int64_t security = st.int64(4), account = st.int64(8);
        const TSecurityFacts& s = securities(security);
        if (!filter->matches(factsOf(account, security, s)))
            continue;
        a.row({display(st.text(0)), std::to_string(st.int64(1)), st.text(2), escapeCell(st.text(3)), escapeCell(s.name),
               num(st.real(5), 2), num(st.real(6), std::max(4, s.decimals)), escapeCell(st.text(7)),
               std::to_string(security), std::to_string(account)});
    }
    ctx.send(a);
}

}  // namespace

void registerPortfolioHandlers(TQueryDispatcher& d, TMarket& market)
{
    using namespace protocol;
    TMarket* m = &market;
    d.add(query::kList, list::kPositions, Transport::Plain, [m](TQueryContext& c) { positions(*m, c); });
    d.add(query::kList, list::kPortfolioAnalysis, Transport::Plain, [m](TQueryContext& c) { valuation(*m, c); });
    d.add(query::kList, list::kPositionArchive, Transport::Plain, [m](TQueryContext& c) { positionArchive(*m, c); });
    d.add(query::kList, list::kDeals, Transport::Plain, [](TQueryContext& c) { dayDeals(c); });
    d.add(query::kList, list::kDealArchive, Transport::Plain, [](TQueryContext& c) { dealArchive(c); });
    d.add(query::kList, list::kPostings, Transport::Plain, [](TQueryContext& c) { postings(c); });
}

}  // namespace server
