// Column descriptions: the cache rule, cell escapes and typed reading, over a real session.
#include <gtest/gtest.h>

#include <QLocale>

#include <cstring>

#include "FakeGate.h"
#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "session/AnswerRows.h"
#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "testsupport/QtWait.h"

using namespace session;
using sessiontest::FakeGate;
using testsupport::waitUntil;

namespace {

// Packs v as four bytes, least significant first; the cast to uint32 turns a negative into its
// two's complement, so -3 gives FD FF FF FF, the binary QTY cell below.
std::string le32(std::int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[std::size_t(i)] = char((std::uint32_t(v) >> (8 * i)) & 0xFF);
    return s;
}

// Copies the double's bit pattern into a uint64 with memcpy, then writes its eight bytes least
// significant first; 0.0 gives eight zero bytes, the OPENED cell of the second delivery.
std::string le64(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[std::size_t(i)] = char((u >> (8 * i)) & 0xFF);
    return s;
}

// Escapes a cell the way the server writes it: NUL and 0x03 as 0x03 followed by byte + 0x30.
std::string escape(const std::string& raw)
{
    std::string out;
    for (char c : raw) {
        if (c == '\0' || c == '\x03') {
            out.push_back('\x03');
            // NUL becomes 0x03 0x30 and 0x03 becomes 0x03 0x33, so an escaped cell never holds a
            // NUL and the NUL that ends the cell stays unambiguous.
            out.push_back(char(static_cast<unsigned char>(c) + 0x30));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One column description as the test writes it; index, packetType and dataType go out as the
// FIELD_INDEX, PACKET_DATA_TYPE and FIELD_DATA_TYPE rows.
struct Field {
    std::string name;
    int index, packetType, dataType;
};

// An answer with a header (unless version is empty) and its fields, and one DATA row.
wire::TDataQuery answer(int window, const std::string& version, const std::string& id, const std::vector<Field>& fields,
                        const std::vector<std::string>& cells, const std::string& reset = "", bool withFields = true)
{
    wire::TDataQuery p(window);
    // Each header row has two cells, name and value, each ended by a NUL.
    auto row2 = [&](const std::string& a, const std::string& b) { p.addRow(a + '\0' + b + '\0'); };
    if (!version.empty()) {
        p.addSection("METADATA.HEADER");
        row2("METADATA_VERSION", version);
        row2("FIELD_COUNT", std::to_string(fields.size()));
        row2("METADATA_ID", id);
        if (!reset.empty())
            row2("RESET_CACHE", reset);
        // withFields false sends the header without a METADATA.FIELDS section, which checks that
        // an unchanged version and identifier keep what is cached.
        if (withFields) {
            p.addSection("METADATA.FIELDS");
            for (std::size_t n = 0; n < fields.size(); ++n) {
                // The ".n" suffix comes from the position in the vector, not from fields[n].index.
                const std::string k = "." + std::to_string(n);
                row2("FIELD_NAME" + k, fields[n].name);
                row2("FIELD_INDEX" + k, std::to_string(fields[n].index));
                row2("PACKET_DATA_TYPE" + k, std::to_string(fields[n].packetType));
                row2("FIELD_DATA_TYPE" + k, std::to_string(fields[n].dataType));
            }
        }
    }
    p.addSection("DATA");
    // All cells are escaped and joined into a single DATA row, each ended by a NUL, so binary
    // cells that contain NULs still split correctly.
    std::string row;
    for (const std::string& c : cells)
        row += escape(c) + '\0';
    p.addRow(row);
    return p;
}

// One FakeGate serves every test of the suite; each test gets a fresh session and parser.
class Metadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gate = new FakeGate; }
    static void TearDownTestSuite()
    {
        delete gate;
        gate = nullptr;
    }
    void SetUp() override
    {
        session.Connect();
        // SetUp stops the test unless this hub query returns 1 right after Connect.
        ASSERT_EQ(session.QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), QString(), QString(), 1), 1);
        // Descriptions are loaded first, so inHandler reads cells while the packet is still
        // current; events counts up only after both have run.
        session.OnData = [this](TBrokerSession*) {
            parser.LoadMetadata();
            if (inHandler)
                inHandler();
            ++events;
        };
    }
    // Delivers the packet and waits until the handler ran.
    void deliver(const wire::TDataQuery& p)
    {
        // The count is taken before delivery, so the wait ends on this packet's handler and not on
        // an earlier one.
        const int n = events;
        gate->deliver(p);
        ASSERT_TRUE(waitUntil([&] { return events > n; }));
    }
    static FakeGate* gate;
    TBrokerSession session;
    // Declared after session, so by member order the session already exists when the parser is
    // built from its address.
    TMetadataParser parser{&session};
    std::function<void()> inHandler;
    int events = 0;
};
FakeGate* Metadata::gate = nullptr;

