// The server program under hostile clients: one that does not read, a storm of wrong logins,
// a flood of connections, garbage before login, and running out of file descriptors. Beside
// each attack a well-behaved client logged in before it keeps asking a small query; its
// answers must keep coming within a bound, and the server's memory must stay under one.
//
// TESSAN_HOSTILE_SCALE=N (default 1) makes every attack N times longer and larger, and the
// figures printed at the end of each test are the ones to quote.

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "RawClient.h"
#include "TestClient.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

// Generous for a loaded two-core machine, far below what the faults cost (seconds of stall,
// hundreds of megabytes).
constexpr std::int64_t kAnswerBoundMs = 700;
constexpr long kMemoryBoundKb = 150 * 1024;

int scale()
{
    const char* s = std::getenv("TESSAN_HOSTILE_SCALE");
    return s ? std::max(1, std::atoi(s)) : 1;
}

std::int64_t msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

long statusKb(qint64 pid, const char* field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// User and system CPU time of a process, in clock ticks.
long cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

int openDescriptors(qint64 pid)
{
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Room for the attack's own sockets.
void raiseOwnDescriptorLimit()
{
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &r);
}

struct Figures {
    std::int64_t worstMs = 0;
    int answers = 0;
    int missing = 0;
    long peakKb = 0;
};

// The server program, its memory sampled while the test waits.
struct Target {
    explicit Target(QStringList args, int fdLimit = 0)
    {
        ensureApp();
        raiseOwnDescriptorLimit();
        if (fdLimit > 0)
            proc.process().setChildProcessModifier([fdLimit] {
                rlimit r{rlim_t(fdLimit), rlim_t(fdLimit)};
                setrlimit(RLIMIT_NOFILE, &r);
            });
        ok = proc.start(args << "--still-market");
        pid = proc.process().processId();
    }
    long rssKb() const { return statusKb(pid, "VmRSS:"); }

    testsupport::ServerProcess proc;
    qint64 pid = 0;
    bool ok = false;
};

// A well-behaved client: logged in before the attack, it asks SQLtorg every 20 ms on its
// own thread and keeps the longest wait for an answer.
class Probe {
public:
    Probe(int port, const std::string& key) : client_(key)
    {
        ok_ = client_.connectTo(port) && client_.login("demo", "demo", 30000);
    }
    ~Probe() { stop(); }
    bool ok() const { return ok_; }

    void start()
    {
        thread_ = std::thread([this] {
            std::int32_t window = 10;
            while (!stop_) {
                window = window >= 200 ? 10 : window + 1;
                const auto t = Clock::now();
                if (!client_.send(command(window, protocol::query::kTradingDay))) {
                    ++missing_;
                    break;
                }
                if (client_.next(window, 10000)) {
                    worst_ = std::max<std::int64_t>(worst_, msSince(t));
                    ++answers_;
                } else {
                    ++missing_;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void into(Figures& f) const
    {
        f.worstMs = worst_;
        f.answers = answers_;
        f.missing = missing_;
    }

private:
    RawClient client_;
    bool ok_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> worst_{0};
    std::atomic<int> answers_{0}, missing_{0};
};

// Runs the attack threads beside the probe, keeping the event loop going (the server's log
// is read through it) and sampling the server's memory until they end.
Figures underAttack(Target& target, std::vector<std::function<void()>> attacks)
{
    Probe probe(target.proc.port(), target.proc.key());
    EXPECT_TRUE(probe.ok());
    Figures f;
    f.peakKb = target.rssKb();
    probe.start();
    std::atomic<int> running{static_cast<int>(attacks.size())};
    std::vector<std::thread> threads;
    for (auto& a : attacks)
        threads.emplace_back([&running, a] {
            a();
            --running;
        });
    testsupport::waitUntil([&] {
        f.peakKb = std::max(f.peakKb, target.rssKb());
        return running == 0;
    }, 600000);
    for (auto& t : threads)
        t.join();
    // A little longer: what the attack left behind must not stall anyone either.
    testsupport::waitUntil([&] {
        f.peakKb = std::max(f.peakKb, target.rssKb());
        return false;
    }, 300);
    probe.stop();
    probe.into(f);
    return f;
}

void expectServed(const Figures& f, const char* attack)
{
    std::printf("[%s] worst answer %lld ms over %d answers, %d missing; server memory peak %ld MB\n", attack,
                static_cast<long long>(f.worstMs), f.answers, f.missing, f.peakKb / 1024);
    EXPECT_GT(f.answers, 5);
    EXPECT_EQ(f.missing, 0);
    EXPECT_LT(f.worstMs, kAnswerBoundMs);
    EXPECT_LT(f.peakKb, kMemoryBoundKb);
}

TEST(Hostile, ClientsThatDoNotReadAreDropped)
{
    Target t({"--hash-iterations", "1000", "--send-stall", "1"});
    ASSERT_TRUE(t.ok) << t.proc.error().toStdString();
    const int port = t.proc.port();
    const std::string key = t.proc.key();
    std::atomic<bool> afterLoginDropped{false}, beforeLoginDropped{false};
    const std::int64_t limitMs = 8000 * scale();
    Figures f = underAttack(t, {
        [&] {  // logged in, asking for the securities list again and again, reading nothing
            RawClient c(key);
            if (!c.connectTo(port, 4096) || !c.login("demo", "demo"))
                return;
            const auto start = Clock::now();
            for (int i = 0; msSince(start) < limitMs; ++i) {
                wire::TDataQuery q = command(2 + i % 100, protocol::query::kList);
                q.addSection("PARAM");
                q.addRow(pairRow(protocol::param::kChto, protocol::Code(protocol::list::kSecurities)));
                if (!c.send(q) && c.peerClosed()) {  // (a send may also just time out: held back)
                    afterLoginDropped = true;
                    return;
                }
            }
        },
        [&] {  // greetings without end before login, reading nothing
            RawClient c(key);
            if (!c.connectTo(port, 4096))
                return;
            wire::TDataQuery hello = command(1, "Hello");
            const std::string text = hello.text();
            std::string many;
            for (int i = 0; i < 1000; ++i)
                many += text;
            const auto start = Clock::now();
            while (msSince(start) < limitMs) {
                if (!c.sendBytes(many) && c.peerClosed()) {
                    beforeLoginDropped = true;
                    return;
                }
            }
        },
    });
    EXPECT_TRUE(afterLoginDropped);
    EXPECT_TRUE(beforeLoginDropped);
    expectServed(f, "clients that do not read");
}

TEST(Hostile, AStormOfWrongLoginsStallsNobody)
{
    Target t({});  // the real cost of a password check
    ASSERT_TRUE(t.ok) << t.proc.error().toStdString();
    const int port = t.proc.port();
    const std::string key = t.proc.key();
    std::atomic<int> sent{0};
    const int logins = 100 * scale();
    const std::int64_t limitMs = 5000 * scale();
    std::vector<std::function<void()>> attacks;
    for (int k = 0; k < 10; ++k)
        attacks.push_back([&, k] {
            // Each attacker sends a wrong login, waits a moment for the refusal and comes
            // back on a new connection; half of them guess the demo user's password.
            const auto start = Clock::now();
            while (sent < logins && msSince(start) < limitMs) {
                RawClient c(key);
                if (!c.connectTo(port) || c.hello(1000).empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                const int n = ++sent;
                c.sendLogin(k % 2 ? "demo" : "user" + std::to_string(n), "wrong-password");
                c.next(1, 200);
            }
        });
    Figures f = underAttack(t, std::move(attacks));
    EXPECT_GE(sent, logins);
    expectServed(f, "wrong logins");
}

TEST(Hostile, AFloodOfConnectionsIsCapped)
{
    Target t({"--hash-iterations", "1000"});
    ASSERT_TRUE(t.ok) << t.proc.error().toStdString();
    const int port = t.proc.port();
    std::atomic<int> opened{0}, mostHeld{0};
    const qint64 pid = t.pid;
    const long logBefore = t.proc.output().size();
    Figures f = underAttack(t, {[&] {
        std::vector<std::unique_ptr<RawClient>> held;
        const int count = 3000 * scale();
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<RawClient>();
            if (!c->connectNoWait(port))
                break;
            ++opened;
            held.push_back(std::move(c));
            if (i % 200 == 0)
                mostHeld = std::max(mostHeld.load(), openDescriptors(pid));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        mostHeld = std::max(mostHeld.load(), openDescriptors(pid));
    }});
    const long logBytes = t.proc.output().size() - logBefore;
    std::printf("[connection flood] %d connections opened, at most %d descriptors open in the server, %ld bytes "
                "of log\n",
                opened.load(), mostHeld.load(), logBytes);
    EXPECT_GE(opened, 1000);
    EXPECT_LT(mostHeld, 300);        // 200 links without login at most, and the server's own
    EXPECT_LT(logBytes, 100 * 1024);  // repeated lines are counted, not written
    expectServed(f, "connection flood");
}

TEST(Hostile, GarbageBeforeLoginEndsTheLinkAtOnce)
{
    Target t({"--hash-iterations", "1000"});
    ASSERT_TRUE(t.ok) << t.proc.error().toStdString();
    const int port = t.proc.port();
    std::atomic<int> tried{0}, dropped{0};
    std::vector<std::function<void()>> attacks;
    for (int k = 0; k < 8; ++k)
        attacks.push_back([&, k] {
            std::mt19937 rng(k);
            for (int i = 0; i < 25 * scale(); ++i) {
                RawClient c;
                if (!c.connectTo(port))
                    continue;
                ++tried;
                std::string bytes;
                if (i % 2) {  // random bytes
                    bytes.resize(4096);
                    for (char& b : bytes)
                        b = static_cast<char>(rng());
                } else {  // the start of an 8 MB packet that never ends
                    bytes = std::string("\x01;1;8000000;1\0:CMD 2\0", 21) + std::string(1 << 20, 'a');
                }
                c.sendBytes(bytes);
                dropped += c.waitClosed(3000);
            }
        });
    Figures f = underAttack(t, std::move(attacks));
    std::printf("[garbage] %d of %d links dropped\n", dropped.load(), tried.load());
    EXPECT_GT(tried, 100);
    EXPECT_EQ(dropped, tried);
    expectServed(f, "garbage before login");
}

TEST(Hostile, OutOfDescriptorsTheServerPausesAndMakesRoom)
{
    Target t({"--hash-iterations", "1000", "--accept-pause", "0.05", "--max-unauthenticated", "100000",
              "--max-unauthenticated-per-address", "100000", "--max-connections", "100000"},
             64);
    ASSERT_TRUE(t.ok) << t.proc.error().toStdString();
    const int port = t.proc.port();
    const std::string key = t.proc.key();
    const qint64 pid = t.pid;
    double busy = 0;
    bool newcomer = false;
    std::int64_t newcomerMs = -1;
    Figures f = underAttack(t, {[&] {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 150; ++i) {
            auto c = std::make_unique<RawClient>();
            if (c->connectNoWait(port))
                held.push_back(std::move(c));
        }
        // While the flood holds its connections: no spinning on accept ...
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long before = cpuTicks(pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 * scale()));
        busy = double(cpuTicks(pid) - before) / double(sysconf(_SC_CLK_TCK)) / (msSince(start) / 1000.0);
        // ... and a newcomer still gets in.
        const auto t0 = Clock::now();
        RawClient c(key);
        newcomer = c.connectTo(port) && c.login("demo", "demo", 20000);
        newcomerMs = msSince(t0);
    }});
    std::printf("[out of descriptors] server busy %.0f%% of a core; a newcomer logged in: %s after %lld ms\n",
                busy * 100, newcomer ? "yes" : "no", static_cast<long long>(newcomerMs));
    EXPECT_LT(busy, 0.15);  // spinning on accept took about 0.3
    EXPECT_TRUE(newcomer);
    expectServed(f, "out of descriptors");
}

}  // namespace
