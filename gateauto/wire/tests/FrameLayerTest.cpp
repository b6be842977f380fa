#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "wire/FrameLayer.h"
#include "WireTestSupport.h"

using wire::TDataQuery;
using namespace wiretest;

namespace {

std::string scrambled(std::string bytes, std::uint8_t start = wire::kScrambleStart)
{
    wire::TScrambler s(start);
    s.apply(bytes.data(), bytes.size());
    return bytes;
}

// A socket stand-in that hands out its bytes in blocks of a chosen size.
struct Source : wire::IByteSource {
    std::string bytes;
    std::size_t pos = 0, block = 8192;
    int reads = 0;
    std::function<void()> onRead;
    std::int64_t read(char* buf, std::size_t max) override
    {
        ++reads;
        if (onRead)
            onRead();
        std::size_t n = std::min({max, block, bytes.size() - pos});
        std::copy_n(bytes.data() + pos, n, buf);
        pos += n;
        return static_cast<std::int64_t>(n);
    }
};

// Frames the text: compressed chunks of `chunk` bytes, or raw ones.
std::string framed(const std::string& text, std::size_t chunk, bool compress, bool longHeader = false)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += chunk)
        wire::appendFrame(out, std::string_view(text).substr(i, chunk), compress, longHeader);
    return out;
}

}  // namespace

TEST(Scramble, CounterWrapsSoByte257UsesTheFirstValue)
{
    std::string zeros(600, '\0');
    wire::TScrambler s(0xF0);
    s.apply(zeros.data(), 100);      // split application continues the sequence
    s.apply(zeros.data() + 100, 500);
    for (std::size_t i = 0; i < zeros.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(zeros[i]), static_cast<unsigned char>(0xF0 + i)) << i;
    EXPECT_EQ(zeros[256], zeros[0]);
    EXPECT_EQ(s.counter(), static_cast<std::uint8_t>(0xF0 + 600));
}

TEST(ReceivePath, RawStreamStaysRawEvenWhenFrameMarkersFollow)
{
    TDataQuery q(2);
    q.addSection("DATA");
    q.addRow("\xFE\xFE\0"_b);  // frame markers inside packet text
    Events ev;
    wire::TReceivePath rx(ev);
    const std::string text = q.text() + q.text();
    const std::string wireBytes = scrambled(text);
    rx.feed(wireBytes.data(), 5);
    rx.feed(wireBytes.data() + 5, wireBytes.size() - 5);
    EXPECT_EQ(rx.mode(), wire::FrameMode::Raw);
    ASSERT_EQ(ev.packets.size(), 2u);
    EXPECT_TRUE(*ev.packets[1] == q);
    EXPECT_EQ(rx.bytesReceived(), text.size());
}

TEST(ReceivePath, FramesSplitAnywhereIncludingInsideTheLongHeader)
{
    const TDataQuery q = sampleAnswer(3, 20, 4);
    const std::string text = q.text();
    // Uncompressed long-header frames of 50 bytes, with an empty frame in the middle.
    std::string frames = framed(text.substr(0, 100), 50, false, true);
    wire::appendFrame(frames, "", false, true);
    frames += framed(text.substr(100), 50, false, true);
    const std::string stream = scrambled(frames);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Events ev;
        wire::TReceivePath rx(ev);
        rx.feed(stream.data(), cut);
        rx.feed(stream.data() + cut, stream.size() - cut);
        ASSERT_EQ(ev.packets.size(), 1u) << cut;
        ASSERT_TRUE(*ev.packets[0] == q) << cut;
        EXPECT_EQ(rx.mode(), wire::FrameMode::Framed);
        EXPECT_EQ(rx.compressionSavings(), 0);
    }
}