// Cells written as le64 or le32 in the answers (PRICE, OPENED, QTY) and the two-byte SHORT cell
// have packetType 1; the text cells have 0.
const std::vector<Field> kFields = {{"acc_id", 0, 0, 3}, {"PRICE", 1, 1, 7}, {"OPENED", 2, 1, 11},
                                    {"name", 3, 0, 1},   {"QTY", 4, 1, 25},  {"RATE", 5, 0, 6},
                                    {"DUE", 6, 0, 9},    {"SHORT", 7, 1, 2}};

}  // namespace

TEST(MetadataCells, UnescapeCell)
{
    struct Case { std::string in, out; };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {std::string("a\x03\x30" "b", 4), std::string("a\0b", 3)},
        {"\x03\x33", "\x03"},
        {"end\x03", "end\x03"},       // a final lone 0x03 stays
        {"\x03\x2f", "\xff"},         // modulo 256
        {"", ""},
    };
    for (const Case& c : cases) {
        const QByteArray got = UnescapeCell(c.in);
        EXPECT_EQ(std::string(got.constData(), std::size_t(got.size())), c.out) << c.in;
    }
    // Only these four data-type codes are checked against their kinds.
    EXPECT_EQ(valueKind(25), TValueKind::Integer);
    EXPECT_EQ(valueKind(8), TValueKind::Float);
    EXPECT_EQ(valueKind(11), TValueKind::DateTime);
    EXPECT_EQ(valueKind(10), TValueKind::Text);
}

