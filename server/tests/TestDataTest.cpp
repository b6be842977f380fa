// The test-data list and the trading-state notice, over TCP against a server in this process.

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "server/TestData.h"

using namespace servertest;

namespace {

// Starts PARAM with "chto=9901", a NUL, then the caller's items. list(2, nul({"rows=3"})) passes
// "chto=9901\0rows=3\0"; empty params pass "chto=9901\0" alone.
wire::TDataQuery list(std::int32_t window, const std::string& params)
{
    wire::TDataQuery p = command(window, protocol::query::kList);
    p.addSection("PARAM");
    p.addParameters("chto=9901" + std::string(1, '\0') + params);
    return p;
}

// nul({"a", "b"}) gives "a\0b\0", the form list expects for its extra items.
std::string nul(std::initializer_list<const char*> items)
{
    std::string s;
    for (const char* i : items)
        s.append(i).push_back('\0');
    return s;
}

}  // namespace

TEST(TestData, RowsOfTwentyColumnsAndRefusedCounts)
{
    ServerFixture f({}, server::registerTestDataHandlers);
    auto c = f.demo();
    struct Case {
        std::string params;
        int rows;      // -1: refused with code 2
    };
    const std::vector<Case> cases = {
        {nul({"rows=3"}), 3},
        {"", 10},
        {nul({"rows=0"}), 0},
        {nul({"rows=100001"}), -1},
        {nul({"rows=-1"}), -1},
        {nul({"rows=many"}), -1},
    };
    // Each case asks on its own window, starting at 2, so waitWindow cannot pick up an earlier
    // case's answer or window 1's system commands.
    std::int32_t window = 2;
    for (const Case& k : cases) {
        c->send(list(window, k.params));
        auto a = c->waitWindow(window++);
        ASSERT_TRUE(a) << k.params;
        // The test expects a refused count to be answered with "2" in the first DATA cell and no
        // metadata header rows.
        if (k.rows < 0) {
            EXPECT_EQ(a->value("DATA", 0, 0), "2") << k.params;
            EXPECT_EQ(a->rows("METADATA.HEADER"), 0) << k.params;
            continue;
        }
        EXPECT_EQ(a->rows("DATA"), k.rows) << k.params;
        EXPECT_EQ(a->findValue("METADATA.HEADER", "FIELD_COUNT", 1), "20") << k.params;
        // Every cell is compared with server::testDataCell, so client and server must agree byte
        // for byte.
        for (int r = 0; r < k.rows; ++r)
            for (int col = 0; col < server::kTestDataColumns; ++col)
                ASSERT_EQ(a->value("DATA", r, col), server::testDataCell(r, col)) << r << "," << col;
    }
    // Cells of different rows differ, binary ones included.
    EXPECT_NE(server::testDataCell(1, 4), server::testDataCell(2, 4));
}

// Long lists are written while their rows are made: every cell arrives as it should over
// frames, compressed frames and plain text, and the longest list arrives whole.
TEST(TestData, LongListsArriveWholeOverEveryKindOfLink)
{
    ServerFixture f({}, server::registerTestDataHandlers);
    struct Link {
        bool frame, compression;
        int rows;
    };
    // Three links of 3000 rows (framed, framed and compressed, plain text), then a framed link
    // with the largest allowed count.
    for (const Link& k : {Link{true, false, 3000}, Link{true, true, 3000}, Link{false, false, 3000},
                          Link{true, false, server::kTestDataMaxRows}}) {
        SCOPED_TRACE(std::to_string(k.rows) + (k.frame ? " rows, frames" : " rows, plain text") +
                     (k.compression ? ", compressed" : ""));
        auto c = f.demo(k.frame, k.compression);
        const std::string rows = "rows=" + std::to_string(k.rows);
        c->send(list(2, nul({rows.c_str()})));
        // Long lists get 30 s instead of the 5 s default.
        auto a = c->waitWindow(2, 30000);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->rows("DATA"), k.rows);
        EXPECT_EQ(a->findValue("METADATA.HEADER", "FIELD_COUNT", 1), "20");
        std::vector<int> checked;  // every row of the short lists; of the longest, a spread and the last
        // Lists over 10000 rows are sampled every 997th row; 3000-row lists check every row. The
        // last row is then added, so it is checked twice when the step is 1.
        for (int r = 0; r < k.rows; r += k.rows > 10000 ? 997 : 1)
            checked.push_back(r);
        checked.push_back(k.rows - 1);
        for (const int r : checked) {
            for (int col = 0; col < server::kTestDataColumns; ++col) {
                ASSERT_EQ(a->value("DATA", r, col), server::testDataCell(r, col)) << r << "," << col;
            }
        }
    }
}

