#pragma once
// The rows and columns of the terminal's tables, without widgets: the model behind the column
// grid (termgrid/ColumnGrid.h), which widget-free cores fill and read. Columns carry an
// identifier, the packet field they show, a sort style and a hidden flag; rows are kept as
// the answers brought them and decoded cell by cell when looked at.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QFont>
#include <QStringList>

#include <functional>
#include <string_view>
#include <vector>

namespace termgrid {

// Sort styles of a column.
enum TSortStyle { ssText = 0, ssNumeric = 2, ssFinancial = 9 };

struct TGridColumn {
    int Id = 0;
    QString Name;      // the packet field the column shows (upper case)
    QString Caption;   // header text
    int Width = 80;
    bool Hidden = false;
    bool Fixed = false;
    int SortStyle = ssText;
    QString FloatFormat;  // for the formatted fill
    QFont Font;
    bool Key = false;  // an invisible key column of SetIntCell, apart from every other column
    bool Markup = false;  // cells hold rich-text markup: they sort by their text alone
};

struct TSharedRows;

// The text of a cell of markup: its tags dropped and the common entities read.
QString MarkupText(const QString& markup);

// Appends to `out` the values of one packet row (`row`: values each closed by NUL) that the
// grid's columns show: for every entry of `positions` the value at that position of the row
// (-1 or past the end: an empty value), each closed by NUL. A row whose values are exactly the
// columns in order is copied whole.
void AppendRowValues(std::string_view row, const std::vector<int>& positions, QByteArray& out);

class TColumnGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Columns in display order.
    const std::vector<TGridColumn>& Columns() const { return cols_; }
    TGridColumn& Column(int position) { return cols_.at(static_cast<std::size_t>(position)); }
    const TGridColumn& Column(int position) const { return cols_.at(static_cast<std::size_t>(position)); }
    int AddColumn(const TGridColumn& c);
    void MoveColumn(int from, int to);
    void SetRowCount(int n);
    QString Cell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);
    void Clear();
    // Replaces every row at once: `data` holds the rows back to back, each its values in column
    // order as UTF-8, each closed by NUL; `spans` says where each row lies (offset, length). A
    // row with fewer values reads as empty cells.
    struct Span {
        qsizetype at = 0;
        qsizetype length = 0;
    };
    void SetRows(QByteArray data, std::vector<Span> spans);
    // Empties the grid and hands over its buffer, emptied but with its memory, so that the
    // next fill writes into memory that is already there.
    QByteArray TakeBuffer();

    // ---- changing some rows. These tell the views which rows went, came or changed (no
    // reset), so that a view's current row, selection and scroll position stay on the rows
    // they were on. Row bytes are as in SetRows: values in column order, each closed by NUL.
    // Removes the rows listed (any order; repeats and rows outside the grid are ignored), one
    // removal per run of neighbouring rows.
    void RemoveRows(std::vector<int> rows);
    // Adds rows at the end: `spans` are offsets into `data`.
    void AppendRows(QByteArrayView data, const std::vector<Span>& spans);
    void AppendRow(QByteArrayView bytes);
    // Puts new values in place of one row's. The views hear of the columns first..last as
    // changed: first -1 for every column, first past last for none (the caller names the span
    // its values changed in).
    void ReplaceRow(int r, QByteArrayView bytes, int first = -1, int last = -1);
    // Tells the views that the columns first..last of a row changed (first -1: every column),
    // for rows replaced earlier without a word.
    void RowChanged(int r, int first, int last);
    // One cell's bytes as kept (UTF-8), valid until the grid next changes; empty outside the
    // grid.
    QByteArrayView RawCell(int column, int r) const;
    // Bytes of the buffer that no row uses any more (replaced or removed rows). Once they
    // outgrow the bytes in use the buffer is rewritten with only the rows' bytes.
    qsizetype DeadBytes() const { return dead_; }

    // ---- rows kept as an answer brought them
    // Where a column's cells come from in such rows: the value at `Position` of a row (-1:
    // none), shown through `Decode` (none: the bytes as UTF-8).
    struct CellSource {
        int Position = -1;
        std::function<QString(QByteArrayView)> Decode;
        // The number a cell of a numeric column sorts by, read straight from its bytes (none:
        // the number its shown text reads as).
        std::function<double(QByteArrayView)> Number;
    };
    // Replaces every row with rows of an answer kept in the answer's own bytes (shared, not
    // copied): `rows` says where each lies in `bytes` (values each closed by NUL, in the
    // answer's order), `sources` holds one entry per column. A cell is decoded when it is shown,
    // copied, sorted or exported, so a large answer fills the grid at no cost per cell. The
    // first change of a row, or rows added, turn every row into the ordinary form first; in
    // this form RawCell gives a cell's bytes as the answer has them.
    void SetAnswerRows(QByteArray bytes, std::vector<Span> rows, std::vector<CellSource> sources);
    bool HoldsAnswerRows() const { return answerForm_; }

private:
    QByteArrayView row(int r) const;
    void setRow(int r, QByteArrayView bytes);
    void recountDead();
    void compactIfWasteful();
    QByteArrayView cellBytes(int column, int r) const;
    double numberOf(int column, int r) const;
    void toOrdinaryRows();

    std::vector<TGridColumn> cols_;
    // Rows are kept as they came, back to back in one buffer; a cell is decoded when it is
    // shown, copied or exported, so filling a large answer costs about what reading it did, and
    // sorting moves only the spans.
    QByteArray data_;
    std::vector<Span> spans_;
    qsizetype dead_ = 0;
    // Rows as an answer brought them (see SetAnswerRows), and each column's source in them.
    bool answerForm_ = false;
    std::vector<CellSource> sources_;
};

// An answer's rows as the grid keeps them (see TColumnGridModel::SetAnswerRows).
struct TSharedRows {
    QByteArray Bytes;
    std::vector<TColumnGridModel::Span> Rows;
    // One per field of the answer's description: where the field stands in a row, and how its
    // cells are shown.
    std::vector<TColumnGridModel::CellSource> Fields;
};

}  // namespace termgrid
