// The terminal's reference load of a large universe (20,000 securities, 5,000 accounts) from
// the start of its data module to ready, beside the time the same answers take to arrive
// through GateAuto when nothing is done with them:
//  refload/baseline  one session asks the chain's lists one after another and drops them;
//  refload/module    TMainDataModule starts, logs in and loads every list into its objects.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "BenchMain.h"
#include "platform/TimeZone.h"
#include "protocol/Catalogue.h"
#include "session/BrokerSession.h"
#include "termcore/Query.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "testsupport/BenchEnv.h"
#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"
#include "testsupport/TerminalHome.h"

TESSAN_BENCH_TARGET(refload, 2.0);

using session::TBrokerSession;

namespace {

// The lists of the reference chain, in the order the terminal asks them.
namespace list = protocol::list;
const int kChain[] = {list::kTradingSystems, list::kClients,        list::kAccounts,
                      list::kBoards,         list::kOptionsLevels,  list::kSecurities,
                      list::kActiveOrders,   list::kCounterparties, list::kDeclarations,
                      list::kOrderStatuses,  list::kOrderTypes,     list::kConditionKinds,
                      list::kDeclarationAccounts, list::kDeclarationRules, list::kDeclarationSecurities};

// The server with the large universe and a GateAuto logged in to it, once for the run.
struct Env {
    int argc = 1;
    char name[16] = "bench_refload";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    testsupport::TTerminalHome home;
    testsupport::ServerProcess server;
    std::unique_ptr<TBrokerSession> admin;
    QString error;

    Env()
    {
        tessan::pinLocalTimeZone();  // as qterm does
        qputenv("QT_LOGGING_RULES", "tessan.*=false");
        qputenv("QT_QPA_PLATFORM", "offscreen");  // GateAuto, started from here, has no display
        if (!server.start({QStringLiteral("--large-universe"), QStringLiteral("--hash-iterations"),
                           QStringLiteral("1000")},
                          120000)) {
            error = QStringLiteral("the demo server did not start: ") + server.error();
            return;
        }
        try {
            admin = std::make_unique<TBrokerSession>();
            if (!testsupport::logInThroughGate(*admin, server, 30000))
                error = QStringLiteral("GateAuto did not log in");
        } catch (const session::TSessionError& e) {
            error = e.text();
        }
    }
};

void baseline(benchmark::State& state)
{
    Env* env = testsupport::benchEnv<Env>(state);
    if (!env)
        return;
    TBrokerSession s;
    int answers = 0;
    s.OnData = [&](TBrokerSession*) { ++answers; };
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int code : kChain) {
            const int before = answers;
            const termcore::TQuery q = termcore::TQuery::List(code);
            s.Query(q.Name(), q.Params());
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
    Env* env = testsupport::benchEnv<Env>(state);
    if (!env)
        return;
    for (auto _ : state) {
        QTemporaryDir dir;
        QSettings store(dir.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
        termcore::TShellRegistry registry;
        termdata::TDataModuleOptions o;
        o.Store = &store;
        o.LogDir = dir.filePath(QStringLiteral("log"));
        o.Registry = &registry;
        o.Terminate = [] {};
        QElapsedTimer t;
        t.start();
        termdata::TMainDataModule m(o);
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
