// The session hub driven directly: a link double that records what is queued, and sinks
// that record the events in one shared journal so that the order across sessions shows.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "gateauto/SessionHub.h"
#include "protocol/Catalogue.h"
#include "wire/WireLog.h"

using namespace gateauto;

namespace {

// Builds a two-field row in which each field ends in a NUL, so row2("Cmd", "X") gives the 8 bytes
// "Cmd\0X\0"; the tests use it to build packets by hand for comparison.
std::string row2(const std::string& a, const std::string& b)
{
    return a + '\0' + b + '\0';
}

// Link double for the hub: it stores queued packets, copies of what reaches encodePacket and every
// preset value it is handed, and its three flags decide the login state, window-release support
// and encode failure.
struct Link : IHubLink {
    std::vector<std::unique_ptr<wire::TDataQuery>> queued;
    std::vector<wire::TDataQuery> encoded;  // what was handed to the encoding step
    bool loggedIn = false, winFree = true, failEncode = false;
    QString host, user, password;
    std::string key;
    int port = 0;
    void queuePacket(std::unique_ptr<wire::TDataQuery> p) override { queued.push_back(std::move(p)); }
    // Throws before it records anything, so a failed encode leaves `encoded` unchanged. Otherwise
    // it returns a wrapper on the same window whose CMD row is ENCODEPACKET, which lets a test
    // tell the wrapper from the inner packet.
    std::unique_ptr<wire::TDataQuery> encodePacket(const wire::TDataQuery& p) override
    {
        if (failEncode)
            throw EncodeError("Can not encode packet! Error=-7");
        encoded.push_back(p);
        auto e = std::make_unique<wire::TDataQuery>(p.windowId());
        e->addSection("CMD");
        e->addRow(row2("Cmd", "ENCODEPACKET"));
        e->addSection("PARAM");
        e->addRow(row2("ENCODEPARAM", "sealed"));
        return e;
    }
    bool isLoggedIn() const override { return loggedIn; }
    bool windowReleaseSupported() const override { return winFree; }
    void setHost(const QString& h) override { host = h; }
    void setPort(int p) override { port = p; }
    void setUser(const QString& u) override { user = u; }
    void setPresetPassword(const QString& p) override { password = p; }
    void setPresetKey(const std::string& k) override { key = k; }
};

// Accepts every level and keeps each level with its text, so a test can look for one exact problem
// line.
struct Log : wire::IWireLog {
    std::vector<std::pair<int, std::string>> lines;
    bool enabled(int) const override { return true; }
    void line(int level, std::string_view t) override { lines.emplace_back(level, std::string(t)); }
};

// Every sink writes "<window>:<event>" into one journal.
struct Sink : ISessionEvents {
    // All sinks share the fixture's journal, so their entries interleave in the order the hub
    // calls them across sessions.
    std::vector<std::string>& journal;
    // Must be set before any event arrives, because id() and the accessor calls dereference it.
    TSession* session = nullptr;
    // -1 means onData never ran.
    int seenRows = -1;
    Sink(std::vector<std::string>& j) : journal(j) {}
    std::string id() const { return std::to_string(session->windowId()); }
    void onLogin() override { journal.push_back(id() + ":login"); }
    void onDisconnect() override { journal.push_back(id() + ":disconnect"); }
    void onProcess(int t, int r) override { journal.push_back(id() + ":process " + std::to_string(t) + "," + std::to_string(r)); }
    void onData(const wire::TDataQuery& p) override
    {
        seenRows = session->DataRows();  // the accessors see the packet while the event runs
        journal.push_back(id() + ":data " + std::string(session->DataValue(0, 0)));
    }
    void onCommonData(const wire::TDataQuery&) override { journal.push_back(id() + ":common " + std::string(session->DataValue(0, 0))); }
};

// A reply for `window` with one DATA section holding a single one-field row; window 0 is delivered
// as common data.
std::unique_ptr<wire::TDataQuery> answer(int window, const std::string& value)
{
    auto p = std::make_unique<wire::TDataQuery>(window);
    p->addSection("DATA");
    p->addRow(value + '\0');
    return p;
}

class Hub : public ::testing::Test {
protected:
    Link link;
    Log log;
    // Declared after link and log, so both are built before the hub and destroyed after it.
    TSessionHub hub{link, nullptr, &log};
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<Sink>> sinks;

