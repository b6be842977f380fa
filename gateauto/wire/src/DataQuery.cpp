/*
 * Holds a packet as named sections of rows, where each row is a run of NUL-terminated values. Row
 * bytes live either in the packet's own storage_ string or in an outside buffer given to
 * useExternalRows and kept alive by keep_. Each Row is an offset and size into whichever of the
 * two is active. write emits a packet header with the window and body length, then for each
 * non-empty section a ":name columns" header and its rows. The column count is the number of NULs
 * in that section's first row. Section lookups ignore ASCII case and stop at the first match.
 */
#include "wire/DataQuery.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wire/Protocol.h"

namespace wire {
namespace {

// The counter is shared by every packet in the process, so each new packet takes the next number,
// starting at 1.
std::atomic<std::uint64_t> g_objectCounter{0};

// ASCII-only folding: bytes outside A–Z must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

void appendDecimal(std::string& out, std::uint64_t v)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        out.push_back(tmp[--n]);
}

// Negating INT64_MIN would overflow, so -(v + 1) is taken first and 1 is added after the unsigned
// cast. For example, -5 gives 4 + 1 = 5.
void appendDecimal(std::string& out, std::int64_t v)
{
    if (v < 0) {
        out.push_back('-');
        appendDecimal(out, static_cast<std::uint64_t>(-(v + 1)) + 1);
    } else {
        appendDecimal(out, static_cast<std::uint64_t>(v));
    }
}

// Counts the digits appendDecimal writes, at least one: 0 gives 1 and 1000 gives 4. bodyLength
// relies on this match.
std::size_t decimalWidth(std::uint64_t v)
{
    std::size_t n = 1;
    while (v >= 10) { v /= 10; ++n; }
    return n;
}

}  // namespace

// Builds a two-value row, for example ("a", "b") gives "a\0b\0".
std::string pairRow(std::string_view name, std::string_view value)
{
    std::string r;
    r.reserve(name.size() + value.size() + 2);
    r.append(name);
    r.push_back('\0');
    r.append(value);
    r.push_back('\0');
    return r;
}

std::size_t countTerminators(std::string_view rowText)
{
    std::size_t n = 0;
    const char* p = rowText.data();
    const char* end = p + rowText.size();
#if defined(__SSE2__)
    // Rows hold many short values: count a 16-byte block's NULs at once.
    // Each byte lane counts its NULs (a match is -1, subtracted), at most 255 blocks at a time,
    // then the lanes are summed.
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        __m128i lanes = zero;
        // A lane gains at most one per block, so the 255-block cap keeps each 8-bit counter from
        // wrapping.
        for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        // Summing absolute differences against zero adds each 8-byte half into a 64-bit field, and
        // the two fields are then added.
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    // Counts the remaining bytes, fewer than 16, or the whole row when SSE2 is absent.
    while (p < end) {
        const void* hit = std::memchr(p, '\0', static_cast<std::size_t>(end - p));
        if (!hit)
            break;
        ++n;
        p = static_cast<const char*>(hit) + 1;
    }
    return n;
}

void splitRow(std::string_view rowText, std::vector<std::string_view>& values)
{
    values.clear();
    const char* p = rowText.data();
    const char* end = p + rowText.size();
    while (p < end) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
        if (!nul)
            break;  // an unterminated tail is not a value
        values.emplace_back(p, static_cast<std::size_t>(nul - p));
        p = nul + 1;
    }
}

// Column is 0-based. For example, "a\0b\0" gives "b" for column 1 and an empty view for column 2.
std::string_view rowValue(std::string_view rowText, int column)
{
    if (column < 0)
        return {};
    const char* p = rowText.data();
    const char* end = p + rowText.size();
    for (int c = 0; p < end; ++c) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
        if (!nul)
            return {};  // an unterminated tail is not a value
        if (c == column)
            return {p, static_cast<std::size_t>(nul - p)};
        p = nul + 1;
    }
    return {};
}

TDataQuery::TDataQuery() : TDataQuery(0) {}

TDataQuery::TDataQuery(std::int32_t windowId)
    : windowId_(windowId), objectNumber_(++g_objectCounter)
{
}

const TDataQuery::Section* TDataQuery::find(std::string_view name) const
{
    for (const Section& s : sections_)
        if (equalsIgnoreCase(s.name, name))
            return &s;
    return nullptr;
}

