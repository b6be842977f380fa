#pragma once
// The order book's ladder control: an owner-drawn grid whose rows grow away from one edge.
// With go_Up row 0 sits at the bottom and rows stack upwards; with go_Down row 0 sits at the
// top. Two grids placed one above the other therefore both grow away from the line where
// they meet. The grid keeps no cell texts: its owner answers for every cell through the On*
// handlers, and may attach data to rows and columns.

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace termmirror {

enum TGridOrientation { go_Up, go_Down };
enum THAlign { ha_Left, ha_Right, ha_Center };
enum TVAlign { va_Top, va_Bottom, va_Center };

struct TzmrRow {
    int Height = 15;
    QStringList Texts;  // for the owner's use
    TVAlign VAlign = va_Center;
    QVariant Data;      // for the owner's use
};

struct TzmrColumn {
    int Id = 0;
    int Width = 80;
    QColor Color = Qt::white;
    QFont Font;
    QColor FontColor;  // text colour; invalid: the palette's text colour
    THAlign HAlign = ha_Left;
    QVariant Data;
};

struct TzmrGridBackGround {
    QString Caption;
    QFont Font;
    QColor FontColor;  // caption colour; invalid: the palette's text colour
    TVAlign CaptionVAlign = va_Center;
    THAlign CaptionHAlign = ha_Center;
    bool ShowCaption = true;
};

// Where rows and columns lie, for a given client size: the part of the grid that needs no
// widget, so that hit testing, scrolling and keys can be checked directly.
class TMirrorGeometry {
public:
    TGridOrientation orientation = go_Up;
    int lineV = 1;  // vertical line width (right of each cell)
    int lineH = 1;  // horizontal line width (away from the start edge)
    std::vector<int> heights;
    std::vector<int> widths;
    int firstRow = 0;
    int firstCol = 0;
    int clientWidth = 0;
    int clientHeight = 0;

    int rowCount() const { return static_cast<int>(heights.size()); }
    int colCount() const { return static_cast<int>(widths.size()); }
    // Vertical span [top, bottom) of a visible row including its line; false when not shown.
    bool rowSpan(int row, int& top, int& bottom) const;
    bool colSpan(int col, int& left, int& right) const;
    // The cell under a point; -1 where there is none.
    int rowAt(int y) const;
    int colAt(int x) const;
    // Rows and columns shown completely from the first visible one.
    bool rowFullyShown(int row) const;
    bool colFullyShown(int col) const;
    // Moves the first visible row/column so that the given one shows completely: the lowest
    // first index that still shows it.
    void scrollRowIntoView(int row);
    void scrollColIntoView(int col);
};

class TzmrMirrorGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TzmrMirrorGrid(QWidget* parent = nullptr);
    ~TzmrMirrorGrid() override;

    // ---- owner's handlers (any may be empty)
    std::function<void(int row, int col, QString& text)> OnGetCellText;
    std::function<void(int row, int col, QColor& color, QFont& font)> OnGetCellColors;
    std::function<void(int row, int col, TVAlign& vAlign, THAlign& hAlign)> OnGetCellAlign;
    std::function<void(int row, int col, Qt::KeyboardModifiers shift)> OnCellMouseClick;
    std::function<void(int row, int col)> OnCellDoubleClick;
    std::function<void(Qt::KeyboardModifiers shift, int row, int y, int x, int col)> OnCellMouseMove;
    std::function<void(const TzmrRow& a, const TzmrRow& b, int& result, int param)> OnCompareRow;
    std::function<void(TzmrRow& row)> OnRowInit;
    std::function<void(TzmrRow& row)> OnRowDelete;
    std::function<void(TzmrColumn& col)> OnColInit;
    std::function<void(TzmrColumn& col)> OnColDelete;
    std::function<void(QPainter& canvas)> OnAfterPaint;

    // ---- properties
    TGridOrientation GridOrientation() const { return geo_.orientation; }
    void SetGridOrientation(TGridOrientation o);
    int RowCount() const { return static_cast<int>(rows_.size()); }
    void SetRowCount(int n);
    int ColumnCount() const { return static_cast<int>(cols_.size()); }
    void SetColumnCount(int n);
    int DefaultRowHeight = 15;
    int DefaultColumnWidth = 80;
    int LineVerticalWidth() const { return geo_.lineV; }
    int LineHorizontalWidth() const { return geo_.lineH; }
    void SetLineWidths(int vertical, int horizontal);
    int CellsGrowLeft = 0, CellsGrowRight = 0, CellsGrowTop = 0, CellsGrowBottom = 0;
    QColor DefaultLineGridColor = Qt::gray;
    QColor DefaultFocusedCellColor = QColor(0, 0, 255);
    QColor DefaultSelectedCellColor = QColor(192, 192, 192);
    bool OptionLineSelect = false;
    THAlign OptionHAlign = ha_Left;
    TVAlign OptionVAlign = va_Center;
    bool ScrollBarVertical() const { return scrollBar_; }
    void SetScrollBarVertical(bool on);
    TzmrGridBackGround BackGround;
    QColor Color = Qt::white;

    TzmrRow& Row(int index) { return *rows_.at(static_cast<std::size_t>(index)); }
    TzmrColumn& Column(int index) { return *cols_.at(static_cast<std::size_t>(index)); }
    // The column with this identifier; null when none has it.
    TzmrColumn* ColumnById(int id);

    int CurrentRow() const { return curRow_; }
    int CurrentColumn() const { return curCol_; }
    void SetCurrent(int row, int col);
    int FirstVisibleRow() const { return geo_.firstRow; }
    int FirstVisibleColumn() const { return geo_.firstCol; }

    void SortRows(bool descending, int param = 0);
    // Row height from the columns' fonts and the margins; every row takes it when it changed.
    void AutoRowHeight();
    void ScrollRowIntoView(int row);
    void ScrollColumnIntoView(int col);

    // The geometry as it stands now (client size included).
    const TMirrorGeometry& Geometry();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void syncGeometry();
    void updateScrollBar();
    void press(QMouseEvent* event, bool twice);
    void moveCurrentRow(int row);

    std::vector<std::unique_ptr<TzmrRow>> rows_;
    std::vector<std::unique_ptr<TzmrColumn>> cols_;
    TMirrorGeometry geo_;
    int curRow_ = 0;
    int curCol_ = 0;
    bool scrollBar_ = false;
    bool syncingBar_ = false;
    int wheelRest_ = 0;   // the part of a wheel notch not yet turned into a row
};

}  // namespace termmirror
