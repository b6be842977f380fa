#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "wire/PacketReader.h"
#include "WireTestSupport.h"

using wire::TDataQuery;
using wire::TPacketReader;
using namespace wiretest;

// The largest single allocation while watched: what a packet's declared length makes the
// reader take shows there, whatever the allocator does with it.
namespace {
std::atomic<bool> gWatchAllocations{false};
std::atomic<std::size_t> gLargestAllocation{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (gWatchAllocations.load(std::memory_order_relaxed)) {
        std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Feeds the text the way the receive loop does: the unconsumed rest plus each new piece.
void feedInPieces(TPacketReader& reader, const std::string& text, const std::vector<std::size_t>& cuts)
{
    std::string pending;
    std::size_t from = 0;
    auto pump = [&] {
        for (;;) {
            std::size_t n = reader.read(pending);
            if (!n)
                break;
            pending.erase(0, n);
        }
    };
    for (std::size_t cut : cuts) {
        pending.append(text, from, cut - from);
        from = cut;
        pump();
    }
    pending.append(text, from, std::string::npos);
    pump();
    EXPECT_TRUE(pending.empty());
}

// The progress a reader must report for a packet, given the body bytes consumed after each step.
std::vector<int> expectedSteps(const std::vector<std::uint64_t>& consumedAfterStep, std::uint64_t body)
{
    std::vector<int> steps;
    int last = 0;
    for (std::uint64_t c : consumedAfterStep) {
        int v = static_cast<int>(wire::roundHalfEven(c * 20, body));
        if (v != last)
            steps.push_back(last = v);
    }
    return steps;
}

}  // namespace

TEST(PacketReader, RebuildsALargePacketAtEverySplitPointAndByteByByte)
{
    const TDataQuery original = sampleAnswer(7, 60, 5);
    const std::string text = "noise" + original.text() + TDataQuery(9).text();

    // Every place a single cut can fall, headers and rows included.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Events ev;
        TPacketReader reader(ev);
        feedInPieces(reader, text, {cut});
        ASSERT_EQ(ev.packets.size(), 2u) << "cut at " << cut;
        ASSERT_TRUE(*ev.packets[0] == original) << "cut at " << cut;
        EXPECT_EQ(ev.packets[1]->windowId(), 9);
    }

    // One byte at a time: the same packet and the progress of every step.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i)
        cuts.push_back(i);
    Events ev;
    TPacketReader reader(ev);
    feedInPieces(reader, text, cuts);
    ASSERT_EQ(ev.packets.size(), 2u);
    EXPECT_TRUE(*ev.packets[0] == original);

    // Progress: one event per change of round(consumed * 20 / body), in steps of 1/20,
    // ending at 20, for the packet's own window.
    const std::uint64_t body = original.bodyLength();
    std::vector<std::uint64_t> consumed;
    std::uint64_t c = 0;
    for (int s = 0; s < original.sectionCount(); ++s) {
        std::string_view name = original.sectionName(s);
        c += 1 + name.size() + 1 + std::to_string(original.columns(name)).size() + 1;
        consumed.push_back(c);
        for (int r = 0; r < original.rows(name); ++r)
            consumed.push_back(c += original.rawRow(name, r).size());
    }
    ASSERT_EQ(c, body);
    std::vector<int> got;
    for (auto [window, step] : ev.progress) {
        EXPECT_EQ(window, 7);
        got.push_back(step);
    }
    EXPECT_EQ(got, expectedSteps(consumed, body));
    EXPECT_EQ(got.back(), 20);
    EXPECT_GE(got.size(), 15u);  // rows are small against 1/20 of the body: few steps skipped
}

TEST(PacketReader, ProgressRoundsHalvesToEven)
{
    EXPECT_EQ(wire::roundHalfEven(5, 10), 0u);    // 0.5 -> 0
    EXPECT_EQ(wire::roundHalfEven(15, 10), 2u);   // 1.5 -> 2
    EXPECT_EQ(wire::roundHalfEven(25, 10), 2u);   // 2.5 -> 2
    EXPECT_EQ(wire::roundHalfEven(26, 10), 3u);
    EXPECT_EQ(wire::roundHalfEven(24, 10), 2u);
    EXPECT_EQ(wire::roundHalfEven(200, 10), 20u);
}

TEST(PacketReader, EmptyBodyIsDeliveredAtOnceAndNoiseIsDropped)
{
    Log log;
    Events ev;
    TPacketReader reader(ev, &log);
    const std::string text = "junk\x02\x03"_b + "\x01;4;0;1\0"_b;
    EXPECT_EQ(reader.read(text), text.size());
    ASSERT_EQ(ev.packets.size(), 1u);
    EXPECT_EQ(ev.packets[0]->windowId(), 4);
    EXPECT_EQ(ev.packets[0]->sectionCount(), 0);
    EXPECT_TRUE(ev.progress.empty());
    EXPECT_EQ(log.count(0, "Create ReadData object session=4 obj="), 1);
    EXPECT_EQ(log.rawText, text);  // the raw trace gets every text handed over

    // Noise before a header that has not ended yet counts as consumed; the header waits.
    Events ev2;
    TPacketReader r2(ev2);
    EXPECT_EQ(r2.read("abc\x01;4;1"), 3u);
}

TEST(PacketReader, MalformedBodyKeepsRowsReadSoFarAndResumesAfterTheDeclaredBody)
{
    // Declared body of 20 bytes: a good section and row, then a row whose second value
    // would end outside the body.
    const std::string bad = "\x01;3;20;1\0:D 2\0a\0b\0c\0ddddddddd"_b;
    ASSERT_EQ(bad.size() - bad.find(':'), 20u);
    TDataQuery next(8);
    next.addSection("CMD");
    next.addParameters("Cmd=Ok");
    const std::string text = bad + "\0\0\0"_b + next.text();

    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Log log;
        Events ev;
        TPacketReader reader(ev, &log);
        feedInPieces(reader, text, {cut});
        ASSERT_EQ(ev.packets.size(), 2u) << cut;
        EXPECT_EQ(ev.packets[0]->windowId(), 3);
        EXPECT_EQ(ev.packets[0]->rows("D"), 1);
        EXPECT_EQ(ev.packets[0]->rawRow("D", 0), "a\0b\0"_b);
        EXPECT_TRUE(*ev.packets[1] == next) << cut;
        EXPECT_EQ(log.count(2, "Bad structure of packet >>>"), 1) << cut;
    }
}