void TDataQuery::addSection(std::string_view name)
{
    sections_.push_back(Section{std::string(name), {}});
    // The new section becomes current, so the rows that follow go into it.
    current_ = static_cast<int>(sections_.size()) - 1;
}

void TDataQuery::selectSection(std::string_view name)
{
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (equalsIgnoreCase(sections_[i].name, name)) {
            current_ = static_cast<int>(i);
            return;
        }
    }
    addSection(name);
}

// Rows added before any section go into one with an empty name.
void TDataQuery::ensureCurrent()
{
    if (current_ < 0)
        addSection({});
}

// Unlike selectSection, this always adds a section, even when the name already exists. find then
// only reaches the first section of that name.
void TDataQuery::appendReadSection(std::string_view name)
{
    addSection(name);
}

// Drops the own bytes and every row but keeps the section list. Later rows are offsets from base,
// and keep holds base's owner alive.
void TDataQuery::useExternalRows(const char* base, std::shared_ptr<const void> keep)
{
    storage_.clear();
    for (Section& s : sections_)
        s.rows.clear();
    external_ = base;
    keep_ = std::move(keep);
    arrivedSize_ = 0;
}

void TDataQuery::appendExternalRow(std::size_t offset, std::size_t size)
{
    ensureCurrent();
    // Offsets and sizes are stored as 32-bit values, so a row ending past 4 GiB is refused rather
    // than truncated.
    if (offset + size > UINT32_MAX)
        throw std::length_error("packet too large");
    sections_[static_cast<std::size_t>(current_)].rows.push_back(
        Row{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
}

// Copies every row, in section order, into one new string and rewrites each offset. After that the
// packet no longer depends on the outside buffer or keep_.
void TDataQuery::ensureOwnRows()
{
    if (!external_)
        return;
    std::string own;
    for (Section& s : sections_) {
        for (Row& r : s.rows) {
            const std::uint32_t at = static_cast<std::uint32_t>(own.size());
            own.append(external_ + r.offset, r.size);
            r.offset = at;
        }
    }
    storage_ = std::move(own);
    external_ = nullptr;
    keep_.reset();
    arrivedSize_ = 0;
}

void TDataQuery::rowSpans(std::string_view section, std::vector<std::pair<std::size_t, std::size_t>>& out) const
{
    out.clear();
    if (const Section* s = find(section)) {
        out.reserve(s->rows.size());
        for (const Row& r : s->rows)
            out.emplace_back(r.offset, r.size);
    }
}

void TDataQuery::appendReadRow(const char* data, std::size_t size)
{
    ensureCurrent();
    // All rows of a packet share one base, so outside rows are made own before own bytes are
    // appended beside them.
    ensureOwnRows();
    if (storage_.size() + size > UINT32_MAX)
        throw std::length_error("packet too large");
    Row r{static_cast<std::uint32_t>(storage_.size()), static_cast<std::uint32_t>(size)};
    storage_.append(data, size);
    sections_[static_cast<std::size_t>(current_)].rows.push_back(r);
}

void TDataQuery::addRow(std::string_view rowText)
{
    appendReadRow(rowText.data(), rowText.size());
}

// Each NUL-separated piece "name=value" becomes a two-value row, split at its first '='. A piece
// without '=' gets an empty second value, so "a=1\0b" gives "a\01\0" and "b\0\0". An empty piece
// between two NULs gives "\0\0", while a trailing NUL adds nothing.
void TDataQuery::addParameters(std::string_view text)
{
    std::string row;
    auto addPiece = [&](std::string_view piece) {
        row.clear();
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            row.append(piece);
            row.push_back('\0');
            row.push_back('\0');
        } else {
            row.append(piece.substr(0, eq));
            row.push_back('\0');
            row.append(piece.substr(eq + 1));
            row.push_back('\0');
        }
        addRow(row);
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nul = text.find('\0', start);
        if (nul == std::string_view::npos) {
            addPiece(text.substr(start));  // the text after the last NUL, not empty here
            break;
        }
        addPiece(text.substr(start, nul - start));
        start = nul + 1;
    }
}

void TDataQuery::addPair(std::string_view name, std::string_view value)
{
    addRow(pairRow(name, value));
}

// Must agree byte for byte with writeBody. For a section "s" whose first row is "a\0b\0", with two
// 4-byte rows, this gives ':' + 's' + ' ' + '2' + NUL = 5, plus 8 bytes of rows, so 13.
std::size_t TDataQuery::bodyLength() const
{
    std::size_t n = 0;
    for (const Section& s : sections_) {
        if (s.rows.empty())
            continue;
        n += 1 + s.name.size() + 1 + decimalWidth(countTerminators(rowText(s.rows.front()))) + 1;
        for (const Row& r : s.rows)
            n += r.size;
    }
    return n;
}

// Writes the marker, then ";window;length;1", then a NUL. For example, window 7 and body 13 give
// marker followed by ";7;13;1\0".
void writePacketHeader(std::string& out, std::int32_t window, std::size_t bodyLength)
{
    out.push_back(kPacketMarker);
    out.push_back(';');
    appendDecimal(out, static_cast<std::int64_t>(window));
    out.push_back(';');
    appendDecimal(out, static_cast<std::uint64_t>(bodyLength));
    out.append(";1", 2);
    out.push_back('\0');
}

void writeSectionHeader(std::string& out, std::string_view name, std::size_t columns)
{
    out.push_back(':');
    out.append(name);
    out.push_back(' ');
    appendDecimal(out, static_cast<std::uint64_t>(columns));
    out.push_back('\0');
}

void TDataQuery::write(std::string& out) const
{
    const std::size_t body = bodyLength();
    // The 32 extra bytes cover the packet header, whose window and length are at most 20 digits
    // together.
    out.reserve(out.size() + body + 32);
    writePacketHeader(out, windowId_, body);
    writeBody(out);
}

void TDataQuery::writeBody(std::string& out) const
{
    for (const Section& s : sections_) {
        if (s.rows.empty())
            continue;
        // Only the first row sets the column count; the other rows are written as they are.
        writeSectionHeader(out, s.name, countTerminators(rowText(s.rows.front())));
        for (const Row& r : s.rows)
            out.append(rowBase() + r.offset, r.size);
    }
}

std::string TDataQuery::text() const
{
    std::string s;
    write(s);
    return s;
}

std::string_view TDataQuery::sectionName(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= sections_.size())
        return {};
    return sections_[static_cast<std::size_t>(index)].name;
}

