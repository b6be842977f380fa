// TBrokerSession over the bus against the hub in a thread of this process.
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeGate.h"
#include "protocol/Catalogue.h"
#include "session/BrokerSession.h"
#include "testsupport/QtWait.h"

using session::TBrokerSession;
using sessiontest::FakeGate;
using testsupport::waitUntil;

namespace {

// Builds a packet for a window: an optional CMD section naming the command, a PARAM section with
// chto=1414, and DATA rows of NUL-terminated values. The command name decides which waiting query
// an answer goes to.
wire::TDataQuery rowsPacket(int window, const std::vector<std::string>& rows, const char* command = nullptr)
{
    wire::TDataQuery p(window);
    if (command) {
        p.addSection("CMD");
        p.addPair("Cmd", command);
    }
    p.addSection("PARAM");
    p.addParameters("chto=1414");
    p.addSection("DATA");
    for (const std::string& r : rows)
        p.addRow(r);
    return p;
}

// Connects and waits for a call's answer, so that GateAuto has the event sink before the test
// hands it packets (one-way calls are ordered behind nothing the test does on the gate's side).
void connect(TBrokerSession& s)
{
    s.Connect();
    ASSERT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), QString(), QString(), 1), 1);
}

class Session : public ::testing::Test {
protected:
    // One FakeGate serves the whole suite, so every test's sessions take windows from the same
    // hub.
    static void SetUpTestSuite() { gate = new FakeGate; }
    static void TearDownTestSuite()
    {
        delete gate;
        gate = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gate->listening());
        // The beep hook is static; each test replaces it with one that counts into its own
        // fixture.
        TBrokerSession::setBeep([this] { ++beeps; });
    }
    static FakeGate* gate;
    int beeps = 0;
};
FakeGate* Session::gate = nullptr;

}  // namespace

TEST_F(Session, ReadsTheAnswerInsideItsHandlerOnlyAndFetchesEachRowOncePerEvent)
{
    TBrokerSession s;
    connect(s);
    // Windows below 2 are not given to sessions; window 0 carries common data, as the ordering
    // test shows.
    ASSERT_GE(s.windowId(), 2);
    std::vector<QString> seen;
    quint64 fetchesInEvent = 0;
    std::vector<QByteArray> shared;  // each DATA row as the shared bytes place it
    s.OnData = [&](TBrokerSession* me) {
        QByteArray bytes;
        std::vector<session::TAnswerRows::TSpan> rows;
        // SharedRows gives one byte array plus a (start, length) span for each DATA row, covering
        // that row's NUL-terminated values.
        EXPECT_TRUE(me->Answer().SharedRows(bytes, rows));
        for (const auto& [at, length] : rows)
            shared.push_back(bytes.mid(at, length));
        // rowFetches counts the rows read out of the answer; the difference is what this handler
        // caused.
        const quint64 before = me->rowFetches();
        seen.push_back(me->DataArrayValue(0, 0));
        seen.push_back(me->DataArrayValue(0, 1));
        seen.push_back(me->DataArrayValue(0, 2));  // beyond the row's last value
        seen.push_back(me->DataArrayValue(1, 1));
        seen.push_back(me->FindParamValue(QStringLiteral("chto")));
        seen.push_back(QString::number(me->DataRows()));
        fetchesInEvent += me->rowFetches() - before;
    };
    // Lengths are spelled out because the rows hold NUL bytes: 11 is 2 bytes for "a\0", 8 UTF-8
    // bytes for the second value, and 1 for its NUL.
    gate->deliver(rowsPacket(s.windowId(), {std::string("a\0Иван\0", 11), std::string("b\0c\0", 4)}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 6; }));
    // Reading past the row's last value gives an empty string, and DataRows counts both DATA rows.
    EXPECT_EQ(seen, (std::vector<QString>{"a", QStringLiteral("Иван"), "", "c", "1414", "2"}));
    // Four reads in row 0 and one in row 1 cost only two fetches, so reads within one event reuse
    // a fetched row.
    EXPECT_EQ(fetchesInEvent, 2u);  // row 0 once, row 1 once
    EXPECT_EQ(shared, (std::vector<QByteArray>{QByteArray("a\0Иван\0", 11), QByteArray("b\0c\0", 4)}));

    // The next event fetches again, even for the same row.
    gate->deliver(rowsPacket(s.windowId(), {std::string("z\0y\0", 4)}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 12; }));
    EXPECT_EQ(seen[6], "z");
    // That makes two more fetches, because the handler again touches rows 0 and 1 although this
    // packet has only one row.
    EXPECT_EQ(fetchesInEvent, 4u);

    // Outside a handler there is no current packet.
    EXPECT_EQ(s.DataRows(), 0);
    EXPECT_EQ(s.DataArrayValue(0, 0), QString());
    EXPECT_EQ(s.IndexDataValue(QStringLiteral("z")), -1);
    EXPECT_TRUE(s.DataArray(0).isEmpty());
    QByteArray bytes("x");
    std::vector<session::TAnswerRows::TSpan> rows(1);
    // Both outputs are pre-filled so the test can see that a failed SharedRows clears them.
    EXPECT_FALSE(s.Answer().SharedRows(bytes, rows));
    EXPECT_TRUE(bytes.isEmpty() && rows.empty());
    EXPECT_EQ(s.Answer().Rows(), 0);

    // Row -1 (what IndexDataValue gives for a missing name) is no row; it once read the row
    // the last event read, after its packet was gone.
    bool read = false;
    // The new handler only records that it saw the packet, so the reads of row -1 below run after
    // the event has ended.
    s.OnData = [&](TBrokerSession* me) { read = me->DataArrayValue(0, 0) == QStringLiteral("gone"); };
    gate->deliver(rowsPacket(s.windowId(), {std::string("gone\0", 5)}));
    ASSERT_TRUE(waitUntil([&] { return read; }));
    EXPECT_TRUE(s.DataArrayBytes(-1, 0).isEmpty());
    EXPECT_EQ(s.DataArrayValue(-1, 0), QString());
}

