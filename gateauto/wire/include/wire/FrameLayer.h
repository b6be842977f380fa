#pragma once
// The layers between the socket and packet text: the byte scramble both ways, frames
// (server to client only, optionally zlib-compressed), the receive loop and the send path.
// Nothing here touches a socket: the owner hands in byte sources and sinks, so the same
// classes serve GateAuto, the trading server and the tests.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "wire/ByteBuffer.h"
#include "wire/DataQuery.h"
#include "wire/PacketReader.h"
#include "wire/Protocol.h"

typedef struct z_stream_s z_stream;

namespace wire {

class IWireLog;

// One way of the scramble: every byte is XORed with the counter, which then steps by one.
class TScrambler {
public:
    explicit TScrambler(std::uint8_t start = kScrambleStart) : counter_(start) {}
    void reset(std::uint8_t start = kScrambleStart) { counter_ = start; }
    void apply(char* data, std::size_t size);
    std::uint8_t counter() const { return counter_; }

private:
    std::uint8_t counter_;
};

enum class FrameMode { Undecided, Framed, Raw };

// Cuts complete frames from the front of a buffer of unscrambled bytes and appends their
// payloads, inflated when compressed, to the packet text.
class TFrameCutter {
public:
    TFrameCutter();
    ~TFrameCutter();
    TFrameCutter(const TFrameCutter&) = delete;
    TFrameCutter& operator=(const TFrameCutter&) = delete;

    // Cuts every complete frame. Returns an empty text on success, else the error message
    // ("Out of frame border!", "Bad frame version!", "Unknown frame compression!" or zlib's
    // own); the frame in error is left where it is and nothing of it is appended.
    std::string cut(ByteBuffer& frames, ByteBuffer& text);

    // Sum over all frames of (inflated length) - (header + payload length); uncompressed frames add 0.
    std::int64_t savings() const { return savings_; }
    void resetSavings() { savings_ = 0; }

private:
    bool inflatePayload(const char* payload, std::size_t size, ByteBuffer& text, std::string& error);

    std::unique_ptr<z_stream> zs_;
    bool zsReady_ = false;
    std::int64_t savings_ = 0;
};

// What the receive path tells its owner.
class IReceiveEvents : public IPacketSink {
public:
    // A frame error: the stream can no longer be trusted, close the link. The text is the
    // one to show the user.
    virtual void receiveFailed(std::string_view message) = 0;
    // The link was reported closed; run the disconnect handling.
    virtual void linkClosed() = 0;
};

// A socket as the receive loop sees it: read up to max bytes; 0 = nothing more, <0 = failure.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual std::int64_t read(char* buffer, std::size_t max) = 0;
};

class TReceivePath {
public:
    explicit TReceivePath(IReceiveEvents& events, IWireLog* log = nullptr);

    // A new connection to the server proper: clears every buffer, the frame mode and the
    // packet under construction, and restarts the scramble.
    void reset(std::uint8_t scrambleStart = kScrambleStart);

    // The socket has data: the receive loop. Ignored while a pass is already running
    // (that pass reads the new data) and after a frame error.
    void onReadyRead(IByteSource& source);
    // The socket reports the link closed. Runs linkClosed() now, or when the pass that is
    // running ends.
    void onClosed();

    // Hands already-read (still scrambled) bytes to the loop as one block; for servers and tests.
    void feed(const char* data, std::size_t size);

    FrameMode mode() const { return mode_; }
    bool failed() const { return failed_; }
    bool passRunning() const { return running_; }
    std::int64_t compressionSavings() const { return cutter_.savings(); }
    std::uint32_t bytesReceived() const { return bytesReceived_; }
    void resetStatistics();

private:
    void take(char* data, std::size_t size);
    // Bytes just put at the end of `into` (from `before` on): unscrambles and reads them.
    void taken(ByteBuffer& into, std::size_t before);
    void process();
    void endPass();

    IReceiveEvents& events_;
    TPacketReader reader_;
    TScrambler scramble_;
    TFrameCutter cutter_;
    ByteBuffer frames_;
    ByteBuffer text_;
    FrameMode mode_ = FrameMode::Undecided;
    bool running_ = false;
    bool closePending_ = false;
    bool failed_ = false;
    std::string failure_;
    std::uint32_t bytesReceived_ = 0;
};

// A socket as the send path sees it: returns the bytes accepted (0 = none now), <0 on error.
class IByteSink {
public:
    virtual ~IByteSink() = default;
    virtual std::int64_t write(const char* data, std::size_t size) = 0;
};

class TSendPath {
public:
    // A new connection: discards queued packets and unsent bytes and restarts the scramble.
    void reset(std::uint8_t scrambleStart = kScrambleStart);

    // Queues a packet. Returns true when the queue was empty, i.e. when the caller must
    // post the send message so that flush() runs once the current work is done.
    bool enqueue(std::unique_ptr<TDataQuery> packet);

    // Writes queued packets to the sink. Re-entrant calls return at once. Stops when the
    // sink accepts nothing or fails; the rest waits for the next call.
    void flush(IByteSink& sink);

    std::size_t queuedPackets() const { return queue_.size(); }
    std::size_t pendingBytes() const { return buffer_.size(); }
    std::uint32_t bytesSent() const { return bytesSent_; }
    void resetStatistics() { bytesSent_ = 0; }

private:
    void moveQueued();

    std::deque<std::unique_ptr<TDataQuery>> queue_;
    std::string staging_;
    ByteBuffer buffer_;
    TScrambler scramble_;
    bool flushing_ = false;
    std::uint32_t bytesSent_ = 0;
};

// Builds one frame around a payload: compressed with zlib when asked. For the trading
// server and the tests; GateAuto never sends frames.
void appendFrame(std::string& out, std::string_view payload, bool compress,
                 bool longHeader = false, int zlibLevel = 6);

}  // namespace wire
