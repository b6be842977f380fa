#include "wire/PacketReader.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wire/Protocol.h"
#include "wire/WireLog.h"

namespace wire {
namespace {

// Parses an optionally negative decimal number that fits in [min, max]; false otherwise.
bool parseDecimal(std::string_view s, std::int64_t min, std::int64_t max, std::int64_t& out)
{
    bool neg = false;
    std::size_t i = 0;
    if (!s.empty() && s[0] == '-' && min < 0) {
        neg = true;
        i = 1;
    }
    if (i == s.size() || s.size() - i > 12)
        return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (neg)
        v = -v;
    if (v < min || v > max)
        return false;
    out = v;
    return true;
}

#if defined(__SSE2__)
// How many of the 64 bytes at p are NUL.
inline std::uint64_t nulCount64(const char* p)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;  // a match is -1 in its lane; subtracting counts it
    for (int at = 0; at < 64; at += 16)
        lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), zero));
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Bit i set where p[i] is NUL, for the 64 bytes at p.
inline std::uint64_t nulMask64(const char* p)
{
    const __m128i zero = _mm_setzero_si128();
    auto bits = [&](int at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))));
    };
    return bits(0) | bits(16) << 16 | bits(32) << 32 | bits(48) << 48;
}
#endif

// Finds the count-th NUL in [p, p + n); returns its offset, or npos with the NULs seen added to seen.
// Rows hold many short values, so whole 64-byte blocks are counted at once rather than each
// NUL being looked for on its own.
std::size_t findNthNul(const char* p, std::size_t n, std::uint64_t count, std::uint64_t& seen)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        const std::uint64_t k = nulCount64(p + i);
        if (seen + k < count) {
            seen += k;
            continue;
        }
        std::uint64_t m = nulMask64(p + i);
        for (std::uint64_t skip = count - seen - 1; skip > 0; --skip)
            m &= m - 1;
        seen = count;
        return i + static_cast<std::size_t>(__builtin_ctzll(m));
    }
