/*
 * Writes the description of a list, a header plus per-field attributes, into a data packet, and
 * encodes values for its cells. TMetadataBuilder collects field specs in order through field().
 * write() then emits a header section and, when asked or when resetCache is set, a fields section
 * keyed by each field's position. The free functions escape NUL and 0x03 bytes in a cell and
 * render integers, doubles and date-times as low-byte-first bytes passed through that escape.
 */
#include "server/Metadata.h"

#include <cstring>
#include <stdexcept>

#include "protocol/Catalogue.h"
#include "wire/DataQuery.h"

namespace server {

TMetadataBuilder::TMetadataBuilder(std::string version, std::string id)
    : version_(std::move(version)), id_(std::move(id))
{
    // An empty version throws at construction, so every built description carries one.
    if (version_.empty())
        throw std::invalid_argument("metadata needs a version");
}

TMetadataBuilder& TMetadataBuilder::field(TFieldSpec spec)
{
    // A NUL byte in the name or the format throws, leaving fields_ unchanged.
    for (const std::string* s : {&spec.name, &spec.visibleFormat})
        if (s->find('\0') != std::string::npos)
            throw std::invalid_argument("metadata text holds a NUL");
    fields_.push_back(std::move(spec));
    return *this;
}

TMetadataBuilder& TMetadataBuilder::resetCache(bool on)
{
    resetCache_ = on;
    return *this;
}

namespace {
void pair(wire::TDataQuery& p, std::string_view name, std::string_view value)
{
    p.addPair(name, value);
}
}  // namespace

void TMetadataBuilder::write(wire::TDataQuery& packet, bool withFields) const
{
    // write throws for a builder that got no fields.
    if (fields_.empty())
        throw std::logic_error("metadata without fields");
    packet.addSection(protocol::metadata::kHeaderSection);
    pair(packet, protocol::metadata::kVersion, version_);
    pair(packet, protocol::metadata::kFieldCount, std::to_string(fields_.size()));
    pair(packet, protocol::metadata::kId, id_);
    if (resetCache_)
        pair(packet, protocol::metadata::kResetCache, protocol::value::kYes);
    // A reset makes the client drop what it holds and read the fields again, so a resetting
    // description always comes whole, even to a client that asked for the header alone.
    if (!withFields && !resetCache_)
        return;
    packet.addSection(protocol::metadata::kFieldsSection);
    for (std::size_t n = 0; n < fields_.size(); ++n) {
        const TFieldSpec& f = fields_[n];
        // Each key carries the field's position as a suffix: the third field's name goes under
        // kFieldName plus ".2".
        const std::string s = "." + std::to_string(n);
        pair(packet, protocol::metadata::kFieldName + s, f.name);
        pair(packet, protocol::metadata::kFieldIndex + s, std::to_string(f.index));
        pair(packet, protocol::metadata::kPacketDataType + s, std::to_string(static_cast<int>(f.packetType)));
        pair(packet, protocol::metadata::kFieldDataType + s, std::to_string(f.dataType));
        pair(packet, protocol::metadata::kVisibleFlag + s, std::to_string(f.visibleFlag));
        pair(packet, protocol::metadata::kVisibleAlign + s, std::to_string(f.visibleAlign));
        pair(packet, protocol::metadata::kVisibleFormat + s, f.visibleFormat);
    }
}

std::string escapeCell(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 4);
    for (char c : bytes) {
        // Each NUL or 0x03 becomes 0x03 followed by the byte plus 0x30, so NUL turns into 0x03 '0'
        // and 0x03 into 0x03 '3'; every other byte passes unchanged.
        if (c == '\0' || c == '\x03') {
            out.push_back('\x03');
            out.push_back(static_cast<char>(static_cast<unsigned char>(c) + 0x30));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string unescapeCell(std::string_view cell)
{
    std::string out;
    out.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        // Reverses escapeCell by subtracting 0x30 from the byte after each 0x03; a 0x03 as the
        // last byte has nothing after it and is kept as is.
        if (cell[i] == '\x03' && i + 1 < cell.size()) {
            out.push_back(static_cast<char>(static_cast<unsigned char>(cell[i + 1]) - 0x30));
            ++i;
        } else {
            out.push_back(cell[i]);
        }
    }
    return out;
}

std::string binaryInt(std::int32_t value)
{
    auto u = static_cast<std::uint32_t>(value);
    char b[4];
    // Lowest byte first: 1 becomes 01 00 00 00 before escaping, and each zero then goes out as the
    // pair 0x03 '0'.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return escapeCell(std::string_view(b, 4));
}

std::string binaryDouble(double value)
{
    std::uint64_t u;
    static_assert(sizeof u == sizeof value);
    // memcpy moves the double's bit pattern unchanged into an integer, so its bytes can be taken
    // by shifting.
    std::memcpy(&u, &value, sizeof u);
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return escapeCell(std::string_view(b, 8));
}

double toDayNumber(const QDateTime& value)
{
    static const QDate epoch(1899, 12, 30);
    const QTime t = value.time();
    // Whole days since epoch plus the time as a fraction of a day: 12:00 adds 43200000 / 86400000
    // = 0.5.
    return static_cast<double>(epoch.daysTo(value.date())) + t.msecsSinceStartOfDay() / 86400000.0;
}

std::string binaryDateTime(const QDateTime& value)
{
    return binaryDouble(toDayNumber(value));
}

}  // namespace server
