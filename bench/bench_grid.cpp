// The terminal's grid on a large answer (100,000 rows of 20 columns):
//  fill/baseline    the packet reader rebuilding the answer from its text;
//  fill/grid        the grid filling itself by field names from the answer's own bytes, as a
//                   session hands them over: the grid keeps them and decodes a cell when it is
//                   looked at;
//  rows/baseline    the packet reader again;
//  rows/grid        the fill from a source that can only give rows one at a time (the values
//                   each row's columns show, copied);
//  export/baseline  the grid written as CSV;
//  export/xlsx      the grid written as an Excel workbook.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <memory>

#include "BenchMain.h"
#include "termgrid/ColumnGrid.h"
#include "wire/PacketReader.h"

namespace {

constexpr int kRows = 100000;
constexpr int kCols = 20;

QApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_grid";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

const std::string& answerText()
{
    static const std::string text = [] {
        wire::TDataQuery q(5);
        q.addSection("DATA");
        std::string row;
        for (int r = 0; r < kRows; ++r) {
            row.clear();
            for (int c = 0; c < kCols; ++c) {
                row += c % 4 == 0 ? "SU26" + std::to_string(r) : std::to_string((r * 31 + c * 7) % 100000) + ".25";
                row.push_back('\0');
            }
            q.addRow(row);
        }
        return q.text();
    }();
    return text;
}

struct Sink : wire::IPacketSink {
    std::unique_ptr<wire::TDataQuery> packet;
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { packet = std::move(p); }
};

std::unique_ptr<wire::TDataQuery> parse()
{
    Sink sink;
    wire::TPacketReader reader(sink);
    reader.read(answerText());
    return std::move(sink.packet);
}

// The answer's DATA described by field names F0..F19 (column i is field Fi, text).
session::TAnswerRows described(session::TAnswerRows rows)
{
    std::vector<session::TResponseDataField> fields(kCols);
    for (int c = 0; c < kCols; ++c) {
        fields[std::size_t(c)].FieldName = QStringLiteral("F%1").arg(c);
        fields[std::size_t(c)].FieldIndex = c;
        fields[std::size_t(c)].FieldDataType = 1;
    }
    return rows.Described(std::move(fields));
}

std::unique_ptr<termgrid::TAdvColumnGrid> makeGrid()
{
    app();
    auto g = std::make_unique<termgrid::TAdvColumnGrid>();
    for (int c = 0; c < kCols; ++c)
        g->AddDesignColumn(QStringLiteral("F%1").arg(c), QStringLiteral("Колонка %1").arg(c), 80,
                           c % 4 == 0 ? termgrid::ssText : termgrid::ssNumeric);
    g->Loaded();
    return g;
}

void fillBaseline(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parse());
}

void fillRows(benchmark::State& state)
{
    const auto packet = parse();
    const session::TAnswerRows rows = described(session::TAnswerRows::OfPacket(*packet));
    auto g = makeGrid();
    for (auto _ : state)
        g->ColumnGridFill(rows);
    state.counters["rows"] = g->Model().rowCount();
}

void fillGrid(benchmark::State& state)
{
    const auto bytes = std::make_shared<const QByteArray>(QByteArray::fromStdString(answerText()));
    std::shared_ptr<const wire::TDataQuery> packet =
        wire::readPacketInPlace(std::string_view(bytes->constData(), std::size_t(bytes->size())), bytes);
    const session::TAnswerRows rows = described(session::TAnswerRows::OfPacket(packet, bytes));
    auto g = makeGrid();
    for (auto _ : state)
        g->ColumnGridFill(rows);
    state.counters["rows"] = g->Model().rowCount();
    if (g->Model().Cell(0, kRows - 1) != QStringLiteral("SU26%1").arg(kRows - 1))
        state.SkipWithError("the grid shows other values than the answer holds");
}

// Writes the filled grid in the format of a filter index (2 CSV, 4 Excel).
void exportGrid(benchmark::State& state, int format)
{
    const auto packet = parse();
    auto g = makeGrid();
    g->ColumnGridFill(described(session::TAnswerRows::OfPacket(*packet)));
    QTemporaryDir dir;
    const QString file = dir.filePath(format == 4 ? QStringLiteral("t.xlsx") : QStringLiteral("t.csv"));
    for (auto _ : state)
        g->Export(file, format);
}

}  // namespace

// Keeping the answer's bytes costs no copy of them: a fill that copied them would take about as
// long as the reader.
TESSAN_BENCH_TARGET(fill, 0.5);
// A row at a time the grid copies the answer's rows once more, as the reader did: about what
// the reader costs again (1.7-2.4 times it on a loaded machine); a string per cell would be ten.
TESSAN_BENCH_TARGET(rows, 3.0);

BENCHMARK(fillBaseline)->Name("fill/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(fillGrid)->Name("fill/grid")->Unit(benchmark::kMillisecond);
BENCHMARK(fillBaseline)->Name("rows/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(fillRows)->Name("rows/grid")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exportGrid, csv, 2)->Name("export/baseline")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(exportGrid, xlsx, 4)->Name("export/xlsx")->Unit(benchmark::kMillisecond)->Iterations(1);
