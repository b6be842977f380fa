// The demo server's matching engine on a stream of 100,000 orders around one price (limit
// orders within 20 price steps on either side, so about a third of them cross, one in twenty
// a market order, one in ten a cancel of a resting order), with the level changes taken every
// 100 orders as the market does for its subscribers:
//  match/baseline  the same orders put into two std::multimap books by price, no matching;
//  match/engine    the engine matching them in price-time priority.
// Items per second are orders per second.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "BenchMain.h"
#include "server/MatchingEngine.h"

namespace {

constexpr int kOrders = 100000;

struct Op {
    bool cancel;
    server::TEngineOrder order;  // for a cancel, order.id names the victim
};

const std::vector<Op>& stream()
{
    static const std::vector<Op> ops = [] {
        std::mt19937_64 rng(42);
        std::vector<Op> out;
        out.reserve(kOrders);
        std::vector<std::int64_t> placed;
        for (std::int64_t id = 1; id <= kOrders; ++id) {
            const int kind = static_cast<int>(rng() % 20);
            if (kind < 2 && !placed.empty()) {
                out.push_back({true, {placed[rng() % placed.size()], server::TSide::Buy, 0, 1, false}});
                continue;
            }
            const auto side = rng() % 2 ? server::TSide::Buy : server::TSide::Sell;
            const std::int64_t offset = static_cast<std::int64_t>(rng() % 41) - 20;
            const std::int64_t price = 10000 + (side == server::TSide::Buy ? -offset / 2 : offset / 2) + offset % 3;
            out.push_back({false, {id, side, price, 1 + static_cast<std::int64_t>(rng() % 50), kind == 2}});
            placed.push_back(id);
        }
        return out;
    }();
    return ops;
}

void matchBaseline(benchmark::State& state)
{
    const auto& ops = stream();
    for (auto _ : state) {
        std::multimap<std::int64_t, std::int64_t, std::greater<>> bids;
        std::multimap<std::int64_t, std::int64_t> asks;
        for (const Op& op : ops) {
            if (op.cancel || op.order.market)
                continue;
            if (op.order.side == server::TSide::Buy)
                bids.emplace(op.order.price, op.order.id);
            else
                asks.emplace(op.order.price, op.order.id);
        }
        benchmark::DoNotOptimize(bids.size() + asks.size());
    }
    state.SetItemsProcessed(state.iterations() * kOrders);
}

void matchEngine(benchmark::State& state)
{
    const auto& ops = stream();
    std::int64_t fills = 0;
    for (auto _ : state) {
        server::TOrderBook book;
        int n = 0;
        for (const Op& op : ops) {
            if (op.cancel)
                book.cancel(op.order.id);
            else
                fills += static_cast<std::int64_t>(book.submit(op.order).fills.size());
            if (++n % 100 == 0)
                benchmark::DoNotOptimize(book.takeChanges());
        }
        benchmark::DoNotOptimize(book.orderCount());
    }
    state.SetItemsProcessed(state.iterations() * kOrders);
    state.counters["fills/run"] = double(fills) / double(state.iterations());
}

}  // namespace

TESSAN_BENCH_TARGET(match, 4.0);

BENCHMARK(matchBaseline)->Name("match/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(matchEngine)->Name("match/engine")->Unit(benchmark::kMillisecond);