TEST(ReceivePath, CompressedFramesEndingMidPacketAreCompletedByLaterFrames)
{
    const TDataQuery a = sampleAnswer(4, 3000, 20);
    const TDataQuery b = sampleAnswer(5, 10, 2);
    const std::string text = a.text() + b.text();
    const std::string frames = framed(text, 40000, true);  // cuts fall inside rows
    Events ev;
    wire::TReceivePath rx(ev);
    Source src;
    src.bytes = scrambled(frames);
    src.block = 1000;
    rx.onReadyRead(src);
    ASSERT_EQ(ev.packets.size(), 2u);
    EXPECT_TRUE(*ev.packets[0] == a);
    EXPECT_TRUE(*ev.packets[1] == b);
    // The savings are what inflation gave back beyond the frames' own size.
    EXPECT_EQ(rx.compressionSavings(),
              static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(frames.size()));
    EXPECT_EQ(rx.bytesReceived(), frames.size());
    // Progress came while the big packet arrived, not only at its end.
    EXPECT_GE(std::count_if(ev.progress.begin(), ev.progress.end(), [](auto p) { return p.first == 4; }), 15);
    rx.resetStatistics();
    EXPECT_EQ(rx.compressionSavings(), 0);
    EXPECT_EQ(rx.bytesReceived(), 0u);
}

TEST(ReceivePath, FrameErrorsBreakTheLinkAfterDeliveringWhatCameBefore)
{
    TDataQuery good(2);
    good.addSection("CMD");
    good.addParameters("Cmd=Ok");
    const std::string goodFrame = framed(good.text(), 1000, false);

    std::string badZlib;
    wire::appendFrame(badZlib, "this is not zlib", false);
    badZlib[3] = 1;  // claims compression
    std::string truncatedZlib;
    wire::appendFrame(truncatedZlib, std::string(500, 'x'), true);
    truncatedZlib.resize(truncatedZlib.size() - 4);  // drop the adler32 trailer...
    truncatedZlib[1] = static_cast<char>((truncatedZlib.size() - 4) & 0xFF);  // ...and fix the length
    truncatedZlib[2] = static_cast<char>((truncatedZlib.size() - 4) >> 8);

    struct Case { std::string bytes; std::string message; };
    const std::vector<Case> cases = {
        {"\xFE\x01\x00\x00" "A" "\x01" "zzz"_b, "Out of frame border!"},
        {"\xFE\x00\x00\x40"_b, "Bad frame version!"},
        {"\xFE\x00\x00\x80"_b, "Bad frame version!"},
        {"\xFE\x00\x00\x02"_b, "Unknown frame compression!"},
        {"\xFE\x00\x00\x03"_b, "Unknown frame compression!"},
        {badZlib, "incorrect header check"},
        {truncatedZlib, "unexpected end of zlib stream"},
    };
    for (const Case& c : cases) {
        Events ev;
        wire::TReceivePath rx(ev);
        const std::string stream = scrambled(goodFrame + c.bytes + goodFrame);
        rx.feed(stream.data(), stream.size());
        ASSERT_EQ(ev.failures.size(), 1u) << c.message;
        EXPECT_EQ(ev.failures[0], c.message);
        ASSERT_EQ(ev.packets.size(), 1u) << c.message;  // the good frame before, not the one after
        EXPECT_TRUE(rx.failed());
        // Later bytes on the broken link are not read: no second failure, no packet.
        const std::string more = scrambled(goodFrame);
        rx.feed(more.data(), more.size());
        EXPECT_EQ(ev.failures.size(), 1u);
        EXPECT_EQ(ev.packets.size(), 1u);
        // A new connection starts clean.
        rx.reset();
        rx.feed(stream.data(), goodFrame.size());
        EXPECT_EQ(ev.packets.size(), 2u);
        EXPECT_FALSE(rx.failed());
    }
}