    // Without a sink the session is never advised, which the tests use for a session that has no
    // event receiver.
    TSession& open(bool withSink = true)
    {
        TSession& s = hub.createSession();
        if (withSink) {
            sinks.push_back(std::make_unique<Sink>(journal));
            sinks.back()->session = &s;
            s.advise(sinks.back().get());
        }
        return s;
    }
};

}  // namespace

// Two sessions get 2 and 3, and after both are released the next one gets 4, not 2. Releasing 3 a
// second time returns false, and highestCount keeps 2 while openCount is 1.
TEST_F(Hub, WindowIdentifiersStartAtTwoAndAreNeverReused)
{
    EXPECT_EQ(open().windowId(), 2);
    EXPECT_EQ(open().windowId(), 3);
    EXPECT_TRUE(hub.releaseSession(2));
    EXPECT_TRUE(hub.releaseSession(3));
    EXPECT_FALSE(hub.releaseSession(3));
    EXPECT_EQ(open().windowId(), 4);
    EXPECT_EQ(hub.openCount(), 1);
    EXPECT_EQ(hub.highestCount(), 2);
}

// Sessions are 2 (a), 3 (b, no sink) and 4 (c). Only 4 and 2 produce journal entries, newest
// first; b is marked as told but stays pending.
TEST_F(Hub, LoginIsAnnouncedNewestFirstAndASessionCreatedAfterItWaitsForLoginReady)
{
    TSession& a = open();
    TSession& b = open(false);
    TSession& c = open();
    link.loggedIn = true;
    hub.linkLoggedIn();
    EXPECT_EQ(journal, (std::vector<std::string>{"4:login", "2:login"}));
    EXPECT_TRUE(b.toldOfLogin() && b.loginPending());
    EXPECT_FALSE(a.loginPending() || c.loginPending());
    hub.linkLoggedIn();  // nobody is told twice
    EXPECT_EQ(journal.size(), 2u);

    journal.clear();
    TSession& late = open();  // created after login: told, but pending until LoginReady
    EXPECT_TRUE(late.toldOfLogin() && late.loginPending());
    EXPECT_TRUE(journal.empty());
    late.LoginReady();
    EXPECT_EQ(journal, (std::vector<std::string>{"5:login"}));
    late.LoginReady();
    EXPECT_EQ(journal.size(), 1u);

    // A drop tells the told sessions, newest first; the ones without a sink only lose the flag.
    journal.clear();
    hub.linkDisconnected();
    EXPECT_EQ(journal, (std::vector<std::string>{"5:disconnect", "4:disconnect", "2:disconnect"}));
    EXPECT_FALSE(b.toldOfLogin());
}

TEST_F(Hub, RoutesAnswersCommonDataAndUnknownWindows)
{
    open();
    TSession& silent = open(false);
    open();
    // The sink receives the counts swapped: read 7 of 20 arrives as onProcess(20, 7). A complete
    // answer is then followed by "process 0,0".
    hub.linkProgress(*answer(2, "x"), 7, 20);
    hub.linkPacket(answer(2, "two"));
    hub.linkPacket(answer(0, "all"));
    hub.linkPacket(answer(silent.windowId(), "lost"));
    EXPECT_EQ(journal, (std::vector<std::string>{"2:process 20,7", "2:data two", "2:process 0,0", "4:common all",
                                                 "2:common all"}));
    // The sink of session 2 saw one row while onData ran.
    EXPECT_EQ(sinks[0]->seenRows, 1);
    // The answer for a session without a sink is dropped with a problem line.
    EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](auto& l) {
        return l.first == 2 && l.second == "Events for session=3 not assigned. Packet ignore!";
    }));
    EXPECT_TRUE(link.queued.empty());

    // An unknown window goes back to the server on window 1.
    hub.linkPacket(answer(9, "gone"));
    // The hub answers an unknown window 9 with a SYS_WinNotFound on window 1 that names the
    // window.
    ASSERT_EQ(link.queued.size(), 1u);
    EXPECT_EQ(link.queued[0]->windowId(), 1);
    EXPECT_EQ(link.queued[0]->findValue("CMD", "Cmd", 1), "SYS_WinNotFound");
    EXPECT_EQ(link.queued[0]->findValue("CMD", "Win", 1), "9");
}