#endif
    while (i < n) {
        const void* hit = std::memchr(p + i, '\0', n - i);
        if (!hit)
            return std::string_view::npos;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        if (++seen == count)
            return i;
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

std::uint64_t roundHalfEven(std::uint64_t num, std::uint64_t den)
{
    std::uint64_t q = num / den;
    std::uint64_t r = num % den;
    if (r * 2 > den || (r * 2 == den && (q & 1)))
        ++q;
    return q;
}

TPacketReader::TPacketReader(IPacketSink& sink, IWireLog* log) : sink_(sink), log_(log) {}

void TPacketReader::reset()
{
    packet_.reset();
    declared_ = consumed_ = 0;
    columns_ = 1;
    lastProgress_ = 0;
    skip_ = 0;
    scanned_ = 0;
    scannedNuls_ = 0;
    room_ = 0;
    text_.reset();
    intact_ = true;
}

void TPacketReader::malformed(const char* data, std::size_t size)
{
    if (log_ && log_->enabled(LogProblem)) {
        std::string line = "Bad structure of packet >>>";
        line.append(data, size);
        line.append("<<<");
        log_->line(LogProblem, line);
    }
}

// Ends a malformed packet: it is delivered with the rows read so far, and the rest of its
// declared body is dropped, now or as it arrives.
void TPacketReader::abandon(std::uint64_t rest)
{
    intact_ = false;
    consumed_ = declared_;
    progress();
    complete();
    skip_ = rest;
}

// Room for the next len bytes of the body, of which avail are here now. What is taken covers
// everything of the body that has arrived and grows fourfold at least, so that a large answer
// is copied about a third of its size in all while it grows; it never goes past the declared
// length, nor past four times what has arrived.
void TPacketReader::makeRoom(std::size_t len, std::size_t avail)
{
    if (consumed_ + len <= room_ || inPlaceBase_)
        return;
    const std::uint64_t rest = declared_ - consumed_;
    const std::uint64_t arrived = consumed_ + std::min<std::uint64_t>(rest, avail);
    room_ = std::max(arrived, std::min<std::uint64_t>(declared_, room_ * 4));
    if (text_) {
        const std::size_t headLen = text_->size() - static_cast<std::size_t>(consumed_);
        text_->reserve(headLen + static_cast<std::size_t>(room_));
        packet_->rebaseExternalRows(text_->data());
    } else {
        packet_->reserve(static_cast<std::size_t>(room_));
    }
}

void TPacketReader::progress()
{
    int value = static_cast<int>(roundHalfEven(consumed_ * kProgressSteps, declared_));
    if (value != lastProgress_) {
        lastProgress_ = value;
        sink_.packetProgress(*packet_, value, kProgressSteps);
    }
}

void TPacketReader::complete()
{
    if (text_ && intact_)
        packet_->setArrivedText(text_->size());
    std::unique_ptr<TDataQuery> done = std::move(packet_);
    reset();
    sink_.packetComplete(std::move(done));
}

// Step 1: the packet header. Returns the new position; sets wait when more text is needed.
std::size_t TPacketReader::startPacket(const char* data, std::size_t size, std::size_t pos, bool& wait)
{
    const char* marker = static_cast<const char*>(std::memchr(data + pos, kPacketMarker, size - pos));
    if (!marker)
        return size;  // text outside a packet is dropped
    pos = static_cast<std::size_t>(marker - data);
    const std::size_t avail = size - pos - 1;
    const std::size_t limit = avail < kMaxHeader ? avail : kMaxHeader;
    const char* nul = static_cast<const char*>(std::memchr(marker + 1, '\0', limit));
    if (!nul) {
        if (avail < kMaxHeader) {
            wait = true;
            return pos;
        }
        malformed(data, size);  // no header end in sight: drop the marker and look further
        return pos + 1;
    }
    std::string_view header(marker + 1, static_cast<std::size_t>(nul - marker - 1));
    std::size_t next = static_cast<std::size_t>(nul - data) + 1;

    std::string_view fields[4];
    std::size_t nfields = 0;
    for (std::size_t start = 0; nfields < 4;) {
        std::size_t semi = header.find(';', start);
        fields[nfields++] = header.substr(start, semi == std::string_view::npos ? semi : semi - start);
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    std::int64_t window = 0, length = 0;
    const bool lengthOk = nfields >= 3 && parseDecimal(fields[2], 0, INT32_MAX, length);
    const bool windowOk = nfields >= 2 && parseDecimal(fields[1], INT32_MIN, INT32_MAX, window);
    if (!lengthOk || !windowOk) {
        malformed(data, size);
        if (lengthOk)
            skip_ = static_cast<std::uint64_t>(length);  // the body is known: drop it whole
        return next;
    }
    packet_ = std::make_unique<TDataQuery>(static_cast<std::int32_t>(window));
    declared_ = static_cast<std::uint64_t>(length);
    if (inPlaceBase_) {
        packet_->useExternalRows(inPlaceBase_, inPlaceKeep_);
    } else if (keepTexts_) {
        // The text as it arrives, header included, in one buffer that the packet shares.
        text_ = std::make_shared<std::string>();
        text_->append(marker, next - pos);
        intact_ = true;
        packet_->useExternalRows(text_->data(), text_);
    }
    // Room for the body is taken as its bytes arrive (see makeRoom): the declared length is
    // only the peer's word.
    room_ = 0;
    consumed_ = 0;
    columns_ = 1;
    lastProgress_ = 0;
    if (log_ && log_->enabled(LogTrace)) {
        log_->line(LogTrace, "Create ReadData object session=" + std::to_string(window) +
                                 " obj=" + std::to_string(packet_->objectNumber()));
    }
    if (declared_ == 0)
        complete();
    return next;
}

std::size_t TPacketReader::read(const char* data, std::size_t size)
{
    if (log_ && log_->enabled(LogTrace)) {
        log_->line(LogTrace, std::string_view(data, size));
        log_->raw(std::string_view(data, size));
    }
    std::size_t pos = 0;
    while (pos < size) {
        if (skip_) {
            std::size_t n = size - pos < skip_ ? size - pos : static_cast<std::size_t>(skip_);
            pos += n;
            skip_ -= n;
            continue;
        }
        if (!packet_) {
            bool wait = false;
            pos = startPacket(data, size, pos, wait);
            if (wait)
                break;
            continue;
        }

        // Steps 2 and 3: a section header or a row, which must end inside the declared body.
        const std::uint64_t rest = declared_ - consumed_;
        const std::size_t avail = size - pos;
        const std::size_t window = avail < rest ? avail : static_cast<std::size_t>(rest);
        const char* p = data + pos;
        const bool header = *p == ':';
        const std::uint64_t want = header ? 1 : columns_;

        std::uint64_t seen = 0;
        std::size_t from = 0;
        if (!header && scanned_ && scanned_ <= window) {
            from = scanned_;
            seen = scannedNuls_;
        }
        std::size_t end = findNthNul(p + from, window - from, want, seen);
        if (end == std::string_view::npos) {
            if (avail >= rest) {
                // The whole declared body is here and the item does not end inside it.
                malformed(data, size);
                abandon(rest);
                continue;
            }
            if (!header) {
                scanned_ = window;
                scannedNuls_ = seen;
            }
            break;  // wait for more text
        }
        end += from;
        const std::size_t len = end + 1;
        scanned_ = 0;
        scannedNuls_ = 0;
        makeRoom(len, avail);
        if (header) {
            std::string_view text(p + 1, len - 2);
            std::size_t blank = text.find(' ');
            std::int64_t cols = 0;
            if (blank == std::string_view::npos ||
                !parseDecimal(text.substr(blank + 1), 0, INT32_MAX, cols)) {
                // A section header without a column count: the rest cannot be read.
                malformed(data, size);
                abandon(rest);
                continue;
            }
            packet_->appendReadSection(text.substr(0, blank));
            columns_ = cols == 0 ? 1 : static_cast<std::uint64_t>(cols);
            if (text_) {
                text_->append(p, len);
                packet_->rebaseExternalRows(text_->data());
            }
        } else if (inPlaceBase_) {
            packet_->appendExternalRow(static_cast<std::size_t>(p - inPlaceBase_), len);
        } else if (text_) {
            packet_->appendExternalRow(text_->size(), len);
            text_->append(p, len);
            packet_->rebaseExternalRows(text_->data());
        } else {
            packet_->appendReadRow(p, len);
        }
        pos += len;
        consumed_ += len;
        progress();
        if (consumed_ == declared_)
            complete();
    }
    return pos;
}

namespace {

struct FirstPacket : IPacketSink {
    std::unique_ptr<TDataQuery> packet;
    void packetProgress(const TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<TDataQuery> p) override
    {
        if (!packet)
            packet = std::move(p);
    }
};

}  // namespace

std::unique_ptr<TDataQuery> readPacketInPlace(std::string_view text, std::shared_ptr<const void> keep)
{
    FirstPacket sink;
    TPacketReader reader(sink);
    reader.inPlaceBase_ = text.data();
    reader.inPlaceKeep_ = std::move(keep);
    reader.read(text);
    return std::move(sink.packet);
}

}  // namespace wire
