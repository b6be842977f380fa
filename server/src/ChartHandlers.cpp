// The chart queries (GraphicGet): the work days of a date range (variant 2) and the candles of
// a security at a candle length (variant 1). Parameters are read strictly: a date that is not
// "dd.mm.yyyy", a candle length outside 1..5 or a code that names no security gives an answer
// with RESULT_CODE other than "1" and a message for the user. Long answers go out in several
// packets; END_OF_FILE "1" marks the last.

#include "server/ChartHandlers.h"

#include <QLoggingCategory>

#include <memory>

#include "protocol/Catalogue.h"
#include "server/CandleStore.h"
#include "server/Dispatch.h"
#include "server/Market.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcChart, "tessan.server.chart")

namespace P = protocol::param;

constexpr int kMaxRangeDays = 3700;

const TMetadataBuilder& workDayMetadata()
{
    static const TMetadataBuilder md = [] {
        // Built once, on first use, and shared by every later work-day answer.
        TMetadataBuilder b("1", std::string(protocol::query::kChart) + "." + protocol::Code(protocol::chart::kWorkDays));
        b.field({"TRADE_DATETIME", 0, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({"SESSION_START", 1, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy hh:nn"});
        b.field({"SESSION_STOP", 2, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy hh:nn"});
        return b;
    }();
    return md;
}

const TMetadataBuilder& candleMetadata()
{
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", std::string(protocol::query::kChart) + "." + protocol::Code(protocol::chart::kCandles));
        b.field({"TRADE_DATETIME", 0, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy hh:nn"});
        b.field({"MAX_PRICE", 1, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"MIN_PRICE", 2, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"OPEN_PRICE", 3, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"CLOSE_PRICE", 4, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"VOL_IN_MONEY", 5, PacketDataType::Text, FieldFloat, 1, 1, ""});
        b.field({"COUNT_IN_STOCK", 6, PacketDataType::Text, FieldFloat, 1, 1, ""});
        return b;
    }();
    return md;
}

// Sends rows (each its values closed by NUL) in packets of at most kChartRowsPerPacket rows.
void sendRows(TQueryContext& ctx, const TMetadataBuilder& md, const std::vector<std::string>& rows)
{
    // The do-while sends one packet even when there are no rows: an empty answer goes out as a
    // single packet with END_OF_FILE "1" and no DATA section.
    const std::size_t total = rows.size();
    std::size_t at = 0;
    bool first = true;
    do {
        // Were the limit 1000, 2500 rows would go out as 1000, 1000 and 500, with END_OF_FILE "1"
        // only on the third.
        const std::size_t n = std::min(kChartRowsPerPacket, total - at);
        auto p = std::make_unique<wire::TDataQuery>(ctx.request.window);
        p->addSection("CMD");
        p->addPair("Cmd", ctx.request.name);
        p->addSection("PARAM");
        for (const auto& [name, value] : ctx.request.echoed())
            p->addPair(name, value);
        p->addPair(P::kResultCode, "1");
        p->addPair(P::kEndOfFile, at + n >= total ? "1" : "0");
        // Metadata goes only in the first packet, and only when the request does not say the
        // client already has it cached.
        md.write(*p, first && !ctx.request.metadataCached());
        if (n > 0) {
            p->addSection("DATA");
            for (std::size_t i = at; i < at + n; ++i)
                p->addRow(rows[i]);
        }
        ctx.host.reply(std::move(p));
        at += n;
        first = false;
    } while (at < total);
}

void sendError(TQueryContext& ctx, int code, const std::string& message)
{
    // An error is always a single packet with END_OF_FILE "1", carrying the code and the message
    // instead of metadata and rows.
    auto p = std::make_unique<wire::TDataQuery>(ctx.request.window);
    p->addSection("CMD");
    p->addPair("Cmd", ctx.request.name);
    p->addSection("PARAM");
    for (const auto& [name, value] : ctx.request.echoed())
        p->addPair(name, value);
    p->addPair(P::kResultCode, std::to_string(code));
    p->addPair(P::kResultMessage, message);
    p->addPair(P::kEndOfFile, "1");
    ctx.host.reply(std::move(p));
}

QDate strictDate(const std::string& text, const char* what)
{
    const QDate d = QDate::fromString(QString::fromStdString(text), QStringLiteral("dd.MM.yyyy"));
    // The length check and the parse must both pass. The text is cut to 32 characters before it
    // goes into the message.
    if (text.size() != 10 || !d.isValid())
        throw QueryError(kQueryBadParameter, std::string("Неверная ") + what + " графика \"" + text.substr(0, 32)
                                                 + "\": укажите дату в виде дд.мм.гггг.");
    return d;
}

// "dd.mm.yyyy" or "dd.mm.yyyy hh:mm:ss".
QDateTime strictDateTime(const std::string& text, const char* what)
{
    // Only a 19-character text is tried as a date-time. Any other text, or a date-time that will
    // not parse, is read as a date at midnight, and strictDate refuses anything else.
    if (text.size() == 19) {
        const QDateTime t =
            QDateTime::fromString(QString::fromStdString(text), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (t.isValid())
            return t;
    }
    return QDateTime(strictDate(text, what), QTime(0, 0));
}

std::string number(double v, int decimals) { return QString::number(v, 'f', decimals).toStdString(); }

std::string row(const std::vector<std::string>& values)
{
    // Every value, the last one included, is followed by a NUL, so an empty value still takes its
    // place in the row.
    std::string out;
    for (const std::string& v : values)
        out.append(v).push_back('\0');
    return out;
}

void workDays(TQueryContext& ctx, TCandleStore& store)
{
    const QDate from = strictDate(ctx.request.value(P::Nth(0)), "дата начала");
    const QDate to = strictDate(ctx.request.value(P::Nth(1)), "дата окончания");
    for (int i = 2; i <= 6; ++i)
        ctx.request.integer(P::Nth(i));  // trading systems: numbers when given
    if (to < from)
        throw QueryError(kQueryBadParameter, "Дата окончания графика раньше даты начала: исправьте даты.");
    // The cap is counted in days between the dates. kMaxRangeDays is 3700, a little over ten
    // years.
    if (from.daysTo(to) > kMaxRangeDays)
        throw QueryError(kQueryBadParameter, "Слишком длинный период графика: выберите не больше десяти лет.");
    std::vector<std::string> rows;
    for (const TWorkDay& d : store.workDays(from, to, ctx.now))
        rows.push_back(row({binaryDateTime(QDateTime(d.date, QTime(0, 0))), binaryDateTime(d.start),
                            binaryDateTime(d.stop)}));
    sendRows(ctx, workDayMetadata(), rows);
}

void candles(TQueryContext& ctx, TCandleStore& store, TMarket& market)
{
    const QDateTime from = strictDateTime(ctx.request.value(P::Nth(0)), "дата начала");
    // The end is midnight of the end day, and candles uses it as an exclusive bound, so minutes of
    // the end day itself fall outside the range.
    const QDateTime to(strictDate(ctx.request.value(P::Nth(1)), "дата окончания"), QTime(0, 0));
    const std::string code = ctx.request.value(P::Nth(2));
    const auto ts = ctx.request.integer(P::Nth(3));
    const auto period = ctx.request.integer(P::Nth(4));
    ctx.request.integer(P::kLoadCounter);
    ctx.request.integer(P::kSeriesIndex);
    // The period indexes kMinutes below, so anything outside 1 to 5 must be refused before the
    // lookup.
    if (!period || *period < 1 || *period > 5)
        throw QueryError(kQueryBadParameter, "Неверная длина свечи графика: ожидается число от 1 до 5.");
    if (to < from || from.daysTo(to) > kMaxRangeDays)
        throw QueryError(kQueryBadParameter, "Неверный период графика: исправьте даты.");
    if (code.empty() || code.size() > 32 || !ts)
        throw QueryError(kQueryBadParameter, "Не указана бумага графика: выберите бумагу в настройках графика.");
    std::int64_t id = 0;
    {
        // A code can repeat across boards. This takes the lowest-id listed security with the code
        // on any board of the requested trading system.
        auto st = ctx.store.db().prepare(
            "SELECT s.id FROM securities s JOIN boards b ON b.id = s.board_id "
            "WHERE s.code = ?1 AND b.ts_id = ?2 AND s.delisted = 0 ORDER BY s.id LIMIT 1");
        st.bind(1, code).bind(2, *ts);
        if (st.step())
            id = st.int64(0);
    }
    const TMarketSecurity* s = id ? market.security(id) : nullptr;
    if (!s)
        throw QueryError(kQueryBadParameter,
                         "Нет истории цен бумаги " + code + ": выберите другую бумагу в настройках графика.");
    // Periods 1 to 5 map to 1, 5, 15, 60 and 1440 minutes, and 1440 makes candles merge whole
    // days. Index 0 is never used.
    static const int kMinutes[] = {0, 1, 5, 15, 60, 1440};
    std::vector<std::string> rows;
    for (const TStoredCandle& c : store.candles(id, from, to, kMinutes[*period], ctx.now))
        rows.push_back(row({binaryDateTime(fromMinute(c.minute)), number(c.high, s->decimals),
                            number(c.low, s->decimals), number(c.open, s->decimals), number(c.close, s->decimals),
                            number(c.money, 2), number(c.volume, 0)}));
    sendRows(ctx, candleMetadata(), rows);
}

}  // namespace

void registerChartHandlers(TQueryDispatcher& d, TMarket& market)
{
    // The shared pointer is held by both the trade listener and the query handler, so the candle
    // store lives as long as either of them.
    auto store = std::make_shared<TCandleStore>(market.store(), market);
    market.setTradeListener([store](const TMarketSecurity& s, std::int64_t price, std::int64_t pieces,
                                    double money, const QDateTime& now) {
        // Trade prices come in integer units, and dividing by the security's unit gives the price
        // stored in the candle.
        store->record(s.id, double(price) / double(s.unit), double(pieces), money, now);
    });
    d.add(protocol::query::kChart, Transport::Plain, [store, &market](TQueryContext& ctx) {
        try {
            const std::string variant = ctx.request.value(P::kSubQuery);
            if (variant == protocol::Code(protocol::chart::kWorkDays))
                workDays(ctx, *store);
            else if (variant == protocol::Code(protocol::chart::kCandles))
                candles(ctx, *store, market);
            else
                throw QueryError(kQueryBadParameter, "Неизвестный вид запроса графика: обновите терминал.");
        } catch (const QueryError& e) {
            // Parameter errors go back with their own code and message. Any other exception is
            // logged and answered with a general failure.
            sendError(ctx, e.code(), e.what());
        } catch (const std::exception& e) {
            qCWarning(lcChart) << "chart query failed:" << e.what();
            sendError(ctx, kQueryFailed, "Сервер не смог подготовить данные графика: повторите запрос позже.");
        }
    });
}

}  // namespace server
