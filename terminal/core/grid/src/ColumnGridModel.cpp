/*
 * Keeps a grid's rows as byte spans into one buffer, each row a run of NUL-closed values, and
 * serves them to Qt views as a table model. Rows take one of two forms. In the ordinary form,
 * values follow the column order. In the answer form, the buffer is an answer's own bytes, and
 * each column finds its value at a source position and may decode it. Cell edits and appended rows
 * first turn answer rows into ordinary ones. Replaced and removed rows leave dead bytes that
 * compactIfWasteful reclaims once they outnumber live ones, and sorting and removal move spans,
 * not bytes, keeping views' persistent indexes on their rows.
 */
#include "termgrid/ColumnGridModel.h"

#include <QDate>

#include <algorithm>

#include "CellText.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "wire/DataQuery.h"

namespace termgrid {
namespace {

// The column-th value of a row of NUL-closed values; empty when there is none.
QByteArrayView rawValue(QByteArrayView row, int column)
{
    // Skips one value per column before the wanted one. For "a\0bb\0" and column 1, at moves to 2
    // and the value is "bb".
    qsizetype at = 0;
    for (int c = 0; c < column; ++c) {
        const qsizetype nul = row.indexOf('\0', at);
        if (nul < 0)
            return {};
        at = nul + 1;
    }
    // Only a value closed by NUL counts, so an unterminated tail reads as empty.
    const qsizetype nul = row.indexOf('\0', at);
    return nul < 0 ? QByteArrayView() : row.sliced(at, nul - at);
}

// Splits a whole row into owned values for editing. An unterminated tail is dropped, the row is
// padded with empty values up to columns, and values past columns are kept.
QList<QByteArray> splitRow(QByteArrayView row, int columns)
{
    QList<QByteArray> v;
    qsizetype at = 0;
    while (at < row.size()) {
        const qsizetype nul = row.indexOf('\0', at);
        if (nul < 0)
            break;
        v.append(row.sliced(at, nul - at).toByteArray());
        at = nul + 1;
    }
    while (v.size() < columns)
        v.append(QByteArray());
    return v;
}

// Every value, the last included, gets its closing NUL, so an empty list gives an empty row.
QByteArray joinRow(const QList<QByteArray>& values)
{
    QByteArray out;
    for (const QByteArray& v : values)
        out.append(v).append('\0');
    return out;
}

}  // namespace

// Thousands separators of every kind a formatted number may hold.
QString withoutGroupSeparators(QString s)
{
    // Both no-break spaces and the plain space go whatever the settings say, since a formatted
    // number may carry any of them; "1 000,50" becomes "1000,50".
    s.remove(QChar(0x00A0));
    s.remove(QChar(0x202F));
    s.remove(QLatin1Char(' '));
    const QChar group = termcore::TFormatSettings::Current().ThousandSeparator;
    // A group separator equal to the decimal one is kept, or "1,5" would lose its decimal point.
    if (!group.isNull() && group != termcore::TFormatSettings::Current().DecimalSeparator)
        s.remove(group);
    return s;
}

bool isNumeric(const TGridColumn& c) { return c.SortStyle == ssNumeric || c.SortStyle == ssFinancial; }

// ---------------------------------------------------------------- model

int TColumnGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(spans_.size());
}

int TColumnGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(cols_.size());
}

QVariant TColumnGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return Cell(index.column(), index.row());
    // Numeric and financial columns align right so digits line up.
    if (role == Qt::TextAlignmentRole)
        return int((isNumeric(cols_[static_cast<std::size_t>(index.column())]) ? Qt::AlignRight : Qt::AlignLeft) |
                   Qt::AlignBottom);
    if (role == Qt::FontRole)
        return cols_[static_cast<std::size_t>(index.column())].Font;
    return {};
}

bool TColumnGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    // Stored as text through SetCell, which turns answer rows ordinary.
    SetCell(index.column(), index.row(), value.toString());
    return true;
}

QVariant TColumnGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cols_[static_cast<std::size_t>(section)].Caption;
    return {};
}

