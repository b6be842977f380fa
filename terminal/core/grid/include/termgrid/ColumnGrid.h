#pragma once
// The terminal's tables: a QTableView over a model of our own (termgrid/ColumnGridModel.h)
// whose columns carry an identifier (design position 0, 1, ...; negative for columns added
// for packet fields or invisible keys), the packet field they show, a sort style and a
// hidden flag. The grid saves and restores its column layout, chooses columns, fonts and
// the default layout from its context menu, exports, prints and copies, shows the sum of a
// selected run of numbers, and fills itself from a server answer by field names.

#include <QByteArray>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <vector>

#include "termgrid/ColumnGridModel.h"
#include "session/AnswerRows.h"

class QAction;
class QMenu;
class QPrinter;

namespace termcore {
class TRecordReader;
class TRecordWriter;
}  // namespace termcore

namespace termgrid {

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
    void AddFieldColumns(const session::TAnswerRows& rows);

    // ---- column settings record
    QByteArray SaveColumns() const;
    void LoadColumns(const QByteArray& record);
    void SaveColumnsTo(termcore::TRecordWriter& w) const;
    void LoadColumnsFrom(termcore::TRecordReader& r);  // failures are swallowed
    const QByteArray& DefaultRecord() const { return default_; }
    // The design layout, its columns sized to their contents again.
    void RestoreDefault();

    // ---- data
    // Fills the grid from a described answer: every column's cells from the field of its Name,
    // shown as the answer's Text() shows them. An answer whose rows lie in shared bytes is kept
    // as it came (nothing copied) and its cells decoded when they are looked at. A failure is
    // logged through the log handler, never thrown.
    void ColumnGridFill(const session::TAnswerRows& rows,
                        const std::function<void(int answerRow, int gridRow)>& rowCallback = {});
    // The formatted form: columns with a FloatFormat read the field as a number.
    void ColumnGridFillFormatted(const session::TAnswerRows& rows, bool sort,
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
    void fillByRows(const session::TAnswerRows& rows, const std::vector<int>& fieldOf);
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
