// The wire format against what the machine can do at best on the same bytes:
//  reader/*  the packet reader on a large answer beside a memchr scan for every NUL, keeping
//            rows only (a client's reader) or the whole text as it arrived (GateAuto's);
//  announced/*  a packet whose header announces 64 MB of which a short row has arrived,
//            beside a memchr scan of those bytes: what the reader takes must follow what
//            arrived, not what was announced;
//  frames/*  unscrambling and cutting compressed frames beside raw zlib inflate of them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "wire/ByteBuffer.h"
#include "wire/FrameLayer.h"
#include "wire/PacketReader.h"

TESSAN_BENCH_TARGET(reader, 3.0);
TESSAN_BENCH_TARGET(frames, 1.15);
TESSAN_BENCH_TARGET(announced, 40.0);

namespace {

// An answer of 100,000 DATA rows of 20 columns, of the kind a deals or quotes list gives.
const std::string& answerText()
{
    // Built once on first use, so every benchmark and repetition reads the same text and its
    // building stays out of the timed loops; the fixed seed 42 makes the answer identical on each
    // run.
    static const std::string text = [] {
        std::mt19937 rng(42);
        const char* codes[] = {"SBER", "GAZP", "LKOH", "GMKN", "ROSN", "VTBR", "MGNT", "SU26238RMFS4"};
        wire::TDataQuery q(12);
        q.addSection("CMD");
        q.addParameters("Cmd=SpisokIFD");
        q.addSection("PARAM");
        q.addParameters("chto=1425");
        q.addSection("DATA");
        std::string row;
        char num[64];
        // Columns cycle through five kinds by c % 5: a running number 1000000 + r, one of the
        // eight codes, a price such as "1234.05", a day-month-year text with day 1 to 28, and an
        // integer below 100000.
        for (int r = 0; r < 100000; ++r) {
            row.clear();
            for (int c = 0; c < 20; ++c) {
                switch (c % 5) {
                case 0: std::snprintf(num, sizeof num, "%d", 1000000 + r); break;
                case 1: std::snprintf(num, sizeof num, "%s", codes[static_cast<unsigned>(rng()) % 8]); break;
                case 2: std::snprintf(num, sizeof num, "%u.%02u", static_cast<unsigned>(rng()) % 5000, static_cast<unsigned>(rng()) % 100); break;
                case 3: std::snprintf(num, sizeof num, "%02u.12.2026", 1 + static_cast<unsigned>(rng()) % 28); break;
                default: std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(rng()) % 100000); break;
                }
                row += num;
                // Each column ends in a NUL, so 100,000 rows of 20 columns put 2,000,000 NULs in
                // the DATA section alone.
                row.push_back('\0');
            }
            q.addRow(row);
        }
        return q.text();
    }();
    return text;
}

struct NullSink : wire::IPacketSink {
    std::size_t rows = 0;
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    // Counts the DATA rows of each complete packet; readAnswer expects exactly 100000, which shows
    // the packet was rebuilt whole.
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { rows += p->rows("DATA"); }
};

