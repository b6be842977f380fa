/*
 * Serves the test-data list, a synthetic table whose every cell is computed from its row and
 * column, and sends periodic trading-state notices. testDataList checks the requested row count,
 * attaches cached column metadata unless told not to, and hands a TTestRows source to the context.
 * The five column kinds cycle by column index, and description, appendCell and TTestRows must all
 * agree on that cycle. TStateBroadcaster's timer builds a notice from the stored trading state and
 * broadcasts it to logged-in links.
 */
#include "server/TestData.h"

#include <QLoggingCategory>

#include <cstring>

#include "protocol/Metadata.h"
#include "protocol/Status.h"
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
    // Column 7 gives 7 % 5 = 2, a float column; column 9 gives a binary one.
    return Kind(column % 5);
}

const TMetadataBuilder& description(bool reset)
{
    auto make = [](bool r) {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kTestData));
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
            // Binary cells are still typed as integers; only their packet encoding differs.
            case KBinary: f.dataType = FieldInteger; f.packetType = PacketDataType::Binary; break;
            }
            b.field(f);
        }
        b.resetCache(r);
        return b;
    };
    // Each variant is built once, on first use, and they differ only in the reset-cache flag. The
    // returned reference stays valid for the rest of the program.
    static const TMetadataBuilder plain = make(false);
    static const TMetadataBuilder resetting = make(true);
    return reset ? resetting : plain;
}

void appendNumber(std::string& s, long long v)
{
    char buf[24];
    int n = 0;
    const bool negative = v < 0;
    // Negating in unsigned arithmetic keeps the lowest long long from overflowing. The 24 bytes
    // hold the at most 20 digits.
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
    // Only the last two digits are written: 7 gives 07 and 123 gives 23.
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
        // Row 3, column 3 picks the date 6 days after the base; the index wraps after 3650 days.
        s += dates()[static_cast<std::size_t>(row + column) % dates().size()];
        break;
    case KBinary:
        // Row 2, column 4 gives 2 * -7 - 4 = -18, the same value as binaryValue in TTestRows.
        s += binaryInt(static_cast<std::int32_t>(row) * -7 - column);
        break;
    }
}

