#pragma once
// TAnswerRows: the one way a client reads an answer's rows. DATA values by position (as the
// session's DataArrayValue gives them), the parameter section by name, and, when the answer
// carries a column description (TMetadataParser), typed values by field name. Windows, the
// data module, the change dispatch and the grids all take this type, so that an answer kept by
// a test, a recorded packet and the answer a session is delivering read alike.
//
// A TAnswerRows is a cheap handle: copies share the packet. The answer handed to a handler
// keeps its packet alive for as long as the handle lives, so it may be kept past the handler;
// one made over a packet it does not own (OfPacket with a reference) lives no longer than it.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "session/MetadataParser.h"

namespace wire {
class TDataQuery;
}

namespace session {

class TAnswerRows {
public:
    // Where a DATA row lies in the packet's bytes: its offset and length.
    struct TSpan {
        qsizetype At = 0;
        qsizetype Length = 0;
    };

    // No rows.
    TAnswerRows();

    // ---- sources
    // A packet shared with the bytes its rows lie in (the session's answers): the rows can be
    // handed over in place (SharedRows).
    static TAnswerRows OfPacket(std::shared_ptr<const wire::TDataQuery> packet,
                                std::shared_ptr<const QByteArray> bytes = {});
    // A packet at hand (recorded answers, tests, benchmarks): valid while the packet lives.
    static TAnswerRows OfPacket(const wire::TDataQuery& packet);
    // A table given in memory: DATA rows of text values and the parameters by name. With
    // field names, the fields are described as text columns in that order.
    static TAnswerRows Table(const std::vector<QStringList>& rows, const std::map<QString, QString>& params = {},
                             const QStringList& fieldNames = {});

    // The same rows described by the parser's column description (LoadMetadata done); without
    // one (not loaded) the rows are readable by position only.
    TAnswerRows Described(const TMetadataParser& parser) const;
    // The same rows described by these fields.
    TAnswerRows Described(std::vector<TResponseDataField> fields) const;

    // ---- by position
    int Rows() const;
    // The column-th value of DATA row `row` as it stands in the packet; empty when the row is
    // shorter or missing. Reading many values of one row splits it once.
    QString Value(int row, int column) const;
    // The same value as bytes (binary cells).
    QByteArray Bytes(int row, int column) const;
    // The raw text of a DATA row (values each closed by NUL): valid while the packet lives.
    std::string_view RowView(int row) const;
    // The value of the parameter section's row named `name` (value column 1); empty when none.
    QString Param(const QString& name) const;
    // The query name the answer carries in its CMD section.
    QString Command() const;

    // ---- by field name (the column description)
    bool Described() const { return fields_ && !fields_->empty(); }
    int FieldCount() const { return fields_ ? int(fields_->size()) : 0; }
    const TResponseDataField* Field(int index) const;
    // Letter case ignored; null when the answer has no such field.
    const TResponseDataField* FindField(const QString& name) const;
    QStringList FieldNames() const;  // upper case, in the description's order
    // As the metadata parser reads them: typed by the field's description; the default (or
    // empty text) for an unknown field or an unreadable cell.
    QString Text(const QString& field, int row) const;
    double Number(const QString& field, int row, double def) const;
    int Integer(const QString& field, int row, int def) const;
    QDateTime DateTime(const QString& field, int row, const QDateTime& def) const;

    // ---- in place
    // The bytes the rows lie in, shared rather than copied, and where each DATA row lies in
    // them. False, with both emptied, when the rows are not held in shared bytes.
    bool SharedRows(QByteArray& bytes, std::vector<TSpan>& rows) const;

private:
    std::string_view cell(int row, int column) const;

    std::shared_ptr<const wire::TDataQuery> packet_;
    std::shared_ptr<const QByteArray> bytes_;
    std::shared_ptr<const std::vector<TResponseDataField>> fields_;
    // The last row split into values (a handle is read by one thread at a time).
    mutable int cachedRow_ = -1;
    mutable std::vector<std::string_view> cachedValues_;
};

}  // namespace session
