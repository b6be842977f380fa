// Charts, widget-free parts.
//
//  chart/baseline  five series of 100,000 one-minute candles arriving as 500 answers of 1,000
//                  rows: every cell read into a candle (time, prices, volumes), nothing more;
//  chart/drawn     the same answers from arrival to the points each series hands the chart kit:
//                  read, the 100,000 slots of the time axis built, every candle placed into its
//                  slot, and the drawn points of every series taken (gaps repeated).
//
//  indicator/baseline  one pass summing 1,000,000 closes;
//  indicator/<name>    each indicator over the same 1,000,000 candles.
//
// A smoke run (--smoke) takes 2,000 candles a series and 20,000 for the indicators.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BenchMain.h"
#include "server/Metadata.h"
#include "session/MetadataParser.h"
#include "termchart/ChartLoad.h"
#include "termchart/ChartSlots.h"
#include "termchart/Indicators.h"
#include "wire/DataQuery.h"

using namespace termchart;

namespace {

constexpr int kSeriesCount = 5;
constexpr int kRowsPerAnswer = 1000;
constexpr int kSessionMinutes = 525;

int candleCount()
{
    return tessanbench::size(100000, 2000);
}

int indicatorCount()
{
    return tessanbench::size(1000000, 20000);
}

// Work days enough for 100,000 one-minute slots (10:00-18:45).
const std::vector<TWorkDayTimes>& workDays()
{
    static const std::vector<TWorkDayTimes> days = [] {
        std::vector<TWorkDayTimes> out;
        QDate d(2026, 1, 12);
        while (int(out.size()) * (kSessionMinutes + 1) < candleCount() + 2 * kSessionMinutes) {
            if (d.dayOfWeek() <= 5)
                out.push_back({d, QDateTime(d, QTime(10, 0)), QDateTime(d, QTime(18, 45))});
            d = d.addDays(1);
        }
        return out;
    }();
    return days;
}

const std::vector<wire::TDataQuery>& answers()
{
    static const std::vector<wire::TDataQuery> all = [] {
        std::vector<wire::TDataQuery> out;
        std::mt19937_64 rng(3);
        std::normal_distribution<double> move(0, 0.05);
        for (int s = 0; s < kSeriesCount; ++s) {
            double p = 100 + 50 * s;
            int day = 0, minute = 0;
            for (int a = 0; a < candleCount() / kRowsPerAnswer; ++a) {
                wire::TDataQuery q(7);
                q.addSection("DATA");
                for (int r = 0; r < kRowsPerAnswer; ++r) {
                    const QDateTime t(workDays()[std::size_t(day)].Date, QTime(10, 0).addSecs(60 * minute));
                    if (++minute == kSessionMinutes) {
                        minute = 0;
                        ++day;
                    }
                    const double o = p, c = p + move(rng);
                    p = c;
                    std::string row = server::binaryDateTime(t);
                    row.push_back('\0');
                    for (double v : {std::max(o, c) + 0.01, std::min(o, c) - 0.01, o, c, 1000.0 * c, 1000.0}) {
                        char text[32];
                        row.append(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2).ptr);
                        row.push_back('\0');
                    }
                    q.addRow(row);
                }
                out.push_back(std::move(q));
            }
        }
        return out;
    }();
    return all;
}

session::TResponseDataField field(int index, int type)
{
    session::TResponseDataField f;
    f.FieldIndex = index;
    f.PacketDataType = type == 11 ? 1 : 0;
    f.FieldDataType = type;
    return f;
}

// Reads one answer's rows into candles, as the window's reader does cell by cell.
void read(const wire::TDataQuery& q, std::vector<TCandle>& out)
{
    static const session::TResponseDataField price[6] = {field(1, 8), field(2, 8), field(3, 8),
                                                         field(4, 8), field(5, 8), field(6, 8)};
    const int rows = q.rows("DATA");
    for (int r = 0; r < rows; ++r) {
        TCandle c;
        const QByteArray raw = session::UnescapeCell(q.value("DATA", r, 0));
        double days = 0;
        if (raw.size() == 8)
            std::memcpy(&days, raw.constData(), 8);
        c.Time = session::dateTimeFromDays(days);
        c.High = session::TMetadataParser::CellNumber(price[0], q.value("DATA", r, 1));
        c.Low = session::TMetadataParser::CellNumber(price[1], q.value("DATA", r, 2));
        c.Open = session::TMetadataParser::CellNumber(price[2], q.value("DATA", r, 3));
        c.Close = session::TMetadataParser::CellNumber(price[3], q.value("DATA", r, 4));
        c.Money = session::TMetadataParser::CellNumber(price[4], q.value("DATA", r, 5));
        c.Quantity = session::TMetadataParser::CellNumber(price[5], q.value("DATA", r, 6));
        out.push_back(c);
    }
}

