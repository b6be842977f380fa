// The market's lists and subscriptions: buy and sell limits (SQLplMrg), the order book
// (SQLst), the statistics (SQLsrez) and the quotes row (SpisokIFD 1205) of one security, and
// the user's orders (SpisokIFD 1210).
#include <QByteArray>
#include <QLoggingCategory>

#include <cmath>

#include "server/Dispatch.h"
#include "server/Market.h"
#include "server/OrderFilter.h"
#include "server/OrderHandlers.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcMarketQueries, "tessan.server.market")

std::string num(double v)
{
    if (!std::isfinite(v))
        v = 0;
    return QByteArray::number(v, 'g', 15).toStdString();
}

std::optional<std::int64_t> decimal(const std::string& text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return std::stoll(text);
}

// An answer without rows whose PARAM section carries the message in `Text`.
void refuse(TQueryContext& ctx, const std::string& message)
{
    TQueryRequest r = ctx.request;
    r.params.emplace_back(protocol::param::kMessageText, message);
    ctx.send(TAnswer(r));
}

// ---------------------------------------------------------------- limits

// SQLplMrg acc, bum, prc: how many lots the account may sell (columns 0-2) and buy (3-5) at
// the price: A by what the account holds, B by what its active orders leave free (TLimits),
// C a cap of the exchange (0: none).
void limits(TMarket& market, TQueryContext& ctx)
{
    const auto account = decimal(ctx.request.value(protocol::param::kAccount));
    const auto securityId = decimal(ctx.request.value(protocol::param::kSecurity));
    bool priceOk = false;
    const double price = QByteArray::fromStdString(ctx.request.value(protocol::param::kPrice)).toDouble(&priceOk);
    if (!account) {
        refuse(ctx, "Не указан счёт");
        return;
    }
    auto acc = ctx.store.db().prepare(
        "SELECT 1 FROM accounts a JOIN user_clients uc ON uc.client_id = a.client_id "
        "WHERE uc.user_id = ?1 AND a.id = ?2");
    acc.bind(1, ctx.user.id).bind(2, *account);
    if (!acc.step()) {
        refuse(ctx, "Счёт " + std::to_string(*account) + " вам недоступен");
        return;
    }
    const TMarketSecurity* s = securityId ? market.security(*securityId) : nullptr;
    if (!s) {
        refuse(ctx, "Инструмент " + ctx.request.value(protocol::param::kSecurity) + " не торгуется");
        return;
    }
    const double units = priceOk && std::isfinite(price) ? std::round(price * double(s->unit)) : 0;
    if (units < 1 || units > 1e15) {
        refuse(ctx, "Неверная цена: " + ctx.request.value(protocol::param::kPrice));
        return;
    }
    // The same figures that the order check holds a new order to.
    const TLimits l = market.limits(*account, *s, static_cast<std::int64_t>(units));

    TAnswer a(ctx.request);
    a.row({std::to_string(l.sellA), std::to_string(l.sellB), "0", std::to_string(l.buyA), std::to_string(l.buyB), "0"});
    ctx.send(a);
}

// ---------------------------------------------------------------- subscriptions

// SQLst bum: the complete book at once, then batches of one kind each (see Market.h). A new
// SQLst on the window replaces the previous subscription; an unknown security gets an empty
// book and no subscription.
void book(TMarket& market, TQueryContext& ctx)
{
    ctx.host.unsubscribe(ctx.request.window, TMarket::bookTopicPrefix());
    const auto id = decimal(ctx.request.value(protocol::param::kSecurity));
    TAnswer a(ctx.request);
    if (!id || !market.security(*id)) {
        ctx.send(a);
        return;
    }
    market.activate(*id);
    market.flush(ctx.now);  // the book as every subscriber knows it
    for (const auto& row : market.bookRows(*id))
        a.row(row);
    ctx.send(a);
    ctx.host.subscribe(ctx.request.window, TMarket::bookTopic(*id));
}

// The statistics row of SQLsrez (bum) and SpisokIFD 1205 (param0), then the row again on
// every change.
void statistics(TMarket& market, TQueryContext& ctx, const std::string& parameter, const std::string& prefix,
                std::string (*topic)(std::int64_t))
{
    ctx.host.unsubscribe(ctx.request.window, prefix);
    const auto id = decimal(ctx.request.value(parameter));
    TAnswer a(ctx.request);
    if (!id || !market.security(*id)) {
        ctx.send(a);
        return;
    }
    market.activate(*id);
    market.flush(ctx.now);
    a.row(market.statsRow(*id, ctx.now));
    ctx.send(a);
    ctx.host.subscribe(ctx.request.window, topic(*id));
}