Qt::ItemFlags TColumnGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int TColumnGridModel::AddColumn(const TGridColumn& c)
{
    const int pos = columnCount();
    beginInsertColumns({}, pos, pos);
    cols_.push_back(c);
    // While rows are in answer form, sources_ must stay one per column, since cellBytes and Cell
    // index it by column.
    if (answerForm_)
        sources_.emplace_back();  // no value of the answer: empty cells
    endInsertColumns();  // rows shorter than the columns read as empty cells
    return pos;
}

QByteArrayView TColumnGridModel::row(int r) const
{
    // The view points into data_, so anything that appends to or replaces data_ can leave it
    // dangling; r is not checked.
    const Span& sp = spans_[static_cast<std::size_t>(r)];
    return QByteArrayView(data_.constData() + sp.at, sp.length);
}

void TColumnGridModel::setRow(int r, QByteArrayView bytes)
{
    // Incoming bytes are in column order, which only the ordinary form shares.
    toOrdinaryRows();
    // The new text goes to the end; the old bytes are dead until the buffer is compacted.
    Span& sp = spans_[static_cast<std::size_t>(r)];
    // Replacing a 6-byte row with 10 bytes adds 6 to dead_ and 10 to data_.
    dead_ += sp.length;
    sp = {data_.size(), bytes.size()};
    data_.append(bytes);
    compactIfWasteful();
}

void TColumnGridModel::recountDead()
{
    qsizetype live = 0;
    for (const Span& sp : spans_)
        live += sp.length;
    // Bytes no span covers, such as an answer's bytes between rows, count as dead; the clamp keeps
    // overlapping spans from making the count negative.
    dead_ = std::max<qsizetype>(0, data_.size() - live);
}

void TColumnGridModel::compactIfWasteful()
{
    const qsizetype live = data_.size() - dead_;
    // With 100 bytes of which 60 are dead, the 40 live ones are copied; with 40 dead, nothing
    // happens.
    if (dead_ <= live)
        return;
    // Rewriting costs the live bytes once, and at least as many dead ones were written since
    // the last time, so a row's change costs about its own length however often it comes.
    QByteArray fresh;
    // Room for a quarter more than the live bytes plus 64, so the next appends need not grow the
    // buffer at once.
    fresh.reserve(live + live / 4 + 64);
    for (Span& sp : spans_) {
        const qsizetype at = fresh.size();
        fresh.append(data_.constData() + sp.at, sp.length);
        sp.at = at;
    }
    data_ = std::move(fresh);
    dead_ = 0;
}

void TColumnGridModel::RemoveRows(std::vector<int> rows)
{
    const int n = rowCount();
    // Out-of-range, repeated and unordered rows are cleaned first; {4,-1,2,2,6,1} with six rows
    // becomes {1,2,4}.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [n](int r) { return r < 0 || r >= n; }), rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last run up, so that the rows of the runs still to go keep their numbers.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t first = end - 1;
        // Walks back while rows are consecutive, so each run is one removal: {1,2,4} gives 4-4,
        // then 1-2.
        while (first > 0 && rows[first - 1] == rows[first] - 1)
            --first;
        const int from = rows[first];
        const int to = rows[end - 1];
        beginRemoveRows({}, from, to);
        for (int r = from; r <= to; ++r)
            dead_ += spans_[static_cast<std::size_t>(r)].length;
        spans_.erase(spans_.begin() + from, spans_.begin() + to + 1);
        endRemoveRows();
        end = first;
    }
    // With no rows left every byte is dead, so the buffer empties without a compaction copy.
    if (spans_.empty()) {
        data_.resize(0);  // keeps the capacity
        dead_ = 0;
    }
    compactIfWasteful();
}

