// The portfolio window on a large book: 5,000 accounts × 10 securities (50,000 positions),
// from the answer to the grid. Each is measured beside the floor of the same work in the same
// run, reading the same answer alone: every value of every row taken from the packet as text
// and its numbers read.
//  positions/baseline   the positions answer (SpisokIFD 1209, 10 columns) read;
//  positions/fill       the positions tab's whole fill: balances and prices formatted, the
//                       grid's rows handed over at once;
//  valuation/baseline   the valuation answer (SpisokIFD 1206, 8 columns) read;
//  valuation/grid       the analysis: lines read, accounts summed, per cents computed, the
//                       analysis grid filled.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "BenchMain.h"
#include "protocol/Catalogue.h"
#include "session/AnswerRows.h"
#include "termgrid/ColumnGridModel.h"
#include "termportfolio/PositionList.h"
#include "termportfolio/Valuation.h"
#include "wire/DataQuery.h"

TESSAN_BENCH_TARGET(positions, 1.5);
TESSAN_BENCH_TARGET(valuation, 1.5);

namespace {

using termportfolio::DotNumber;

std::string rowText(const std::vector<std::string>& values)
{
    std::string r;
    for (const std::string& v : values) {
        r += v;
        r.push_back('\0');
    }
    return r;
}

int accounts() { return tessanbench::size(5000, 200); }
constexpr int kSecurities = 10;

std::string money(double v) { return QByteArray::number(v, 'f', 2).toStdString(); }

// An answer of one list, as the session hands it over.
session::TAnswerRows answer(int chto, const std::function<std::vector<std::string>(int account, int security)>& row)
{
    auto q = std::make_shared<wire::TDataQuery>(7);
    q->addSection("CMD");
    q->addRow(rowText({"Cmd", protocol::query::kList}));
    q->addSection("PARAM");
    q->addRow(rowText({protocol::param::kChto, protocol::Code(chto)}));
    q->addSection("DATA");
    for (int a = 1; a <= accounts(); ++a)
        for (int s = 0; s < kSecurities; ++s)
            q->addRow(rowText(row(a, s)));
    return session::TAnswerRows::OfPacket(std::shared_ptr<const wire::TDataQuery>(q));
}

const session::TAnswerRows& positionsAnswer()
{
    static const session::TAnswerRows a = answer(protocol::list::kPositions, [](int acc, int s) {
        const bool cash = s == 0;
        const std::string id = cash ? "-1" : std::to_string(s);
        const std::string q = cash ? money(1000000.0 - acc * 13.7) : std::to_string(100 * (s + acc % 7));
        return std::vector<std::string>{cash ? "_Деньги.Фондовый рынок" : "Акция эмитента " + std::to_string(s),
                                        "Счёт " + std::to_string(acc), q, q, q,
                                        cash ? "0.0000" : money(100 + s * 3.25 + acc % 11 * 0.01), id,
                                        std::to_string(acc), "RUB", "SHRA"};
    });
    return a;
}

const session::TAnswerRows& valuationAnswer()
{
    static const session::TAnswerRows a = answer(protocol::list::kPortfolioAnalysis, [](int acc, int s) {
        const bool cash = s == 0;
        const double quantity = cash ? 1000000.0 - acc : 100.0 * (s + acc % 7);
        const double price = cash ? 1 : 100 + s * 3.25;
        return std::vector<std::string>{cash ? "_Деньги.Фондовый рынок" : "Акция эмитента " + std::to_string(s),
                                        "Счёт " + std::to_string(acc), money(cash ? 0 : quantity * (acc % 5 - 2) * 0.5),
                                        money(price * quantity * (s == 9 ? -1 : 1)), money(price),
                                        QByteArray::number(quantity, 'f', 0).toStdString(), cash ? "-1" : std::to_string(s),
                                        std::to_string(acc)};
    });
    return a;
}

// Reading an answer alone: every value as text, the numeric ones as numbers.
void readAll(benchmark::State& state, const session::TAnswerRows& a, std::initializer_list<int> numeric, int columns)
{
    for (auto _ : state) {
        double sum = 0;
        qsizetype chars = 0;
        for (int r = 0; r < a.Rows(); ++r)
            for (int c = 0; c < columns; ++c) {
                const QString v = a.Value(r, c);
                chars += v.size();
                for (int n : numeric)
                    if (n == c)
                        sum += DotNumber(v);
            }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(state.iterations() * a.Rows());
}

termportfolio::TPortfolioServices services()
{
    termportfolio::TPortfolioServices s;
    s.PriceDecimals = [](std::int32_t id) { return id % 3; };
    return s;
}

void positionsBaseline(benchmark::State& state) { readAll(state, positionsAnswer(), {2, 3, 4, 5, 6, 7}, 10); }

void positionsFill(benchmark::State& state)
{
    const session::TAnswerRows& a = positionsAnswer();
    termgrid::TColumnGridModel model;
    termportfolio::TPositionListCore core(model, services());
    for (auto _ : state) {
        core.ApplyAnswer(a);
        benchmark::DoNotOptimize(model.rowCount());
    }
    if (model.rowCount() != a.Rows())
        state.SkipWithError("the grid lost rows");
    state.SetItemsProcessed(state.iterations() * a.Rows());
}

void valuationBaseline(benchmark::State& state) { readAll(state, valuationAnswer(), {2, 3, 4, 5, 6, 7}, 8); }

void valuationGrid(benchmark::State& state)
{
    const session::TAnswerRows& a = valuationAnswer();
    termgrid::TColumnGridModel model;
    termportfolio::TAnalysisRows grid(model, services());
    termportfolio::TValuation v;
    for (auto _ : state) {
        v.Load(a);
        v.Compute({}, {});
        grid.Fill(v);
        benchmark::DoNotOptimize(model.rowCount());
    }
    if (model.rowCount() != a.Rows())
        state.SkipWithError("the grid lost rows");
    state.SetItemsProcessed(state.iterations() * a.Rows());
}

}  // namespace

BENCHMARK(positionsBaseline)->Name("positions/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(positionsFill)->Name("positions/fill")->Unit(benchmark::kMillisecond);
BENCHMARK(valuationBaseline)->Name("valuation/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(valuationGrid)->Name("valuation/grid")->Unit(benchmark::kMillisecond);
