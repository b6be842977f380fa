// The demo server's store on the lookups its handlers make on every query:
//  store/baseline  a statement compiled once on the store's own connection, then bound,
//                  stepped and reset for each lookup (the floor: SQLite's own work);
//  store/userId    the same lookup through the store, as a handler makes it.
// Statements are compiled once per connection, so the store stays near the floor.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstring>

#include "BenchMain.h"
#include "server/ServerStore.h"

TESSAN_BENCH_TARGET(store, 2.0);

namespace {

server::TServerStore& store()
{
    static server::TServerStore s([] {
        server::TStoreOptions o;
        o.hashIterations = 1;  // the demo user's hash is not what is measured
        return o;
    }());
    return s;
}

void storeBaseline(benchmark::State& state)
{
    sqlite3* db = store().db().handle();
    const char* sql = "SELECT id FROM users WHERE name = ?1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    const char* name = server::TServerStore::kDemoUser;
    for (auto _ : state) {
        sqlite3_bind_text64(st, 1, name, std::strlen(name), SQLITE_TRANSIENT, SQLITE_UTF8);
        std::int64_t id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (id == 0)
            state.SkipWithError("no demo user");
        benchmark::DoNotOptimize(id);
    }
    sqlite3_finalize(st);
}

void storeUserId(benchmark::State& state)
{
    const std::string name = server::TServerStore::kDemoUser;
    for (auto _ : state) {
        auto id = store().userId(name);
        if (!id)
            state.SkipWithError("no demo user");
        benchmark::DoNotOptimize(id);
    }
}

}  // namespace

BENCHMARK(storeBaseline)->Name("store/baseline");
BENCHMARK(storeUserId)->Name("store/userId");