TEST_F(Metadata, TypedCellsFromTextAndBinary)
{
    TAnswerRows described;
    int disagree = 0;
    const QDateTime opened(QDate(2024, 10, 3), QTime(12, 0));
    // Whole days from the base date to the opening, plus 0.5 for the noon time; this is the day
    // count sent as the binary OPENED cell.
    const double openedDays = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).daysTo(opened) + 0.5;
    struct Seen {
        int id = 0, qty = 0, shortDefault = 0;
        double price = 0, rate = 0, badRate = 0;
        QDateTime opened, due;
        QString name, idText, missing;
        const TResponseDataField* lower = nullptr;
    } seen;
    // Runs inside OnData, after LoadMetadata, while the answer is the session's current packet.
    inHandler = [&] {
        // The names differ in case from kFields ("ACC_ID" against "acc_id"), so these calls also
        // check that lookup ignores case.
        seen.id = parser.AsInteger(QStringLiteral("ACC_ID"), 0, -1);
        seen.qty = parser.AsInteger(QStringLiteral("QTY"), 0, -1);
        seen.shortDefault = parser.AsInteger(QStringLiteral("SHORT"), 0, -5);  // 2 bytes of 4
        seen.price = parser.AsFloat(QStringLiteral("PRICE"), 0, -1);
        seen.rate = parser.AsFloat(QStringLiteral("RATE"), 0, -1);
        seen.badRate = parser.AsFloat(QStringLiteral("NAME"), 0, -7);  // text that is no number
        seen.opened = parser.AsDateTime(QStringLiteral("OPENED"), 0, {});
        seen.due = parser.AsDateTime(QStringLiteral("DUE"), 0, {});
        seen.name = parser.AsString(QStringLiteral("name"), 0);
        seen.idText = parser.AsString(QStringLiteral("ACC_ID"), 0);
        seen.missing = parser.AsString(QStringLiteral("NOPE"), 0);
        seen.lower = parser.FindField(QStringLiteral("acc_Id"));
        // The answer's rows, described by the parser, read every field as the parser does.
        described = session.Answer().Described(parser);
        // Each disagreement between the described rows and the parser adds 1, so any reading that
        // differs makes the final check fail.
        for (int f = 0; f < parser.FieldCount(); ++f) {
            const QString name = parser.FieldByIndex(f)->FieldName;
            disagree += described.Text(name, 0) != parser.AsString(name, 0);
            disagree += described.Integer(name, 0, -9) != parser.AsInteger(name, 0, -9);
            disagree += described.Number(name, 0, -9) != parser.AsFloat(name, 0, -9);
            disagree += described.DateTime(name, 0, {}) != parser.AsDateTime(name, 0, {});
        }
    };
    // The cells follow kFields order; the name cell holds an embedded NUL, 13 bytes in all, which
    // answer() escapes.
    deliver(answer(session.windowId(), "1", "SpisokIFD.1414", kFields,
                   {"42", le64(101.25), le64(openedDays), std::string("Счёт\0№1", 13), le32(-3), "2.5", "31.12.2009 10:00",
                    "\x01\x02"}));
    EXPECT_TRUE(parser.Loaded());
    EXPECT_EQ(parser.FieldCount(), 8);
    // The field was declared "acc_id", yet its stored name is expected in upper case.
    EXPECT_EQ(parser.FieldByIndex(0)->FieldName, QStringLiteral("ACC_ID"));
    // Index 8 is one past the last of the eight fields, so the lookup yields null.
    EXPECT_EQ(parser.FieldByIndex(8), nullptr);
    EXPECT_EQ(seen.id, 42);
    EXPECT_EQ(seen.qty, -3);
    EXPECT_EQ(seen.shortDefault, -5);
    EXPECT_DOUBLE_EQ(seen.price, 101.25);
    EXPECT_DOUBLE_EQ(seen.rate, 2.5);
    // NAME holds text that is no number, so AsFloat returns its default of -7.
    EXPECT_DOUBLE_EQ(seen.badRate, -7);
    EXPECT_EQ(seen.opened, opened);
    EXPECT_EQ(seen.due, QDateTime(QDate(2009, 12, 31), QTime(10, 0)));  // a text date-time keeps its time
    EXPECT_EQ(seen.name, QString::fromUtf8("Счёт\0№1", 13));
    EXPECT_EQ(seen.idText, QStringLiteral("42"));
    EXPECT_TRUE(seen.missing.isEmpty());
    ASSERT_NE(seen.lower, nullptr);
    EXPECT_EQ(seen.lower->FieldIndex, 0);
    EXPECT_EQ(disagree, 0);
    // Kept past the handler, the rows still read (they hold their packet).
    EXPECT_EQ(described.Text(QStringLiteral("NAME"), 0), QString::fromUtf8("Счёт\0№1", 13));
    EXPECT_EQ(described.Integer(QStringLiteral("QTY"), 0, 0), -3);
    EXPECT_EQ(described.FieldNames().size(), 8);
    // The lower-case "price" still finds the field at index 1.
    EXPECT_EQ(described.FindField(QStringLiteral("price"))->FieldIndex, 1);

    // A date-time of 0 is day 0, rendered the local way.
    QString zero;
    inHandler = [&] { zero = parser.AsString(QStringLiteral("OPENED"), 0); };
    // Same version and identifier as before; only the OPENED cell matters, and it holds a day
    // count of zero.
    deliver(answer(session.windowId(), "1", "SpisokIFD.1414", kFields, {"1", le64(0), le64(0), "", le32(0), "0", "", ""}));
    EXPECT_EQ(zero, QLocale().toString(QDateTime(QDate(1899, 12, 30), QTime(0, 0)), QLocale::ShortFormat));
}

TEST_F(Metadata, CacheRuleAndTheQueriesItSends)
{
    const int w = session.windowId();
    auto lastParam = [&] { return gate->queued().back(); };
    // One name=value item ended by a NUL.
    const QString param = QStringLiteral("chto=1414") + QChar(0);

    parser.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1414"), param);
    // The first query goes out with nothing cached, so it must carry no NoSendMetadata value.
    ASSERT_TRUE(waitUntil([&] { return !gate->queued().empty() && lastParam().windowId() == w; }));
    EXPECT_EQ(lastParam().findValue("PARAM", "NoSendMetadata", 1), "");

    deliver(answer(w, "1", "SpisokIFD.1414", kFields, {"1"}));
    ASSERT_EQ(parser.FieldCount(), 8);
    // The queue size is noted so each later wait expects exactly one new query.
    const std::size_t sent = gate->queued().size();
    // The loaded answer carried the identifier SpisokIFD.1414, so the same query and variant now
    // send NoSendMetadata 1 alongside the caller's chto item.
    parser.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1414"), param);
    ASSERT_TRUE(waitUntil([&] { return gate->queued().size() == sent + 1; }));
    EXPECT_EQ(lastParam().findValue("PARAM", "NoSendMetadata", 1), "1");
    EXPECT_EQ(lastParam().findValue("PARAM", "chto", 1), "1414");

    // The header alone, same version and identifier: the cached descriptions stay.
    deliver(answer(w, "1", "SpisokIFD.1414", {{"X", 0, 0, 1}}, {"1"}, "", false));
    EXPECT_EQ(parser.FieldCount(), 8);
    // RESET_CACHE 1 reloads even so.
    deliver(answer(w, "1", "SpisokIFD.1414", {{"ONLY", 0, 0, 1}}, {"1"}, "1"));
    EXPECT_EQ(parser.FieldCount(), 1);
    EXPECT_NE(parser.FindField(QStringLiteral("only")), nullptr);
    // Another variant asks for the description in full.
    parser.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1413"), param);
    ASSERT_TRUE(waitUntil([&] { return gate->queued().size() == sent + 2; }));
    EXPECT_EQ(lastParam().findValue("PARAM", "NoSendMetadata", 1), "");

    // An answer without a header clears the cache, so the next SendQuery asks again in full.
    deliver(answer(w, "", "", {}, {"1"}));
    EXPECT_FALSE(parser.Loaded());
    EXPECT_EQ(parser.FindField(QStringLiteral("ONLY")), nullptr);
    parser.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1414"), param);
    ASSERT_TRUE(waitUntil([&] { return gate->queued().size() == sent + 3; }));
    EXPECT_EQ(lastParam().findValue("PARAM", "NoSendMetadata", 1), "");
}

