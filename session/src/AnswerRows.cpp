/*
 * Gives read access to the DATA rows, PARAM values and CMD of one answer packet, optionally with
 * column descriptions taken from a metadata parser or built from names. Copies share the packet,
 * its backing bytes and the descriptions through shared pointers, and Described returns a new copy
 * instead of changing the receiver. Cells are split from a raw row on demand, with one split row
 * cached at a time. Typed reads find the field by upper-cased name and pass the cell at its
 * FieldIndex to TMetadataParser's static cell readers.
 */
#include "session/AnswerRows.h"

#include "wire/DataQuery.h"

namespace session {

namespace {

QString text(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// One empty packet shared by every default answer, so packet_ is never null and the readers need
// no null check.
const std::shared_ptr<const wire::TDataQuery>& emptyPacket()
{
    static const std::shared_ptr<const wire::TDataQuery> empty = std::make_shared<const wire::TDataQuery>();
    return empty;
}

}  // namespace

TAnswerRows::TAnswerRows() : packet_(emptyPacket()) {}

TAnswerRows TAnswerRows::OfPacket(std::shared_ptr<const wire::TDataQuery> packet, std::shared_ptr<const QByteArray> bytes)
{
    TAnswerRows a;
    if (packet)
        a.packet_ = std::move(packet);
    a.bytes_ = std::move(bytes);
    return a;
}

TAnswerRows TAnswerRows::OfPacket(const wire::TDataQuery& packet)
{
    TAnswerRows a;
    // The aliasing constructor with an empty owner points at the packet but owns nothing, so the
    // caller's packet must outlive this answer and every copy of it; bytes_ stays null, so
    // SharedRows returns false.
    a.packet_ = std::shared_ptr<const wire::TDataQuery>(std::shared_ptr<void>(), &packet);  // not owned
    return a;
}

TAnswerRows TAnswerRows::Table(const std::vector<QStringList>& rows, const std::map<QString, QString>& params,
                               const QStringList& fieldNames)
{
    auto q = std::make_shared<wire::TDataQuery>();
    if (!params.empty()) {
        q->addSection("PARAM");
        for (const auto& [name, value] : params)
            q->addPair(name.toStdString(), value.toStdString());
    }
    q->addSection("DATA");
    // Each value is followed by a NUL byte, so {"a", "bc"} becomes "a\0bc\0".
    std::string row;
    for (const QStringList& values : rows) {
        row.clear();
        for (const QString& v : values) {
            row += v.toStdString();
            row += '\0';
        }
        q->addRow(row);
    }
    TAnswerRows a = OfPacket(std::shared_ptr<const wire::TDataQuery>(std::move(q)));
    if (!fieldNames.isEmpty()) {
        std::vector<TResponseDataField> fields;
        for (int i = 0; i < fieldNames.size(); ++i) {
            TResponseDataField f;
            // Upper case because FindField compares against the upper-cased name it is asked for.
            f.FieldName = fieldNames[i].toUpper();
            f.FieldIndex = i;
            f.FieldDataType = 1;  // text
            fields.push_back(f);
        }
        a = a.Described(std::move(fields));
    }
    return a;
}

TAnswerRows TAnswerRows::Described(const TMetadataParser& parser) const
{
    std::vector<TResponseDataField> fields;
    // When the parser has nothing loaded, fields stays empty, and the copy ends up with no
    // descriptions.
    if (parser.Loaded()) {
        fields.reserve(std::size_t(parser.FieldCount()));
        for (int i = 0; i < parser.FieldCount(); ++i)
            fields.push_back(*parser.FieldByIndex(i));
    }
    return Described(std::move(fields));
}

TAnswerRows TAnswerRows::Described(std::vector<TResponseDataField> fields) const
{
    TAnswerRows a(*this);
    // An empty list is stored as null, so Field and FindField return nullptr and FieldNames is
    // empty, just as for an undescribed answer.
    a.fields_ = fields.empty() ? nullptr : std::make_shared<const std::vector<TResponseDataField>>(std::move(fields));
    return a;
}

int TAnswerRows::Rows() const
{
    return packet_->rows("DATA");
}

std::string_view TAnswerRows::RowView(int row) const
{
    return row >= 0 ? packet_->rawRow("DATA", row) : std::string_view();
}

std::string_view TAnswerRows::cell(int row, int column) const
{
    // A negative row gives an empty view and leaves the cache untouched.
    if (row < 0)
        return {};
    // The split values are views into the packet, which this answer keeps alive. Asking for
    // another row re-splits and replaces them.
    if (row != cachedRow_) {
        wire::splitRow(packet_->rawRow("DATA", row), cachedValues_);
        cachedRow_ = row;
    }
    // A column out of range reads as an empty view, the same as an empty cell.
    return column >= 0 && std::size_t(column) < cachedValues_.size() ? cachedValues_[std::size_t(column)]
                                                                     : std::string_view();
}

QString TAnswerRows::Value(int row, int column) const
{
    return text(cell(row, column));
}

QByteArray TAnswerRows::Bytes(int row, int column) const
{
    const std::string_view v = cell(row, column);
    return QByteArray(v.data(), qsizetype(v.size()));
}

QString TAnswerRows::Param(const QString& name) const
{
    // The name is converted to UTF-8 to match the bytes stored in the packet.
    const QByteArray n = name.toUtf8();
    return text(packet_->findValue("PARAM", std::string_view(n.constData(), std::size_t(n.size())), 1));
}

QString TAnswerRows::Command() const
{
    return text(packet_->findValue("CMD", "Cmd", 1));
}

const TResponseDataField* TAnswerRows::Field(int index) const
{
    if (!fields_ || index < 0 || index >= int(fields_->size()))
        return nullptr;
    return &(*fields_)[std::size_t(index)];
}

const TResponseDataField* TAnswerRows::FindField(const QString& name) const
{
    if (!fields_)
        return nullptr;
    const QString upper = name.toUpper();
    for (const TResponseDataField& f : *fields_)
        if (f.FieldName == upper)
            return &f;
    return nullptr;
}

QStringList TAnswerRows::FieldNames() const
{
    QStringList names;
    if (fields_)
        for (const TResponseDataField& f : *fields_)
            names << f.FieldName;
    return names;
}

QString TAnswerRows::Text(const QString& field, int row) const
{
    const TResponseDataField* f = FindField(field);
    // An unknown field gives an empty string here, while the typed readers below return def.
    return f ? TMetadataParser::CellText(*f, cell(row, f->FieldIndex)) : QString();
}

double TAnswerRows::Number(const QString& field, int row, double def) const
{
    const TResponseDataField* f = FindField(field);
    return f ? TMetadataParser::CellFloat(*f, cell(row, f->FieldIndex), def) : def;
}

int TAnswerRows::Integer(const QString& field, int row, int def) const
{
    const TResponseDataField* f = FindField(field);
    return f ? TMetadataParser::CellInteger(*f, cell(row, f->FieldIndex), def) : def;
}

QDateTime TAnswerRows::DateTime(const QString& field, int row, const QDateTime& def) const
{
    const TResponseDataField* f = FindField(field);
    return f ? TMetadataParser::CellDateTime(*f, cell(row, f->FieldIndex), def) : def;
}

bool TAnswerRows::SharedRows(QByteArray& bytes, std::vector<TSpan>& rows) const
{
    bytes.clear();
    rows.clear();
    if (!bytes_)
        return false;
    // Qt's implicit sharing makes this copy refer to the same buffer, so constData below points
    // into the bytes the packet reads from.
    bytes = *bytes_;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    packet_->rowSpans("DATA", spans);
    // The offset of the packet's row storage within that buffer. With base 40, a span (10, 5)
    // becomes {50, 5}.
    const qsizetype base = packet_->rowBase() - bytes.constData();
    rows.reserve(spans.size());
    for (const auto& [at, length] : spans)
        rows.push_back({base + qsizetype(at), qsizetype(length)});
    return true;
}

}  // namespace session