TEST(PacketReader, MalformedPacketAtTheEndOfTheStreamIsDeliveredWithoutWaitingForMore)
{
    Log log;
    Events ev;
    TPacketReader reader(ev, &log);
    const std::string text = "\x01;3;8;1\0:D 2\0xyz"_b;
    EXPECT_EQ(reader.read(text), text.size());
    ASSERT_EQ(ev.packets.size(), 1u);
    EXPECT_EQ(ev.packets[0]->rows("D"), 0);
    ASSERT_EQ(log.count(2, "Bad structure of packet >>>"), 1);
    EXPECT_EQ(log.lines.back().second, "Bad structure of packet >>>" + text + "<<<");
}

TEST(PacketReader, HeadersThatAreNotNumbers)
{
    struct Case { std::string text; int packets; };
    const std::vector<Case> cases = {
        // Bad window with a good length: the body is skipped whole, the next packet is read.
        {"\x01;x;7;1\0:A 1\0q\0"_b + "\x01;2;0;1\0"_b, 1},
        // Bad length: only the header is dropped; the reader looks for the next marker.
        {"\x01;2;1e;1\0"_b + "\x01;2;0;1\0"_b, 1},
        {"\x01;2;-5;1\0"_b + "\x01;2;0;1\0"_b, 1},
        {"\x01;2;99999999999;1\0"_b + "\x01;2;0;1\0"_b, 1},
        {"\x01;;;\0"_b + "\x01;2;0;1\0"_b, 1},
        {"\x01\0"_b + "\x01;2;0;1\0"_b, 1},
        // A header that never ends is dropped once it is longer than any real one.
        {"\x01" + std::string(100, '9') + "\x01;2;0;1\0"_b, 1},
        // A section header without a column count ends the packet as malformed.
        {"\x01;2;8;1\0:ABC\0xy\0"_b, 1},
        {"\x01;2;9;1\0:ABC z\0y\0"_b, 1},
    };
    for (const Case& c : cases) {
        Log log;
        Events ev;
        TPacketReader reader(ev, &log);
        feedInPieces(reader, c.text, {});
        ASSERT_EQ(static_cast<int>(ev.packets.size()), c.packets) << c.text;
        EXPECT_EQ(ev.packets.back()->windowId(), 2);
        EXPECT_EQ(ev.packets.back()->sectionCount(), 0);
        EXPECT_GE(log.count(2, "Bad structure of packet >>>"), 1);
    }
    // A negative window identifier is a number like any other.
    Events ev;
    TPacketReader reader(ev);
    reader.read("\x01;-3;0;1\0"_b);
    ASSERT_EQ(ev.packets.size(), 1u);
    EXPECT_EQ(ev.packets[0]->windowId(), -3);
}

TEST(PacketReader, ResetForgetsThePacketUnderConstruction)
{
    Events ev;
    TPacketReader reader(ev);
    const std::string first = "\x01;2;10;1\0:A 1\0"_b;
    EXPECT_EQ(reader.read(first), first.size());
    EXPECT_TRUE(reader.busy());
    reader.reset();
    EXPECT_FALSE(reader.busy());
    reader.read("\x01;5;0;1\0"_b);
    ASSERT_EQ(ev.packets.size(), 1u);
    EXPECT_EQ(ev.packets[0]->windowId(), 5);
}

