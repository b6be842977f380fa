/*
 * Adapts a session's data answer and its parser to the grid: the row count comes from the session,
 * and field names and values come from the parser. RawRow builds one grid row in column order,
 * copying packet bytes straight when they are plain text and decoding each value otherwise.
 * SharedRows hands over the session's own bytes, with one decoding source per field, for
 * TColumnGridModel's answer form.
 */
#include "termgrid/ParserRows.h"

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"

#include <cstring>

namespace termgrid {

bool TParserRows::Loaded() const
{
    return parser_.Loaded();
}

QStringList TParserRows::FieldNames() const
{
    QStringList names;
    for (int i = 0; i < parser_.FieldCount(); ++i)
        names << parser_.FieldByIndex(i)->FieldName;
    return names;
}

int TParserRows::RowCount() const
{
    return session_.DataRows();
}

QString TParserRows::Text(const QString& field, int row) const
{
    return parser_.AsString(field, row);
}

double TParserRows::Number(const QString& field, int row, double def) const
{
    return parser_.AsFloat(field, row, def);
}

bool TParserRows::RawRow(int row, const std::vector<int>& fields, QByteArray& out) const
{
    const std::string_view text = session_.DataRowView(row);
    // Packet positions of the columns' fields, when every one of them is text as it stands.
    thread_local std::vector<int> positions;
    // Reused per thread so rows do not allocate, and cleared for each row.
    positions.clear();
    bool plain = std::memchr(text.data(), 0x03, text.size()) == nullptr;  // no escaped bytes
    // A field that is not text sends the row down the decoding path. A negative or unknown field
    // becomes position -1, which gives an empty value.
    for (const int f : fields) {
        const session::TResponseDataField* d = f >= 0 ? parser_.FieldByIndex(f) : nullptr;
        if (d && session::valueKind(d->FieldDataType) != session::TValueKind::Text)
            plain = false;
        positions.push_back(d ? d->FieldIndex : -1);
    }
    if (plain) {
        AppendRowValues(text, positions, out);
        return true;
    }
    // Each value as the parser shows it; NUL becomes a space because NUL closes values.
    for (const int f : fields) {
        if (const session::TResponseDataField* d = f >= 0 ? parser_.FieldByIndex(f) : nullptr)
            out.append(parser_.AsString(d->FieldName, row).toUtf8().replace('\0', ' '));
        out.append('\0');
    }
    return true;
}

bool TParserRows::SharedRows(TSharedRows& out) const
{
    std::vector<std::pair<qsizetype, qsizetype>> rows;
    // On failure out is left for the caller to ignore and false is returned.
    if (!session_.DataRowsShared(out.Bytes, rows))
        return false;
    out.Rows.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        out.Rows[i] = {rows[i].first, rows[i].second};
    out.Fields.clear();
    for (int i = 0; i < parser_.FieldCount(); ++i) {
        const session::TResponseDataField& field = *parser_.FieldByIndex(i);
        TColumnGridModel::CellSource source;
        source.Position = field.FieldIndex;
        // The field is captured by copy, so each decoder keeps its own description.
        source.Decode = [field](QByteArrayView cell) {
            return session::TMetadataParser::CellText(field, std::string_view(cell.data(), std::size_t(cell.size())));
        };
        const session::TValueKind kind = session::valueKind(field.FieldDataType);
        // Only integer and float fields get a number decoder; the others are sorted by their shown
        // text.
        if (kind == session::TValueKind::Integer || kind == session::TValueKind::Float)
            source.Number = [field](QByteArrayView cell) {
                return session::TMetadataParser::CellNumber(field, std::string_view(cell.data(), std::size_t(cell.size())));
            };
        out.Fields.push_back(std::move(source));
    }
    return true;
}

}  // namespace termgrid