// Answers with a waiting callback go to those callbacks oldest first, matched by command name; a
// packet for another command, or one that nobody waits for, goes to OnData.
TEST_F(Session, EachAnswerGoesToTheQueryThatAskedAndPushesToOnData)
{
    TBrokerSession s;
    connect(s);
    QStringList journal;
    auto first = [](const session::TAnswerRows& a) { return a.Value(0, 0); };
    s.OnData = [&](TBrokerSession* me) { journal << QStringLiteral("push ") + me->DataArrayValue(0, 0); };
    s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1414") + QChar(0),
            [&](const session::TAnswerRows& a) { journal << QStringLiteral("accounts ") + first(a); });
    // Blanks around the name do not prevent a match: the second "SpisokIFD" answer reaches this
    // query.
    s.Query(QStringLiteral(" SpisokIFD "), QStringLiteral("chto=1413") + QChar(0),
            [&](const session::TAnswerRows& a) { journal << QStringLiteral("clients ") + first(a); });
    EXPECT_EQ(s.PendingAnswers(), 2);
    const int w = s.windowId();
    gate->deliver(rowsPacket(w, {std::string("b\0", 2)}, "SQLst"));  // a subscription's push
    gate->deliver(rowsPacket(w, {std::string("1\0", 2)}, "SpisokIFD"));
    gate->deliver(rowsPacket(w, {std::string("2\0", 2)}, "SpisokIFD"));
    gate->deliver(rowsPacket(w, {std::string("3\0", 2)}, "SpisokIFD"));  // asked by nobody waiting
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 4; }));
    // The push that arrived first reaches OnData first; the order follows arrival.
    EXPECT_EQ(journal, (QStringList{"push b", "accounts 1", "clients 2", "push 3"}));
    EXPECT_EQ(s.PendingAnswers(), 0);

    // A disconnection drops the queries that wait: their answers will not come.
    s.Query(QStringLiteral("SpisokIFD"), QString(), [&](const session::TAnswerRows&) { journal << "late"; });
    EXPECT_EQ(s.PendingAnswers(), 1);
    // Disconnect drops the pending callback without calling it.
    s.Disconnect();
    EXPECT_EQ(s.PendingAnswers(), 0);
}