void TColumnGridModel::AppendRows(QByteArrayView data, const std::vector<Span>& spans)
{
    if (spans.empty())
        return;
    toOrdinaryRows();
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(spans.size()) - 1);
    // Spans are relative to data and are rebased to where it lands at the end of data_.
    const qsizetype base = data_.size();
    qsizetype used = 0;
    for (const Span& sp : spans) {
        // A span outside `data` reads as a row of empty cells.
        const bool inside = sp.at >= 0 && sp.length >= 0 && sp.at + sp.length <= data.size();
        spans_.push_back(inside ? Span{base + sp.at, sp.length} : Span{base, 0});
        used += inside ? sp.length : 0;
    }
    data_.append(data);
    // Block bytes that no span uses are dead at once: a 12-byte block with two 4-byte rows adds 4.
    dead_ += std::max<qsizetype>(0, data.size() - used);
    endInsertRows();
    compactIfWasteful();
}

void TColumnGridModel::AppendRow(QByteArrayView bytes)
{
    // The whole of bytes is one row in column order.
    AppendRows(bytes, {Span{0, bytes.size()}});
}

void TColumnGridModel::ReplaceRow(int r, QByteArrayView bytes, int first, int last)
{
    if (r < 0 || r >= rowCount())
        return;
    setRow(r, bytes);
    RowChanged(r, first, last);
}

void TColumnGridModel::RowChanged(int r, int first, int last)
{
    const int columns = columnCount();
    // A negative first means every column, and last is clipped. With 2 columns and first -1 the
    // signal covers columns 0 to 1; with no columns nothing is sent.
    if (first < 0)
        first = 0, last = columns - 1;
    last = std::min(last, columns - 1);
    if (r >= 0 && r < rowCount() && first <= last)
        emit dataChanged(index(r, first), index(r, last));
}

QByteArrayView TColumnGridModel::RawCell(int column, int r) const
{
    if (r < 0 || r >= rowCount() || column < 0 || column >= columnCount())
        return {};
    // Gives the stored bytes undecoded; in answer form the view lies in the answer's buffer.
    return cellBytes(column, r);
}

QByteArrayView TColumnGridModel::cellBytes(int column, int r) const
{
    if (!answerForm_)
        return rawValue(row(r), column);
    // A negative source position means the answer has no value for this column.
    const int at = sources_[static_cast<std::size_t>(column)].Position;
    return at < 0 ? QByteArrayView() : rawValue(row(r), at);
}

void TColumnGridModel::SetAnswerRows(QByteArray bytes, std::vector<Span> rows, std::vector<CellSource> sources)
{
    beginResetModel();
    // One source per column: extra sources are dropped and missing ones are added default-made.
    sources.resize(cols_.size());
    // A span outside the bytes reads as a row of empty cells.
    for (Span& sp : rows)
        if (sp.at < 0 || sp.length < 0 || sp.at + sp.length > bytes.size())
            sp = Span{0, 0};
    // The answer's bytes are taken as they are; nothing is decoded until a cell is read.
    data_ = std::move(bytes);
    spans_ = std::move(rows);
    sources_ = std::move(sources);
    answerForm_ = true;
    // Bytes outside the rows, such as the packet's head, count as dead.
    recountDead();
    endResetModel();
}

void TColumnGridModel::toOrdinaryRows()
{
    if (!answerForm_)
        return;
    // Every cell as it is shown, in column order: what the ordinary form keeps.
    QByteArray data;
    std::vector<Span> spans(spans_.size());
    for (std::size_t r = 0; r < spans_.size(); ++r) {
        const qsizetype at = data.size();
        for (int c = 0; c < columnCount(); ++c)
            data.append(Cell(c, int(r)).toUtf8().replace('\0', ' ')).append('\0');
        spans[r] = {at, data.size() - at};
    }
    // Only the rendered text remains, with no dead bytes, and the answer's buffer is let go.
    data_ = std::move(data);
    spans_ = std::move(spans);
    sources_.clear();
    answerForm_ = false;
    dead_ = 0;
}