// Outside an event every accessor gives an empty answer: 0 rows and columns, empty texts, -1 for
// an index. The same holds again after the event has ended.
TEST_F(Hub, AccessorsWorkOnlyWhileAnEventRuns)
{
    TSession& s = open();
    EXPECT_EQ(s.DataRows(), 0);
    EXPECT_EQ(s.SectionColumns("DATA"), 0);
    EXPECT_EQ(s.DataValue(0, 0), "");
    EXPECT_EQ(s.IndexDataValue("x"), -1);
    EXPECT_EQ(s.SectionName(0), "");
    EXPECT_EQ(s.DataArray(0), "");
    hub.linkPacket(answer(2, "v"));
    EXPECT_EQ(sinks[0]->seenRows, 1);
    EXPECT_EQ(s.DataRows(), 0);
}

// With window release supported, releasing session 2 queues SYS_WinFree on window 2 itself. With
// it off, releasing 3 queues nothing.
TEST_F(Hub, ReleaseTellsTheServerOnlyWhenItAskedForWindowRelease)
{
    open();
    open();
    hub.releaseSession(2);
    ASSERT_EQ(link.queued.size(), 1u);
    EXPECT_EQ(link.queued[0]->windowId(), 2);
    EXPECT_EQ(link.queued[0]->findValue("CMD", "Cmd", 1), "SYS_WinFree");
    EXPECT_EQ(link.queued[0]->findValue("CMD", "Win", 1), "2");
    link.winFree = false;
    hub.releaseSession(3);
    EXPECT_EQ(link.queued.size(), 1u);
}

// Before login Query queues nothing.
TEST_F(Hub, QueryBuildsThePacketOfTheSessionsWindow)
{
    TSession& s = open();
    s.Query("SpisokIFD", "");
    EXPECT_TRUE(link.queued.empty());  // no login, nothing sent (said in the log)
    link.loggedIn = true;
    // The explicit length 19 keeps the embedded NULs: "chto=1414\0" is 10 bytes and "fltr=a=b\0"
    // is 9. The command name loses its blanks and tab, and each entry splits at its first '=', so
    // fltr=a=b gives the value a=b.
    s.Query("  SpisokIFD \t", std::string("chto=1414\0fltr=a=b\0", 19));
    ASSERT_EQ(link.queued.size(), 1u);
    const wire::TDataQuery& p = *link.queued[0];
    EXPECT_EQ(p.windowId(), 2);
    EXPECT_EQ(p.findValue("CMD", "Cmd", 1), "SpisokIFD");
    EXPECT_EQ(p.findValue("PARAM", "chto", 1), "1414");
    EXPECT_EQ(p.findValue("PARAM", "fltr", 1), "a=b");
    s.Query("SQLktoExt", "");
    EXPECT_EQ(link.queued[1]->sectionCount(), 1);  // no PARAM for an empty parameter text
}

