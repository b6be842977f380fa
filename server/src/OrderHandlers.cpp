#include "server/OrderHandlers.h"

#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "server/Dispatch.h"
#include "server/Market.h"
#include "server/ReferenceHandlers.h"

namespace server {

namespace {

constexpr std::int64_t kMaxLots = 1000000000;

// The account, when it is one of the user's accounts that may trade.
void checkTradingAccount(TQueryContext& ctx, std::int64_t account)
{
    auto st = ctx.store.db().prepare(
        "SELECT a.level, a.code FROM accounts a JOIN user_clients uc ON uc.client_id = a.client_id "
        "WHERE uc.user_id = ?1 AND a.id = ?2");
    st.bind(1, ctx.user.id).bind(2, account);
    if (!st.step())
        throw QueryError(kQueryNotAllowed, "Счёт " + std::to_string(account) + " вам недоступен");
    if (st.int32(0) < protocol::account_level::kTrading)
        throw QueryError(kQueryNotAllowed,
                         "Счёт " + st.text(1) + " открыт только для просмотра: заявки по нему не принимаются");
}

// 1010: param0 type (0 limit, 4 market), param1 account, param2 security, param3 lots,
// param4 B/S, param5 group number, param6 price (dot decimal; not read for a market order).
void newOrder(TMarket& market, TQueryContext& ctx)
{
    const TQueryRequest& rq = ctx.request;
    if (tradingState(ctx.store, ctx.now) != protocol::trading_state::kOpen)
        throw QueryError(kQueryNotAllowed, "Торги закрыты, заявки не принимаются");
    const auto type = rq.integer(protocol::param::Nth(0));
    if (!type || (*type != protocol::order_type::kLimit && *type != protocol::order_type::kMarket))
        throw QueryError(kQueryBadParameter, "Неверный тип заявки: ожидается 0 (лимитированная) или 4 (рыночная)");
    const auto account = rq.integer(protocol::param::Nth(1));
    if (!account)
        throw QueryError(kQueryBadParameter, "Не указан счёт");
    checkTradingAccount(ctx, *account);
    const auto securityId = rq.integer(protocol::param::Nth(2));
    const TMarketSecurity* s = securityId ? market.security(*securityId) : nullptr;
    if (!s)
        throw QueryError(kQueryBadParameter, "Инструмент " + rq.value(protocol::param::Nth(2)) + " не торгуется");
    const auto lots = rq.integer(protocol::param::Nth(3));
    if (!lots || *lots < 1)
        throw QueryError(kQueryBadParameter, "Количество лотов должно быть больше нуля");
    if (*lots > kMaxLots)
        throw QueryError(kQueryBadParameter, "Слишком большое количество лотов");
    const std::string side = rq.value(protocol::param::Nth(4));
    if (side != protocol::side::kBuy && side != protocol::side::kSell)
        throw QueryError(kQueryBadParameter, "Неверное направление заявки: ожидается B (покупка) или S (продажа)");
    const std::int64_t group = rq.integer(protocol::param::Nth(5)).value_or(0);
    if (group < 0)
        throw QueryError(kQueryBadParameter, "Неверный номер группы заявок");

    TNewOrder o;
    o.accountId = *account;
    o.securityId = s->id;
    o.side = side == protocol::side::kBuy ? TSide::Buy : TSide::Sell;
    o.type = int(*type);
    o.quantity = *lots;
    o.groupNo = group;
    if (o.type == protocol::order_type::kLimit) {
        const std::string text = rq.value(protocol::param::Nth(6));
        const auto price = TMarket::parsePrice(text, s->decimals);
        if (!price) {
            if (TMarket::parsePrice(text, 6))
                throw QueryError(kQueryBadParameter, "Цена " + text + " не соответствует шагу цены инструмента " + s->code
                                                         + ": допускается знаков после точки не более "
                                                         + std::to_string(s->decimals));
            throw QueryError(kQueryBadParameter, "Неверная цена заявки: " + text);
        }
        if (*price < 1)
            throw QueryError(kQueryBadParameter, "Цена лимитированной заявки должна быть больше нуля");
        o.price = *price;
    }
    // The broker's checks come last: money or margin for a buy, the holding for a sale.
    if (const auto why = market.refusal(o))
        throw QueryError(kQueryNotAllowed, *why);
    const TPlacedOrder placed = market.placeOrder(o, ctx.now);
    ctx.send(TAnswer(rq).ok({placed.orderNo}));
    market.flush(ctx.now);
}

// Active orders of the user's accounts, by a condition on the order.
std::vector<std::int64_t> activeOrders(TQueryContext& ctx, std::optional<std::int64_t> group)
{
    auto st = ctx.store.db().prepare(
        "SELECT o.id FROM orders o JOIN accounts ac ON ac.id = o.account_id "
        "JOIN user_clients uc ON uc.client_id = ac.client_id "
        "WHERE uc.user_id = ?1 AND o.status IN (0, 1, 10) AND (?2 IS NULL OR o.group_no = ?2) ORDER BY o.id");
    st.bind(1, ctx.user.id).bind(2, group);
    std::vector<std::int64_t> ids;
    while (st.step())
        ids.push_back(st.int64(0));
    return ids;
}

// 1020: param0 the order number. The order must be one of the user's accounts and still
// active (entered, accepted or partly filled); it becomes 20 and leaves the book.
void cancelOrder(TMarket& market, TQueryContext& ctx)
{
    const std::string orderNo = ctx.request.value(protocol::param::Nth(0));
    if (orderNo.empty())
        throw QueryError(kQueryBadParameter, "Не указан номер заявки");
    auto find = ctx.store.db().prepare(
        "SELECT o.id FROM orders o JOIN accounts ac ON ac.id = o.account_id "
        "JOIN user_clients uc ON uc.client_id = ac.client_id WHERE uc.user_id = ?1 AND o.order_no = ?2");
    find.bind(1, ctx.user.id).bind(2, orderNo);
    if (!find.step())
        throw QueryError(kQueryNotAllowed, "Заявка " + orderNo + " не найдена");
    if (!market.cancelOrder(find.int64(0))) {
        // Filled or cancelled before the cancel came: the exchange refuses it, and the
        // terminal, which does not read this answer, hears it as status 23.
        ctx.send(TAnswer(ctx.request).fail(kQueryFailed, "Заявка " + orderNo + " уже не активна"));
        market.refuseCancel(find.int64(0));
        market.flush(ctx.now);
        return;
    }
    ctx.send(TAnswer(ctx.request).ok());
    market.flush(ctx.now);
}

// 1040: every active order of the user's accounts. Answers "0" and how many were cancelled.
void cancelAll(TMarket& market, TQueryContext& ctx)
{
    int n = 0;
    for (std::int64_t id : activeOrders(ctx, std::nullopt))
        n += market.cancelOrder(id) ? 1 : 0;
    ctx.send(TAnswer(ctx.request).ok({std::to_string(n)}));
    market.flush(ctx.now);
}

// 1050: param0 the group number; its active orders of the user's accounts.
void cancelGroup(TMarket& market, TQueryContext& ctx)
{
    const auto group = ctx.request.integer(protocol::param::Nth(0));
    if (!group || *group < 1)
        throw QueryError(kQueryBadParameter, "Не указан номер группы заявок");
    const auto ids = activeOrders(ctx, *group);
    if (ids.empty())
        throw QueryError(kQueryFailed, "Нет активных заявок группы " + std::to_string(*group));
    int n = 0;
    for (std::int64_t id : ids)
        n += market.cancelOrder(id) ? 1 : 0;
    ctx.send(TAnswer(ctx.request).ok({std::to_string(n)}));
    market.flush(ctx.now);
}

}  // namespace

void registerOrderHandlers(TQueryDispatcher& d, TMarket& market)
{
    TMarket* m = &market;
    using protocol::query::kCommand;
    namespace command = protocol::command;
    d.add(kCommand, command::kNewOrder, Transport::Encoded, [m](TQueryContext& c) { newOrder(*m, c); });
    d.add(kCommand, command::kCancelOrder, Transport::Encoded, [m](TQueryContext& c) { cancelOrder(*m, c); });
    d.add(kCommand, command::kCancelAllOrders, Transport::Encoded, [m](TQueryContext& c) { cancelAll(*m, c); });
    d.add(kCommand, command::kCancelGroup, Transport::Encoded, [m](TQueryContext& c) { cancelGroup(*m, c); });
}

}  // namespace server
