// The demo server's event loop under logins. Each server runs on a thread of its own, as in
// the program; this process is its clients, on plain sockets.
//  login/baseline  the event loop's CPU time for one login whose password check costs the
//                  loop nothing by construction: a hash of 1 PBKDF2 iteration, checked on a
//                  worker thread that first sleeps as long as a real check takes (so the loop
//                  wakes to the answer as it does for a real one). The floor of the work:
//                  decrypt, look up, hand over, record, answer;
//  login/loop      the same for a hash of the default 310,000 iterations, checked by the
//                  server's own workers (target: the loop's share stays at the floor, and
//                  under 1 ms a login, printed as loop_ms);
//  storm/baseline  a logged-in client's query round trip while ten other clients keep
//                  connecting and greeting (the same traffic as below without the logins: a
//                  busy loop answers sooner than one that wakes from sleep for each query);
//  storm/during    the same while those clients send wrong logins, 100 in a wave.
// Times are manual: thread CPU time of the event loop for login/*, wall time for storm/*.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>
#include <QThreadPool>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "RawClient.h"
#include "TestClient.h"
#include "server/Dispatch.h"
#include "server/Handlers.h"
#include "server/LinkGuards.h"
#include "server/Security.h"
#include "server/ServerStore.h"
#include "server/TradingServer.h"

namespace {

const std::string kKey = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST";

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_serverload";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// How long one check of a default hash takes on this machine.
std::chrono::microseconds realCheckTime()
{
    static const auto t = [] {
        const std::string hash = server::hashPassword("x", server::kDefaultHashIterations);
        const auto start = std::chrono::steady_clock::now();
        server::verifyPassword("x", hash);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }();
    return t;
}

// Checks on a worker thread that sleeps as long as a real check takes first.
class SleepyVerifier : public QObject, public server::IPasswordVerifier {
public:
    ~SleepyVerifier() override { pool_.waitForDone(); }
    void verify(std::string password, std::string hash, std::function<void(bool)> done) override
    {
        pool_.start([this, password, hash, done] {
            std::this_thread::sleep_for(realCheckTime());
            const bool ok = server::verifyPassword(password, hash);
            QMetaObject::invokeMethod(this, [done, ok] { done(ok); }, Qt::QueuedConnection);
        });
    }

private:
    QThreadPool pool_;
};

// A server with the demo data on its own thread; the thread's CPU clock tells what the
// event loop spent.
class ServerThread : public QThread {
public:
    explicit ServerThread(int hashIterations, bool sleepyChecks = false)
        : iterations_(hashIterations), sleepy_(sleepyChecks)
    {
        app();
        start();
        port_ = ready_.get_future().get();
    }
    ~ServerThread() override
    {
        quit();
        wait();
    }
    int port() const { return port_; }
    double cpuMs() const
    {
        timespec ts{};
        clock_gettime(clock_, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }

protected:
    void run() override
    {
        pthread_getcpuclockid(pthread_self(), &clock_);
        server::TStoreOptions so;
        so.demoPassword = "demo-pass";
        so.hashIterations = iterations_;
        server::TServerStore store(so);
        server::TQueryDispatcher dispatcher;
        server::registerCoreHandlers(dispatcher);
        server::TServerOptions o;
        o.key = kKey;
        server::TTradingServer srv(store, dispatcher, o);
        SleepyVerifier sleepy;
        if (sleepy_)
            srv.core().verifier = &sleepy;
        srv.listen(QHostAddress::LocalHost, 0);
        ready_.set_value(srv.port());
        exec();
    }

private:
    int iterations_;
    bool sleepy_;
    int port_ = 0;
    clockid_t clock_{};
    std::promise<int> ready_;
};

void login(benchmark::State& state, bool baseline)
{
    app();  // before the servers, so that it outlives them
    realCheckTime();
    static std::map<bool, std::unique_ptr<ServerThread>> servers;
    auto& s = servers[baseline];
    if (!s)
        s = std::make_unique<ServerThread>(baseline ? 1 : server::kDefaultHashIterations, baseline);
    double total = 0;
    for (auto _ : state) {
        servertest::RawClient c(kKey);
        const double before = s->cpuMs();
        const bool ok = c.connectTo(s->port()) && c.login("demo", "demo-pass", 10000);
        // The link's end is part of a login's cost too.
        c.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double ms = s->cpuMs() - before;
        if (!ok) {
            state.SkipWithError("login failed");
            return;
        }
        total += ms;
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["loop_ms"] = total / double(state.iterations());
}

void loginBaseline(benchmark::State& state) { login(state, true); }
void loginLoop(benchmark::State& state) { login(state, false); }

// The round trip of one small query from a logged-in client beside ten clients that connect
// and greet again and again, and send a wrong login each time when `logins`.
void storm(benchmark::State& state, bool logins)
{
    app();
    static ServerThread s(server::kDefaultHashIterations);
    servertest::RawClient c(kKey);
    if (!c.connectTo(s.port()) || !c.login("demo", "demo-pass", 10000)) {
        state.SkipWithError("login failed");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> attackers;
    for (int k = 0; k < 10; ++k)
        attackers.emplace_back([&] {
            while (!stop) {
                if (sent >= 100) {  // a wave done: the next one
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                servertest::RawClient a(kKey);
                if (!a.connectTo(s.port()) || a.hello(1000).empty())
                    continue;
                ++sent;
                if (logins)
                    a.sendLogin("user" + std::to_string(sent.load()), "wrong-password");
                a.next(1, 100);
            }
        });
    std::int32_t window = 2;
    // The steady state: a fresh server, its first links and the attackers' first waves are
    // not what is measured.
    for (int i = 0; i < 300; ++i) {
        window = window >= 200 ? 2 : window + 1;
        if (!c.send(servertest::command(window, protocol::query::kTradingDay)) || !c.next(window, 10000))
            break;
    }
    for (auto _ : state) {
        if (sent >= 100)
            sent = 0;
        window = window >= 200 ? 2 : window + 1;
        const auto t = std::chrono::steady_clock::now();
        if (!c.send(servertest::command(window, protocol::query::kTradingDay)) || !c.next(window, 10000)) {
            state.SkipWithError("no answer");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    stop = true;
    for (auto& a : attackers)
        a.join();
}

void stormBaseline(benchmark::State& state) { storm(state, false); }
void stormDuring(benchmark::State& state) { storm(state, true); }

}  // namespace

TESSAN_BENCH_TARGET(login, 1.5);
TESSAN_BENCH_TARGET(storm, 3.0);

BENCHMARK(loginBaseline)->Name("login/baseline")->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(loginLoop)->Name("login/loop")->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(stormBaseline)->Name("storm/baseline")->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(stormDuring)->Name("storm/during")->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