TEST_F(Metadata, BrokenDescriptionsLeaveNothingLoaded)
{
    deliver(answer(session.windowId(), "1", "Q.1", kFields, {"1"}));
    ASSERT_TRUE(parser.Loaded());
    // FIELD_INDEX "x" is no number; the whole description must be dropped, including the eight
    // fields loaded before it.
    wire::TDataQuery bad(session.windowId());
    bad.addSection("METADATA.HEADER");
    // The lengths count the embedded NULs: 16 letters, a NUL, "2" and a NUL make 19.
    bad.addRow(std::string("METADATA_VERSION\0" "2\0", 19));
    bad.addRow(std::string("FIELD_COUNT\0" "1\0", 14));
    bad.addSection("METADATA.FIELDS");
    bad.addRow(std::string("FIELD_NAME.0\0" "A\0", 15));
    bad.addRow(std::string("FIELD_INDEX.0\0" "x\0", 16));
    deliver(bad);
    EXPECT_FALSE(parser.Loaded());
    EXPECT_EQ(parser.FieldCount(), 0);

    // A header announcing zero fields also leaves nothing loaded.
    wire::TDataQuery zero(session.windowId());
    zero.addSection("METADATA.HEADER");
    zero.addRow(std::string("METADATA_VERSION\0" "2\0", 19));
    zero.addRow(std::string("FIELD_COUNT\0" "0\0", 14));
    deliver(zero);
    EXPECT_FALSE(parser.Loaded());
}

// A date-time written as text keeps its time of day, with or without seconds; a cell that is
// not a date stays unreadable, and text after the date that is no time leaves midnight.
TEST(MetadataCells, TextDateTimesKeepTheirTime)
{
    session::TResponseDataField f;
    f.FieldName = QStringLiteral("LIFE_STOP_DATE");
    f.FieldDataType = protocol::metadata::kFieldDateTime;
    // Returned for cells that hold no valid date; it differs from every expected reading, so a
    // fallback cannot pass as a parsed value.
    const QDateTime none(QDate(2000, 1, 1), QTime(0, 0));
    const struct {
        const char* cell;
        QDateTime read;
    } cases[] = {
        {"31.03.2026 18:45:30", QDateTime(QDate(2026, 3, 31), QTime(18, 45, 30))},
        {"31.03.2026  18:45", QDateTime(QDate(2026, 3, 31), QTime(18, 45))},
        {"31.03.2026", QDateTime(QDate(2026, 3, 31), QTime(0, 0))},
        {"31.03.2026 25:61:00", QDateTime(QDate(2026, 3, 31), QTime(0, 0))},
        {"31.03.2026x18:45:30", QDateTime(QDate(2026, 3, 31), QTime(0, 0))},
        {"31.02.2026 10:00:00", none},
        {"", none},
    };
    for (const auto& c : cases) {
        // A one-row, one-column table described by the single field, so column 0 is read as a
        // date-time.
        const session::TAnswerRows rows = session::TAnswerRows::Table({{QString::fromLatin1(c.cell)}}).Described({f});
        EXPECT_EQ(rows.DateTime(f.FieldName, 0, none), c.read) << c.cell;
    }
}