void readerBaseline(benchmark::State& state)
{
    const std::string& text = answerText();
    for (auto _ : state) {
        std::size_t nuls = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        // Each hit moves p past the NUL it found, and the loop ends when no NUL is left, so this
        // is one pass over the bytes that keeps nothing.
        while (const void* hit = std::memchr(p, '\0', static_cast<std::size_t>(end - p))) {
            ++nuls;
            p = static_cast<const char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(nuls);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void readAnswer(benchmark::State& state, bool keepTexts)
{
    const std::string& text = answerText();
    for (auto _ : state) {
        // Sink, reader and buffer are made inside the loop, so each pass starts from nothing and
        // their setup is timed too.
        NullSink sink;
        wire::TPacketReader reader(sink);
        reader.keepTexts(keepTexts);
        wire::ByteBuffer pending;
        // The text arrives in kReadBlock pieces as from a socket, the last one shorter; read
        // returns how many bytes it took and 0 when it needs more, so any unread tail stays in
        // pending until the next piece joins it.
        for (std::size_t at = 0; at < text.size(); at += wire::kReadBlock) {
            pending.append(text.data() + at, std::min(wire::kReadBlock, text.size() - at));
            while (std::size_t n = reader.read(pending.data(), pending.size()))
                pending.consume(n);
        }
        if (sink.rows != 100000)
            state.SkipWithError("packet not rebuilt");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& announcedText()
{
    // The explicit length 20 keeps the NULs inside the row ("1000001", "SBER" and "271.35" with
    // their NULs are 8 + 5 + 7 bytes), which a plain literal would cut at the first NUL; the whole
    // packet is 41 bytes.
    static const std::string text = std::string("\x01;5;67108864") + '\0' + ":DATA 3" + '\0'
                                    + std::string("1000001\0SBER\0" "271.35\0", 20);
    return text;
}

void announcedBaseline(benchmark::State& state)
{
    const std::string& text = announcedText();
    for (auto _ : state) {
        std::size_t nuls = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (const void* hit = std::memchr(p, '\0', static_cast<std::size_t>(end - p))) {
            ++nuls;
            p = static_cast<const char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(nuls);
    }
}

void readAnnounced(benchmark::State& state, bool keepTexts)
{
    const std::string& text = announcedText();
    // One reader serves every pass and is reset after each, so only the read of the short row is
    // timed; taking fewer bytes than arrived is reported as an error.
    NullSink sink;
    wire::TPacketReader reader(sink);
    reader.keepTexts(keepTexts);
    for (auto _ : state) {
        if (reader.read(text) != text.size())
            state.SkipWithError("row not read");
        reader.reset();
    }
}

// The same loops run with keepTexts off and on, so row-only and text-keeping readers are measured
// on identical input.
void readerPacket(benchmark::State& state) { readAnswer(state, false); }
void readerKept(benchmark::State& state) { readAnswer(state, true); }
void announcedRows(benchmark::State& state) { readAnnounced(state, false); }
void announcedKept(benchmark::State& state) { readAnnounced(state, true); }

// The answer cut into compressed frames the way a server sends it.
struct Frames {
    std::string stream;                 // frames as they arrive, unscrambled
    std::vector<std::pair<std::size_t, std::size_t>> payloads;  // offset, size in stream
};

const Frames& frames()
{
    static const Frames f = [] {
        Frames f;
        const std::string& text = answerText();
        // The answer is cut into 60000-byte slices, the last one shorter.
        for (std::size_t i = 0; i < text.size(); i += 60000) {
            std::size_t before = f.stream.size();
            wire::appendFrame(f.stream, std::string_view(text).substr(i, 60000), true);
            // The payload is taken to start 4 bytes after the frame's start, and its size is the
            // frame's growth minus those 4 bytes.
            f.payloads.emplace_back(before + 4, f.stream.size() - before - 4);
        }
        return f;
    }();
    return f;
}

void framesBaseline(benchmark::State& state)
{
    const Frames& f = frames();
    // One z_stream is set up once and reset for each payload, so each frame is inflated as its own
    // zlib stream without repeated setup. The 1 MiB output holds a 60000-byte slice, so Z_FINISH
    // finishes in one call.
    z_stream zs{};
    inflateInit(&zs);
    std::vector<unsigned char> out(1 << 20);
    for (auto _ : state) {
        std::size_t total = 0;
        for (auto [off, size] : f.payloads) {
            inflateReset(&zs);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(f.stream.data() + off));
            zs.avail_in = static_cast<uInt>(size);
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            inflate(&zs, Z_FINISH);
            total += out.size() - zs.avail_out;
        }
        benchmark::DoNotOptimize(total);
    }
    inflateEnd(&zs);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answerText().size()));
}

void framesLayer(benchmark::State& state)
{
    const Frames& f = frames();
    std::string scrambledStream = f.stream;
    // Scrambled once before timing, so each pass sees the bytes as they come off the wire.
    wire::TScrambler(wire::kScrambleStart).apply(scrambledStream.data(), scrambledStream.size());
    std::string block(wire::kReadBlock, '\0');
    for (auto _ : state) {
        // Fresh scrambler, cutter and buffers each pass, so no state carries over from the
        // previous pass.
        wire::TScrambler scramble;
        wire::TFrameCutter cutter;
        wire::ByteBuffer frameBuf, text;
        std::size_t total = 0;
        for (std::size_t at = 0; at < scrambledStream.size(); at += wire::kReadBlock) {
            std::size_t n = std::min(wire::kReadBlock, scrambledStream.size() - at);
            // Copied first because apply works in place, and scrambledStream must stay scrambled
            // for the next pass.
            std::memcpy(block.data(), scrambledStream.data() + at, n);  // the socket read
            scramble.apply(block.data(), n);
            frameBuf.append(block.data(), n);
            // A non-empty result from cut is treated as a frame error.
            if (!cutter.cut(frameBuf, text).empty())
                state.SkipWithError("frame error");
            total += text.size();
            text.clear();  // the packet reader's part is measured on its own
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answerText().size()));
}

}  // namespace

BENCHMARK(readerBaseline)->Name("reader/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(readerPacket)->Name("reader/packet")->Unit(benchmark::kMillisecond);
BENCHMARK(readerKept)->Name("reader/kept")->Unit(benchmark::kMillisecond);
BENCHMARK(announcedBaseline)->Name("announced/baseline");
BENCHMARK(announcedRows)->Name("announced/rows");
BENCHMARK(announcedKept)->Name("announced/kept");
BENCHMARK(framesBaseline)->Name("frames/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(framesLayer)->Name("frames/layer")->Unit(benchmark::kMillisecond);
