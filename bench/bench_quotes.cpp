// The quotes table under a full load: 100 rows, each pushed 20 times a second (2,000 updates
// a second), every answer a 17-column quotes row as the demo server sends it.
//
// CPU per update, beside the least work that does the same job:
//  update/baseline  the packet read from its text and the 17 fields of its row taken out as
//                   texts, as the row's session hands them over: reading the packet alone;
//  update/window    the same, then the window takes the answer: the row found, the figures
//                   read and formatted, marks and the change computed, the grid row written.
//
// Painting, one second of updates (the argument: 100 = one per row, 2,000 = the full rate):
//  paint/baseline   the updates taken by a hidden window, then the grid drawn once into an
//                   image: the same updates and exactly one picture;
//  paint/shown      the updates taken by the shown window, then the event loop runs until the
//                   grid has painted. Painting is coalesced when this costs no more than the
//                   floor at either rate; a repaint per update would make it grow with the rate.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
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

QApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_quotes";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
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
    term::TShellRegistry registry;
    std::unique_ptr<term::TMainDataModule> module;
    term::TTerminalContext context;
    std::unique_ptr<TFormStatistic> window;

    Terminal()
    {
        app();
        store = std::make_unique<QSettings>(home.filePath("terminal.ini"), QSettings::IniFormat);
        term::TDataModuleOptions o;
        o.Store = store.get();
        o.LogDir = home.filePath("log");
        o.Registry = &registry;
        module = std::make_unique<term::TMainDataModule>(o);
        for (int id = 1; id <= kRows; ++id) {
            auto* b = module->SecurityList.Emplace<term::TObjBum>();
            b->Id = id;
            b->Name = QStringLiteral("Бумага %1").arg(id);
            b->Decimals = 2;
        }
        context.Data = module.get();
        TStatisticServices s;
        s.ConnectSessions = false;
        s.Subscribe = [](std::int32_t, const QString&) {};
        window = std::make_unique<TFormStatistic>(context, s);
        window->resize(1600, 1900);  // every row in view
        for (int id = 1; id <= kRows; ++id)
            window->AddSecurity(id);
    }
};

// Counts the grid's paints.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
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

void paintBaseline(benchmark::State& state)
{
    Terminal t;
    const auto& all = packets();
    const std::size_t n = std::size_t(state.range(0));
    QImage image(t.window->Grid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::size_t i = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < n; ++k)
            t.window->QuoteAnswer(readFields(all[i++ % all.size()]));
        QPainter p(&image);
        t.window->Grid()->viewport()->render(&p);
    }
}

void paintShown(benchmark::State& state)
{
    Terminal t;
    t.window->show();
    QApplication::processEvents();
    PaintCounter counter;
    t.window->Grid()->viewport()->installEventFilter(&counter);
    const auto& all = packets();
    const std::size_t n = std::size_t(state.range(0));
    std::size_t i = 0;
    int frames = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < n; ++k)
            t.window->QuoteAnswer(readFields(all[i++ % all.size()]));
        QApplication::processEvents();
        ++frames;
    }
    if (counter.paints == 0)
        state.SkipWithError("the grid never painted");
    state.counters["paints_per_frame"] = frames ? double(counter.paints) / frames : 0;
}

}  // namespace

TESSAN_BENCH_TARGET(update, 3.0);
TESSAN_BENCH_TARGET(paint, 1.3);

BENCHMARK(updateBaseline)->Name("update/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(updateWindow)->Name("update/window")->Unit(benchmark::kMicrosecond);
BENCHMARK(paintBaseline)->Name("paint/baseline")->Arg(kRows)->Arg(kRows * kPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(paintShown)->Name("paint/shown")->Arg(kRows)->Arg(kRows * kPerRow)->Unit(benchmark::kMillisecond);