TEST(ReceivePath, LoopReadsBlocksUntilEmptyIgnoresReentryAndDefersClose)
{
    TDataQuery q = sampleAnswer(6, 500, 10);
    struct Reentrant : Events {
        wire::TReceivePath* rx = nullptr;
        wire::IByteSource* src = nullptr;
        int nestedCalls = 0;
        void packetComplete(std::unique_ptr<TDataQuery> p) override
        {
            // Nested message processing delivers socket notifications inside the pass.
            ++nestedCalls;
            rx->onReadyRead(*src);
            rx->onClosed();
            EXPECT_EQ(closed, 0);  // deferred until the pass ends
            Events::packetComplete(std::move(p));
        }
    } ev;
    wire::TReceivePath rx(ev);
    Source src;
    src.bytes = scrambled(q.text() + q.text());
    src.block = 1 << 20;  // the loop itself must cut reads to 8192 bytes
    ev.rx = &rx;
    ev.src = &src;
    rx.onReadyRead(src);
    EXPECT_EQ(ev.packets.size(), 2u);
    EXPECT_EQ(ev.closed, 1);  // once, although reported twice during the pass
    EXPECT_GE(src.reads, static_cast<int>(src.bytes.size() / 8192) + 1);
    EXPECT_EQ(rx.bytesReceived(), src.bytes.size());
    rx.onClosed();  // outside a pass: at once
    EXPECT_EQ(ev.closed, 2);
}

TEST(SendPath, ScramblesQueuedPacketsAndKeepsWhatTheSocketRefuses)
{
    struct Sink : wire::IByteSink {
        std::string got;
        std::vector<std::int64_t> script;  // how much each write accepts; -1 error; missing = all
        std::size_t call = 0;
        std::function<void()> during;
        std::int64_t write(const char* d, std::size_t n) override
        {
            if (during)
                during();
            std::int64_t take = call < script.size() ? script[call] : static_cast<std::int64_t>(n);
            ++call;
            if (take < 0)
                return take;
            take = std::min<std::int64_t>(take, static_cast<std::int64_t>(n));
            got.append(d, static_cast<std::size_t>(take));
            return take;
        }
    };
    TDataQuery a(2), b(3), c(4);
    a.addSection("CMD");
    a.addParameters("Cmd=A");
    b.addSection("CMD");
    b.addParameters("Cmd=B");
    c.addSection("CMD");
    c.addParameters("Cmd=C");
    const std::string expected = a.text() + b.text() + c.text();

    wire::TSendPath tx;
    EXPECT_TRUE(tx.enqueue(std::make_unique<TDataQuery>(a)));   // empty queue: post the send message
    EXPECT_FALSE(tx.enqueue(std::make_unique<TDataQuery>(b)));

    Sink sink;
    sink.script = {5, 0};  // part, then nothing: stop and wait
    tx.flush(sink);
    EXPECT_EQ(sink.got.size(), 5u);
    EXPECT_EQ(tx.queuedPackets(), 0u);
    EXPECT_EQ(tx.bytesSent(), 5u);

    // A packet queued while the socket writes goes out in the same flush; a nested flush
    // from inside the write returns at once.
    bool queued = false;
    sink.during = [&] {
        if (!queued) {
            queued = true;
            tx.enqueue(std::make_unique<TDataQuery>(c));
            tx.flush(sink);
        }
    };
    sink.script.push_back(-1);  // an error keeps everything for later
    tx.flush(sink);
    EXPECT_EQ(sink.got.size(), 5u);
    tx.flush(sink);
    EXPECT_EQ(scrambled(sink.got), expected);
    EXPECT_EQ(tx.pendingBytes(), 0u);
    EXPECT_EQ(tx.bytesSent(), expected.size());

    // A new connection drops what was not sent and restarts the scramble.
    tx.enqueue(std::make_unique<TDataQuery>(a));
    tx.reset();
    EXPECT_EQ(tx.queuedPackets(), 0u);
    Sink fresh;
    tx.enqueue(std::make_unique<TDataQuery>(b));
    tx.flush(fresh);
    EXPECT_EQ(scrambled(fresh.got), b.text());
}
