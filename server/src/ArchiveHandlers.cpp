/*
 * Answers three list queries from a user's own order data: the order archive for a period, the
 * details of one order, and the details of one conditional order. Each handler checks its
 * parameters, builds one SQL query that joins orders (or conditional orders) through accounts to
 * user_clients with the caller's user id, and turns the rows into a TAnswer sent through the
 * context. A bad parameter goes back as an answer with no rows and the reason in the message
 * parameter. Orders that exist but belong to another user's clients are not matched, so they give
 * an empty answer. registerArchiveHandlers ties the three handlers to their list codes.
 */
#include "server/ArchiveHandlers.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <cmath>

#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "server/Dispatch.h"
#include "server/Metadata.h"
#include "server/OrderFilter.h"
#include "server/ServerStore.h"

namespace server {

namespace {

Q_LOGGING_CATEGORY(lcArchive, "tessan.server.archive")

std::string num(double v)
{
    // NaN and infinities would print as text the terminal cannot read as a number, so they go out
    // as 0.
    if (!std::isfinite(v))
        v = 0;
    // Prints up to 15 significant digits in the shortest form: 12.5 gives "12.5" rather than
    // "12.500000", and 1e20 gives "1e+20".
    return QByteArray::number(v, 'g', 15).toStdString();
}

// A list answer with no rows and the reason in PARAM Text.
void refuse(TQueryContext& ctx, const std::string& message)
{
    // Works on a copy of the request so the added message parameter never reaches the caller's
    // request.
    TQueryRequest r = ctx.request;
    r.params.emplace_back(protocol::param::kMessageText, message);
    ctx.send(TAnswer(r));
}

// A day as the terminal writes it, "dd.mm.yyyy".
QDate dayOf(const std::string& text) { return QDate::fromString(QString::fromStdString(text), QStringLiteral("dd.MM.yyyy")); }

// Gives an invalid QDateTime for empty or malformed text, which dateTimeText then prints as an
// empty string.
QDateTime isoTime(const std::string& text) { return QDateTime::fromString(QString::fromStdString(text), Qt::ISODate); }

std::string dayText(const QDateTime& t) { return t.date().toString(QStringLiteral("dd.MM.yyyy")).toStdString(); }
std::string timeText(const QDateTime& t) { return t.time().toString(QStringLiteral("hh:mm:ss")).toStdString(); }
std::string dateTimeText(const QDateTime& t)
{
    // An order or condition with an unreadable time shows an empty value instead of a broken date.
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toStdString() : std::string();
}

const char* typeName(int type)
{
    // Any type code other than market is shown as a limit order.
    return type == protocol::order_type::kMarket ? "Рыночная" : "Лимитированная";
}

// What a lot of the security costs at the price, as the orders list counts it (a bond's price
// is a per cent of its nominal).
double volumeOf(double price, std::int64_t lots, std::int64_t lot, bool bond, double nominal)
{
    // Lots times lot size gives pieces. For a share at 12.34 with 3 lots of 10, that is 30 pieces
    // and 370.2. For a bond at 98.5 with a nominal of 1000 and 2 lots of 1, it is 98.5 / 100 ×
    // 1000 × 2 = 1970.
    const double pieces = double(lots) * double(lot);
    const double v = bond ? price / 100.0 * nominal * pieces : price * pieces;
    // Rounds to two decimals, so a product of 370.2000001 comes out as 370.2.
    return std::round(v * 100) / 100;
}

// The columns every archive and details query reads, joined to the user's own accounts.
constexpr const char* kOrderColumns =
    "SELECT o.order_no, o.placed, s.name, o.status, o.side, o.type, o.price, o.quantity, o.remaining, "
    "ac.name, o.group_no, ac.id, s.id, b.code, b.ts_id, o.average_price, s.kind, s.lot, s.nominal, s.code, "
    "b.name, ac.code "
    "FROM orders o JOIN accounts ac ON ac.id = o.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
    "JOIN securities s ON s.id = o.security_id JOIN boards b ON b.id = s.board_id ";

// One order row, split into what is shown and the facts the order filter tests. bond, lot and
// nominal exist only to compute the volume.
struct TOrderRecord {
    std::string orderNo, securityName, securityCode, boardName, accountName, accountCode;
    QDateTime placed;
    int status = 0, type = 0;
    char side = 'B';
    double price = 0, averagePrice = 0, nominal = 0;
    std::int64_t quantity = 0, remaining = 0, group = 0, lot = 1;
    bool bond = false;
    TOrderFacts facts;

