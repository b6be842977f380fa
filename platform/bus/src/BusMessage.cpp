/*
 * Encodes and decodes bus messages as a byte stream. A writer appends little-endian u32 values and
 * u32-length-prefixed byte strings to its buffer, and a reader takes them back in the same order,
 * throwing TBusError when the data runs short. A frame is a 4-byte length followed by a head
 * (kind, serial, object, member at offsets 4 to 14) and the arguments. It is built whole by
 * encodeFrame, or in place by beginFrame followed by finishFrame or finishFrameHead, which patch
 * the length last. TFrameSplitter cuts received bytes back into messages, keeping a read position
 * into its buffer.
 */
#include "bus/BusMessage.h"

#include <algorithm>
#include <cstring>

namespace bus {
namespace {

// Stores the low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
void putU32(char* p, std::uint32_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>((v >> 24) & 0xFF);
}

std::uint32_t getU32(const char* p)
{
    // Going through unsigned char keeps bytes of 0x80 and above from sign-extending when char is
    // signed.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
           (std::uint32_t(u[3]) << 24);
}

}  // namespace

TBusWriter& TBusWriter::u8(std::uint8_t v)
{
    data_.append(static_cast<char>(v));
    return *this;
}

TBusWriter& TBusWriter::u32(std::uint32_t v)
{
    char b[4];
    putU32(b, v);
    data_.append(b, 4);
    return *this;
}

TBusWriter& TBusWriter::bytes(std::string_view v)
{
    u32(static_cast<std::uint32_t>(v.size()));
    data_.append(v.data(), qsizetype(v.size()));
    return *this;
}

int TBusWriter::reserveLength()
{
    // Returns where a zero placeholder was written; fillLength later overwrites it with the count
    // of bytes after the field.
    const int at = int(data_.size());
    u32(0);
    return at;
}

void TBusWriter::fillLength(int at)
{
    // With the field at 10 and 30 bytes written, the length is 30 - 10 - 4 = 16.
    putU32(data_.data() + at, static_cast<std::uint32_t>(data_.size() - at - 4));
}

void TBusReader::need(std::size_t n)
{
    // Every read checks the remaining bytes first, so malformed input throws instead of reading
    // past the end.
    if (static_cast<std::size_t>(end_ - p_) < n)
        throw TBusError(QStringLiteral("bus message ends before its arguments"));
}

std::uint8_t TBusReader::u8()
{
    need(1);
    return static_cast<std::uint8_t>(*p_++);
}

std::uint32_t TBusReader::u32()
{
    need(4);
    const std::uint32_t v = getU32(p_);
    p_ += 4;
    return v;
}

std::string_view TBusReader::bytesView()
{
    const std::uint32_t n = u32();
    // The length comes from the data itself, so it is checked against what is left before the view
    // is made.
    need(n);
    // The view points into the reader's data and is valid only while that buffer lives.
    std::string_view v(p_, n);
    p_ += n;
    return v;
}

QByteArray TBusReader::bytes()
{
    const std::string_view v = bytesView();
    return QByteArray(v.data(), qsizetype(v.size()));
}

QString TBusReader::text()
{
    const std::string_view v = bytesView();
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

QByteArray encodeFrame(Kind kind, std::uint32_t serial, std::uint32_t object, std::uint16_t member,
                       std::string_view args)
{
    // The length counts the head and arguments but not the 4-byte prefix itself.
    const std::size_t size = kHeadSize + args.size();
    if (size > kMaxMessage)
        throw TBusError(QStringLiteral("bus message of %1 bytes is longer than the bus allows").arg(size));
    QByteArray f(qsizetype(kFramePrefix + size), Qt::Uninitialized);
    char* p = f.data();
    putU32(p, static_cast<std::uint32_t>(size));
    p[4] = static_cast<char>(kind);
    putU32(p + 5, serial);
    putU32(p + 9, object);
    p[13] = static_cast<char>(member & 0xFF);
    p[14] = static_cast<char>(member >> 8);
    if (!args.empty())
        std::memcpy(p + kFramePrefix + kHeadSize, args.data(), args.size());
    return f;
}

void beginFrame(std::string& frame, Kind kind, std::uint32_t serial, std::uint32_t object, std::uint16_t member)
{
    frame.clear();
    // The prefix is left zeroed here; finishFrame fills it once the arguments have been appended.
    frame.resize(kFramePrefix + kHeadSize);
    char* p = frame.data();
    p[4] = static_cast<char>(kind);
    putU32(p + 5, serial);
    putU32(p + 9, object);
    p[13] = static_cast<char>(member & 0xFF);
    p[14] = static_cast<char>(member >> 8);
}

void finishFrame(std::string& frame)
{
    const std::size_t size = frame.size() - kFramePrefix;
    if (size > kMaxMessage)
        throw TBusError(QStringLiteral("bus message of %1 bytes is longer than the bus allows").arg(size));
    putU32(frame.data(), static_cast<std::uint32_t>(size));
}

void finishFrameHead(std::string& head, std::size_t followingBytes)
{
    // Used when the arguments go out separately after the head, so their size is added to the
    // head's own.
    const std::size_t size = head.size() - kFramePrefix + followingBytes;
    if (size > kMaxMessage)
        throw TBusError(QStringLiteral("bus message of %1 bytes is longer than the bus allows").arg(size));
    putU32(head.data(), static_cast<std::uint32_t>(size));
}

bool TFrameSplitter::next(TBusMessage& out)
{
    const qsizetype avail = buf_.size() - pos_;
    if (avail < kFramePrefix) {
        // All bytes were consumed, so the buffer is emptied instead of growing with dead bytes at
        // its front.
        if (avail == 0 && pos_ != 0) {
            buf_.clear();
            pos_ = 0;
        }
        return false;
    }
    const char* p = buf_.constData() + pos_;
    const std::uint32_t size = getU32(p);
    if (size > kMaxMessage)
        throw TBusError(QStringLiteral("bus frame of %1 bytes is longer than the bus allows").arg(size));
    // A length below the head size would make the head reads and size - kHeadSize run past the
    // frame.
    if (size < std::uint32_t(kHeadSize))
        throw TBusError(QStringLiteral("bus frame of %1 bytes is shorter than a message head").arg(size));
    if (avail < qsizetype(kFramePrefix + size)) {
        // Drop what was consumed before a long message, and make room for its rest as its
        // bytes arrive: at most as much again as has come (and kReserveAhead), never all an
        // announcement claims before its bytes are here.
        if (pos_ > 0) {
            buf_.remove(0, pos_);
            pos_ = 0;
        }
        // With 1 MiB held and a 3 MiB frame announced, this reserves min(3 MiB + 4, max(2 MiB,
        // kReserveAhead)).
        const qsizetype room = std::min(qsizetype(kFramePrefix + size),
                                         std::max(2 * buf_.size(), qsizetype(kReserveAhead)));
        if (buf_.capacity() < room)
            buf_.reserve(room);
        return false;
    }
    const auto kind = static_cast<std::uint8_t>(p[4]);
    // Only kinds from Call to Event are accepted; zero and higher values are refused.
    if (kind < std::uint8_t(Kind::Call) || kind > std::uint8_t(Kind::Event))
        throw TBusError(QStringLiteral("bus message of unknown kind %1").arg(kind));
    out.kind = static_cast<Kind>(kind);
    out.serial = getU32(p + 5);
    out.object = getU32(p + 9);
    out.member = static_cast<std::uint16_t>(static_cast<unsigned char>(p[13]) |
                                            (static_cast<unsigned char>(p[14]) << 8));
    const qsizetype end = pos_ + kFramePrefix + qsizetype(size);
    if (size >= kHandOverFrom) {
        // A long message (a whole answer) keeps the buffer it arrived in instead of being
        // copied: the bytes after it move to a new buffer, and dropping the bytes before it is
        // cheap at the front of a QByteArray.
        QByteArray rest = buf_.mid(end);
        buf_.truncate(end);
        buf_.remove(0, pos_ + kFramePrefix + kHeadSize);
        out.args = std::move(buf_);
        buf_ = std::move(rest);
        pos_ = 0;
        return true;
    }
    // Shorter messages are copied out and the read position moves past them, so several frames in
    // one buffer are taken one per call.
    out.args = QByteArray(p + kFramePrefix + kHeadSize, qsizetype(size - kHeadSize));
    pos_ = end;
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    return true;
}

}  // namespace bus
