/*
 * Presents the metadata parser's fields and values as rows: names come in the parser's field
 * order, values are read by field name and row, and the row count comes from the session.
 */
#include "termgrid/ParserRows.h"

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"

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

}  // namespace termgrid
