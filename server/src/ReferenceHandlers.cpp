#include "server/ReferenceHandlers.h"

#include <QRegularExpression>

#include <cmath>

#include "server/Dispatch.h"
#include "server/ServerStore.h"
#include "server/TradingServer.h"

namespace server {

namespace {

// Numbers in packets always use "." whatever the process locale says.
std::string num(double v)
{
    if (!std::isfinite(v))
        v = 0;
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
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", "SpisokIFD.1425");
        b.field({"EXCHANGE_NOMINAL", 21, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"BOND_EXP_DATE", 22, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({"NEAR_COUPONE_DATE", 23, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({"NEAR_COUPONE_SUM", 24, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"NEAR_COUPONE_PERIOD", 25, PacketDataType::Text, FieldInteger, 1, 1, ""});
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
    while (st.step()) {
        const int kind = st.int32(7);
        const bool bond = kind == 2;
        const bool cash = kind == 1 || bond;  // shares and bonds: negotiated deals and REPO
        const double nominal = st.real(5);
        double accrued = 0, couponSum = 0;
        int period = 0;
        QDate nextCoupon, maturity;
        if (bond && !st.isNull(14)) {
            const double rate = st.real(14);
            period = st.isNull(15) ? 0 : st.int32(15);
            nextCoupon = isoDate(st.text(16));
            maturity = isoDate(st.text(17));
            couponSum = std::round(nominal * rate / 100.0 * period / 365.0 * 100) / 100;
            if (nextCoupon.isValid() && period > 0) {
                const qint64 since = std::max<qint64>(0, period - today.daysTo(nextCoupon));
                accrued = std::round(nominal * rate / 100.0 * since / 365.0 * 100) / 100;
            }
        }
        const std::string code = st.text(2);
        a.row({num(st.int64(0)), escapeCell(st.text(1)), escapeCell(code), escapeCell(st.text(3)),
               num(st.int64(4)), num(static_cast<std::int64_t>(std::llround(nominal))), num(st.int64(6)),
               num(accrued), bond ? "2" : "1", num(st.int64(8)), num(st.int64(9)), escapeCell(st.text(10)),
               cash ? "1" : "0", "0", num(static_cast<std::int64_t>(kind)), num(st.real(11)), num(st.real(12)),
               cash ? "1" : "0", num(st.int64(13)), kind == 8 ? "0" : "1", escapeCell(code),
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

constexpr CodeName kOrderStatuses[] = {
    {0, "Введена"},          {1, "Активна"},          {10, "Частично исполнена"}, {11, "Исполнена"},
    {20, "Снята клиентом"},  {21, "Отклонена ТС"},    {22, "Снята"},               {23, "Отказ в снятии"},
    {-1, "Stop-Loss"},       {-2, "Take-Profit"},     {31, "Условная: ожидает"},   {32, "Условная: исполнена"},
    {33, "Условная: снята"}, {34, "Условная: истекла"},
};

constexpr CodeName kOrderTypes[] = {
    {1, "Лимитированная"}, {2, "Рыночная"},      {3, "Условная"},
    {4, "На экспирацию"},  {5, "Заявка РПС"},    {6, "Заявка РЕПО"},
};

// Conditional-order kinds the server carries out: 1 buy on a rise, 4 sell on a fall, 2 buy
// below the market, 3 sell above it.
constexpr CodeName kConditionKinds[] = {{1, "1"}, {2, "1"}, {3, "1"}, {4, "1"}};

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
    static const QRegularExpression re(QStringLiteral("^(\\d\\d):(\\d\\d)-(\\d\\d):(\\d\\d)$"));
    const auto m = re.match(QString::fromStdString(text));
    if (!m.hasMatch())
        return std::nullopt;
    TTradingHours h{QTime(m.captured(1).toInt(), m.captured(2).toInt()),
                    QTime(m.captured(3).toInt(), m.captured(4).toInt())};
    if (!h.open.isValid() || !h.close.isValid() || h.open >= h.close)
        return std::nullopt;
    return h;
}

std::string tradingState(TServerStore& store, const QDateTime& now)
{
    const std::string hours = store.setting("trading_hours");
    if (hours.empty())
        return store.setting("trading_state", "1");
    const auto h = parseTradingHours(hours);
    if (!h)
        return "0";
    const int day = now.date().dayOfWeek();
    const QTime t = now.time();
    return day <= 5 && t >= h->open && t < h->close ? "1" : "0";
}

std::string tradingDate(const QDateTime& now)
{
    return now.date().toString(QStringLiteral("dd.MM.yyyy")).toStdString();
}

TTradingDayWatch::TTradingDayWatch(TTradingServer& server, TServerStore& store, int intervalMs, QObject* parent)
    : QObject(parent), server_(server), store_(store)
{
    last_ = tradingState(store_, QDateTime::currentDateTime());
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { check(QDateTime::currentDateTime()); });
    timer_.start();
}

int TTradingDayWatch::check(const QDateTime& now)
{
    const std::string state = tradingState(store_, now);
    if (state == last_)
        return 0;
    last_ = state;
    const std::string date = tradingDate(now);
    return server_.push(kTradingDayTopic, [&](std::int32_t window) {
        TQueryRequest r;
        r.window = window;
        r.name = "SQLtorg";
        TAnswer a(r);
        a.row({"0", date, state});
        return *a.build();
    });
}

void registerReferenceHandlers(TQueryDispatcher& d)
{
    d.add("SpisokIFD", "1410", Transport::Plain, tradingSystems);
    d.add("SpisokIFD", "1411", Transport::Plain, boards);
    d.add("SpisokIFD", "1423", Transport::Plain, optionsLevels);
    d.add("SpisokIFD", "1425", Transport::Plain, securities);
    d.add("SpisokIFD", "1416", Transport::Plain, activeOrders);
    d.add("SpisokIFD", "1415", Transport::Plain,
          [](TQueryContext& c) { codeNames(c, std::begin(kOrderStatuses), std::end(kOrderStatuses)); });
    d.add("SpisokIFD", "1417", Transport::Plain,
          [](TQueryContext& c) { codeNames(c, std::begin(kOrderTypes), std::end(kOrderTypes)); });
    d.add("SpisokIFD", "1420", Transport::Plain,
          [](TQueryContext& c) { codeNames(c, std::begin(kConditionKinds), std::end(kConditionKinds)); });
    d.add("SpisokIFD", "1500", Transport::Plain, counterparties);
    d.add("SpisokIFD", "1400", Transport::Plain, declarations);
    d.add("SpisokIFD", "1401", Transport::Plain, declarationAccounts);
    d.add("SpisokIFD", "1402", Transport::Plain, declarationRules);
    d.add("SpisokIFD", "1403", Transport::Plain, declarationSecurities);
}

}  // namespace server
