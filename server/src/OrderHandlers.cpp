#include "server/OrderHandlers.h"

#include "server/Dispatch.h"

namespace server {

namespace {

// Order statuses written here.
constexpr int kCancelledByClient = 20;

// Cancel: the order must be one of the user's accounts and still active (entered, accepted
// or partly filled). Answers "0", then the changed order goes to the user's terminals.
void cancelOrder(TQueryContext& ctx)
{
    const std::string orderNo = ctx.request.value("param0");
    if (orderNo.empty())
        throw QueryError(kQueryBadParameter, "Не указан номер заявки");
    auto find = ctx.store.db().prepare(
        "SELECT o.id, o.status, o.account_id FROM orders o JOIN accounts ac ON ac.id = o.account_id "
        "JOIN user_clients uc ON uc.client_id = ac.client_id WHERE uc.user_id = ?1 AND o.order_no = ?2");
    find.bind(1, ctx.user.id).bind(2, orderNo);
    if (!find.step())
        throw QueryError(kQueryNotAllowed, "Заявка " + orderNo + " не найдена");
    const std::int64_t id = find.int64(0);
    const int status = find.int32(1);
    const std::int64_t account = find.int64(2);
    if (status != 0 && status != 1 && status != 10)
        throw QueryError(kQueryFailed, "Заявка " + orderNo + " уже не активна");

    auto update = ctx.store.db().prepare("UPDATE orders SET status = ?1 WHERE id = ?2");
    update.bind(1, kCancelledByClient).bind(2, id).run();
    ctx.send(TAnswer(ctx.request).ok());
    ctx.store.announce({TStoreChange::Order, account, orderNo});
}

}  // namespace

void registerOrderHandlers(TQueryDispatcher& d)
{
    d.add("ExecIFD", "1020", Transport::Encoded, cancelOrder);
}

}  // namespace server