// The first OnData throws. The session catches it, beeps once, and still handles the second event;
// OnProcess with (0, 0) is counted as the end of each event.
TEST_F(Session, AFailingHandlerBeepsAndTheComponentGoesOn)
{
    TBrokerSession s;
    connect(s);
    int calls = 0, processes = 0;
    s.OnData = [&](TBrokerSession*) {
        if (++calls == 1)
            throw std::runtime_error("handler fault");
    };
    s.OnProcess = [&](TBrokerSession*, int total, int read) {
        if (total == 0 && read == 0)
            ++processes;
    };
    gate->deliver(rowsPacket(s.windowId(), {std::string("1\0", 2)}));
    gate->deliver(rowsPacket(s.windowId(), {std::string("2\0", 2)}));
    ASSERT_TRUE(waitUntil([&] { return processes == 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(beeps, 1);
}

// Packets the hub delivers while a session is inside a blocking call run after the call returns,
// in arrival order. A window-0 packet reaches the OnCommonData of every session.
TEST_F(Session, EventsArrivingDuringACallAreDeliveredAfterItInOrder)
{
    TBrokerSession a, b;
    a.Connect();
    b.Connect();
    std::vector<std::string> journal;
    a.OnData = [&](TBrokerSession* me) { journal.push_back("a " + me->DataValue(0, 0).toStdString()); };
    b.OnCommonData = [&](TBrokerSession* me) { journal.push_back("b common " + me->DataValue(0, 0).toStdString()); };
    a.OnCommonData = [&](TBrokerSession* me) { journal.push_back("a common " + me->DataValue(0, 0).toStdString()); };
    // GateLink is touched only on the gate's thread; the packets go out when the next encoded
    // query reaches the link.
    gate->run([&] {
        gate->link().deliverOnEncode = {rowsPacket(a.windowId(), {std::string("1\0", 2)}),
                                        rowsPacket(0, {std::string("n\0", 2)}),
                                        rowsPacket(a.windowId(), {std::string("2\0", 2)})};
    });
    // The hub receives all three packets during this call, which returns 0.
    EXPECT_EQ(a.QueryEncode(QStringLiteral("ExecIFD"), QString(), QString(), 1), 0);
    EXPECT_TRUE(journal.empty());  // nothing ran inside the call
    ASSERT_TRUE(waitUntil([&] { return journal.size() == 4; }));
    // The common packet reaches b before a, newest session first.
    EXPECT_EQ(journal, (std::vector<std::string>{"a 1", "b common n", "a common n", "a 2"}));
}

// Destroying a session frees its window in the hub, which queues SYS_WinFree last. One-way queries
// reach the link in the order they were sent.
TEST_F(Session, ReleasingEndsTheSessionInTheHubAndOneWayCallsKeepTheirOrder)
{
    int window = 0;
    {
        TBrokerSession s;
        s.Query(QStringLiteral("SQLtorg"), QStringLiteral("vrs=1") + QChar(0));  // connects on demand
        s.Query(QStringLiteral(" SQLktoExt "));
        // This call answers only after both one-way queries were queued, so the queue can be
        // checked at once.
        EXPECT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), QString(), QString(), 1), 1);
        window = s.windowId();
        EXPECT_TRUE(gate->holds(window));
        const auto q = gate->queued();
        ASSERT_GE(q.size(), 2u);
        EXPECT_EQ(q[q.size() - 2].findValue("CMD", "Cmd", 1), "SQLtorg");
        EXPECT_EQ(q[q.size() - 2].findValue("PARAM", "vrs", 1), "1");
        EXPECT_EQ(q.back().findValue("CMD", "Cmd", 1), "SQLktoExt");
        EXPECT_EQ(q.back().windowId(), s.windowId());
    }
    ASSERT_TRUE(waitUntil([&] { return !gate->holds(window); }));
    const auto q = gate->queued();
    EXPECT_EQ(q.back().findValue("CMD", "Cmd", 1), "SYS_WinFree");
}

// setAutoConnect schedules a connect for the next event-loop pass. Switching it off, or destroying
// the session, before that pass cancels it.
TEST_F(Session, AutoConnectConnectsOnTheNextPassOfTheEventLoop)
{
    TBrokerSession on, offAgain;
    on.setAutoConnect(true);
    offAgain.setAutoConnect(true);
    offAgain.setAutoConnect(false);  // switched off before the loop ran: stays unconnected
    auto gone = std::make_unique<TBrokerSession>();
    gone->setAutoConnect(true);
    gone.reset();  // freed before the loop ran: nothing left to connect
    EXPECT_FALSE(on.Connected());
    ASSERT_TRUE(waitUntil([&] { return on.Connected(); }));
    EXPECT_TRUE(gate->holds(on.windowId()));
    // Gives offAgain's cancelled connect one more pass in which it could have run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(offAgain.Connected());
}
