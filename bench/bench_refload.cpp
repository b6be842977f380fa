// The terminal's reference load of a large universe (20,000 securities, 5,000 accounts) from
// the start of its data module to ready, beside the time the same answers take to arrive
// through GateAuto when nothing is done with them:
//  refload/baseline  one session asks the chain's lists one after another and drops them;
//  refload/module    TMainDataModule starts, logs in and loads every list into its objects.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "BenchMain.h"
#include "platform/TimeZone.h"
#include "session/BrokerSession.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"

TESSAN_BENCH_TARGET(refload, 2.0);

using session::TBrokerSession;

namespace {

// The lists of the reference chain, in the order the terminal asks them.
const int kChain[] = {1410, 1413, 1414, 1411, 1423, 1425, 1416, 1500, 1400, 1415, 1417, 1420, 1401, 1402, 1403};

// The server with the large universe and a GateAuto logged in to it, once for the run.
struct Env {
    int argc = 1;
    char name[16] = "bench_refload";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir home;
    testsupport::ServerProcess server;
    std::unique_ptr<TBrokerSession> admin;
    QString error;

    Env()
    {
        tessan::pinLocalTimeZone();  // as qterm does
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("TESSAN_HOME", home.path().toUtf8());
        qputenv("QT_LOGGING_RULES", "tessan.*=false");
        qputenv("QT_QPA_PLATFORM", "offscreen");  // GateAuto, started from here, has no display
        TBrokerSession::setServerProgramDir(QStringLiteral(TESSAN_BIN));
        if (!server.start({QStringLiteral("--large-universe"), QStringLiteral("--hash-iterations"),
                           QStringLiteral("1000")},
                          120000)) {
            error = QStringLiteral("the demo server did not start: ") + server.error();
            return;
        }
        try {
            admin = std::make_unique<TBrokerSession>();
            int logins = 0;
            admin->OnLogin = [&](TBrokerSession*) { ++logins; };
            admin->QueryEncode(QStringLiteral("SET_HOST"), QStringLiteral("127.0.0.1"), {}, 1);
            admin->QueryEncode(QStringLiteral("SET_PORT"), QString::number(server.port()), {}, 1);
            admin->QueryEncode(QStringLiteral("SET_USER"), QStringLiteral("demo"), {}, 1);
            admin->QueryEncode(QStringLiteral("SET_KEY"), server.keyFile(), {}, 1);
            admin->QueryEncode(QStringLiteral("SET_PASS"), QStringLiteral("demo"), {}, 1);
            admin->LoginReady();
            if (!testsupport::waitUntil([&] { return logins > 0; }, 30000))
                error = QStringLiteral("GateAuto did not log in");
            admin->OnLogin = nullptr;
        } catch (const session::TSessionError& e) {
            error = e.text();
        }
    }

    static Env& get()
    {
        static Env env;
        return env;
    }
};

void baseline(benchmark::State& state)
{
    Env& env = Env::get();
    if (!env.error.isEmpty()) {
        state.SkipWithError(env.error.toUtf8().constData());
        return;
    }
    TBrokerSession s;
    int answers = 0;
    s.OnData = [&](TBrokerSession*) { ++answers; };
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int code : kChain) {
            const int before = answers;
            s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=%1").arg(code));
            if (!testsupport::waitUntil([&] { return answers > before; }, 60000)) {
                state.SkipWithError("a list did not arrive");
                return;
            }
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}

void module(benchmark::State& state)
{
    Env& env = Env::get();
    if (!env.error.isEmpty()) {
        state.SkipWithError(env.error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        QSettings store(dir.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
        term::TShellRegistry registry;
        term::TDataModuleOptions o;
        o.Store = &store;
        o.LogDir = dir.filePath(QStringLiteral("log"));
        o.Registry = &registry;
        o.Terminate = [] {};
        QElapsedTimer t;
        t.start();
        term::TMainDataModule m(o);
        m.Start();
        if (!testsupport::waitUntil([&] { return m.DataReady; }, 120000)) {
            state.SkipWithError("the terminal did not become ready");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        state.counters["securities"] = double(m.SecurityList.Count());
    }
}

}  // namespace

BENCHMARK(baseline)->Name("refload/baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(module)->Name("refload/module")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
