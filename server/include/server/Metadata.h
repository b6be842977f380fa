#pragma once
// Column descriptions of table answers (METADATA.HEADER and METADATA.FIELDS) and the cell
// encoding of the values they describe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>

#include "protocol/Metadata.h"

namespace wire {
class TDataQuery;
}

namespace server {

// How a cell is written in a DATA value.
enum class PacketDataType : int { Text = protocol::metadata::kPacketText, Binary = protocol::metadata::kPacketBinary };

// Value type codes of FIELD_DATA_TYPE.
enum FieldDataType : int {
    FieldText = protocol::metadata::kFieldText,
    FieldInteger = protocol::metadata::kFieldInteger,
    FieldFloat = protocol::metadata::kFieldFloat,
    FieldTime = protocol::metadata::kFieldTime,
    FieldDateTime = protocol::metadata::kFieldDateTime,
};

struct TFieldSpec {
    std::string name;  // upper case
    int index = 0;     // position of the value in a DATA row
    PacketDataType packetType = PacketDataType::Text;
    int dataType = FieldText;
    int visibleFlag = 1;
    int visibleAlign = 0;
    std::string visibleFormat;
};

class TMetadataBuilder {
public:
    // id is the query name, '.', and the variant, e.g. "SpisokIFD.1414".
    TMetadataBuilder(std::string version, std::string id);

    TMetadataBuilder& field(TFieldSpec spec);
    TMetadataBuilder& resetCache(bool on = true);

    const std::vector<TFieldSpec>& fields() const { return fields_; }
    const std::string& id() const { return id_; }

    // Appends METADATA.HEADER and, when withFields, METADATA.FIELDS. A client that already
    // holds this description asks for the header alone (NoSendMetadata=1), which keeps its
    // cache valid.
    void write(wire::TDataQuery& packet, bool withFields) const;

private:
    std::string version_;
    std::string id_;
    bool resetCache_ = false;
    std::vector<TFieldSpec> fields_;
};

// Cell encoding: NUL becomes 0x03 0x30 and 0x03 becomes 0x03 0x33, so any byte can travel
// inside a value; every other byte stands for itself.
std::string escapeCell(std::string_view bytes);
std::string unescapeCell(std::string_view cell);

// Binary cells, already escaped: a 4-byte little-endian integer, an 8-byte little-endian
// IEEE double, a date-time as days since 30.12.1899 with the time of day as the fraction.
std::string binaryInt(std::int32_t value);
std::string binaryDouble(double value);
std::string binaryDateTime(const QDateTime& value);
double toDayNumber(const QDateTime& value);

}  // namespace server
