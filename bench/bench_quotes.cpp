// The quotes table under a full load: 100 rows, each pushed 20 times a second (2,000 updates
// a second), every answer a 17-column quotes row as the demo server sends it.
//
// CPU per update, beside the least work that does the same job:
//  update/baseline  the packet read from its text and the 17 fields of its row taken out as
//                   texts, as the row's session hands them over: reading the packet alone;
//  update/window    the same, then the window takes the answer: the row found, the figures
//                   read and formatted, marks and the change computed, the grid row written.
//
// Painting: the CPU the shown window spends painting (its repaint requests, the grid's paint
// events within) over one second, the window's clock stepped on by each update:
//  paint/baseline   no updates at all: the grid, filled by a second of updates beforehand,
//                   repainted whole once every paint interval of the window, as a screen
//                   showing it would;
//  paint/shown/100  100 updates in the second (one per row), the event loop turned after each,
//                   as answers arrive from their sessions;
//  paint/shown/2000 the full rate, 2,000 updates.
// Coalesced painting costs about the baseline at either rate (target 1.3x); a repaint per update
// would make it grow with the rate. The ratio of the two rates is printed beside.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <ctime>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termmarket/FormStatistic.h"
#include "wire/PacketReader.h"

using namespace termmarket;

namespace {

constexpr int kRows = 100;
constexpr int kPerRow = 20;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Adds up the CPU of the repaint requests of one window (painting its widgets and putting the
// picture out).
class BenchApp : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* watched = nullptr;
    double paintSeconds = 0;
    int paints = 0;

    bool notify(QObject* receiver, QEvent* e) override
    {
        if (receiver != watched || e->type() != QEvent::UpdateRequest)
            return QApplication::notify(receiver, e);
        const double start = threadSeconds();
        const bool r = QApplication::notify(receiver, e);
        paintSeconds += threadSeconds() - start;
        ++paints;
        return r;
    }
};

BenchApp& app()
{
    static int argc = 1;
    static char name[] = "bench_quotes";
    static char* argv[] = {name, nullptr};
    static BenchApp* a = new BenchApp(argc, argv);
    return *a;
}

std::string rowText(const std::vector<std::string>& values)
{
    std::string r;
    for (const std::string& v : values) {
        r += v;
        r.push_back('\0');
    }
    return r;
}

std::string price(int cents)
{
    return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// A second of answers: every row 20 times, rows interleaved as they arrive.
const std::vector<std::string>& packets()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        std::mt19937 rnd(11);
        std::vector<int> mid(kRows, 10000);
        for (int k = 0; k < kPerRow; ++k)
            for (int r = 0; r < kRows; ++r) {
                mid[std::size_t(r)] += int(rnd() % 7) - 3;
                const int m = mid[std::size_t(r)];
                wire::TDataQuery q(100 + r);
                q.addSection("CMD");
                q.addRow(rowText({"Cmd", "SpisokIFD"}));
                q.addSection("PARAM");
                q.addRow(rowText({"chto", "1205"}));
                q.addRow(rowText({"param0", std::to_string(r + 1)}));
                q.addSection("DATA");
                q.addRow(rowText({std::to_string(r + 1), price(m - 1), price(m + 1), price(9900), price(10100),
                                  price(m), std::to_string(1 + rnd() % 50), std::to_string(100000 + k * 10),
                                  std::to_string(12345678 + k) + ".50", std::to_string(500 + k), "250000", "260000",
                                  price(m - 2), price(9990), price(9985), price(9995), "-1"}));
                out.push_back(q.text());
            }
        return out;
    }();
    return all;
}

struct Sink : wire::IPacketSink {
    std::unique_ptr<wire::TDataQuery> packet;
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { packet = std::move(p); }
};

// What a row's session hands over: the packet read, then DATA row 0 as texts.
QStringList readFields(const std::string& text)
{
    Sink sink;
    wire::TPacketReader reader(sink);
    reader.read(text);
    const wire::TDataQuery& q = *sink.packet;
    const int columns = q.columns("DATA");
    QStringList fields;
    fields.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        const std::string_view v = q.value("DATA", 0, c);
        fields << QString::fromUtf8(v.data(), qsizetype(v.size()));
    }
    return fields;
}

// A terminal with 100 known securities and a quotes table holding them.
struct Terminal {
    QTemporaryDir home;
    std::unique_ptr<QSettings> store;
    termcore::TShellRegistry registry;
    std::unique_ptr<termdata::TMainDataModule> module;
    termdata::TTerminalContext context;
    std::unique_ptr<TFormStatistic> window;
    std::int64_t clockUs = 0;  // the window's clock

