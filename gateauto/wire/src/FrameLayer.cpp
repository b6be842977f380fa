/*
 * Turns socket bytes into packets and packets into socket bytes. On receive, TReceivePath reads
 * blocks into a ByteBuffer and unscrambles them with a running XOR counter. The first byte then
 * decides whether the link carries frames or raw packet text. TFrameCutter unpacks stored or zlib
 * frames into text, which goes to the packet reader. On send, TSendPath writes queued packets,
 * scrambles them with its own counter, and passes as much as the sink accepts. Each counter must
 * be reset to the peer's start value and must see every byte once, in stream order.
 */
#include "wire/FrameLayer.h"

#include <zlib.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>

#include "wire/WireLog.h"

namespace wire {

// ---------------------------------------------------------------- scramble

void TScrambler::apply(char* data, std::size_t size)
{
    // XORs each byte with the counter plus its position, mod 256, so the same call scrambles and
    // unscrambles. For example, with counter 250 and 10 bytes, bytes 0–5 use 250–255, bytes 6–9
    // use 0–3, and the counter ends at 4, ready for the next call.
    auto* p = reinterpret_cast<unsigned char*>(data);
    const unsigned char c = counter_;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the counters of a block are c + i ... c + i + 15 (mod 256).
    __m128i counters = _mm_add_epi8(_mm_set1_epi8(static_cast<char>(c)),
                                    _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m128i step = _mm_set1_epi8(16);
    for (; i + 16 <= size; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), counters));
        // 8-bit lane adds wrap mod 256, matching the scalar loop below.
        counters = _mm_add_epi8(counters, step);
    }
#endif
    for (; i < size; ++i)
        p[i] = static_cast<unsigned char>(p[i] ^ static_cast<unsigned char>(c + i));
    counter_ = static_cast<std::uint8_t>(c + size);
}

// ---------------------------------------------------------------- frames

TFrameCutter::TFrameCutter() : zs_(std::make_unique<z_stream>()) {}

TFrameCutter::~TFrameCutter()
{
    // inflateEnd runs only when inflateInit has succeeded once.
    if (zsReady_)
        inflateEnd(zs_.get());
}

bool TFrameCutter::inflatePayload(const char* payload, std::size_t size, ByteBuffer& text, std::string& error)
{
    z_stream& zs = *zs_;
    // One z_stream is reset between frames instead of being set up again. Each payload must
    // therefore hold a whole zlib stream of its own.
    int rc = zsReady_ ? inflateReset(&zs) : inflateInit(&zs);
    if (rc != Z_OK) {
        error = zs.msg ? zs.msg : zError(rc);
        return false;
    }
    zsReady_ = true;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload));
    zs.avail_in = static_cast<uInt>(size);
    // Inflate straight into the packet text; on any error the text goes back to where it was.
    const std::size_t before = text.size();
    // The output chunk starts at four times the input, with a minimum of 16384, and doubles each
    // time it fills, up to 16 MiB per step. For example, 10000 input bytes give 40000, then 80000.
    std::size_t chunk = size * 4 < 16384 ? 16384 : size * 4;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(text.prepare(chunk));
        zs.avail_out = static_cast<uInt>(chunk);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Output is committed even when inflate fails, so truncate(before) can restore the text
        // exactly.
        text.commit(chunk - zs.avail_out);
        if (rc == Z_STREAM_END)
            break;
        // A full output chunk with Z_OK means more output may still be pending.
        if (rc == Z_OK && zs.avail_out == 0) {
            if (chunk < (std::size_t(1) << 24))
                chunk *= 2;
            continue;
        }
        // Z_BUF_ERROR, or Z_OK with room left over, means the input ran out before the stream
        // ended.
        if (rc == Z_OK || rc == Z_BUF_ERROR)
            error = "unexpected end of zlib stream";  // the payload ended inside the stream
        else
            error = zs.msg ? zs.msg : zError(rc);
        text.truncate(before);
        return false;
    }
    if (zs.avail_in != 0) {
        error = "data after the end of the zlib stream";
        text.truncate(before);
        return false;
    }
    return true;
}