// ---------------------------------------------------------------- orders list

// SpisokIFD 1210: the user's orders of today and those still active, 17 columns: number,
// time, security name, status, side, type name, price, lots, remaining lots, volume, account
// name, accrued interest, yield, group number ("" for none), type code, account id, security
// id. `fltr` narrows the list (OrderFilter.h); a text outside its grammar gets no rows and the
// reason in PARAM Text.
void orders(TMarket& market, TQueryContext& ctx)
{
    std::string error;
    const auto filter = TOrderFilter::parse(ctx.request.value(protocol::param::kFilter), &error);
    if (!filter) {
        qCInfo(lcMarketQueries).noquote() << "order list filter refused:" << QString::fromStdString(error);
        refuse(ctx, "Неверное условие отбора заявок: " + error);
        return;
    }
    const std::string today = ctx.now.date().toString(Qt::ISODate).toStdString();
    auto st = ctx.store.db().prepare(
        "SELECT o.order_no, o.placed, s.name, o.status, o.side, o.type, o.price, o.quantity, o.remaining, "
        "ac.name, o.group_no, ac.id, s.id, b.code, b.ts_id, o.average_price, s.kind, s.lot, s.nominal "
        "FROM orders o JOIN accounts ac ON ac.id = o.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
        "JOIN securities s ON s.id = o.security_id JOIN boards b ON b.id = s.board_id "
        "WHERE uc.user_id = ?1 AND (substr(o.placed, 1, 10) = ?2 OR o.status IN (0, 1, 10)) ORDER BY o.id");
    st.bind(1, ctx.user.id).bind(2, today);
    TAnswer a(ctx.request);
    while (st.step()) {
        TOrderFacts facts;
        facts.orderNo = st.text(0);
        facts.status = st.int32(3);
        facts.side = st.text(4) == protocol::side::kSell ? *protocol::side::kSell : *protocol::side::kBuy;
        facts.account = st.int64(11);
        facts.security = st.int64(12);
        facts.board = st.text(13);
        facts.tradingSystem = st.int64(14);
        if (!filter->matches(facts))
            continue;
        const int type = st.int32(5);
        const double price = type == protocol::order_type::kMarket ? st.real(15) : st.real(6);
        const std::int64_t quantity = st.int64(7);
        const double pieces = double(quantity) * double(st.int64(17));
        const bool bond = st.int32(16) == protocol::market_kind::kBonds;
        const double volume = bond ? price / 100.0 * st.real(18) * pieces : price * pieces;
        const QDateTime placed = QDateTime::fromString(QString::fromStdString(st.text(1)), Qt::ISODate);
        const std::int64_t group = st.int64(10);
        a.row({facts.orderNo, placed.time().toString(QStringLiteral("hh:mm:ss")).toStdString(), escapeCell(st.text(2)),
               std::to_string(facts.status), std::string(1, facts.side),
               type == protocol::order_type::kMarket ? "Рыночная" : "Лимитированная",
               num(price), std::to_string(quantity), std::to_string(st.int64(8)), num(std::round(volume * 100) / 100),
               escapeCell(st.text(9)), "0", "0", group ? std::to_string(group) : std::string(), std::to_string(type),
               std::to_string(facts.account), std::to_string(facts.security)});
    }
    (void)market;
    ctx.send(a);
}

}  // namespace

void registerMarketHandlers(TQueryDispatcher& d, TMarket& market)
{
    TMarket* m = &market;
    registerOrderHandlers(d, market);
    using namespace protocol;
    d.add(query::kLimits, Transport::Plain, [m](TQueryContext& c) { limits(*m, c); });
    d.add(query::kOrderBook, Transport::Plain, [m](TQueryContext& c) { book(*m, c); });
    d.add(query::kStatistics, Transport::Plain, [m](TQueryContext& c) {
        statistics(*m, c, param::kSecurity, TMarket::statsTopicPrefix(), &TMarket::statsTopic);
    });
    d.add(query::kList, list::kQuote, Transport::Plain, [m](TQueryContext& c) {
        statistics(*m, c, param::Nth(0), TMarket::quoteTopicPrefix(), &TMarket::quoteTopic);
    });
    d.add(query::kList, list::kOrders, Transport::Plain, [m](TQueryContext& c) { orders(*m, c); });
}

}  // namespace server
