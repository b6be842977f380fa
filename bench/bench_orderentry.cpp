// The new-order controller over a large universe (30,000 securities, 5,000 accounts):
//  orderentry/baseline  the lists copied item by item (Id and name), the least a fill can do;
//  orderentry/fill      TOrderEntry::FillLists, the dialog's lists refilled after a reload;
//  orderentry/open      one opening from a quote (security looked up, price and quantity
//                       formatted, information lines built) and its cancel.
#include <benchmark/benchmark.h>

#include <QString>

#include <vector>

#include "BenchMain.h"
#include "termcore/Objects.h"
#include "termcore/Questions.h"
#include "termorders/OrderEntry.h"

namespace {

// Builds one in-memory universe of 30,000 securities and 5,000 accounts, connects a TOrderEntry to
// it through an environment whose callbacks all answer yes or run at once, and times three loops
// against it. The baseline copies each Id and name into plain item vectors. The fill benchmark
// refills the controller's lists from the same universe. The open benchmark runs a quote-driven
// opening, shows it and cancels it. universe() builds the data on first use and every benchmark
// reuses it.
constexpr int kSecurities = 30000;
constexpr int kAccounts = 5000;

// Every question gets mrYes, so no prompt stops the loop.
struct NoQuestions : termcore::IQuestionBox {
    int Ask(const QString&, termcore::TMsgType, int, int) override { return termcore::mrYes; }
};

struct Universe {
    termcore::TObjectList<termcore::TObjBum> securities;
    termcore::TObjectList<termcore::TObjAcc> accounts;
    Universe()
    {
        for (int i = 1; i <= kSecurities; ++i) {
            auto* b = securities.Emplace();
            b->Id = i;
            b->Name = QStringLiteral("Инструмент номер %1").arg(i);
            b->Code = QStringLiteral("C%1").arg(i);
            b->TSId = std::uint8_t(1 + i % 2);
            // The remainder of i by 4 picks the kind: 0 gives 2, 1 gives 1, and 2 or 3 give 5; for
            // example, id 6 gets 5.
            b->MarketKind = i % 4 == 0 ? 2 : (i % 4 == 1 ? 1 : 5);
            b->Lot = 10;
            b->Decimals = 2;
            b->Nominal = 1000;
            b->AccruedInterest = 12.5;
            // Every 50th security (ids 50, 100, …) is flagged Delisted.
            b->Delisted = i % 50 == 0;
        }
        for (int i = 1; i <= kAccounts; ++i) {
            auto* a = accounts.Emplace();
            a->Id = i;
            a->Name = QStringLiteral("Счет %1").arg(i);
            a->Extra = i % 10 == 0 ? 10 : 30;
        }
    }
    const termcore::TObjBum* find(std::int32_t id) const
    {
        // This relies on ids having been assigned 1..kSecurities in emplace order, so id n sits at
        // index n-1; any other id yields nullptr.
        return id >= 1 && id <= kSecurities ? securities[std::size_t(id - 1)] : nullptr;
    }
};

Universe& universe()
{
    // As a function-local static, it is built once on the first call and then shared.
    static Universe u;
    return u;
}

NoQuestions gQuestions;

std::unique_ptr<termorders::TOrderEntry> makeEntry()
{
    termorders::TOrderEntryEnv env;
    env.TradingOpen = [] { return true; };
    env.DataReady = [] { return true; };
    env.ConfirmNewOrder = [] { return true; };
    env.FindSecurity = [](std::int32_t id) { return universe().find(id); };
    env.Questions = &gQuestions;
    // Posted work runs synchronously, so it completes inside the timed iteration.
    env.Post = [](std::function<void()> f) { f(); };
    return std::make_unique<termorders::TOrderEntry>(env);
}

void baseline(benchmark::State& state)
{
    Universe& u = universe();
    std::vector<termorders::TOrderListItem> secs, accs;
    for (auto _ : state) {
        // Clearing keeps the vectors' capacity, so iterations after the first time copying rather
        // than growing.
        secs.clear();
        accs.clear();
        for (const auto& b : u.securities)
            secs.push_back({b->Id, b->Name, {}, 0});
        for (const auto& a : u.accounts)
            accs.push_back({a->Id, a->Name, {}, 0});
        benchmark::DoNotOptimize(secs.data());
    }
}

void fill(benchmark::State& state)
{
    Universe& u = universe();
    auto entry = makeEntry();
    for (auto _ : state) {
        entry->FillLists(u.securities, u.accounts);
        benchmark::DoNotOptimize(entry->Securities().data());
    }
}

void open(benchmark::State& state)
{
    Universe& u = universe();
    auto entry = makeEntry();
    // The lists are filled once before the loop, so only the opening is timed.
    entry->FillLists(u.securities, u.accounts);
    std::int32_t id = 1;
    for (auto _ : state) {
        // Securities spread over the whole list: the lookups walk it.
        id = id % kSecurities + 7919;
        if (id > kSecurities)
            id -= kSecurities;
        entry->PrepareOpenForSecurity(QStringLiteral("1 234,56"), QStringLiteral("15"), id, termcore::ofBuy);
        entry->Shown();
        entry->CancelPressed();
    }
}

}  // namespace

BENCHMARK(baseline)->Name("orderentry/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(fill)->Name("orderentry/fill")->Unit(benchmark::kMillisecond);
BENCHMARK(open)->Name("orderentry/open")->Unit(benchmark::kMillisecond);
TESSAN_BENCH_TARGET(orderentry, 2.0);
