// The order archive on a large period (100,000 orders of 16 columns):
//  archive/baseline  the packet reader rebuilding the answer from its text;
//  archive/fill      the same, then the archive taking the answer into its grid (kept in the
//                    answer's own bytes, each column reading its answer column) and one
//                    screen of rows formatted as the window shows them (status names, prices
//                    with the security's decimals, money with two decimals).
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchMain.h"
#include "session/AnswerRows.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termgrid/ColumnGridModel.h"
#include "termorders/OrderArchive.h"
#include "wire/PacketReader.h"

namespace {

constexpr int kScreenRows = 40;

int orders() { return tessanbench::size(100000, 2000); }

const std::string& answerText()
{
    static const std::string text = [] {
        wire::TDataQuery q(5);
        q.addSection("DATA");
        std::string row;
        const char* names[] = {"Приморский терминал", "Ладожская энергосбытовая компания", "Алтан Нефтегаз"};
        for (int r = 0; r < orders(); ++r) {
            const std::string values[] = {
                (r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1) + ".11.2026", std::to_string(7000000 + r), "10:15:00", names[r % 3],
                std::to_string(r % 4 == 0 ? 20 : 11), r % 2 ? "B" : "S", "Лимитированная",
                std::to_string(250 + r % 100) + ".25", std::to_string(1 + r % 50), std::to_string(r % 7),
                std::to_string(25137 + r) + ".5", "Соколов А. В. — брокерский счёт", "0", "0", "0",
                std::to_string(7 + r % 40)};
            row.clear();
            for (const std::string& v : values) {
                row += v;
                row.push_back('\0');
            }
            q.addRow(row);
        }
        return q.text();
    }();
    return text;
}

struct Sink : wire::IPacketSink {
    std::shared_ptr<const wire::TDataQuery> packet;
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { packet = std::move(p); }
};

std::shared_ptr<const wire::TDataQuery> parse()
{
    Sink sink;
    wire::TPacketReader reader(sink);
    reader.read(answerText());
    return sink.packet;
}

// As a session hands an answer over: the packet read in place over bytes it shares.
session::TAnswerRows received(const std::shared_ptr<const QByteArray>& bytes)
{
    std::shared_ptr<const wire::TDataQuery> packet =
        wire::readPacketInPlace(std::string_view(bytes->constData(), std::size_t(bytes->size())), bytes);
    return session::TAnswerRows::OfPacket(packet, bytes);
}

void baseline(benchmark::State& state)
{
    const auto bytes = std::make_shared<const QByteArray>(QByteArray::fromStdString(answerText()));
    for (auto _ : state)
        benchmark::DoNotOptimize(received(bytes));
}

void fill(benchmark::State& state)
{
    const auto bytes = std::make_shared<const QByteArray>(QByteArray::fromStdString(answerText()));
    termgrid::TColumnGridModel model;
    termorders::TArchiveServices s;
    s.StatusName = [](int code) { return code == 11 ? QStringLiteral("Исполнена") : QStringLiteral("Снята клиентом"); };
    s.FormatPrice = [](std::int32_t, const QString& text) { return termcore::FormatDotFloat(QStringLiteral(",0.0000"), text); };
    termorders::TOrderArchiveCore core(model, s);
    qsizetype chars = 0;
    for (auto _ : state) {
        core.ApplyAnswer(received(bytes));
        for (int r = 0; r < kScreenRows; ++r)
            for (int key = 0; key < termorders::kArchiveShownColumns; ++key)
                chars += core.DisplayText(key, r).size();
    }
    benchmark::DoNotOptimize(chars);
    state.counters["rows"] = core.RowCount();
    if (core.RowCount() != orders() || core.Cell(termorders::acNumber, orders() - 1) != QString::number(7000000 + orders() - 1)
        || core.Cell(termorders::acVolume, 0) != termcore::FormatDotFloat(QStringLiteral(",##0.00"), QStringLiteral("25137.5")))
        state.SkipWithError("the archive shows other values than the answer holds");
}

}  // namespace

TESSAN_BENCH_TARGET(archive, 1.5);

BENCHMARK(baseline)->Name("archive/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(fill)->Name("archive/fill")->Unit(benchmark::kMillisecond);
