#pragma once
// The answer a session is delivering, by field name, for filling a grid. Use it inside the
// session's OnData handler, after the parser has loaded the answer's description: the answer
// is current only while that handler runs.

#include "termgrid/ColumnGrid.h"

namespace session {
class TBrokerSession;
class TMetadataParser;
}

namespace termgrid {

class TParserRows : public IFieldRows {
public:
    TParserRows(session::TMetadataParser& parser, session::TBrokerSession& session)
        : parser_(parser), session_(session)
    {
    }
    bool Loaded() const override;
    QStringList FieldNames() const override;
    int RowCount() const override;
    QString Text(const QString& field, int row) const override;
    double Number(const QString& field, int row, double def) const override;
    // Text fields straight from the packet (whole rows when the columns are the answer's
    // fields in order); numbers and dates through the parser, as Text() shows them.
    bool RawRow(int row, const std::vector<int>& fields, QByteArray& out) const override;
    // The answer's bytes as the session received them; each cell is shown as Text() shows it,
    // decoded only when it is looked at.
    bool SharedRows(TSharedRows& out) const override;

private:
    session::TMetadataParser& parser_;
    session::TBrokerSession& session_;
};

}  // namespace termgrid