// Unpacks every complete frame at the front and leaves an incomplete last frame in frames. Returns
// an empty string, or an error message with frames still starting at the bad frame.
std::string TFrameCutter::cut(ByteBuffer& frames, ByteBuffer& text)
{
    std::string error;
    while (!frames.empty()) {
        const auto* b = reinterpret_cast<const unsigned char*>(frames.data());
        const std::size_t have = frames.size();
        // The marker is checked before the length, so a stream out of step is reported even when
        // fewer than four bytes are here.
        if (b[0] != kFrameMarker)
            return "Out of frame border!";
        if (have < kFrameHeaderShort)
            break;
        const std::uint8_t flags = b[3];
        if (flags & kFrameVersionMask)
            return "Bad frame version!";
        const std::size_t headerSize = (flags & kFrameFlagLongHeader) ? kFrameHeaderLong : kFrameHeaderShort;
        if (have < headerSize)
            break;
        // The payload length is little-endian in bytes 1–2. The 8 extra bytes of a long header are
        // skipped unread.
        const std::size_t length = static_cast<std::size_t>(b[1]) | (static_cast<std::size_t>(b[2]) << 8);
        if (have < headerSize + length)
            break;
        const char* payload = frames.data() + headerSize;
        const std::uint8_t compression = flags & kFrameCompressionMask;
        if (compression == kFrameCompressionZlib) {
            const std::size_t before = text.size();
            if (!inflatePayload(payload, length, text, error))
                return error;
            // Savings are the inflated size minus the frame size, and can be negative.
            savings_ += static_cast<std::int64_t>(text.size() - before) -
                        static_cast<std::int64_t>(headerSize + length);
        } else if (compression == kFrameCompressionNone) {
            text.append(payload, length);
        } else {
            return "Unknown frame compression!";
        }
        frames.consume(headerSize + length);
    }
    return {};
}

// Builds a frame in the layout cut reads. The 65535-byte limit applies after compression, and a
// long header's 8 extra bytes are zeros.
void appendFrame(std::string& out, std::string_view payload, bool compress, bool longHeader, int zlibLevel)
{
    std::string packed;
    if (compress) {
        uLongf bound = compressBound(static_cast<uLong>(payload.size()));
        packed.resize(bound);
        int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                           reinterpret_cast<const Bytef*>(payload.data()),
                           static_cast<uLong>(payload.size()), zlibLevel);
        if (rc != Z_OK)
            throw std::runtime_error(zError(rc));
        packed.resize(bound);
        payload = packed;
    }
    if (payload.size() > kFrameMaxPayload)
        throw std::length_error("frame payload longer than 65535 bytes");
    std::uint8_t flags = compress ? kFrameCompressionZlib : kFrameCompressionNone;
    if (longHeader)
        flags |= kFrameFlagLongHeader;
    out.push_back(static_cast<char>(kFrameMarker));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(flags));
    if (longHeader)
        out.append(8, '\0');
    out.append(payload);
}

// ---------------------------------------------------------------- receive loop

TReceivePath::TReceivePath(IReceiveEvents& events, IWireLog* log)
    : events_(events), reader_(events, log)
{
    // Packets are passed on to the client programs as they arrived, without being written again.
    reader_.keepTexts(true);
}

void TReceivePath::reset(std::uint8_t scrambleStart)
{
    scramble_.reset(scrambleStart);
    frames_.clear();
    text_.clear();
    reader_.reset();
    // After reset, the next bytes decide the frame mode again.
    mode_ = FrameMode::Undecided;
    closePending_ = false;
    failed_ = false;
    failure_.clear();
}

void TReceivePath::resetStatistics()
{
    bytesReceived_ = 0;
    cutter_.resetSavings();
}

void TReceivePath::take(char* data, std::size_t size)
{
    ByteBuffer& into = mode_ == FrameMode::Raw ? text_ : frames_;
    const std::size_t before = into.size();
    into.append(data, size);
    taken(into, before);
}

void TReceivePath::taken(ByteBuffer& into, std::size_t before)
{
    // Handles the bytes appended after before: counts them, then unscrambles them in place.
    const std::size_t size = into.size() - before;
    bytesReceived_ += static_cast<std::uint32_t>(size);
    if (failed_) {
        into.truncate(before);  // the link is being closed; nothing more is read from it
        return;
    }
    scramble_.apply(into.data() + before, size);
    // The mode is decided once, from the first unscrambled byte. In raw mode the bytes already in
    // frames_ move to text_, and later reads go straight to text_.
    if (mode_ == FrameMode::Undecided && !frames_.empty()) {
        mode_ = static_cast<unsigned char>(frames_.data()[0]) == kFrameMarker ? FrameMode::Framed : FrameMode::Raw;
        if (mode_ == FrameMode::Raw) {
            text_.append(frames_.data(), frames_.size());
            frames_.clear();
        }
    }
    process();
}