    Terminal()
    {
        app();
        store = std::make_unique<QSettings>(home.filePath("terminal.ini"), QSettings::IniFormat);
        termdata::TDataModuleOptions o;
        o.Store = store.get();
        o.LogDir = home.filePath("log");
        o.Registry = &registry;
        module = std::make_unique<termdata::TMainDataModule>(o);
        for (int id = 1; id <= kRows; ++id) {
            auto* b = module->SecurityList.Emplace<termcore::TObjBum>();
            b->Id = id;
            b->Name = QStringLiteral("Бумага %1").arg(id);
            b->Decimals = 2;
        }
        context.Data = module.get();
        TStatisticServices s;
        s.ConnectSessions = false;
        s.Subscribe = [](std::int32_t, const QString&) {};
        s.Clock = [this] { return qint64(clockUs / 1000); };
        window = std::make_unique<TFormStatistic>(context, s);
        window->resize(1600, 1900);  // every row in view
        for (int id = 1; id <= kRows; ++id)
            window->AddSecurity(id);
    }
};

// ---------------------------------------------------------------- per update

void updateBaseline(benchmark::State& state)
{
    const auto& all = packets();
    std::size_t i = 0;
    for (auto _ : state) {
        QStringList f = readFields(all[i++ % all.size()]);
        benchmark::DoNotOptimize(f);
    }
    state.SetItemsProcessed(state.iterations());
}

void updateWindow(benchmark::State& state)
{
    Terminal t;
    const auto& all = packets();
    std::size_t i = 0;
    for (auto _ : state)
        t.window->QuoteAnswer(readFields(all[i++ % all.size()]));
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- painting

// The shown window, its first paint done, its repaints counted from here on.
struct Shown : Terminal {
    Shown()
    {
        window->show();
        QApplication::processEvents();
        app().watched = window.get();
        app().paintSeconds = 0;
        app().paints = 0;
    }
    ~Shown() { app().watched = nullptr; }
};

void report(benchmark::State& state, int seconds)
{
    state.counters["paints_per_second"] = seconds ? double(app().paints) / seconds : 0;
    if (app().paints == 0)
        state.SkipWithError("the window never painted");
}

void paintBaseline(benchmark::State& state)
{
    Shown t;
    for (const std::string& packet : packets())
        t.window->QuoteAnswer(readFields(packet));
    t.window->ShowChanges();
    QApplication::processEvents();
    constexpr int kFrames = 1000 / TFormStatistic::kPaintIntervalMs;
    int seconds = 0;
    for (auto _ : state) {
        const double before = app().paintSeconds;
        for (int f = 0; f < kFrames; ++f) {
            t.clockUs += TFormStatistic::kPaintIntervalMs * 1000;
            t.window->Grid()->viewport()->update();
            QApplication::processEvents();
        }
        state.SetIterationTime(app().paintSeconds - before);
        ++seconds;
    }
    report(state, seconds);
}

void paintShown(benchmark::State& state)
{
    Shown t;
    const auto& all = packets();
    const std::size_t n = std::size_t(state.range(0));
    const std::int64_t step = 1000000 / std::int64_t(n);
    std::size_t i = 0;
    int seconds = 0;
    for (auto _ : state) {
        const double before = app().paintSeconds;
        for (std::size_t k = 0; k < n; ++k) {
            // One row's answer after another, every row in turn at 100 a second.
            const std::size_t packet = n == std::size_t(kRows) ? (i % kRows) + kRows * ((i / kRows) % kPerRow) : i;
            t.clockUs += step;
            t.window->QuoteAnswer(readFields(all[packet % all.size()]));
            ++i;
            QApplication::processEvents();
        }
        state.SetIterationTime(app().paintSeconds - before);
        ++seconds;
    }
    report(state, seconds);
}

}  // namespace

TESSAN_BENCH_TARGET(update, 3.0);
TESSAN_BENCH_TARGET(paint, 1.3);

BENCHMARK(updateBaseline)->Name("update/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(updateWindow)->Name("update/window")->Unit(benchmark::kMicrosecond);
BENCHMARK(paintBaseline)
    ->Name("paint/baseline")
    ->Arg(kRows)
    ->Arg(kRows * kPerRow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(paintShown)
    ->Name("paint/shown")
    ->Arg(kRows)
    ->Arg(kRows * kPerRow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