int TDataQuery::rows(std::string_view section) const
{
    const Section* s = find(section);
    return s ? static_cast<int>(s->rows.size()) : 0;
}

int TDataQuery::columns(std::string_view section) const
{
    const Section* s = find(section);
    if (!s || s->rows.empty())
        return 0;
    return static_cast<int>(countTerminators(rowText(s->rows.front())));
}

std::string_view TDataQuery::rawRow(std::string_view section, int row) const
{
    const Section* s = find(section);
    if (!s || row < 0 || static_cast<std::size_t>(row) >= s->rows.size())
        return {};
    return rowText(s->rows[static_cast<std::size_t>(row)]);
}

std::string_view TDataQuery::value(std::string_view section, int row, int column) const
{
    return rowValue(rawRow(section, row), column);
}

// Finds the first row whose first value equals name, comparing case-sensitively, unlike section
// lookup. A name containing NUL could not be a single value, so it is refused.
int TDataQuery::indexOfValue(std::string_view section, std::string_view name) const
{
    const Section* s = find(section);
    if (!s || name.find('\0') != std::string_view::npos)
        return -1;
    for (std::size_t i = 0; i < s->rows.size(); ++i) {
        std::string_view r = rowText(s->rows[i]);
        // The size check keeps r[name.size()] inside the row and requires the value to end exactly
        // there.
        if (r.size() > name.size() && r[name.size()] == '\0' && r.compare(0, name.size(), name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

std::string_view TDataQuery::findValue(std::string_view section, std::string_view name, int index) const
{
    int row = indexOfValue(section, name);
    // On a pair row, index 1 gives the value stored after the name.
    return row < 0 ? std::string_view{} : value(section, row, index);
}

// Compares window, section names (here case-sensitively), and row bytes in order. Object numbers,
// and whether rows are own or outside, do not count.
bool operator==(const TDataQuery& a, const TDataQuery& b)
{
    if (a.windowId_ != b.windowId_ || a.sections_.size() != b.sections_.size())
        return false;
    for (std::size_t i = 0; i < a.sections_.size(); ++i) {
        const auto& x = a.sections_[i];
        const auto& y = b.sections_[i];
        if (x.name != y.name || x.rows.size() != y.rows.size())
            return false;
        for (std::size_t r = 0; r < x.rows.size(); ++r)
            if (a.rowText(x.rows[r]) != b.rowText(y.rows[r]))
                return false;
    }
    return true;
}

}  // namespace wire