TEST(TestData, MetadataHeaderAloneResetAndNone)
{
    ServerFixture f({}, server::registerTestDataHandlers);
    auto c = f.demo();
    struct Case {
        std::string params;
        bool header, fields;
        std::string reset;
    };
    const std::vector<Case> cases = {
        {nul({"rows=1"}), true, true, ""},
        {nul({"rows=1", "NoSendMetadata=1"}), true, false, ""},
        // A reset comes with the fields even to a client that asked for the header alone:
        // the client drops what it holds and must find them.
        {nul({"rows=1", "NoSendMetadata=1", "ResetCache=1"}), true, true, "1"},
        {nul({"rows=1", "NoMetadata=1"}), false, false, ""},
    };
    std::int32_t window = 2;
    for (const Case& k : cases) {
        c->send(list(window, k.params));
        auto a = c->waitWindow(window++);
        ASSERT_TRUE(a) << k.params;
        // Header and fields count as present when their section has at least one row.
        EXPECT_EQ(a->rows("METADATA.HEADER") > 0, k.header) << k.params;
        EXPECT_EQ(a->rows("METADATA.FIELDS") > 0, k.fields) << k.params;
        // The test expects RESET_CACHE to be "1" only where ResetCache=1 was sent, and empty text
        // otherwise.
        EXPECT_EQ(a->findValue("METADATA.HEADER", "RESET_CACHE", 1), k.reset) << k.params;
        if (k.header)
            EXPECT_EQ(a->findValue("METADATA.HEADER", "METADATA_ID", 1), "SpisokIFD.9901");
        if (k.fields) {
            // Field 4 is the column also compared across rows at the end of the first test.
            EXPECT_EQ(a->findValue("METADATA.FIELDS", "FIELD_NAME.4", 1), "BIN_4");
            EXPECT_EQ(a->findValue("METADATA.FIELDS", "PACKET_DATA_TYPE.4", 1), "1");
        }
    }
}

TEST(TestData, TradingStateNoticeGoesToEveryLoggedInLinkOnWindowZero)
{
    // The default fixture is used here, without the test-data handlers.
    ServerFixture f;
    auto a = f.demo();
    auto b = f.demo();
    auto stranger = f.client();  // connected, never logged in
    stranger->hello();
    // The test expects two notices for a and one for b on window 0. The third DATA cell is 1 then
    // 2 for a, and 1 for b.
    server::TStateBroadcaster notices(*f.srv, *f.store, 10);
    auto first = a->waitWindow(0);
    auto second = a->waitWindow(0);
    auto toB = b->waitWindow(0);
    ASSERT_TRUE(first && second && toB);
    EXPECT_EQ(first->findValue("CMD", "Cmd", 1), "TradingState");
    EXPECT_EQ(first->value("DATA", 0, 0), "1");
    // Nineteen characters match the dd.mm.yyyy hh:mm:ss layout.
    EXPECT_EQ(first->value("DATA", 0, 1).size(), 19u);  // dd.mm.yyyy hh:mm:ss
    EXPECT_EQ(first->value("DATA", 0, 2), "1");
    EXPECT_EQ(second->value("DATA", 0, 2), "2");
    EXPECT_EQ(toB->value("DATA", 0, 2), "1");
    // The earlier waits ran the shared event loop, so any notice to the stranger would already be
    // queued.
    EXPECT_EQ(stranger->pending(0), 0);
}