std::size_t decimalWidth(unsigned long long v)
{
    // 0 counts as one digit; 99 gives 2 and 100 gives 3.
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// The list's rows, made as they are written. A row is mostly the row number's digits, written
// once and copied into each cell that holds them; the lengths are counted without making rows.
class TTestRows : public IRowSource {
public:
    explicit TTestRows(std::size_t rows) : rows_(rows) {}

    std::size_t rowCount() const override { return rows_; }

    std::size_t byteCount() const override
    {
        // Sums rowLength over every row, which takes a pass over all cells but builds no string.
        // The total must match what appendRow writes, kind by kind.
        std::size_t total = 0;
        for (std::size_t r = 0; r < rows_; ++r)
            total += rowLength(int(r));
        return total;
    }

    void appendRow(std::size_t index, std::string& out) const override
    {
        const int row = int(index);
        const std::vector<std::string>& days = dates();
        char digits[16];
        // The row's digits are made once here and copied into each integer, text and float cell.
        const std::size_t d = rowDigits(row, digits);
        // Written in place: room for the longest row, cut back to what was written.
        const std::size_t at = out.size();
        // The string grows once per row so the lambdas can write through a raw pointer. This
        // relies on kMaxRow covering the longest row.
        out.resize(at + kMaxRow);
        char* p = out.data() + at;
        auto put = [&p](const char* from, std::size_t n) {
            std::memcpy(p, from, n);
            p += n;
        };
        auto putTwo = [&p](int v) {
            *p++ = char('0' + v / 10 % 10);
            *p++ = char('0' + v % 10);
        };
        auto putColumn = [&p, &putTwo](int c) {  // 0..99 without a leading zero
            if (c >= 10)
                putTwo(c);
            else
                *p++ = char('0' + c);
        };
        for (int c = 0; c < kTestDataColumns; ++c) {
            switch (kindOf(c)) {
            case KInteger:  // row * 100 + c: the row's digits and c in two
                // Row 0 needs its own case because 0 * 100 + 5 is 5, not 005. For row 12, column 5
                // the digits 12 and 05 give 1205.
                if (row == 0) {
                    putColumn(c);
                } else {
                    put(digits, d);
                    putTwo(c);
                }
                break;
            case KText:
                *p++ = 'T';
                // Row 12, column 6 gives T12.6.
                put(digits, d);
                *p++ = '.';
                putColumn(c);
                break;
            case KFloat:
                put(digits, d);
                *p++ = '.';
                // Row 12, column 7 gives 12.07.
                putTwo(c);
                break;
            case KDate: {
                const std::string& day = days[static_cast<std::size_t>(row + c) % days.size()];
                put(day.data(), day.size());
                break;
            }
            case KBinary: {
                const auto u = static_cast<std::uint32_t>(binaryValue(row, c));
                // Bytes go out lowest first. Row 36, column 4 gives -256, with bytes 00 FF FF FF,
                // so the first byte becomes 03 followed by '0' and the cell takes five bytes.
                for (int i = 0; i < 4; ++i) {
                    const auto b = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
                    if (b == 0 || b == 3) {  // escaped as binaryInt() escapes them
                        *p++ = '\x03';
                        *p++ = static_cast<char>(b + 0x30);
                    } else {
                        *p++ = static_cast<char>(b);
                    }
                }
                break;
            }
            }
            *p++ = '\0';
        }
        // Cuts off the spare room left by the resize above.
        out.resize(static_cast<std::size_t>(p - out.data()));
    }

    // Bytes of row `row`, as appendRow writes it.
    static std::size_t rowLength(int row)
    {
        const std::size_t d = decimalWidth(static_cast<unsigned long long>(row));
        std::size_t n = 0;
        for (int c = 0; c < kTestDataColumns; ++c) {
            switch (kindOf(c)) {
            // Mirrors appendRow. Row 12 has d = 2, so its integer cells take 4 bytes, the text
            // cell at column 6 takes 2 + 2 + 1 = 5 and a float cell takes 5.
            case KInteger: n += row == 0 ? decimalWidth(static_cast<unsigned long long>(c)) : d + 2; break;
            case KText: n += 2 + d + decimalWidth(static_cast<unsigned long long>(c)); break;
            case KFloat: n += d + 3; break;
            case KDate: n += 10; break;  // dd.mm.yyyy
            case KBinary: n += binaryLength(binaryValue(row, c)); break;
            }
            ++n;  // the value's NUL
        }
        return n;
    }

private:
    static std::int32_t binaryValue(int row, int column) { return static_cast<std::int32_t>(row) * -7 - column; }

    // Writes the digits lowest first into tmp, then copies them reversed into out, with no
    // terminator.
    static std::size_t rowDigits(int row, char* out)
    {
        char tmp[16];
        std::size_t n = 0;
        auto u = static_cast<unsigned>(row);
        do {
            tmp[n++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = tmp[n - 1 - i];
        return n;
    }

    static std::size_t binaryLength(std::int32_t value)
    {
        const auto u = static_cast<std::uint32_t>(value);
        std::size_t n = 4;
        for (int i = 0; i < 4; ++i) {
            const auto b = (u >> (8 * i)) & 0xFF;
            // Each 0 or 3 byte costs one escape byte, so -256 takes 5.
            n += b == 0 || b == 3;
        }
        return n;
    }

    // A row takes at most 20 values of 10 bytes (a text cell of a six-digit row, a date, an
    // escaped binary cell of 8) and their NULs.
    static constexpr std::size_t kMaxRow = kTestDataColumns * 11;
    std::size_t rows_;
};

void testDataList(TQueryContext& ctx)
{
    // A missing rows parameter means 10. Any value outside 0 to kTestDataMaxRows throws a
    // bad-parameter error before an answer is built.
    const std::int64_t rows = ctx.request.integer(protocol::param::kTestRows).value_or(10);
    if (rows < 0 || rows > kTestDataMaxRows)
        throw QueryError(kQueryBadParameter,
                         "Неверное значение параметра rows: допустимо от 0 до " + std::to_string(kTestDataMaxRows));
    TAnswer a(ctx.request);
    // Metadata is left out only when the no-metadata parameter equals the yes value. The
    // reset-cache parameter chooses the builder with that flag set.
    if (ctx.request.value(protocol::param::kTestNoMetadata) != protocol::value::kYes)
        a.metadata(description(ctx.request.value(protocol::param::kTestResetCache) == protocol::value::kYes));
    qCDebug(lcTestData).noquote() << "test data:" << rows << "rows for" << QString::fromStdString(ctx.user.name);
    ctx.sendRows(a, TTestRows(static_cast<std::size_t>(rows)));
}

}  // namespace

std::string testDataCell(int row, int column)
{
    std::string s;
    // Builds one cell with appendCell, the string-by-string counterpart of what TTestRows writes
    // in place.
    appendCell(s, row, column);
    return s;
}

void registerTestDataHandlers(TQueryDispatcher& d)
{
    d.add(protocol::query::kList, protocol::list::kTestData, Transport::Plain, testDataList);
}

wire::TDataQuery tradingStateNotice(TServerStore& store, const QDateTime& now, std::int64_t sequence)
{
    wire::TDataQuery p(0);
    p.addSection("CMD");
    p.addRow(wire::pairRow("Cmd", protocol::query::kTradingStateNotice));
    p.addSection("DATA");
    // The data row holds three NUL-terminated values: the stored trading_state setting (open when
    // unset), the current time as dd.MM.yyyy hh:mm:ss, and the sequence number.
    std::string row = store.setting("trading_state", protocol::trading_state::kOpen);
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
    // The timer repeats every intervalMs from construction on, and each timeout calls tick.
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
