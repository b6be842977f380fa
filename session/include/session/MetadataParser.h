#pragma once
// Column descriptions that travel with table-like answers (METADATA.HEADER and
// METADATA.FIELDS), cached across answers of one session, and typed reading of the cells.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

#include "protocol/Metadata.h"

namespace session {

class TBrokerSession;

// How a value is written in a DATA row.
enum PacketDataType { PacketText = protocol::metadata::kPacketText, PacketBinary = protocol::metadata::kPacketBinary };

// What a FIELD_DATA_TYPE code is read as.
enum class TValueKind { Integer, Float, DateTime, Text };
TValueKind valueKind(int fieldDataType);

// One column description.
struct TResponseDataField {
    QString FieldName;       // upper case
    int FieldIndex = 0;      // position of the value in a DATA row
    int PacketDataType = 0;  // 0 text, 1 raw binary
    int FieldDataType = 0;   // value type code
    int VisibleFlag = 0;
    int VisibleAlign = 0;
    QString VisibleFormat;
};

// A cell with its escapes undone: 0x03 followed by c stands for c - 0x30 (mod 256); a lone
// 0x03 at the end stays as it is.
QByteArray UnescapeCell(std::string_view cell);

// Day 0 of the date-time values (30 December 1899) plus this many days; the fraction is the
// time of day.
QDateTime dateTimeFromDays(double days);

class TMetadataParser {
public:
    explicit TMetadataParser(TBrokerSession* session);
    ~TMetadataParser();

    void ClearMetadata();
    // Reads the description of the current answer; called at the start of an OnData handler.
    void LoadMetadata();
    const TResponseDataField* FindField(const QString& name) const;
    int FieldCount() const { return int(fields_.size()); }
    const TResponseDataField* FieldByIndex(int index) const;

    QString AsString(const QString& name, int row);
    // What AsString shows for a cell of this field, from the cell as it stands in the packet
    // (escaped): for showing cells kept as they came, when they are looked at.
    static QString CellText(const TResponseDataField& field, std::string_view cell);
    // The number a cell of an integer or floating field holds, as AsFloat reads it (0 when it
    // holds none).
    static double CellNumber(const TResponseDataField& field, std::string_view cell);
    // What AsFloat, AsInteger and AsDateTime read from a cell as it stands in the packet.
    static double CellFloat(const TResponseDataField& field, std::string_view cell, double def);
    static int CellInteger(const TResponseDataField& field, std::string_view cell, int def);
    static QDateTime CellDateTime(const TResponseDataField& field, std::string_view cell, const QDateTime& def);
    QDateTime AsDateTime(const QString& name, int row, const QDateTime& def);
    double AsFloat(const QString& name, int row, double def);
    int AsInteger(const QString& name, int row, int def);

    // Sends the query on the session, asking the server to leave the description out when
    // the cached one is that of this query and variant.
    void SendQuery(const QString& queryName, const QString& variant, const QString& param);

    bool Loaded() const { return loaded_; }
    const QString& MetadataVersion() const { return version_; }
    const QString& MetadataId() const { return id_; }

private:
    // The unescaped cell of a column in a row, or false when the column is unknown.
    bool cell(const QString& name, int row, const TResponseDataField*& field, QByteArray& value);

    TBrokerSession* session_;
    std::vector<std::unique_ptr<TResponseDataField>> fields_;
    bool loaded_ = false;
    QString version_;
    QString id_;
};

}  // namespace session
