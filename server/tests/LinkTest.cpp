// The link's protocol driven directly, without a socket: frames and compression as the
// greeting asked, and the ping clock given by the test.

#include <gtest/gtest.h>

#include <zlib.h>

#include "LinkHarness.h"

using namespace servertest;

namespace {

// Cuts a byte stream into frames. Each frame is a 0xFE marker byte, a two-byte little-endian
// payload length, one flags byte and then the payload. For example, the header FE 10 00 01 gives a
// 16-byte payload with flags 1. The checks use EXPECT rather than ASSERT, so a bad marker is
// reported and cutting goes on.
std::vector<Frame> cutFrames(const std::string& b)
{
    std::vector<Frame> frames;
    std::size_t pos = 0;
    while (pos < b.size()) {
        EXPECT_EQ(static_cast<unsigned char>(b[pos]), 0xFE);
        EXPECT_LE(pos + 4, b.size());
        // The low byte comes first: bytes 0x34 0x12 give 0x1234.
        std::size_t len = static_cast<unsigned char>(b[pos + 1]) | static_cast<unsigned char>(b[pos + 2]) << 8;
        unsigned flags = static_cast<unsigned char>(b[pos + 3]);
        EXPECT_LE(pos + 4 + len, b.size());
        frames.push_back({flags, b.substr(pos + 4, len)});
        pos += 4 + len;
    }
    return frames;
}

// Decompresses one frame's payload as a complete zlib stream. Each compressed frame is inflated on
// its own, so a frame whose stream does not end inside it fails the Z_STREAM_END check.
std::string inflate(const std::string& payload)
{
    z_stream zs{};
    inflateInit(&zs);
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    zs.avail_in = static_cast<uInt>(payload.size());
    int rc;
    // Each pass refills the 64 KiB buffer and appends only the part inflate wrote. The loop ends
    // on the first return code other than Z_OK.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// Each row is about 64 bytes: "row N of a long answer", a NUL, 40 noise letters and a NUL. With
// 3000 rows that is well over the 150000 bytes the test asserts, so the packet must span at least
// three frames of at most 65535 bytes.
wire::TDataQuery bigPacket()
{
    // Half text that compresses well, half bytes that do not.
    wire::TDataQuery p(7);
    p.addSection("DATA");
    std::uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        std::string row = "row " + std::to_string(i) + " of a long answer";
        row.push_back('\0');
        std::string noise;
        for (int k = 0; k < 40; ++k) {
            // A fixed linear congruential step from a fixed seed gives the same letters on every
            // run. The letters run from 'A' to 'A'+59, so they vary too much to compress well.
            x = x * 1103515245 + 12345;
            noise.push_back(static_cast<char>('A' + (x >> 16) % 60));
        }
        p.addRow(row + noise + '\0');
    }
    return p;
}

TEST(LinkFrames, FramesAndCompressionFollowTheGreeting)
{
    struct Case {
        bool frame, compression;
    };
    // The last case asks for compression without frames, which must fall back to raw text.
    for (Case k : {Case{false, false}, Case{true, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "Frame=" << k.frame << " Compression=" << k.compression);
        LinkHarness h;
        h.greet(k.frame, k.compression);
        // take() returns the bytes written since the last call, so the greeting reply and the big
        // packet are checked apart.
        std::string helloBytes = h.take();
        const wire::TDataQuery big = bigPacket();
        h.link.send(big);
        std::string bigBytes = h.take();
        const std::string text = big.text();
        ASSERT_GT(text.size(), 150000u);

        if (!k.frame) {  // raw packet text; compression needs frames
            EXPECT_EQ(helloBytes[0], '\x01');
            EXPECT_EQ(bigBytes, text);
            continue;
        }
        auto hello = cutFrames(helloBytes);
        ASSERT_EQ(hello.size(), 1u);
        EXPECT_EQ(hello[0].flags, 0u);  // small packets go uncompressed

        auto frames = cutFrames(bigBytes);
        EXPECT_GE(frames.size(), 3u);  // the packet spans frames
        std::string joined;
        for (const Frame& f : frames) {
            EXPECT_LE(f.payload.size(), 65535u);
            EXPECT_EQ(f.flags, k.compression ? 1u : 0u);
            // Uncompressed payloads are joined as they are, and compressed ones are inflated
            // first. Either way the joined bytes must equal the packet text.
            joined += k.compression ? inflate(f.payload) : f.payload;
        }
        EXPECT_EQ(joined, text);
        if (k.compression) {
            // Only checked with compression, because framing alone adds four header bytes per
            // frame.
            EXPECT_LT(bigBytes.size(), text.size());
        }
    }
}

TEST(LinkPing, PingsOnTheClockAndDropsASilentPeer)
{
    server::TServerOptions o;
    o.pingIntervalMs = 1000;
    o.pingTimeoutMs = 3000;

    {   // A peer that answers stays.
        LinkHarness h(o);
        h.greet(false, false);
        h.login(0);
        // Drains the greeting and login replies so that each tick below sees only its own ping.
        h.packets();
        // Ten ticks, one second apart. Each one must bring exactly one SYS_Ping, and the reply
        // echoes its Time 10 ms later, so the oldest unanswered ping never ages past the timeout.
        for (std::int64_t t = 1000; t <= 10000; t += 1000) {
            h.link.tick(t);
            auto ps = h.packets();
            ASSERT_EQ(ps.size(), 1u) << "at " << t;
            ASSERT_EQ(ps[0]->findValue("CMD", "Cmd", 1), "SYS_Ping");
            const std::string time(ps[0]->findValue("PARAM", "Time", 1));
            ASSERT_FALSE(time.empty());
            wire::TDataQuery reply = command(1, "SYS_PingReplay");
            reply.addSection("PARAM");
            reply.addRow(pairRow("Time", time));
            h.send(reply, t + 10);
        }
        EXPECT_FALSE(h.transport.closed);
    }
    {   // A peer that stops answering is dropped once the oldest ping is 3 s old.
        LinkHarness h(o);
        h.greet(false, false);
        h.login(0);
        h.link.tick(1000);
        h.link.tick(2000);
        // Pings went out at 1000 and 2000 with no answer. At 3999 the oldest is 2999 ms old, one
        // short of pingTimeoutMs, so the link stays open.
        h.link.tick(3999);
        EXPECT_FALSE(h.transport.closed);
        h.link.tick(4000);
        EXPECT_TRUE(h.transport.closed);
    }
    {   // A peer that never logs in is dropped after the same time, and gets no ping.
        LinkHarness h(o);
        h.greet(false, false);
        // With no login there are no pings, so the 3000 ms count runs from the greeting at time 0.
        h.link.tick(2999);
        EXPECT_FALSE(h.transport.closed);
        h.link.tick(3000);
        EXPECT_TRUE(h.transport.closed);
        for (auto& p : h.packets())
            EXPECT_NE(p->findValue("CMD", "Cmd", 1), "SYS_Ping");
    }
}

TEST(LinkFaults, MalformedPacketAfterLoginThenTheStreamRecovers)
{
    server::TServerOptions o;
    // The server option that makes the link emit a malformed packet after the login reply.
    o.malformedAfterLogin = true;
    LinkHarness h(o);
    h.greet(false, false);
    h.login();
    h.link.send(command(1, "SYS_Ping"));
    auto ps = h.packets();
    // SYS_Hello, SYS_Login, the malformed one (its CMD section has no rows), then the ping.
    ASSERT_EQ(ps.size(), 4u);
    EXPECT_EQ(ps[1]->findValue("CMD", "Cmd", 1), "SYS_Login");
    EXPECT_EQ(ps[2]->rows("CMD"), 0);
    EXPECT_EQ(ps[3]->findValue("CMD", "Cmd", 1), "SYS_Ping");
}

TEST(LinkFaults, FrameWithABadVersionAfterLogin)
{
    server::TServerOptions o;
    o.frameErrorAfterLogin = true;
    LinkHarness h(o);
    h.greet(true, false);
    h.login();
    auto frames = cutFrames(h.take());
    ASSERT_EQ(frames.size(), 3u);  // SYS_Hello, SYS_Login, the bad one
    // Only the two top bits of the third frame's flags byte are compared.
    EXPECT_EQ(frames[2].flags & 0xC0, 0x40u);
}

}  // namespace

namespace {

TEST(LinkLimits, AnOversizedClientPacketEndsTheLink)
{
    LinkHarness h;
    h.greet(false, false);
    // The length is given explicitly so that the embedded NUL bytes stay in the 24-byte string.
    std::string text = std::string("\x01;2;100000000;1\0:DATA 1\0", 24);
    std::string chunk(1 << 20, 'a');
    h.out.apply(text.data(), text.size());
    h.link.receive(text.data(), text.size(), 0);
    // Up to nine 1 MiB chunks follow the header, and the loop stops as soon as the link closes. A
    // fresh copy is passed each round, so nothing apply does to the buffer carries into the next
    // chunk.
    for (int i = 0; i < 9 && !h.transport.closed; ++i) {
        std::string c = chunk;
        h.out.apply(c.data(), c.size());
        h.link.receive(c.data(), c.size(), 0);
    }
    EXPECT_TRUE(h.transport.closed);
}

}  // namespace
