// The terminal's reference load of a large universe (20,000 securities, 5,000 accounts) from
// the start of its data module to ready, beside the time the same answers take to arrive
// through GateAuto when nothing is done with them:
//  refload/baseline  one session asks the chain's lists one after another and drops them;
//  refload/module    TMainDataModule starts, logs in and loads every list into its objects.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

#include "BenchMain.h"
#include "platform/TimeZone.h"
#include "protocol/Catalogue.h"
#include "session/BrokerSession.h"
#include "termcore/Query.h"
#include "testsupport/BenchEnv.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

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
    testsupport::TDemoTerminal t;
    QString error;

    Env()
    {
        tessan::pinLocalTimeZone();  // as qterm does
        qputenv("QT_LOGGING_RULES", "tessan.*=false");
        qputenv("QT_QPA_PLATFORM", "offscreen");  // GateAuto, started from here, has no display
        if (!t.Connect({QStringLiteral("--large-universe"), QStringLiteral("--hash-iterations"), QStringLiteral("1000")},
                       120000, 30000))
            error = t.Error();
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
    testsupport::TDemoTerminal& t = env->t;
    for (auto _ : state) {
        // Every run a first start: no settings (so no log file), the module before freed.
        t.Module.reset();
        t.Store->clear();
        QElapsedTimer timer;
        timer.start();
        t.MakeModule();
        if (!t.StartModule(120000)) {
            state.SkipWithError("the terminal did not become ready");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["securities"] = double(t.Module->SecurityList.Count());
    }
}

}  // namespace

BENCHMARK(baseline)->Name("refload/baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(module)->Name("refload/module")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
