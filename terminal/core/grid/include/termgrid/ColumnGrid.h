#pragma once
// The terminal's tables: a QTableView over a model of our own whose columns carry an
// identifier (design position 0, 1, ...; negative for columns added for packet fields or
// invisible keys), the packet field they show, a sort style and a hidden flag. The grid
// saves and restores its column layout, chooses columns, fonts and the default layout from
// its context menu, exports, prints and copies, shows the sum of a selected run of numbers,
// and fills itself from a server answer by field names.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QPrinter;

namespace term {
class TRecordReader;
class TRecordWriter;
}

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
};

struct TSharedRows;

// Rows of an answer by field name, for filling a grid.
class IFieldRows {
public:
    virtual ~IFieldRows() = default;
    virtual bool Loaded() const = 0;
    virtual QStringList FieldNames() const = 0;  // upper case
    virtual int RowCount() const = 0;
    virtual QString Text(const QString& field, int row) const = 0;
    virtual double Number(const QString& field, int row, double def) const = 0;
    // Fast path: appends to `out` the values of one row as UTF-8, each closed by NUL, taking for
    // every entry of `fields` the field at that index of FieldNames() (-1: an empty value).
    // False (having appended nothing) when the source cannot; the grid then asks Text().
    virtual bool RawRow(int row, const std::vector<int>& fields, QByteArray& out) const
    {
        (void)row;
        (void)fields;
        (void)out;
        return false;
    }
    // Fastest path: the answer's own bytes, shared rather than copied, for the grid to keep and
    // decode cell by cell when a cell is looked at. False when the source cannot.
    virtual bool SharedRows(TSharedRows& out) const
    {
        (void)out;
        return false;
    }
};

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
    // One per entry of the source's FieldNames(): where the field stands in a row, and how its
    // cells are shown.
    std::vector<TColumnGridModel::CellSource> Fields;
};

class TAdvColumnGrid : public QTableView {
    Q_OBJECT
public:
    explicit TAdvColumnGrid(QWidget* parent = nullptr);

    TColumnGridModel& Model() { return model_; }
    // Adds a design column (identifier = its position) before the grid is loaded.
    int AddDesignColumn(const QString& name, const QString& caption, int width, int sortStyle = ssText);
    // Remembers the current layout as the default; windows call it once their columns exist.
    // From then on a width the user drags and a column the user moves are kept in the
    // columns (and so in the saved record), and until a saved layout is loaded or the user
    // sets a width the columns are sized to their contents whenever the rows change.
    void Loaded();
    // Sizes the shown columns to their header and cell texts: the first time exactly, later
    // only wider, so that columns do not jump as rows come and go. Nothing once the user has
    // set widths or a saved layout was loaded.
    void FitColumnsToContents();
    bool UserLayout() const { return userLayout_; }

    // ---- columns
    int ColumnById(int id) const;  // position, -1 when none
    int IdAt(int position) const;  // 0 outside the range
    void AddHiddenColumn(int id);
    int IntCell(int id, int row) const;
    void SetIntCell(int id, int row, int number);
    void AddFieldColumns(const IFieldRows& rows);

    // ---- column settings record
    QByteArray SaveColumns() const;
    void LoadColumns(const QByteArray& record);
    void SaveColumnsTo(term::TRecordWriter& w) const;
    void LoadColumnsFrom(term::TRecordReader& r);  // failures are swallowed
    const QByteArray& DefaultRecord() const { return default_; }
    // The design layout, its columns sized to their contents again.
    void RestoreDefault();

    // ---- data
    // Fills the grid from an answer: every column's cells from the field of its Name.
    // A failure is logged through the log handler, never thrown.
    void ColumnGridFill(const IFieldRows& rows,
                        const std::function<void(int answerRow, int gridRow)>& rowCallback = {});
    // The formatted form: columns with a FloatFormat read the field as a number.
    void ColumnGridFillFormatted(const IFieldRows& rows, bool sort,
                                 const std::function<void(int answerRow, int gridRow)>& rowCallback = {});
    std::function<void(int level, const QString& text)> OnLog;

    // ---- copy, hint, export, print
    QString CopyText(bool selectedOnly) const;
    void CopyToClipboard(bool selectedOnly) const;
    // The sum hint over a vertical selection in one numeric column; empty when none applies.
    QString SumHint(const QModelIndex& under) const;
    // Writes the grid: 1 text in columns, 2 CSV, 3 HTML, 4 Excel workbook, 5 word-processor
    // document; above 5 the window's own formats through OnSpecialExport. False with
    // error set on failure.
    bool Export(const QString& fileName, int filterIndex, QString* error = nullptr) const;
    static QString ExportFilter();
    std::function<void(int filterIndex, const QString& fileName)> OnSpecialExport;
    void Print(QPrinter& printer, const QString& caption) const;

    // ---- the context menu
    void AppendStandardMenu(QMenu* menu);
    void ChooseColumns();
    void AdjustRowHeight();

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void fillFromShared(TSharedRows shared, const std::vector<int>& fieldOf);
    void fillByRows(const IFieldRows& rows, const QStringList& names, const std::vector<int>& fieldOf);
    // Sorts the rows again by the column and order the header shows, when it shows one.
    void resortByHeader();
    void applyHidden();
    void columnResized(int position, int size);
    void columnMoved(int fromVisual, int toVisual);
    void queueFit();
    int keyColumn(int id) const;
    QString exportCell(int column, int row) const;
    std::vector<int> visibleColumns() const;

    TColumnGridModel model_;
    QByteArray default_;
    QFont headerFont_;
    QMenu* defaultMenu_ = nullptr;        // the context menu of a grid whose window adds none
    QPointer<QAction> exportShortcut_;    // Ctrl+S of the menu the grid shows
    bool loaded_ = false;
    bool userLayout_ = false;   // widths and order are the user's (set here or loaded)
    bool fitted_ = false;       // the columns were sized to their contents once
    bool fitQueued_ = false;
    int adjusting_ = 0;         // the grid itself is setting sizes and places
};

// The column chooser: reorders columns and sets which are shown.
struct TColumnChoice {
    int Id;
    QString Caption;
    bool Visible;
};
// The widget-free part of the chooser's buttons.
void MoveChoice(std::vector<TColumnChoice>& list, int index, int where /*0 top, 1 up, 2 down, 3 bottom*/, int& selected);
// Leaving the list with nothing checked checks the first line.
void EnsureOneChecked(std::vector<TColumnChoice>& list);

}  // namespace termgrid
