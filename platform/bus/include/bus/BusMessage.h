#pragma once
// Messages of the automation bus and their framing on a stream socket.
//
// A frame is a 4-byte little-endian length N followed by N bytes of message. A message is
// a fixed head (kind, serial, object, member) and the arguments, written one after another
// by TBusWriter and read back in the same order by TBusReader. docs/bus.md is the reference.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace bus {

// Longest message accepted; a longer length prefix is a broken peer.
inline constexpr std::uint32_t kMaxMessage = 512u << 20;
inline constexpr int kFramePrefix = 4;
inline constexpr int kHeadSize = 1 + 4 + 4 + 2;
// Messages at least this long take over the receive buffer they arrived in (no copy).
inline constexpr std::uint32_t kHandOverFrom = 256u << 10;
// Room kept for a message still arriving beyond what has come of it, at least.
inline constexpr std::uint32_t kReserveAhead = 64u << 10;

enum class Kind : std::uint8_t {
    Call = 1,   // client to server, answered by Reply or Error with the same serial
    Post = 2,   // client to server, one-way
    Reply = 3,  // server to client: the result of the Call with this serial
    Error = 4,  // server to client: the Call with this serial failed; argument 0 is the text
    Event = 5,  // server to client, one-way
};

// Object 0 is the connection itself; its members create and release objects.
inline constexpr std::uint32_t kConnectionObject = 0;
enum ConnectionMember : std::uint16_t {
    MemberCreate = 1,   // Call: class name text; result: object id (u32)
    MemberRelease = 2,  // Post: object id
};

// The bus or the peer broke its rules, or a call failed: the text says what happened.
class TBusError : public std::runtime_error {
public:
    explicit TBusError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

struct TBusMessage {
    Kind kind = Kind::Post;
    std::uint32_t serial = 0;
    std::uint32_t object = 0;
    std::uint16_t member = 0;
    QByteArray args;  // the arguments, read with TBusReader
};

// Appends arguments to a message body.
class TBusWriter {
public:
    TBusWriter& u8(std::uint8_t v);
    TBusWriter& u32(std::uint32_t v);
    TBusWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    TBusWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    // A length-prefixed run of bytes.
    TBusWriter& bytes(std::string_view v);
    TBusWriter& bytes(const QByteArray& v) { return bytes(std::string_view(v.constData(), std::size_t(v.size()))); }
    TBusWriter& text(const QString& v) { return bytes(v.toUtf8()); }
    // Room for a length prefix filled in later: for a run written in place by the caller.
    int reserveLength();
    void fillLength(int at);
    QByteArray& data() { return data_; }
    QByteArray take() { return std::move(data_); }

private:
    QByteArray data_;
};

// Reads arguments in the order they were written; running past the end throws TBusError.
class TBusReader {
public:
    explicit TBusReader(const QByteArray& args) : p_(args.constData()), end_(p_ + args.size()) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    bool boolean() { return u8() != 0; }
    // A view into the message; valid while the message lives.
    std::string_view bytesView();
    QByteArray bytes();
    QString text();
    bool atEnd() const { return p_ == end_; }

private:
    void need(std::size_t n);
    const char* p_;
    const char* end_;
};

// One whole frame (prefix and message) for a message with these arguments.
QByteArray encodeFrame(Kind kind, std::uint32_t serial, std::uint32_t object, std::uint16_t member,
                       std::string_view args);

// A frame built in place: the head with room for the length, then the caller appends the
// arguments, then finishFrame() writes the length. Saves a copy of a long argument.
void beginFrame(std::string& frame, Kind kind, std::uint32_t serial, std::uint32_t object, std::uint16_t member);
void finishFrame(std::string& frame);
// The same for a frame whose last `followingBytes` are sent apart from `head`.
void finishFrameHead(std::string& head, std::size_t followingBytes);

// Cuts whole frames off the front of a receive buffer.
class TFrameSplitter {
public:
    // Appends received bytes.
    void append(const char* data, qint64 size) { buf_.append(data, size); }
    void append(const QByteArray& b) { buf_.append(b); }
    // The next complete message; false when none is complete yet. Throws TBusError on a frame
    // that breaks the rules (too long, or shorter than a message head).
    bool next(TBusMessage& out);
    bool empty() const { return buf_.size() == pos_; }
    // Memory held for received bytes and those still expected of a message.
    qsizetype reserved() const { return buf_.capacity(); }

private:
    QByteArray buf_;
    qsizetype pos_ = 0;
};

}  // namespace bus
