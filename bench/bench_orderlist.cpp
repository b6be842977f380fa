// The orders window's list on a large day (5,000 orders of 17 columns):
//  full/baseline     every value of the answer read through the answer interface and its
//                    numbers formatted as the grid shows them (price, volume, accrued, yield);
//  full/apply        the window's whole-list fill (formatting, key columns, one hand-over);
//  partial/baseline  the whole-list fill again, what a refresh would cost without keys;
//  partial/refresh   six changed orders re-read into the full grid: found in one pass over the
//                    stored numbers and written over their rows in place.
//  partial/churn     two such re-reads: three of the six leave the list, then come back.
#include <benchmark/benchmark.h>

#include <map>

#include "BenchMain.h"
#include "protocol/Catalogue.h"
#include "termcore/Convert.h"
#include "termgrid/ColumnGridModel.h"
#include "termorders/OrderList.h"

namespace {

constexpr int kOrders = 5000;

std::vector<QStringList> makeRows(int from, int count)
{
    std::vector<QStringList> rows;
    for (int i = from; i < from + count; ++i)
        rows.push_back({QString::number(1000000 + i), QStringLiteral("10:15:00"), QStringLiteral("Сбербанк ао"),
                        QString::number(i % 3 == 0 ? 11 : 1), i % 2 ? QStringLiteral("B") : QStringLiteral("S"),
                        QStringLiteral("Лимитированная"), QString::number(250 + (i % 100) / 8.0, 'f', 3),
                        QString::number(1 + i % 50), QString::number(i % 50), QString::number(25137.5 + i, 'f', 2),
                        QStringLiteral("Иванов И.И. / 40817"), QString(), QStringLiteral("0"),
                        i % 10 == 0 ? QString::number(i / 10) : QString(), QStringLiteral("0"), QStringLiteral("501"),
                        QString::number(7 + i % 40)});
    return rows;
}

struct Answer {
    std::vector<QStringList> rows;
    QString param9;
    session::TAnswerRows get() const
    {
        std::map<QString, QString> params;
        if (!param9.isEmpty())
            params[QString::fromLatin1(protocol::param::kKeys)] = param9;
        return session::TAnswerRows::Table(rows, params);
    }
};

const Answer& full()
{
    static const Answer a{makeRows(0, kOrders), QString()};
    return a;
}

void fullBaseline(benchmark::State& state)
{
    const session::TAnswerRows a = full().get();
    for (auto _ : state) {
        qsizetype chars = 0;
        for (int r = 0; r < a.Rows(); ++r) {
            for (int c = 0; c < termorders::kAnswerColumns; ++c)
                chars += a.Value(r, c).size();
            chars += termcore::FormatDotFloat(QStringLiteral(",0.0000"), a.Value(r, 6)).size();
            for (int c : {9, 11, 12})
                if (!a.Value(r, c).isEmpty())
                    chars += termcore::FormatDotFloat(QStringLiteral(",##0.00"), a.Value(r, c)).size();
        }
        benchmark::DoNotOptimize(chars);
    }
}

void fullApply(benchmark::State& state)
{
    termgrid::TColumnGridModel model;
    termorders::TOrderListCore core(model, {});
    const session::TAnswerRows a = full().get();
    for (auto _ : state)
        core.ApplyAnswer(a);
    state.counters["rows"] = core.RowCount();
}

void partialRefresh(benchmark::State& state)
{
    termgrid::TColumnGridModel model;
    termorders::TOrderListCore core(model, {});
    core.ApplyAnswer(full().get());
    Answer changed{makeRows(100, 6), QString()};
    QStringList keys;
    for (const QStringList& r : changed.rows)
        keys << r[0];
    changed.param9 = keys.join(QLatin1Char(','));
    const session::TAnswerRows a = changed.get();
    for (auto _ : state)
        core.ApplyAnswer(a);  // the same six rows rewritten each time (the buffer compacts now and then)
    state.counters["rows"] = core.RowCount();
}

// Six changed orders of which three leave the list, then come back: rows taken out of the
// middle of the grid and added at its end, besides rows written over.
void partialChurn(benchmark::State& state)
{
    termgrid::TColumnGridModel model;
    termorders::TOrderListCore core(model, {});
    core.ApplyAnswer(full().get());
    const std::vector<QStringList> six = makeRows(100, 6);
    QStringList keys;
    for (const QStringList& r : six)
        keys << r[0];
    Answer out{{six[0], six[2], six[4]}, keys.join(QLatin1Char(','))};
    Answer back{six, keys.join(QLatin1Char(','))};
    const session::TAnswerRows a = out.get();
    const session::TAnswerRows b = back.get();
    for (auto _ : state) {
        core.ApplyAnswer(a);
        core.ApplyAnswer(b);
    }
    state.counters["rows"] = core.RowCount();
}

}  // namespace

TESSAN_BENCH_TARGET(full, 2.0);
TESSAN_BENCH_TARGET(partial, 0.03);

BENCHMARK(fullBaseline)->Name("full/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(fullApply)->Name("full/apply")->Unit(benchmark::kMillisecond);
BENCHMARK(fullApply)->Name("partial/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(partialRefresh)->Name("partial/refresh")->Unit(benchmark::kMillisecond);
BENCHMARK(partialChurn)->Name("partial/churn")->Unit(benchmark::kMillisecond);
