#pragma once
// A link driven directly, without a socket: the test plays the client (scrambling what it
// sends, unscrambling what it gets) and the transport, and gives the clock.

#include <memory>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "cipherengine/CipherEngine.h"
#include "server/ClientLink.h"
#include "wire/PacketReader.h"

namespace servertest {

struct FakeTransport : server::ILinkTransport {
    std::string bytes;
    bool closed = false;
    bool aborted = false;
    // The peer takes everything at once unless the test says it stopped reading.
    bool peerReads = true;
    std::size_t unsentBytes = 0;
    void write(std::string b) override
    {
        bytes += b;
        if (!peerReads)
            unsentBytes += b.size();
    }
    void close() override { closed = true; }
    void abort() override
    {
        closed = aborted = true;
        unsentBytes = 0;
    }
    std::size_t unsent() const override { return unsentBytes; }
    std::int64_t takenAt() const override { return takenAtMs; }
    void resumeLater() override { ++resumes; }
    int resumes = 0;
    std::int64_t takenAtMs = 0;
};

struct Frame {
    unsigned flags;
    std::string payload;
};

// A link with a client side that scrambles what it sends and unscrambles what it gets.
struct LinkHarness : wire::IPacketSink {
    explicit LinkHarness(server::TServerOptions options = {})
        : store(fastStore()),
          core{store, dispatcher, withKey(options)},
          link(core, transport, "harness", 0),
          reader(*this)
    {
        server::registerCoreHandlers(dispatcher);
    }

    static server::TServerOptions withKey(server::TServerOptions o)
    {
        o.key = kKey;
        return o;
    }

    void send(const wire::TDataQuery& p, std::int64_t now = 0)
    {
        std::string text = p.text();
        out.apply(text.data(), text.size());
        link.receive(text.data(), text.size(), now);
    }

    // New bytes from the server, unscrambled.
    std::string take()
    {
        std::string b = transport.bytes.substr(seen);
        seen = transport.bytes.size();
        in.apply(b.data(), b.size());
        return b;
    }

    // New packets from the server (raw packet text only).
    std::vector<std::unique_ptr<wire::TDataQuery>> packets()
    {
        std::string b = take();
        std::size_t pos = 0;
        while (pos < b.size()) {
            std::size_t n = reader.read(b.data() + pos, b.size() - pos);
            if (!n)
                break;
            pos += n;
        }
        return std::move(got);
    }

    void greet(bool frame, bool compression)
    {
        wire::TDataQuery hello = command(1, "Hello");
        if (frame)
            hello.addRow(pairRow("Frame", "1"));
        hello.addRow(pairRow("Compression", compression ? "1" : "0"));
        send(hello);
    }

    void login(std::int64_t now = 0, const std::string& password = "demo-pass")
    {
        wire::TDataQuery inner = command(1, "UserLoginEncode");
        inner.addRow(pairRow("Name", "demo"));
        inner.addRow(pairRow("Pass", password));
        std::string plain = inner.text();
        plain.push_back('\0');
        plain += pairRow("HandShake", link.helloId()) + pairRow("EncodePacketID", std::to_string(encodeId++));
        std::string enc;
        cipherengine::encrypt(plain, kKey, enc);
        wire::TDataQuery outer = command(1, "ENCODEPACKET");
        outer.addSection("PARAM");
        outer.addRow(pairRow("ENCODEPARAM", enc));
        send(outer, now);
    }

    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { got.push_back(std::move(p)); }

    server::TServerStore store;
    server::TQueryDispatcher dispatcher;
    server::TServerCore core;
    FakeTransport transport;
    server::TClientLink link;
    wire::TScrambler out, in;
    std::int64_t encodeId = 0;
    std::size_t seen = 0;
    wire::TPacketReader reader;
    std::vector<std::unique_ptr<wire::TDataQuery>> got;
};

}  // namespace servertest
