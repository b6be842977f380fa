// The limits of one link and the guards of the login, driven without a socket: a peer that
// does not read, garbage and oversized packets before login, password checks that finish
// later, and growing delays after failed logins.

#include <gtest/gtest.h>

#include "LinkHarness.h"
#include "server/LinkGuards.h"

using namespace servertest;

namespace {

wire::TDataQuery bigAnswer(std::int32_t window, std::size_t bytes)
{
    wire::TDataQuery p(window);
    p.addSection("DATA");
    p.addRow(std::string(bytes, 'x') + '\0');
    return p;
}

// Feeds raw (unscrambled) bytes to the link as the client would send them.
void sendRaw(LinkHarness& h, std::string bytes, std::int64_t now = 0)
{
    h.out.apply(bytes.data(), bytes.size());
    h.link.receive(bytes.data(), bytes.size(), now);
}

std::vector<std::string> commands(const std::vector<std::unique_ptr<wire::TDataQuery>>& packets)
{
    std::vector<std::string> out;
    for (const auto& p : packets)
        out.emplace_back(p->windowId() == 1 ? p->findValue("CMD", "Cmd", 1) : "window " + std::to_string(p->windowId()));
    return out;
}

// Password checks that end when the test says so.
struct ManualVerifier : server::IPasswordVerifier {
    struct Job {
        std::string password, hash;
        std::function<void(bool)> done;
    };
    std::vector<Job> jobs;
    void verify(std::string password, std::string hash, std::function<void(bool)> done) override
    {
        jobs.push_back({std::move(password), std::move(hash), std::move(done)});
    }
    void finishAll()
    {
        auto now = std::move(jobs);
        jobs.clear();
        for (Job& j : now)
            j.done(server::verifyPassword(j.password, j.hash));
    }
};

TEST(LinkUnsent, APeerThatDoesNotReadIsDropped)
{
    server::TServerOptions o;
    o.maxUnsentBytes = 100000;
    o.sendStallMs = 2000;
    o.preLoginBytes = 8192;
    {   // Before login, greetings that are never read: dropped at the cap, at once.
        LinkHarness h(o);
        h.transport.peerReads = false;
        for (int i = 0; i < 1000 && !h.transport.closed; ++i)
            h.greet(false, false);
        EXPECT_TRUE(h.transport.aborted);
        EXPECT_LE(h.transport.bytes.size(), o.preLoginBytes + 200);
    }
    {   // After login a large answer may wait while the peer takes it; a peer over the cap
        // that takes nothing for the stall time is dropped, its unsent bytes with it.
        LinkHarness h(o);
        h.greet(false, false);
        h.login();
        h.transport.peerReads = false;
        h.link.tick(1000);
        h.transport.takenAtMs = 1000;
        for (int i = 0; i < 10; ++i)
            h.link.send(bigAnswer(5, 30000));
        EXPECT_FALSE(h.transport.closed);
        h.transport.takenAtMs = 2500;  // it took some: behind, not gone
        h.link.tick(4499);
        EXPECT_FALSE(h.transport.closed);
        h.link.tick(4500);
        EXPECT_TRUE(h.transport.aborted);
        EXPECT_EQ(h.transport.unsent(), 0u);
        const std::size_t written = h.transport.bytes.size();
        h.link.send(bigAnswer(5, 30000));
        EXPECT_EQ(h.transport.bytes.size(), written);
    }
    {   // Under the cap nothing happens however long the peer waits.
        LinkHarness h(o);
        h.greet(false, false);
        h.login();
        h.transport.peerReads = false;
        h.link.send(bigAnswer(5, 90000));
        h.link.tick(20000);
        EXPECT_FALSE(h.transport.closed);
    }
}

TEST(LinkUnsent, TimeOutsCutTheLinkAtOnce)
{
    server::TServerOptions o;
    o.pingIntervalMs = 1000;
    o.pingTimeoutMs = 3000;
    {   // A logged-in peer that stopped reading and answering: its unsent bytes go with it.
        LinkHarness h(o);
        h.greet(false, false);
        h.login();
        h.transport.peerReads = false;
        h.link.send(bigAnswer(5, 50000));
        for (std::int64_t t = 1000; t <= 4000; t += 1000)
            h.link.tick(t);
        EXPECT_TRUE(h.transport.aborted);
        EXPECT_EQ(h.transport.unsent(), 0u);
    }
    {   // A peer that never logs in.
        LinkHarness h(o);
        h.greet(false, false);
        h.link.tick(3000);
        EXPECT_TRUE(h.transport.aborted);
    }
}

TEST(LinkBeforeLogin, TheFirstMalformedPacketEndsTheLink)
{
    const std::string login(1, '\x01');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text outside a packet", "GET / HTTP/1.1\r\n\r\n"},
        {"garbage after a good greeting", command(1, "Hello").text() + "garbage"},
        {"header without an end", "\x01" + std::string(100, '1')},
        {"header that is not numbers", std::string("\x01;x;y;1\0", 8)},
        {"packet on window 0", command(0, "Hello").text()},
        {"section header without a column count", std::string("\x01;1;8;1\0:CMD\0abc", 16)},
        {"a packet larger than a login can be", std::string("\x01;1;1000000;1\0", 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server::TServerOptions o;
        o.preLoginBytes = 65536;
        LinkHarness h(o);
        sendRaw(h, c.bytes);
        EXPECT_TRUE(h.transport.aborted);
    }

    {   // An unfinished packet within the cap waits; more than the cap without an end ends it.
        LinkHarness h;
        std::string head = std::string("\x01;1;60000;1\0:CMD 2\0", 19);
        sendRaw(h, head + std::string(30000, 'a'));
        EXPECT_FALSE(h.transport.closed);
        h.greet(false, false);  // only continues the unfinished packet
        sendRaw(h, std::string(40000, 'b'));
        EXPECT_TRUE(h.transport.aborted);
    }
    {   // After login the reader skips what is not a packet, as before.
        LinkHarness h;
        h.greet(false, false);
        h.login();
        sendRaw(h, "garbage");
        h.send(command(3, protocol::query::kTradingDay));
        EXPECT_FALSE(h.transport.closed);
        EXPECT_EQ(commands(h.packets()).back(), "window 3");
    }
}

TEST(LinkLogin, PasswordChecksFinishLaterAndWhatCameMeanwhileWaits)
{
    ManualVerifier verifier;
    LinkHarness h;
    h.core.verifier = &verifier;
    h.greet(false, false);
    h.login();
    h.send(command(3, protocol::query::kTradingDay));
    h.send(command(4, protocol::query::kServerIdentity));
    ASSERT_EQ(verifier.jobs.size(), 1u);
    EXPECT_EQ(commands(h.packets()), (std::vector<std::string>{"SYS_Hello"}));
    EXPECT_TRUE(h.link.loginPending());
    verifier.finishAll();
    EXPECT_TRUE(h.link.loggedIn());
    // The queries sent during the check are answered after the login, in their order.
    EXPECT_EQ(commands(h.packets()), (std::vector<std::string>{"SYS_Login", "window 3", "window 4"}));

    {   // A wrong password: the queries held meanwhile are dropped with the link.
        LinkHarness w;
        w.core.verifier = &verifier;
        w.greet(false, false);
        w.login(0, "wrong");
        w.send(command(3, protocol::query::kTradingDay));
        verifier.finishAll();
        EXPECT_EQ(commands(w.packets()), (std::vector<std::string>{"SYS_Hello", "SYS_Message"}));
        EXPECT_TRUE(w.transport.closed);
    }
    {   // A link that ends before its check: the result finds nothing to answer.
        auto gone = std::make_unique<LinkHarness>();
        gone->core.verifier = &verifier;
        gone->greet(false, false);
        gone->login();
        gone.reset();
        verifier.finishAll();
    }
}

TEST(LinkBacklog, ABusyPeerIsServedInTurns)
{
    LinkHarness h;
    h.greet(false, false);
    h.login();
    h.packets();
    std::string many;
    for (int i = 0; i < 150; ++i)
        many += command(2 + i, protocol::query::kTradingDay).text();
    sendRaw(h, many);
    // One batch now, the rest when the owner comes back on a later turn.
    EXPECT_LE(h.packets().size(), std::size_t(server::TClientLink::kBatch));
    EXPECT_TRUE(h.link.backlogged());
    EXPECT_GE(h.transport.resumes, 1);
    std::size_t total = 0;
    for (int turn = 0; turn < 20 && h.link.backlogged(); ++turn) {
        h.link.drain(0);
        total += h.packets().size();
    }
    EXPECT_FALSE(h.link.backlogged());
    EXPECT_GT(total, 0u);

    // A peer over its cap is not served until it has taken what waits.
    server::TServerOptions o;
    o.maxUnsentBytes = 1000;
    LinkHarness slow(o);
    slow.greet(false, false);
    slow.login();
    slow.transport.peerReads = false;
    slow.link.send(bigAnswer(5, 5000));
    sendRaw(slow, command(3, protocol::query::kTradingDay).text());
    EXPECT_TRUE(slow.link.backlogged());
    slow.transport.unsentBytes = 0;
    slow.link.drain(0);
    EXPECT_FALSE(slow.link.backlogged());
}

TEST(LinkLogin, FailedLoginsMakeTheNextOneWait)
{
    server::TLoginThrottle throttle(1, 30000);
    ManualVerifier verifier;
    auto attempt = [&](std::int64_t now, const std::string& password) {
        auto h = std::make_unique<LinkHarness>();
        h->core.verifier = &verifier;
        h->core.throttle = &throttle;
        h->link.tick(now);
        h->greet(false, false);
        h->login(now, password);
        return h;
    };
    auto first = attempt(0, "wrong");
    verifier.finishAll();  // failure 1: free
    auto second = attempt(100, "wrong");
    EXPECT_EQ(verifier.jobs.size(), 1u);
    verifier.finishAll();  // failure 2: the next waits 1 s from it
    auto third = attempt(200, "demo-pass");
    EXPECT_TRUE(verifier.jobs.empty());
    EXPECT_TRUE(third->link.loginPending());
    third->link.tick(1099);
    EXPECT_TRUE(verifier.jobs.empty());
    third->link.tick(1100);
    ASSERT_EQ(verifier.jobs.size(), 1u);
    verifier.finishAll();
    EXPECT_TRUE(third->link.loggedIn());
}

TEST(LoginThrottle, DelaysGrowPerAddressAndPerName)
{
    server::TLoginThrottle t(3, 8000, 60000, 100);
    EXPECT_EQ(t.delayAfter(3), 0);
    EXPECT_EQ(t.delayAfter(4), 1000);
    EXPECT_EQ(t.delayAfter(5), 2000);
    EXPECT_EQ(t.delayAfter(6), 4000);
    EXPECT_EQ(t.delayAfter(9), 8000);

    auto fail = [&](const std::string& a, const std::string& n, std::int64_t now) {
        t.begin(a, n, now);
        t.end(a, n, false, now);
    };
    for (int i = 0; i < 4; ++i)
        fail("10.0.0.1", "user" + std::to_string(i), 0);  // one address, many names
    EXPECT_EQ(t.readyAt("10.0.0.1", "other", 0), 1000);
    EXPECT_EQ(t.readyAt("10.0.0.2", "other", 0), 0);
    for (int i = 0; i < 4; ++i)
        fail("10.1.0." + std::to_string(i), "demo", 0);  // one name, many addresses
    EXPECT_EQ(t.readyAt("10.9.9.9", "demo", 0), 1000);

    // Checks under way count as failures: parallel attempts queue up.
    for (int i = 0; i < 4; ++i)
        t.begin("10.0.0.3", "x", 0);
    EXPECT_EQ(t.readyAt("10.0.0.3", "y", 0), 1000);

    // A success clears its name, not its address; a quiet key is forgotten.
    t.begin("10.1.0.0", "demo", 5000);
    t.end("10.1.0.0", "demo", true, 5000);
    EXPECT_EQ(t.readyAt("10.9.9.9", "demo", 5000), 5000);
    EXPECT_EQ(t.readyAt("10.0.0.1", "n", 60000), 60000);

    // Random names cannot grow the table without end.
    for (int i = 0; i < 1000; ++i)
        fail("10.2.0." + std::to_string(i % 200), "random" + std::to_string(i), 70000 + i);
    EXPECT_LE(t.keys(), 100u);
}

TEST(LogLimiter, ABurstThenACountReportedOnce)
{
    server::TLogLimiter log(3, 1000);
    int written = 0;
    for (int i = 0; i < 10; ++i)
        written += log.allow("greeting", i);
    EXPECT_EQ(written, 3);
    EXPECT_TRUE(log.allow("other", 5));
    EXPECT_TRUE(log.takeSuppressed(999).empty());
    auto report = log.takeSuppressed(1000);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], (std::pair<std::string, int>("greeting", 7)));
    EXPECT_TRUE(log.takeSuppressed(5000).empty());
    EXPECT_TRUE(log.allow("greeting", 5000));
}

}  // namespace
