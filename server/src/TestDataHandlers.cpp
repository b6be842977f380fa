#include "server/TestData.h"

#include <QLoggingCategory>

#include "server/Dispatch.h"
#include "server/Metadata.h"
#include "server/ServerStore.h"
#include "server/TradingServer.h"
#include "wire/DataQuery.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcTestData, "tessan.server.testdata")

// Column kinds repeat every five columns: integer, text, number, date (all as text), and an
// integer written as a binary cell.
enum Kind { KInteger, KText, KFloat, KDate, KBinary };

Kind kindOf(int column)
{
    return Kind(column % 5);
}

const TMetadataBuilder& description(bool reset)
{
    auto make = [](bool r) {
        TMetadataBuilder b("1", "SpisokIFD." + kTestDataChto);
        static const char* const prefix[] = {"INT_", "TEXT_", "FLOAT_", "DATE_", "BIN_"};
        for (int c = 0; c < kTestDataColumns; ++c) {
            TFieldSpec f;
            f.name = prefix[kindOf(c)] + std::to_string(c);
            f.index = c;
            switch (kindOf(c)) {
            case KInteger: f.dataType = FieldInteger; break;
            case KText: f.dataType = FieldText; break;
            case KFloat: f.dataType = FieldFloat; f.visibleFormat = "0.00"; break;
            case KDate: f.dataType = FieldDateTime; f.visibleFormat = "dd.mm.yyyy"; break;
            case KBinary: f.dataType = FieldInteger; f.packetType = PacketDataType::Binary; break;
            }
            b.field(f);
        }
        b.resetCache(r);
        return b;
    };
    static const TMetadataBuilder plain = make(false);
    static const TMetadataBuilder resetting = make(true);
    return reset ? resetting : plain;
}

void appendNumber(std::string& s, long long v)
{
    char buf[24];
    int n = 0;
    const bool negative = v < 0;
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        buf[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative)
        s.push_back('-');
    while (n)
        s.push_back(buf[--n]);
}

void appendTwo(std::string& s, int v)
{
    s.push_back(char('0' + v / 10 % 10));
    s.push_back(char('0' + v % 10));
}

// Dates of the list: 01.01.2020 plus up to ten years of days, precomputed once.
const std::vector<std::string>& dates()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        const QDate base(2020, 1, 1);
        for (int d = 0; d < 3650; ++d)
            v.push_back(base.addDays(d).toString(QStringLiteral("dd.MM.yyyy")).toStdString());
        return v;
    }();
    return all;
}

void appendCell(std::string& s, int row, int column)
{
    switch (kindOf(column)) {
    case KInteger:
        appendNumber(s, static_cast<long long>(row) * 100 + column);
        break;
    case KText:
        s.push_back('T');
        appendNumber(s, row);
        s.push_back('.');
        appendNumber(s, column);
        break;
    case KFloat:
        appendNumber(s, row);
        s.push_back('.');
        appendTwo(s, column);
        break;
    case KDate:
        s += dates()[static_cast<std::size_t>(row + column) % dates().size()];
        break;
    case KBinary:
        s += binaryInt(static_cast<std::int32_t>(row) * -7 - column);
        break;
    }
}

void testDataList(TQueryContext& ctx)
{
    const std::int64_t rows = ctx.request.integer("rows").value_or(10);
    if (rows < 0 || rows > kTestDataMaxRows)
        throw QueryError(kQueryBadParameter,
                         "Неверное значение параметра rows: допустимо от 0 до " + std::to_string(kTestDataMaxRows));
    TAnswer a(ctx.request);
    if (ctx.request.value("NoMetadata") != "1")
        a.metadata(description(ctx.request.value("ResetCache") == "1"));
    std::vector<std::string> values(kTestDataColumns);
    for (int r = 0; r < int(rows); ++r) {
        for (int c = 0; c < kTestDataColumns; ++c) {
            values[std::size_t(c)].clear();
            appendCell(values[std::size_t(c)], r, c);
        }
        a.row(values);
    }
    qCDebug(lcTestData).noquote() << "test data:" << rows << "rows for" << QString::fromStdString(ctx.user.name);
    ctx.send(a);
}

}  // namespace

std::string testDataCell(int row, int column)
{
    std::string s;
    appendCell(s, row, column);
    return s;
}

void registerTestDataHandlers(TQueryDispatcher& d)
{
    d.add("SpisokIFD", kTestDataChto, Transport::Plain, testDataList);
}

wire::TDataQuery tradingStateNotice(TServerStore& store, const QDateTime& now, std::int64_t sequence)
{
    wire::TDataQuery p(0);
    p.addSection("CMD");
    p.addRow(std::string("Cmd\0TradingState\0", 17));
    p.addSection("DATA");
    std::string row = store.setting("trading_state", "1");
    row.push_back('\0');
    row += now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toStdString();
    row.push_back('\0');
    appendNumber(row, sequence);
    row.push_back('\0');
    p.addRow(row);
    return p;
}

TStateBroadcaster::TStateBroadcaster(TTradingServer& server, TServerStore& store, int intervalMs, QObject* parent)
    : QObject(parent), server_(server), store_(store)
{
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &TStateBroadcaster::tick);
    timer_.start();
}

void TStateBroadcaster::tick()
{
    if (server_.loggedInCount() == 0)
        return;  // nobody to tell; the sequence counts notices that went out
    ++sequence_;
    server_.broadcast(tradingStateNotice(store_, server_.core().clock(), sequence_));
}

}  // namespace server