void TColumnGridModel::MoveColumn(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= columnCount() || to >= columnCount())
        return;
    beginResetModel();
    TGridColumn moved = std::move(cols_[static_cast<std::size_t>(from)]);
    cols_.erase(cols_.begin() + from);
    cols_.insert(cols_.begin() + to, std::move(moved));
    if (answerForm_) {
        // Rows in the answer's form stay as they are: the column takes its source along.
        CellSource source = std::move(sources_[static_cast<std::size_t>(from)]);
        sources_.erase(sources_.begin() + from);
        sources_.insert(sources_.begin() + to, std::move(source));
        endResetModel();
        return;
    }
    QByteArray data;
    for (int r = 0; r < rowCount(); ++r) {
        // Each ordinary row is rewritten into a fresh buffer with its value moved like the column,
        // which also drops every dead byte.
        QList<QByteArray> v = splitRow(row(r), columnCount());
        v.move(from, to);
        const QByteArray bytes = joinRow(v);
        spans_[static_cast<std::size_t>(r)] = {data.size(), bytes.size()};
        data.append(bytes);
    }
    data_ = std::move(data);
    dead_ = 0;
    endResetModel();
}

void TColumnGridModel::SetRowCount(int n)
{
    n = std::max(0, n);
    const int had = rowCount();
    if (n > had) {
        // New rows are empty: no bytes of their own.
        beginInsertRows({}, had, n - 1);
        // Zero-length spans read as empty cells in both forms; Cell checks for them in answer form
        // so they are not decoded.
        spans_.resize(static_cast<std::size_t>(n), Span{data_.size(), 0});
        endInsertRows();
    } else if (n < had) {
        beginRemoveRows({}, n, had - 1);
        spans_.resize(static_cast<std::size_t>(n));
        if (n == 0)
            data_.clear();
        // The dropped rows' bytes are found dead by recounting.
        recountDead();
        endRemoveRows();
        compactIfWasteful();
    }
}

void TColumnGridModel::SetRows(QByteArray data, std::vector<Span> spans)
{
    beginResetModel();
    // Rows given here are ordinary; spans are taken unchecked, so each must lie inside data.
    answerForm_ = false;
    sources_.clear();
    data_ = std::move(data);
    spans_ = std::move(spans);
    recountDead();
    endResetModel();
}

QByteArray TColumnGridModel::TakeBuffer()
{
    beginResetModel();
    spans_.clear();
    QByteArray buffer = std::move(data_);
    // The moved-from data_ is reset so the model holds a defined empty buffer.
    data_ = QByteArray();
    dead_ = 0;
    if (answerForm_) {
        buffer = QByteArray();  // an answer's bytes are not ours to write into
        answerForm_ = false;
        sources_.clear();
    }
    endResetModel();
    // The caller gets the model's buffer back, empty but with its capacity, and the model is left
    // empty and ordinary.
    buffer.resize(0);  // keeps the capacity
    return buffer;
}

double TColumnGridModel::numberOf(int column, int r) const
{
    if (answerForm_) {
        const CellSource& source = sources_[static_cast<std::size_t>(column)];
        // A number decoder reads an answer row's raw bytes directly. Other cells, and rows added
        // empty, parse the shown text without group separators, with 0 for unreadable text.
        if (source.Number && source.Position >= 0 && spans_[static_cast<std::size_t>(r)].length > 0)
            return source.Number(rawValue(row(r), source.Position));
    }
    return termcore::TolerantFloat(withoutGroupSeparators(Cell(column, r)), 0);
}