void chartBaseline(benchmark::State& state)
{
    const auto& all = answers();
    std::vector<TCandle> candles;
    candles.reserve(kRowsPerAnswer);
    for (auto _ : state) {
        double sum = 0;
        for (const wire::TDataQuery& q : all) {
            candles.clear();
            read(q, candles);
            sum += candles.back().Close;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSeriesCount * candleCount());
}

void chartDrawn(benchmark::State& state)
{
    const auto& all = answers();
    std::vector<TCandle> candles;
    candles.reserve(kRowsPerAnswer);
    for (auto _ : state) {
        TSlotList axis;
        axis.Build(workDays(), pMinute);
        const int perSeries = int(all.size()) / kSeriesCount;
        for (int a = 0; a < int(all.size()); ++a) {
            candles.clear();
            read(all[std::size_t(a)], candles);
            for (const TCandle& c : candles)
                axis.Place(a / perSeries, c);
        }
        std::size_t points = 0;
        for (int s = 0; s < kSeriesCount; ++s)
            points += axis.Points(s).size();
        benchmark::DoNotOptimize(points);
    }
    state.SetItemsProcessed(state.iterations() * kSeriesCount * candleCount());
}

struct Ohlc {
    TValues h, l, c;
};

const Ohlc& million()
{
    static const Ohlc o = [] {
        Ohlc r;
        std::mt19937_64 rng(11);
        std::normal_distribution<double> move(0, 0.3);
        double p = 250;
        for (int i = 0, n = indicatorCount(); i < n; ++i) {
            p += move(rng);
            r.c.push_back(p);
            r.h.push_back(p + std::fabs(move(rng)));
            r.l.push_back(p - std::fabs(move(rng)));
        }
        return r;
    }();
    return o;
}

// Each indicator returns arrays of 8 MB. Freed, they would go back to the system and the next
// run would pay a page fault per 4 KB again, which on a busy virtual machine costs more than the
// arithmetic; a terminal that draws indicators again and again keeps its heap. So the heap keeps
// freed memory here too, for the baseline as for the indicators.
void keepHeap()
{
    static const bool once = [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
        return true;
    }();
    (void)once;
}

void indicatorBaseline(benchmark::State& state)
{
    keepHeap();
    const TValues& c = million().c;
    for (auto _ : state) {
        double sum = 0;
        for (double v : c)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * indicatorCount());
}

template <class F>
void indicator(benchmark::State& state, F f)
{
    keepHeap();
    const Ohlc& o = million();
    for (auto _ : state) {
        auto out = f(o);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * indicatorCount());
}

}  // namespace

TESSAN_BENCH_TARGET(chart, 2.0);
TESSAN_BENCH_TARGET(indicator, 5.0);

BENCHMARK(chartBaseline)->Name("chart/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(chartDrawn)->Name("chart/drawn")->Unit(benchmark::kMillisecond);

BENCHMARK(indicatorBaseline)->Name("indicator/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, ma, [](const Ohlc& o) { return MovingAverage(o.c, 10); })
    ->Name("indicator/ma")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, ema, [](const Ohlc& o) { return ExponentialMovingAverage(o.c, 10); })
    ->Name("indicator/ema")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, bollinger, [](const Ohlc& o) { return Bollinger(o.c, 10); })
    ->Name("indicator/bollinger")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, sar, [](const Ohlc& o) { return ParabolicSar(o.h, o.l, o.c); })
    ->Name("indicator/sar")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, rsi, [](const Ohlc& o) { return Rsi(o.c, 14); })
    ->Name("indicator/rsi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, momentum, [](const Ohlc& o) { return Momentum(o.c, 10); })
    ->Name("indicator/momentum")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, stochastic, [](const Ohlc& o) { return Stochastic(o.h, o.l, o.c, 21); })
    ->Name("indicator/stochastic")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indicator, macd, [](const Ohlc& o) { return Macd(o.c); })
    ->Name("indicator/macd")->Unit(benchmark::kMillisecond);