    // A market order has no price of its own, so it shows the average price of its fills instead.
    double shownPrice() const { return type == protocol::order_type::kMarket ? averagePrice : price; }
    double volume() const { return volumeOf(shownPrice(), quantity, lot, bond, nominal); }
};

// Column indexes follow the select list of kOrderColumns, so a column added there must keep these
// positions. Columns 11 to 14 (account id, security id, board code, trading system) go only into
// the filter facts.
TOrderRecord readOrder(SqliteStatement& st)
{
    TOrderRecord r;
    r.orderNo = st.text(0);
    r.placed = isoTime(st.text(1));
    r.securityName = st.text(2);
    r.status = st.int32(3);
    // Any side text other than the sell code is read as a buy.
    r.side = st.text(4) == protocol::side::kSell ? *protocol::side::kSell : *protocol::side::kBuy;
    r.type = st.int32(5);
    r.price = st.real(6);
    r.quantity = st.int64(7);
    r.remaining = st.int64(8);
    r.accountName = st.text(9);
    r.group = st.int64(10);
    r.averagePrice = st.real(15);
    r.bond = st.int32(16) == protocol::market_kind::kBonds;
    r.lot = st.int64(17);
    r.nominal = st.real(18);
    r.securityCode = st.text(19);
    r.boardName = st.text(20);
    r.accountCode = st.text(21);
    r.facts.orderNo = r.orderNo;
    r.facts.status = r.status;
    r.facts.side = r.side;
    r.facts.account = st.int64(11);
    r.facts.security = st.int64(12);
    r.facts.board = st.text(13);
    r.facts.tradingSystem = st.int64(14);
    return r;
}

// ---------------------------------------------------------------- 1304 the order archive

// param0 the first day, param1 the last (both "dd.mm.yyyy", taken as sent: a first day after
// the last gives no rows), fltr the filter. 16 columns: day, number, time, security name,
// status, side, type name, price, lots, remaining lots, volume, account name, accrued
// interest, yield, order type code, security id.
void orderArchive(TQueryContext& ctx)
{
    // The dates are parsed but their order is not checked. A first day after the last makes the
    // SQL range empty rather than giving an error.
    const TQueryRequest& rq = ctx.request;
    const QDate first = dayOf(rq.value(protocol::param::Nth(0)));
    const QDate last = dayOf(rq.value(protocol::param::Nth(1)));
    if (!first.isValid() || !last.isValid()) {
        refuse(ctx, "Неверный период архива: ожидаются даты вида дд.мм.гггг");
        return;
    }
    std::string error;
    // parse returns nothing on a malformed filter and puts the reason in error, which is both
    // logged and shown to the user.
    const auto filter = TOrderFilter::parse(rq.value(protocol::param::kFilter), &error);
    if (!filter) {
        qCInfo(lcArchive).noquote() << "order archive filter refused:" << QString::fromStdString(error);
        refuse(ctx, "Неверное условие отбора заявок: " + error);
        return;
    }
    // placed is an ISO date-time: the days compare as text.
    auto st = ctx.store.db().prepare(std::string(kOrderColumns)
                                     + "WHERE uc.user_id = ?1 AND o.placed >= ?2 AND o.placed < ?3 ORDER BY o.placed, o.id");
    // The upper bound is the day after the last day and is exclusive. Because an ISO date-time of
    // the last day sorts as text before the next day's date, every order placed on the last day is
    // included.
    st.bind(1, ctx.user.id)
        .bind(2, first.toString(Qt::ISODate).toStdString())
        .bind(3, last.addDays(1).toString(Qt::ISODate).toStdString());
    // Rows the filter rejects are skipped after the query, so the SQL returns every order of the
    // period and only matches end up in the answer.
    TAnswer a(rq);
    while (st.step()) {
        const TOrderRecord o = readOrder(st);
        if (!filter->matches(o.facts))
            continue;
        // The columns in order are day, number, time, security, status code, side letter, type
        // name, shown price, lots, remaining lots, volume, account, then accrued interest and
        // yield, which are always "0", then the raw type code and the security id.
        a.row({dayText(o.placed), o.orderNo, timeText(o.placed), escapeCell(o.securityName), std::to_string(o.status),
               std::string(1, o.side), typeName(o.type), num(o.shownPrice()), std::to_string(o.quantity),
               std::to_string(o.remaining), num(o.volume()), escapeCell(o.accountName), "0", "0",
               std::to_string(o.type), std::to_string(o.facts.security)});
    }
    ctx.send(a);
}

// ---------------------------------------------------------------- 1418 order details

std::string statusName(int status)
{
    namespace os = protocol::order_status;
    // An unknown status code is shown as its number instead of a name.
    switch (status) {
    case os::kEntered: return "Введена";
    case os::kActive: return "Активна";
    case os::kPartlyFilled: return "Частично исполнена";
    case os::kFilled: return "Исполнена";
    case os::kCancelledByClient: return "Снята клиентом";
    case os::kRejected: return "Отклонена ТС";
    case os::kWithdrawnByExchange: return "Снята";
    case os::kCancelRefused: return "Отказ в снятии";
    default: return std::to_string(status);
    }
}

// As in readOrder, anything other than the sell code counts as a buy.
std::string sideName(char side) { return side == *protocol::side::kSell ? "Продажа" : "Покупка"; }

// param0 the order number, param1 its day ("dd.mm.yyyy"; order numbers are unique in this
// store, so the day only has to be a day). Name and value lines; none for an order that is
// not the user's.
void orderDetails(TQueryContext& ctx)
{
    const TQueryRequest& rq = ctx.request;
    const std::string orderNo = rq.value(protocol::param::Nth(0));
    const std::string day = rq.value(protocol::param::Nth(1));
    // Accepts only a non-empty string of decimal digits, so signs, spaces and letters are refused
    // before the query runs.
    if (orderNo.empty() || orderNo.find_first_not_of("0123456789") != std::string::npos) {
        refuse(ctx, "Неверный номер заявки: " + orderNo);
        return;
    }
    // The day is optional. When given it must be a valid date, but it plays no part in the lookup.
    if (!day.empty() && !dayOf(day).isValid()) {
        refuse(ctx, "Неверная дата заявки: " + day);
        return;
    }
    auto st = ctx.store.db().prepare(std::string(kOrderColumns) + "WHERE uc.user_id = ?1 AND o.order_no = ?2");
    st.bind(1, ctx.user.id).bind(2, orderNo);
    TAnswer a(rq);
    // No matching row, because the number is unknown or the order belongs to another user, gives
    // an answer with no lines rather than a refusal.
    if (!st.step()) {
        ctx.send(a);
        return;
    }
    const TOrderRecord o = readOrder(st);
    // Each line is a two-cell row, name and value, and both cells are escaped.
    auto line = [&a](const std::string& name, const std::string& value) { a.row({escapeCell(name), escapeCell(value)}); };
    line("Номер заявки", o.orderNo);
    line("Дата и время", dateTimeText(o.placed));
    line("Инструмент", o.securityName);
    line("Код инструмента", o.securityCode);
    line("Режим торгов", o.boardName);
    line("Счет", o.accountCode + " " + o.accountName);
    line("Направление", sideName(o.side));
    line("Тип", typeName(o.type));
    line("Цена", o.type == protocol::order_type::kMarket ? "по рынку" : num(o.price));
    line("Количество, лот", std::to_string(o.quantity));
    // The executed amount is derived as quantity minus remaining. For 10 lots with 4 remaining it
    // shows 6.
    line("Исполнено, лот", std::to_string(o.quantity - o.remaining));
    line("Остаток, лот", std::to_string(o.remaining));
    // A zero average price means nothing was filled yet, so the line is left out.
    if (o.averagePrice > 0)
        line("Средняя цена исполнения", num(o.averagePrice));
    line("Объем", num(o.volume()));
    line("Статус", statusName(o.status));
    // Group 0 means the order is in no group, so no line is shown for it.
    if (o.group)
        line("Номер группы", std::to_string(o.group));
    // The deals that filled it, one line each.
    auto deals = ctx.store.db().prepare("SELECT deal_no, traded, price, quantity FROM deals WHERE order_no = ?1 ORDER BY id");
    // Deals are looked up by order number alone. The ownership check was already made by the order
    // query above.
    deals.bind(1, o.orderNo);
    while (deals.step())
        line("Сделка " + deals.text(0), dateTimeText(isoTime(deals.text(1))) + ", " + std::to_string(deals.int64(3))
                                            + " шт. по " + num(deals.real(2)));
    ctx.send(a);
}

// ---------------------------------------------------------------- 1421 conditional order details

std::string conditionText(int kind, double conditionPrice)
{
    // Kinds 1 and 3 both read as "rises to", and kinds 2 and 4 both read as "falls to". Any other
    // kind prints its number with the price.
    switch (kind) {
    case 1: return "Цена поднимется до " + num(conditionPrice) + " или выше";
    case 2: return "Цена опустится до " + num(conditionPrice) + " или ниже";
    case 3: return "Цена поднимется до " + num(conditionPrice) + " или выше";
    case 4: return "Цена опустится до " + num(conditionPrice) + " или ниже";
    default: return "Условие " + std::to_string(kind) + ", цена " + num(conditionPrice);
    }
}

std::string conditionalStatusName(int status)
{
    namespace cs = protocol::conditional_status;
    // An unknown status code is shown as its number.
    switch (status) {
    case cs::kWaiting: return "Ожидает условия";
    case cs::kFired: return "Исполнена";
    case cs::kCancelled: return "Снята";
    case cs::kExpired: return "Истек срок";
    default: return std::to_string(status);
    }
}

// param0 the conditional order's id.
void conditionDetails(TQueryContext& ctx)
{
    const TQueryRequest& rq = ctx.request;
    // Refuses the request when the first parameter yields no number.
    const auto id = rq.integer(protocol::param::Nth(0));
    if (!id) {
        refuse(ctx, "Не указан номер условной заявки");
        return;
    }
    // COALESCE turns a missing order number into empty text, so the placed-order line can be
    // skipped below.
    auto st = ctx.store.db().prepare(
        "SELECT c.id, c.side, c.kind, c.condition_price, c.price, c.quantity, c.life_start, c.life_stop, c.status, "
        "c.created, COALESCE(c.order_no, ''), s.name, s.code, ac.code, ac.name "
        "FROM conditional_orders c JOIN accounts ac ON ac.id = c.account_id "
        "JOIN user_clients uc ON uc.client_id = ac.client_id JOIN securities s ON s.id = c.security_id "
        "WHERE uc.user_id = ?1 AND c.id = ?2");
    st.bind(1, ctx.user.id).bind(2, *id);
    TAnswer a(rq);
    if (!st.step()) {
        ctx.send(a);
        return;
    }
    auto line = [&a](const std::string& name, const std::string& value) { a.row({escapeCell(name), escapeCell(value)}); };
    // Any side text other than the sell code is read as a buy, the same as for ordinary orders.
    const char side = st.text(1) == protocol::side::kSell ? *protocol::side::kSell : *protocol::side::kBuy;
    line("Номер условной заявки", std::to_string(st.int64(0)));
    line("Создана", dateTimeText(isoTime(st.text(9))));
    line("Инструмент", st.text(11));
    line("Код инструмента", st.text(12));
    line("Счет", st.text(13) + " " + st.text(14));
    line("Условие", conditionText(st.int32(2), st.real(3)));
    line("Действие", sideName(side) + " " + std::to_string(st.int64(5)) + " лот по " + num(st.real(4)));
    line("Начало периода действия", dateTimeText(isoTime(st.text(6))));
    line("Конец периода действия", dateTimeText(isoTime(st.text(7))));
    line("Статус", conditionalStatusName(st.int32(8)));
    // The line appears only once the condition has placed an order.
    if (!st.text(10).empty())
        line("Выставленная заявка", st.text(10));
    ctx.send(a);
}

}  // namespace

// All three are variants of the list query and go over the plain transport.
void registerArchiveHandlers(TQueryDispatcher& d)
{
    using protocol::query::kList;
    namespace list = protocol::list;
    d.add(kList, list::kOrderArchive, Transport::Plain, orderArchive);
    d.add(kList, list::kOrderDetails, Transport::Plain, orderDetails);
    d.add(kList, list::kConditionDetails, Transport::Plain, conditionDetails);
}

}  // namespace server