// Rows of many values, short and long (empty ones, and values longer than a 64-byte block),
// so that a row's end falls at every place in and across blocks.
TEST(PacketReader, RowsOfManyValuesOfEveryLengthAtEverySplitPoint)
{
    TDataQuery original(4);
    original.addSection("DATA");
    std::string row;
    for (int r = 0; r < 12; ++r) {
        row.clear();
        for (int c = 0; c < 30; ++c) {
            row.append(static_cast<std::size_t>((r * 37 + c * c * 11) % 150 * (c % 4 != 1)), char('a' + c % 26));
            row.push_back('\0');
        }
        original.addRow(row);
    }
    const std::string text = original.text();
    for (std::size_t cut = 0; cut <= text.size(); cut += 3) {
        Events ev;
        TPacketReader reader(ev);
        feedInPieces(reader, text, {cut, std::min(text.size(), cut + 65)});
        ASSERT_EQ(ev.packets.size(), 1u) << "cut at " << cut;
        ASSERT_TRUE(*ev.packets[0] == original) << "cut at " << cut;
    }
}

TEST(PacketReader, InPlaceReadKeepsRowsInTheGivenBytes)
{
    const TDataQuery original = sampleAnswer(7, 40, 5);
    auto bytes = std::make_shared<std::string>(original.text() + "trailing");
    std::unique_ptr<TDataQuery> p = wire::readPacketInPlace(*bytes, bytes);
    ASSERT_TRUE(p);
    EXPECT_TRUE(*p == original);
    // No copy: every row lies in the given text, where rowSpans says.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    p->rowSpans("data", spans);
    ASSERT_EQ(spans.size(), 40u);
    EXPECT_EQ(p->rowBase(), bytes->data());
    for (int r = 0; r < 40; ++r) {
        EXPECT_EQ(p->rawRow("DATA", r).data(), bytes->data() + spans[std::size_t(r)].first);
        EXPECT_EQ(p->rawRow("DATA", r), original.rawRow("DATA", r));
    }

    // The packet and its copies keep the bytes alive; building on one gives it rows of its own.
    TDataQuery copy = *p;
    const std::weak_ptr<std::string> watch = bytes;
    bytes.reset();
    p.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(copy == original);
    copy.selectSection("DATA");
    copy.addRow(std::string("x\0y\0z\0a\0b\0", 10));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(copy.rows("DATA"), 41);
    EXPECT_EQ(copy.rawRow("DATA", 3), original.rawRow("DATA", 3));
    EXPECT_EQ(copy.value("DATA", 40, 2), "z");

    // A text without a whole packet gives none; a malformed one its rows before the fault.
    const std::string text = original.text();
    EXPECT_FALSE(wire::readPacketInPlace(std::string_view(text).substr(0, text.size() - 1), nullptr));
    const std::string bad = "\x01;3;20;1"_b + '\0' + ":D 2"_b + '\0' + "a\0b\0c\0"_b + std::string(9, 'x');
    const auto broken = wire::readPacketInPlace(bad, nullptr);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->rows("D"), 1);
    EXPECT_EQ(broken->value("D", 0, 1), "b");
}

TEST(PacketReader, DeclaredLengthCostsNoMemoryBeforeItsBytesArrive)
{
    // A header announcing a huge body, followed by a few bytes of it: the reader takes room
    // for what is there, not for what is announced, whether or not it keeps the text.
    for (const bool keep : {false, true}) {
        for (const char* length : {"67108864", "2147483647"}) {
            SCOPED_TRACE(std::string(keep ? "text kept, " : "rows only, ") + length);
            Events ev;
            TPacketReader reader(ev);
            reader.keepTexts(keep);
            const std::string text = "\x01;5;"_b + length + "\0"_b + ":DATA 2\0a\0b\0c\0"_b;
            gLargestAllocation = 0;
            gWatchAllocations = true;
            const std::size_t used = reader.read(text);
            gWatchAllocations = false;
            EXPECT_EQ(used, text.size() - 2);  // the unfinished row waits
            EXPECT_TRUE(reader.busy());
            EXPECT_LT(gLargestAllocation.load(), 4096u);
        }
    }

    // A kept text grows with its bytes and stays exactly the text that arrived, whatever the
    // pieces it came in.
    const TDataQuery original = sampleAnswer(3, 300, 6);
    const std::string text = original.text();
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = piece; at < text.size(); at += piece)
            cuts.push_back(at);
        Events ev;
        TPacketReader reader(ev);
        reader.keepTexts(true);
        feedInPieces(reader, text, cuts);
        ASSERT_EQ(ev.packets.size(), 1u) << "pieces of " << piece;
        EXPECT_TRUE(*ev.packets[0] == original) << "pieces of " << piece;
        EXPECT_EQ(ev.packets[0]->arrivedText(), text) << "pieces of " << piece;
    }
}