// These setup commands are answered before any login. They return 1 for kCheckVersion, 0 when a
// value is accepted and -1 when it is refused. Refused here are a port that is not a number, and a
// key path that is missing, is a folder, or is readable by others.
TEST_F(Hub, QueryEncodeCommands)
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("k");
    {
        QFile f(keyPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x01\xff\x80key", 6));
    }
    QFile::setPermissions(keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString openKey = dir.filePath("open");
    QFile::copy(keyPath, openKey);
    QFile::setPermissions(openKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    TSession& s = open();
    struct Case { std::string name, param; int ret; };
    const std::vector<Case> cases = {
        {protocol::hub::kCheckVersion, "", 1},
        {protocol::hub::kSetHost, "10.0.0.5", 0},
        {protocol::hub::kSetPort, "17201", 0},
        {protocol::hub::kSetPort, "seventeen", -1},
        {protocol::hub::kSetUser, "ivanov", 0},
        {protocol::hub::kSetPassword, "секрет", 0},
        {protocol::hub::kSetKey, keyPath.toStdString(), 0},
        {protocol::hub::kSetKey, dir.filePath("missing").toStdString(), -1},
        {protocol::hub::kSetKey, dir.path().toStdString(), -1},
        {protocol::hub::kSetKey, openKey.toStdString(), -1},  // others may read it: no secret
    };
    // Before any login: a client sets the link up this way.
    for (const Case& c : cases)
        EXPECT_EQ(s.QueryEncode(c.name, c.param, "", 1), c.ret) << c.name << " " << c.param;
    // Letter case counts: an ordinary encoded query, which needs the login.
    EXPECT_THROW(s.QueryEncode("check_version", "", "", 1), SessionError);
    // The refused query left the queue empty.
    EXPECT_TRUE(link.queued.empty());
    link.loggedIn = true;
    // After login the lower-case name goes out as an ordinary encoded query. The preset values are
    // then checked on the link.
    EXPECT_EQ(s.QueryEncode("check_version", "", "", 1), 0);
    EXPECT_EQ(link.host, "10.0.0.5");
    EXPECT_EQ(link.port, 17201);
    EXPECT_EQ(link.user, "ivanov");
    EXPECT_EQ(link.password, QStringLiteral("секрет"));
    EXPECT_EQ(link.key, std::string("\x01\xff\x80key", 6));  // byte for byte

    // The one encoded query: its PARAM row holds the parameter text unchanged.
    ASSERT_EQ(link.queued.size(), 1u);
    // Cleared so that index 0 is the ExecIFD wrapper.
    link.queued.clear();
    // 21 bytes: "chto\0" and "2001\0" are 5 each, "param0\0" is 7 and "x=y\0" is 4.
    const std::string row("chto\0" "2001\0" "param0\0" "x=y\0", 21);
    EXPECT_EQ(s.QueryEncode(" ExecIFD ", row, "", 1), 0);
    ASSERT_EQ(link.queued.size(), 1u);
    EXPECT_EQ(link.queued[0]->windowId(), 2);
    EXPECT_EQ(link.queued[0]->findValue("CMD", "Cmd", 1), "ENCODEPACKET");
    wire::TDataQuery inner(2);
    inner.addSection("CMD");
    inner.addRow(row2("Cmd", "ExecIFD"));
    inner.addSection("PARAM");
    inner.addRow(row);
    ASSERT_EQ(link.encoded.size(), 2u);
    // The inner packet keeps the trimmed name and the parameter text as one raw PARAM row; unlike
    // Query, it is not split at '='.
    EXPECT_TRUE(link.encoded[1] == inner) << link.encoded[1].text();

    // The link's EncodeError reaches the caller as a SessionError with the same text, and the
    // queue keeps only its earlier packet.
    link.failEncode = true;
    try {
        s.QueryEncode("ExecIFD", row, "", 1);
        FAIL() << "no error";
    } catch (const SessionError& e) {
        EXPECT_STREQ(e.what(), "Can not encode packet! Error=-7");
    }
    EXPECT_EQ(link.queued.size(), 1u);
}

TEST_F(Hub, ASessionEndedInsideItsOwnHandlerStopsItsDelivery)
{
    // A handler may release sessions (its own among them); the hub goes on with the rest.
    struct Releasing : ISessionEvents {
        TSessionHub* hub;
        std::vector<int>* seen;
        int id;
        void onLogin() override {}
        void onDisconnect() override {}
        void onProcess(int, int) override { seen->push_back(-id); }
        void onData(const wire::TDataQuery&) override { hub->releaseSession(id); }
        void onCommonData(const wire::TDataQuery&) override
        {
            seen->push_back(id);
            hub->releaseSession(2);
        }
    };
    std::vector<int> seen;
    TSession& a = hub.createSession();
    TSession& b = hub.createSession();
    // Value-initialised, so the pointers stay null until they are set below.
    Releasing ra{}, rb{};
    ra.hub = rb.hub = &hub;
    ra.seen = rb.seen = &seen;
    ra.id = 2;
    rb.id = 3;
    a.advise(&ra);
    b.advise(&rb);
    hub.linkPacket(answer(0, "x"));
    // Common data goes newest first, so session 3 runs first and releases 2; session 2 never
    // receives its turn.
    EXPECT_EQ(seen, (std::vector<int>{3}));  // 3 released 2 before its turn
    hub.linkPacket(answer(3, "y"));
    // Session 3 released itself inside onData, so no onProcess followed; that call would have
    // pushed -3.
    EXPECT_EQ(seen, (std::vector<int>{3}));  // no OnProcess for a session that ended
    EXPECT_EQ(hub.openCount(), 0);
}