QString TColumnGridModel::Cell(int column, int r) const
{
    if (r < 0 || r >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (answerForm_) {
        const CellSource& source = sources_[static_cast<std::size_t>(column)];
        if (source.Position < 0 || spans_[static_cast<std::size_t>(r)].length == 0)
            return {};  // no such value, or a row added empty
        const QByteArrayView v = rawValue(row(r), source.Position);
        // Without a decoder the bytes are read as UTF-8.
        return source.Decode ? source.Decode(v) : QString::fromUtf8(v);
    }
    return QString::fromUtf8(rawValue(row(r), column));
}

void TColumnGridModel::SetCell(int column, int r, const QString& text)
{
    if (r < 0 || r >= rowCount() || column < 0 || column >= columnCount())
        return;
    // One edit turns every answer row ordinary first.
    toOrdinaryRows();
    // Padding gives a short row, such as an added empty one, a slot for column; the rebuilt row is
    // appended and the old one is left dead.
    QList<QByteArray> v = splitRow(row(r), columnCount());
    v[column] = text.toUtf8().replace('\0', ' ');
    setRow(r, joinRow(v));
    const QModelIndex i = index(r, column);
    emit dataChanged(i, i);
}

void TColumnGridModel::Clear()
{
    SetRowCount(0);
}

void TColumnGridModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    const TGridColumn& c = cols_[static_cast<std::size_t>(column)];
    const std::size_t n = spans_.size();
    // Each row's key is decoded once; numbers (formatted money too) sort by value, dates by
    // date, the rest as text.
    std::vector<double> numbers;
    std::vector<QString> texts;
    std::vector<QDate> dates;
    if (isNumeric(c)) {
        numbers.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            numbers[i] = numberOf(column, int(i));
    } else {
        texts.resize(n);
        dates.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            texts[i] = Cell(column, int(i));
            // Only the first 10 characters are tried as a date, so a date followed by a time still
            // sorts by date.
            dates[i] = QDate::fromString(texts[i].left(10), QStringLiteral("dd.MM.yyyy"));
        }
    }
    auto less = [&](std::size_t a, std::size_t b) {
        if (!numbers.empty())
            return numbers[a] < numbers[b];
        // "02.01.2027" against "31.12.2026" compares as dates, putting 2026 first, though as text
        // "02" would lead; equal or unreadable dates fall back to locale-aware text.
        if (dates[a].isValid() && dates[b].isValid() && dates[a] != dates[b])
            return dates[a] < dates[b];
        return QString::localeAwareCompare(texts[a], texts[b]) < 0;
    };
    std::vector<std::size_t> order_(n);
    for (std::size_t i = 0; i < n; ++i)
        order_[i] = i;
    // Stable sorts keep tied rows in their previous order; descending swaps the arguments instead
    // of reversing the result, so ties keep that order too.
    if (order == Qt::AscendingOrder)
        std::stable_sort(order_.begin(), order_.end(), less);
    else
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
    // Sent before spans_ changes; layoutChanged follows only once the persistent indexes have
    // moved.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Span> sorted(n);
    std::vector<int> moved(n);  // old row -> new row
    for (std::size_t i = 0; i < n; ++i) {
        sorted[i] = spans_[order_[i]];
        // moved[old] = new: sorted position i took row order_[i].
        moved[order_[i]] = int(i);
    }
    spans_ = std::move(sorted);
    // The views' current row and selection go with their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after << (i.row() >= 0 && std::size_t(i.row()) < n ? index(moved[std::size_t(i.row())], i.column()) : i);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------- fill

void AppendRowValues(std::string_view row, const std::vector<int>& positions, QByteArray& out)
{
    // Appends one NUL-closed value per position to out; a negative position or one past the row's
    // values gives an empty value.
    const std::size_t n = positions.size();
    // The usual case: the columns are the answer's fields in their order.
    bool inOrder = !row.empty() && row.back() == '\0';
    for (std::size_t c = 0; inOrder && c < n; ++c)
        inOrder = positions[c] == int(c);
    // "a\0bb\0\0d\0" with {0,1,2,3} is copied whole, but with {0,1,2} the terminator count differs
    // and it is split.
    if (inOrder && wire::countTerminators(row) == n) {
        out.append(row.data(), qsizetype(row.size()));
        return;
    }
    // Otherwise split the row once and pick the values.
    thread_local std::vector<std::string_view> values;
    wire::splitRow(row, values);
    for (const int p : positions) {
        if (p >= 0 && std::size_t(p) < values.size())
            out.append(values[std::size_t(p)].data(), qsizetype(values[std::size_t(p)].size()));
        out.append('\0');
    }
}

}  // namespace termgrid
