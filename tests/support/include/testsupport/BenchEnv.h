#pragma once
// The environment a benchmark program sets up once for its whole run (the demo server,
// GateAuto logged in, a terminal ready): made on first use, and a benchmark that finds it
// broken is skipped with the reason. `Env` is default-constructible and has a QString
// `error`, empty when it is ready.
#include <benchmark/benchmark.h>

namespace testsupport {

template <class Env>
Env* benchEnv(benchmark::State& state)
{
    static Env env;
    if (!env.error.isEmpty()) {
        state.SkipWithError(env.error.toUtf8().constData());
        return nullptr;
    }
    return &env;
}

}  // namespace testsupport