void TReceivePath::process()
{
    if (mode_ == FrameMode::Framed) {
        std::string error = cutter_.cut(frames_, text_);
        if (!error.empty()) {
            // The frame in error and everything after it are dropped: the stream cannot be
            // resynchronised. Text from the good frames before it is still read.
            failed_ = true;
            failure_ = std::move(error);
            frames_.clear();
        }
    }
    while (!text_.empty()) {
        // The reader returns how many bytes it used, and 0 means it needs more. The rest stays in
        // text_ for the next pass.
        std::size_t n = reader_.read(text_.data(), text_.size());
        if (n == 0)
            break;
        text_.consume(n);
    }
}

// Failure and close are reported only after the pass, so callbacks never run inside the read loop.
// The failure message is reported once.
void TReceivePath::endPass()
{
    running_ = false;
    if (failed_ && !failure_.empty()) {
        std::string message = std::move(failure_);
        failure_.clear();
        events_.receiveFailed(message);
    }
    if (closePending_) {
        closePending_ = false;
        events_.linkClosed();
    }
}

void TReceivePath::onReadyRead(IByteSource& source)
{
    // A call made while a pass is running, for example from an event handler, returns without
    // reading.
    if (running_)
        return;
    running_ = true;
    for (;;) {
        // Straight into the buffer the bytes go to: no copy on the way in.
        ByteBuffer& into = mode_ == FrameMode::Raw ? text_ : frames_;
        const std::size_t before = into.size();
        const std::int64_t got = source.read(into.prepare(kReadBlock), kReadBlock);
        // Reading stops when the source returns 0 or an error, and whatever was prepared but not
        // committed is dropped.
        if (got <= 0)
            break;
        into.commit(static_cast<std::size_t>(got));
        taken(into, before);
    }
    endPass();
}

// Feeds given bytes in kReadBlock pieces, through the same path as socket reads.
void TReceivePath::feed(const char* data, std::size_t size)
{
    if (running_)
        return;
    running_ = true;
    std::string copy;
    while (size) {
        std::size_t n = size < kReadBlock ? size : kReadBlock;
        copy.assign(data, n);
        take(copy.data(), n);
        data += n;
        size -= n;
    }
    endPass();
}

void TReceivePath::onClosed()
{
    // A close during a pass waits for endPass, so text already received is read before linkClosed.
    if (running_) {
        closePending_ = true;
        return;
    }
    events_.linkClosed();
}

// ---------------------------------------------------------------- send path

void TSendPath::reset(std::uint8_t scrambleStart)
{
    queue_.clear();
    buffer_.clear();
    scramble_.reset(scrambleStart);
}

bool TSendPath::enqueue(std::unique_ptr<TDataQuery> packet)
{
    // Returns true when the queue was empty before, so this packet is the only one waiting.
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(packet));
    return wasEmpty;
}

// Each packet is written and scrambled in queue order, so the counter follows the byte order on
// the wire.
void TSendPath::moveQueued()
{
    while (!queue_.empty()) {
        std::unique_ptr<TDataQuery> p = std::move(queue_.front());
        queue_.pop_front();
        staging_.clear();
        p->write(staging_);
        char* dst = buffer_.prepare(staging_.size());
        std::memcpy(dst, staging_.data(), staging_.size());
        scramble_.apply(dst, staging_.size());
        buffer_.commit(staging_.size());
    }
}

void TSendPath::flush(IByteSink& sink)
{
    // flushing_ keeps a flush started from inside sink.write from running a second loop.
    if (flushing_)
        return;
    flushing_ = true;
    moveQueued();
    while (!buffer_.empty()) {
        std::int64_t n = sink.write(buffer_.data(), buffer_.size());
        if (n <= 0)
            break;  // nothing accepted or an error: the rest waits for the next chance
        buffer_.consume(static_cast<std::size_t>(n));
        bytesSent_ += static_cast<std::uint32_t>(n);
        // New packets join only once the buffer is drained, so bytes already scrambled go out
        // first.
        if (buffer_.empty())
            moveQueued();  // packets queued while writing
    }
    flushing_ = false;
}

}  // namespace wire
