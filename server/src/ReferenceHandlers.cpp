/*
 * Answers the reference-list queries from the SQLite store. Each handler prepares one SELECT, adds
 * one answer row per result row and sends the answer. The user-scoped lists filter through
 * user_clients or ir_groups.user_id with the caller's id. The trading-day part parses an
 * "HH:MM-HH:MM" setting into open/closed. A timer-driven watcher pushes a trading-day row to
 * subscribers whenever that state changes. registerReferenceHandlers binds each list id to its
 * handler, all with plain transport.
 */
#include "server/ReferenceHandlers.h"

#include <QRegularExpression>

#include <cmath>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "protocol/Status.h"
#include "server/Dispatch.h"
#include "server/ServerStore.h"
#include "server/TradingServer.h"

namespace server {

namespace {

// Numbers in packets always use "." whatever the process locale says.
std::string num(double v)
{
    // A NaN or infinity becomes "0", so no non-numeric text reaches a packet.
    if (!std::isfinite(v))
        v = 0;
    // Uses 15 significant digits in the shortest form. For example, 405.1 gives "405.1" and 1e20
    // gives "1e+20".
    return QByteArray::number(v, 'g', 15).toStdString();
}
std::string num(std::int64_t v) { return std::to_string(v); }

QDate isoDate(const std::string& text)
{
    return QDate::fromString(QString::fromStdString(text), Qt::ISODate);
}

// A date cell of a binary date-time column; day 0 stands for "no date".
std::string dateCell(const QDate& d)
{
    return d.isValid() ? binaryDateTime(QDateTime(d, QTime(0, 0))) : binaryDouble(0);
}

// ---------------------------------------------------------------- market lists

// 1410 trading systems: id, name, display template.
void tradingSystems(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare("SELECT id, name, template FROM trading_systems ORDER BY id");
    while (st.step())
        a.row({num(st.int64(0)), st.text(1), st.text(2)});
    ctx.send(a);
}

// 1411 boards: code, name, trading system id.
void boards(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare("SELECT code, name, ts_id FROM boards ORDER BY id");
    while (st.step())
        a.row({st.text(0), st.text(1), num(st.int64(2))});
    ctx.send(a);
}

// 1423 options levels: id, name.
void optionsLevels(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare("SELECT id, name FROM options_levels ORDER BY id");
    while (st.step())
        a.row({num(st.int64(0)), st.text(1)});
    ctx.send(a);
}

const TMetadataBuilder& securityMetadata()
{
    // Built once on the first call and shared by every securities answer. It describes columns
    // 21–25, matching the five trailing cells of each securities row.
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kSecurities));
        namespace field = protocol::metadata::field;
        b.field({field::kExchangeNominal, 21, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({field::kBondExpiry, 22, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({field::kNearCouponDate, 23, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({field::kNearCouponSum, 24, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({field::kNearCouponPeriod, 25, PacketDataType::Text, FieldInteger, 1, 1, ""});
        return b;
    }();
    return md;
}

// 1425 securities: 21 positional columns, then the five described by the metadata.
void securities(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.metadata(securityMetadata());
    const QDate today = ctx.now.date();
    auto st = ctx.store.db().prepare(
        "SELECT s.id, s.name, s.code, b.code, s.lot, s.nominal, s.decimals, s.kind, b.ts_id, s.delisted, "
        "s.reg_code, s.buy_margin, s.sell_margin, COALESCE(s.options_level_id, 0), s.coupon_rate, "
        "s.coupon_period, s.next_coupon, s.maturity "
        "FROM securities s JOIN boards b ON b.id = s.board_id ORDER BY s.id");
    // One row per security in id order. Only bonds with a non-null coupon rate get coupon figures;
    // every other row sends zeros and "no date" cells.
    while (st.step()) {
        const int kind = st.int32(7);
        const bool bond = kind == protocol::market_kind::kBonds;
        // For shares and bonds, cash sets both flag columns to "1".
        const bool cash = kind == protocol::market_kind::kShares || bond;  // shares and bonds: negotiated deals and REPO
        const double nominal = st.real(5);
        double accrued = 0, couponSum = 0;
        int period = 0;
        QDate nextCoupon, maturity;
        if (bond && !st.isNull(14)) {
            const double rate = st.real(14);
            period = st.isNull(15) ? 0 : st.int32(15);
            nextCoupon = isoDate(st.text(16));
            maturity = isoDate(st.text(17));
            // The coupon is nominal × rate × period / 365, rounded to kopecks. For example, 1000 ×
            // 7.5% × 182 / 365 = 37.397… gives 37.40.
            couponSum = std::round(nominal * rate / 100.0 * period / 365.0 * 100) / 100;
            if (nextCoupon.isValid() && period > 0) {
                // Days since the last coupon are the period minus the days until the next one,
                // floored at 0. For example, a period of 182 with the coupon 30 days away gives
                // 152 days, and accrued = 1000 × 7.5% × 152 / 365 = 31.23.
                const qint64 since = std::max<qint64>(0, period - today.daysTo(nextCoupon));
                accrued = std::round(nominal * rate / 100.0 * since / 365.0 * 100) / 100;
            }
        }
        const std::string code = st.text(2);
        // Column 5 carries the nominal rounded to a whole number, while metadata column 21 carries
        // it unrounded. An index security is marked "0" in column 19, and every other kind "1".
        a.row({num(st.int64(0)), escapeCell(st.text(1)), escapeCell(code), escapeCell(st.text(3)),
               num(st.int64(4)), num(static_cast<std::int64_t>(std::llround(nominal))), num(st.int64(6)),
               num(accrued), num(std::int64_t(bond ? protocol::security_type::kBond : protocol::security_type::kShare)), num(st.int64(8)), num(st.int64(9)), escapeCell(st.text(10)),
               cash ? "1" : "0", "0", num(static_cast<std::int64_t>(kind)), num(st.real(11)), num(st.real(12)),
               cash ? "1" : "0", num(st.int64(13)), kind == protocol::market_kind::kIndex ? "0" : "1", escapeCell(code),
               // described by the metadata
               num(nominal), dateCell(maturity), dateCell(nextCoupon), num(couponSum), num(std::int64_t(period))});
    }
    ctx.send(a);
}

// ---------------------------------------------------------------- orders

// 1416 active orders of the user's accounts: order number, price, side, security id,
// account id, remaining quantity.
void activeOrders(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    // Orders reach the user only through a client granted in user_clients. Only statuses 0, 1 and
    // 10 are listed.
    auto st = ctx.store.db().prepare(
        "SELECT o.order_no, o.price, o.side, o.security_id, o.account_id, o.remaining FROM orders o "
        "JOIN accounts ac ON ac.id = o.account_id JOIN user_clients uc ON uc.client_id = ac.client_id "
        "WHERE uc.user_id = ?1 AND o.status IN (0, 1, 10) ORDER BY o.id");
    st.bind(1, ctx.user.id);
    while (st.step())
        a.row({st.text(0), num(st.real(1)), st.text(2), num(st.int64(3)), num(st.int64(4)), num(st.int64(5))});
    ctx.send(a);
}

struct CodeName {
    int code;
    const char* name;
};

namespace os = protocol::order_status;
namespace cs = protocol::conditional_status;
// Sent in this array order as code–name rows.
constexpr CodeName kOrderStatuses[] = {
    {os::kEntered, "Введена"},
    {os::kActive, "Активна"},
    {os::kPartlyFilled, "Частично исполнена"},
    {os::kFilled, "Исполнена"},
    {os::kCancelledByClient, "Снята клиентом"},
    {os::kRejected, "Отклонена ТС"},
    {os::kWithdrawnByExchange, "Снята"},
    {os::kCancelRefused, "Отказ в снятии"},
    {os::kStopLoss, "Stop-Loss"},
    {os::kTakeProfit, "Take-Profit"},
    {cs::kWaiting, "Условная: ожидает"},
    {cs::kFired, "Условная: исполнена"},
    {cs::kCancelled, "Условная: снята"},
    {cs::kExpired, "Условная: истекла"},
};

// The type codes orders carry (command 1010's param0, column 14 of the order list).
namespace ot = protocol::order_type;
constexpr CodeName kOrderTypes[] = {
    {ot::kLimit, "Лимитированная"},
    {ot::kMarket, "Рыночная"},
    {ot::kStopLoss, "Stop-Loss"},
    {ot::kTakeProfit, "Take-Profit"},
};

// Conditional-order kinds the server carries out: 1 buy on a rise, 4 sell on a fall, 2 buy
// below the market, 3 sell above it.
constexpr CodeName kConditionKinds[] = {{1, "1"}, {2, "1"}, {3, "1"}, {4, "1"}};

// Sends one row per entry in [begin, end), with the code as a number and the name unescaped.
void codeNames(TQueryContext& ctx, const CodeName* begin, const CodeName* end)
{
    TAnswer a(ctx.request);
    for (const CodeName* c = begin; c != end; ++c)
        a.row({num(std::int64_t(c->code)), c->name});
    ctx.send(a);
}

// 1500 negotiated-deal counterparties: number, code, name.
void counterparties(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare("SELECT id, code, name FROM rps_contragents ORDER BY id");
    while (st.step())
        a.row({num(st.int64(0)), escapeCell(st.text(1)), escapeCell(st.text(2))});
    ctx.send(a);
}

// ---------------------------------------------------------------- investment declarations

// 1400 the user's declarations: id, name.
void declarations(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare("SELECT id, name FROM ir_groups WHERE user_id = ?1 ORDER BY id");
    st.bind(1, ctx.user.id);
    while (st.step())
        a.row({num(st.int64(0)), escapeCell(st.text(1))});
    ctx.send(a);
}

// 1401 the user's accounts with their declaration: id, name, declaration id (0 = none).
void declarationAccounts(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    // The group join also requires g.user_id, so an account tied to another user's declaration
    // shows 0, as if it had none.
    auto st = ctx.store.db().prepare(
        "SELECT ac.id, ac.name, COALESCE(g.id, 0) FROM accounts ac "
        "JOIN user_clients uc ON uc.client_id = ac.client_id "
        "LEFT JOIN ir_accounts ia ON ia.account_id = ac.id "
        "LEFT JOIN ir_groups g ON g.id = ia.group_id AND g.user_id = ?1 "
        "WHERE uc.user_id = ?1 ORDER BY ac.id");
    st.bind(1, ctx.user.id);
    while (st.step())
        a.row({num(st.int64(0)), escapeCell(st.text(1)), num(st.int64(2))});
    ctx.send(a);
}

// 1402 rules of the user's declarations: declaration id, id, minimum, its unit, maximum,
// its unit.
void declarationRules(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare(
        "SELECT r.group_id, r.id, r.min_value, r.min_unit, r.max_value, r.max_unit FROM ir_rules r "
        "JOIN ir_groups g ON g.id = r.group_id WHERE g.user_id = ?1 ORDER BY r.id");
    st.bind(1, ctx.user.id);
    while (st.step())
        a.row({num(st.int64(0)), num(st.int64(1)), num(st.real(2)), num(st.int64(3)), num(st.real(4)),
               num(st.int64(5))});
    ctx.send(a);
}

// 1403 securities of those rules: rule id, security id, id.
void declarationSecurities(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    auto st = ctx.store.db().prepare(
        "SELECT s.rule_id, s.security_id, s.id FROM ir_securities s JOIN ir_rules r ON r.id = s.rule_id "
        "JOIN ir_groups g ON g.id = r.group_id WHERE g.user_id = ?1 ORDER BY s.id");
    st.bind(1, ctx.user.id);
    while (st.step())
        a.row({num(st.int64(0)), num(st.int64(1)), num(st.int64(2))});
    ctx.send(a);
}

}  // namespace

// ---------------------------------------------------------------- trading day

std::optional<TTradingHours> parseTradingHours(const std::string& text)
{
    // Requires exactly two digits on every field. Leading or trailing text makes the match fail.
    static const QRegularExpression re(QStringLiteral("^(\\d\\d):(\\d\\d)-(\\d\\d):(\\d\\d)$"));
    const auto m = re.match(QString::fromStdString(text));
    if (!m.hasMatch())
        return std::nullopt;
    TTradingHours h{QTime(m.captured(1).toInt(), m.captured(2).toInt()),
                    QTime(m.captured(3).toInt(), m.captured(4).toInt())};
    // QTime rejects out-of-range values, so "24:00" fails. Open must be strictly before close, so
    // a range over midnight such as "22:00-06:00" is rejected.
    if (!h.open.isValid() || !h.close.isValid() || h.open >= h.close)
        return std::nullopt;
    return h;
}

std::string tradingState(TServerStore& store, const QDateTime& now)
{
    // With no hours set, the stored trading_state setting is returned, defaulting to open. A set
    // but malformed value reads as closed.
    const std::string hours = store.setting("trading_hours");
    if (hours.empty())
        return store.setting("trading_state", protocol::trading_state::kOpen);
    const auto h = parseTradingHours(hours);
    if (!h)
        return protocol::trading_state::kClosed;
    const int day = now.date().dayOfWeek();
    const QTime t = now.time();
    // Open only Monday to Friday (dayOfWeek 1–5), with close exclusive. For example, with
    // "10:00-18:45" a Friday 18:44 is open and 18:45 is closed.
    return day <= 5 && t >= h->open && t < h->close ? protocol::trading_state::kOpen : protocol::trading_state::kClosed;
}

std::string tradingDate(const QDateTime& now)
{
    return now.date().toString(QStringLiteral("dd.MM.yyyy")).toStdString();
}

TTradingDayWatch::TTradingDayWatch(TTradingServer& server, TServerStore& store, int intervalMs, QObject* parent)
    : QObject(parent), server_(server), store_(store)
{
    // Seeded with the current state, so the first timer tick pushes nothing unless the state has
    // changed since construction.
    last_ = tradingState(store_, QDateTime::currentDateTime());
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { check(QDateTime::currentDateTime()); });
    timer_.start();
}

// Returns 0 when the state is unchanged, otherwise the result of server_.push. last_ is updated
// before pushing, so one change is pushed once.
int TTradingDayWatch::check(const QDateTime& now)
{
    const std::string state = tradingState(store_, now);
    if (state == last_)
        return 0;
    last_ = state;
    const std::string date = tradingDate(now);
    // The builder gets a window number and builds a trading-day answer addressed to that window.
    // It captures date and state by reference, so it is only valid during this push call.
    return server_.push(kTradingDayTopic, [&](std::int32_t window) {
        TQueryRequest r;
        r.window = window;
        r.name = protocol::query::kTradingDay;
        TAnswer a(r);
        a.row({protocol::verdict::kOk, date, state});
        return *a.build();
    });
}

void registerReferenceHandlers(TQueryDispatcher& d)
{
    using protocol::query::kList;
    namespace list = protocol::list;
    d.add(kList, list::kTradingSystems, Transport::Plain, tradingSystems);
    d.add(kList, list::kBoards, Transport::Plain, boards);
    d.add(kList, list::kOptionsLevels, Transport::Plain, optionsLevels);
    d.add(kList, list::kSecurities, Transport::Plain, securities);
    d.add(kList, list::kActiveOrders, Transport::Plain, activeOrders);
    d.add(kList, list::kOrderStatuses, Transport::Plain,
          [](TQueryContext& c) { codeNames(c, std::begin(kOrderStatuses), std::end(kOrderStatuses)); });
    d.add(kList, list::kOrderTypes, Transport::Plain,
          [](TQueryContext& c) { codeNames(c, std::begin(kOrderTypes), std::end(kOrderTypes)); });
    d.add(kList, list::kConditionKinds, Transport::Plain,
          [](TQueryContext& c) { codeNames(c, std::begin(kConditionKinds), std::end(kConditionKinds)); });
    d.add(kList, list::kCounterparties, Transport::Plain, counterparties);
    d.add(kList, list::kDeclarations, Transport::Plain, declarations);
    d.add(kList, list::kDeclarationAccounts, Transport::Plain, declarationAccounts);
    d.add(kList, list::kDeclarationRules, Transport::Plain, declarationRules);
    d.add(kList, list::kDeclarationSecurities, Transport::Plain, declarationSecurities);
}

}  // namespace server
