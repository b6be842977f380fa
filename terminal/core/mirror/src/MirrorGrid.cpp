/*
 * Lays out and paints a scrollable grid of owner-supplied rows and columns whose rows stack from
 * the bottom edge (go_Up) or from the top edge (go_Down). TMirrorGeometry holds row heights,
 * column widths, line widths, the client size and the first visible row and column, and answers
 * cell-to-pixel and pixel-to-cell questions by walking outward from the first visible row or
 * column. TzmrMirrorGrid owns the rows and columns and copies their sizes into that geometry
 * through syncGeometry before it paints, hit-tests or scrolls. It asks owner callbacks for text,
 * colours, alignment and comparisons, and reports row and column creation and removal, clicks and
 * mouse moves back to them. In go_Up the vertical scroll bar counts from the far end, and
 * updateScrollBar raises syncingBar_ so its own changes do not feed back through scrollContentsBy.
 */
#include "termmirror/MirrorGrid.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace termmirror {

// ---------------------------------------------------------------- geometry

bool TMirrorGeometry::rowSpan(int row, int& top, int& bottom) const
{
    // A row before firstRow or past the end has no span, and neither does a row whose start offset
    // reaches clientHeight. Example: go_Up, rows of 15, no lines, clientHeight 100: row 0 spans
    // 85..100 and row 2 spans 55..70.
    if (row < firstRow || row >= rowCount())
        return false;
    int pos = 0;
    for (int r = firstRow; r < row; ++r) {
        pos += heights[static_cast<std::size_t>(r)] + lineH;
        if (pos >= clientHeight)
            return false;
    }
    // A row's band includes its grid line, so rows sit height + lineH apart.
    const int size = heights[static_cast<std::size_t>(row)] + lineH;
    if (orientation == go_Up) {
        bottom = clientHeight - pos;
        top = bottom - size;
    } else {
        top = pos;
        bottom = pos + size;
    }
    return true;
}

// Columns always run left to right. A partly shown column still gets a span, and its right edge
// may then lie past clientWidth.
bool TMirrorGeometry::colSpan(int col, int& left, int& right) const
{
    if (col < firstCol || col >= colCount())
        return false;
    int pos = 0;
    for (int c = firstCol; c < col; ++c) {
        pos += widths[static_cast<std::size_t>(c)] + lineV;
        if (pos >= clientWidth)
            return false;
    }
    left = pos;
    right = pos + widths[static_cast<std::size_t>(col)] + lineV;
    return true;
}

int TMirrorGeometry::rowAt(int y) const
{
    if (y < 0 || y >= clientHeight)
        return -1;
    // Example: clientHeight 100, rows of 15, go_Up: y 85 gives d 14 and row 0, while y 84 gives d
    // 15 and row 1. Empty space past the last row gives -1.
    const int d = orientation == go_Up ? clientHeight - 1 - y : y;  // distance from the start edge
    int pos = 0;
    for (int r = firstRow; r < rowCount(); ++r) {
        pos += heights[static_cast<std::size_t>(r)] + lineH;
        if (d < pos)
            return r;
    }
    return -1;
}

// Gives -1 to the right of the last column.
int TMirrorGeometry::colAt(int x) const
{
    if (x < 0 || x >= clientWidth)
        return -1;
    int pos = 0;
    for (int c = firstCol; c < colCount(); ++c) {
        pos += widths[static_cast<std::size_t>(c)] + lineV;
        if (x < pos)
            return c;
    }
    return -1;
}

// True only when the far edge of the row, summed from firstRow, lies within clientHeight; rows
// before firstRow count as not shown.
bool TMirrorGeometry::rowFullyShown(int row) const
{
    if (row < firstRow || row >= rowCount())
        return false;
    int pos = 0;
    for (int r = firstRow; r <= row; ++r)
        pos += heights[static_cast<std::size_t>(r)] + lineH;
    return pos <= clientHeight;
}

bool TMirrorGeometry::colFullyShown(int col) const
{
    if (col < firstCol || col >= colCount())
        return false;
    int pos = 0;
    for (int c = firstCol; c <= col; ++c)
        pos += widths[static_cast<std::size_t>(c)] + lineV;
    return pos <= clientWidth;
}

// A row before firstRow becomes the first row. Example: rows of 10, clientHeight 45, firstRow 0,
// row 9: used grows 10, 20, 30, 40, and adding row 5 would make 50, so first stops at 6.
void TMirrorGeometry::scrollRowIntoView(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    if (row < firstRow) {
        firstRow = row;
        return;
    }
    // The lowest first row from which rows first..row still fit; the row itself when even
    // it alone does not.
    int first = row;
    int used = heights[static_cast<std::size_t>(row)] + lineH;
    // first never drops below the current firstRow. If the loop reaches it, the row already fits
    // and the check below leaves the view alone.
    while (first > firstRow && used + heights[static_cast<std::size_t>(first - 1)] + lineH <= clientHeight) {
        --first;
        used += heights[static_cast<std::size_t>(first)] + lineH;
    }
    // A row that is already fully visible does not move the view.
    if (!rowFullyShown(row))
        firstRow = first;
}

// The same rule as scrollRowIntoView, applied to widths, lineV and clientWidth.
void TMirrorGeometry::scrollColIntoView(int col)
{
    if (col < 0 || col >= colCount())
        return;
    if (col < firstCol) {
        firstCol = col;
        return;
    }
    int first = col;
    int used = widths[static_cast<std::size_t>(col)] + lineV;
    while (first > firstCol && used + widths[static_cast<std::size_t>(first - 1)] + lineV <= clientWidth) {
        --first;
        used += widths[static_cast<std::size_t>(first)] + lineV;
    }
    if (!colFullyShown(col))
        firstCol = first;
}

// ---------------------------------------------------------------- the control

TzmrMirrorGrid::TzmrMirrorGrid(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Strong focus lets the arrow keys arrive, and viewport mouse tracking delivers mouseMoveEvent
    // even with no button held.
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    // paintEvent fills the whole viewport itself with Color.
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setFixedWidth(15);
    geo_.orientation = go_Up;
}

TzmrMirrorGrid::~TzmrMirrorGrid() = default;

// Changes made directly through row or column objects take effect at the next call to this method.
// Example: with 5 rows a firstRow of 7 clamps to 4, and with no rows it clamps to 0.
void TzmrMirrorGrid::syncGeometry()
{
    geo_.heights.resize(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        geo_.heights[i] = rows_[i]->Height;
    geo_.widths.resize(cols_.size());
    for (std::size_t i = 0; i < cols_.size(); ++i)
        geo_.widths[i] = cols_[i]->Width;
    geo_.clientWidth = viewport()->width();
    geo_.clientHeight = viewport()->height();
    geo_.firstRow = std::clamp(geo_.firstRow, 0, std::max(0, RowCount() - 1));
    geo_.firstCol = std::clamp(geo_.firstCol, 0, std::max(0, ColumnCount() - 1));
}

// Refreshes the geometry before returning it, so the reference matches the current rows and
// viewport size.
const TMirrorGeometry& TzmrMirrorGrid::Geometry()
{
    syncGeometry();
    return geo_;
}

// The scroll bar value is mirrored differently per orientation, so it is recomputed here.
void TzmrMirrorGrid::SetGridOrientation(TGridOrientation o)
{
    geo_.orientation = o;
    updateScrollBar();
    viewport()->update();
}

// Negative widths clamp to 0, and a width of 0 draws no line.
void TzmrMirrorGrid::SetLineWidths(int vertical, int horizontal)
{
    geo_.lineV = std::max(0, vertical);
    geo_.lineH = std::max(0, horizontal);
    viewport()->update();
}

// Removes rows from the end, newest first, and passes each one to OnRowDelete before it is
// destroyed. New rows take DefaultRowHeight and OptionVAlign before OnRowInit sees them, so the
// owner can override both. Negative counts act as 0.
void TzmrMirrorGrid::SetRowCount(int n)
{
    n = std::max(0, n);
    while (RowCount() > n) {
        if (OnRowDelete)
            OnRowDelete(*rows_.back());
        rows_.pop_back();
    }
    while (RowCount() < n) {
        auto row = std::make_unique<TzmrRow>();
        row->Height = DefaultRowHeight;
        row->VAlign = OptionVAlign;
        rows_.push_back(std::move(row));
        if (OnRowInit)
            OnRowInit(*rows_.back());
    }
    // If the current row was removed, the first row becomes current rather than the new last one.
    if (curRow_ >= RowCount())
        curRow_ = 0;
    syncGeometry();
    updateScrollBar();
    viewport()->update();
}

// New columns take the grid Color, the widget font and OptionHAlign. The scroll bar tracks only
// rows, so it is not touched here.
void TzmrMirrorGrid::SetColumnCount(int n)
{
    n = std::max(0, n);
    while (ColumnCount() > n) {
        if (OnColDelete)
            OnColDelete(*cols_.back());
        cols_.pop_back();
    }
    while (ColumnCount() < n) {
        auto col = std::make_unique<TzmrColumn>();
        col->Width = DefaultColumnWidth;
        col->Color = Color;
        col->Font = font();
        col->HAlign = OptionHAlign;
        cols_.push_back(std::move(col));
        if (OnColInit)
            OnColInit(*cols_.back());
    }
    if (curCol_ >= ColumnCount())
        curCol_ = 0;
    syncGeometry();
    viewport()->update();
}

// Linear search; the first column with a matching Id wins, and nullptr means none matched.
TzmrColumn* TzmrMirrorGrid::ColumnById(int id)
{
    for (auto& c : cols_)
        if (c->Id == id)
            return c.get();
    return nullptr;
}

// An out-of-range row or column is ignored on its own, without affecting the other argument. This
// does not scroll the cell into view.
void TzmrMirrorGrid::SetCurrent(int row, int col)
{
    if (row >= 0 && row < RowCount())
        curRow_ = row;
    if (col >= 0 && col < ColumnCount())
        curCol_ = col;
    viewport()->update();
}

void TzmrMirrorGrid::SetScrollBarVertical(bool on)
{
    scrollBar_ = on;
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    updateScrollBar();
}

// Example: 20 rows, firstRow 2, go_Up gives value 17. setValue makes QAbstractScrollArea call
// scrollContentsBy, which syncingBar_ turns into a no-op.
void TzmrMirrorGrid::updateScrollBar()
{
    syncingBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, RowCount() - 1));
    bar->setValue(geo_.orientation == go_Down ? geo_.firstRow : RowCount() - 1 - geo_.firstRow);
    syncingBar_ = false;
}

// Pixel deltas are ignored; the bar value is mirrored back into firstRow instead. Example: go_Up,
// 20 rows, value 9 gives firstRow 10.
void TzmrMirrorGrid::scrollContentsBy(int, int)
{
    if (syncingBar_)
        return;
    const int v = verticalScrollBar()->value();
    geo_.firstRow = geo_.orientation == go_Down ? v : RowCount() - 1 - v;
    syncGeometry();
    viewport()->update();
}

// Syncs first so the fit test uses the current viewport height. The bar is updated afterwards
// because firstRow may have changed.
void TzmrMirrorGrid::ScrollRowIntoView(int row)
{
    syncGeometry();
    geo_.scrollRowIntoView(row);
    updateScrollBar();
    viewport()->update();
}

// No horizontal bar exists, so only the view is repainted.
void TzmrMirrorGrid::ScrollColumnIntoView(int col)
{
    syncGeometry();
    geo_.scrollColIntoView(col);
    viewport()->update();
}

// Measures a fixed sample string in each column's font and adds the top and bottom growth margins,
// each at least 1. The largest result becomes DefaultRowHeight and every row's Height. With no
// columns, or when the result equals DefaultRowHeight, nothing changes.
void TzmrMirrorGrid::AutoRowHeight()
{
    static const QString sample = QStringLiteral("IiLЙЁ/|уqp");
    int best = 0;
    for (const auto& c : cols_) {
        const QFontMetrics fm(c->Font);
        const int h = fm.boundingRect(sample).height() + std::max(CellsGrowTop, 1) + std::max(CellsGrowBottom, 1);
        best = std::max(best, h);
    }
    if (best == 0 || best == DefaultRowHeight)
        return;
    DefaultRowHeight = best;
    for (auto& r : rows_)
        r->Height = best;
    syncGeometry();
    viewport()->update();
}

// Selection sort over unique_ptr swaps, so row data travels with its row while curRow_ keeps its
// index. A negative OnCompareRow result means the first argument sorts earlier; descending picks
// on positive results. Without a comparison, nothing moves. param is passed through to the owner.
void TzmrMirrorGrid::SortRows(bool descending, int param)
{
    if (!OnCompareRow)
        return;
    const int n = RowCount();
    for (int i = 0; i < n - 1; ++i) {
        int pick = i;
        for (int j = i + 1; j < n; ++j) {
            int result = 0;
            OnCompareRow(*rows_[static_cast<std::size_t>(j)], *rows_[static_cast<std::size_t>(pick)], result, param);
            if (descending ? result > 0 : result < 0)
                pick = j;  // on equal results the earlier row stays first
        }
        if (pick != i)
            std::swap(rows_[static_cast<std::size_t>(i)], rows_[static_cast<std::size_t>(pick)]);
    }
    syncGeometry();
    viewport()->update();
}

// ---------------------------------------------------------------- painting

namespace {

// Adds the overhang of a last glyph whose ink passes its advance (negative right bearing), so
// right-aligned text is not cut at the cell edge. Empty text skips the bearing lookup.
int textWidth(const QFontMetrics& fm, const QString& text)
{
    int w = fm.horizontalAdvance(text);
    if (!text.isEmpty()) {
        const int overhang = fm.rightBearing(text.back());
        if (overhang < 0)
            w -= overhang;
    }
    return w;
}

// Example: start 10, space 100, size 30 gives 80 for end and 45 for centre. Text wider than its
// space starts before start.
int alignOffset(int start, int space, int size, int align /*0 start, 1 end, 2 centre*/)
{
    if (align == 1)
        return start + space - size;
    if (align == 2)
        return start + (space - size) / 2;
    return start;
}

}  // namespace

// Paint order: background, then caption, then cells outward from the first visible row, then
// OnAfterPaint on top.
void TzmrMirrorGrid::paintEvent(QPaintEvent*)
{
    syncGeometry();
    QPainter p(viewport());
    const QRect client = viewport()->rect();
    p.fillRect(client, Color);

    const bool captionShown = BackGround.ShowCaption && !BackGround.Caption.isEmpty();
    if (captionShown) {
        p.setFont(BackGround.Font);
        p.setPen(BackGround.FontColor.isValid() ? BackGround.FontColor : palette().color(QPalette::Text));
        const QFontMetrics fm(BackGround.Font);
        const int w = textWidth(fm, BackGround.Caption);
        const int x = alignOffset(0, client.width(), w,
                                  BackGround.CaptionHAlign == ha_Right ? 1 : BackGround.CaptionHAlign == ha_Center ? 2 : 0);
        const int y = alignOffset(0, client.height(), fm.height(),
                                  BackGround.CaptionVAlign == va_Bottom ? 1 : BackGround.CaptionVAlign == va_Center ? 2 : 0);
        p.drawText(QPoint(x, y + fm.ascent()), BackGround.Caption);
    }

    for (int r = geo_.firstRow; r < RowCount(); ++r) {
        int top = 0, bottom = 0;
        // A row that starts past the viewport ends the pass, since every later row starts further
        // out.
        if (!geo_.rowSpan(r, top, bottom))
            break;
        const TzmrRow& row = *rows_[static_cast<std::size_t>(r)];
        for (int c = geo_.firstCol; c < ColumnCount(); ++c) {
            int left = 0, right = 0;
            if (!geo_.colSpan(c, left, right))
                break;
            const TzmrColumn& col = *cols_[static_cast<std::size_t>(c)];
            QColor color = col.Color;
            QFont font = col.Font;
            // The current cell, or the whole current row under OptionLineSelect, takes the focused
            // or unfocused colour; the owner may then override colour and font per cell.
            if (r == curRow_ && (c == curCol_ || OptionLineSelect))
                color = hasFocus() ? DefaultFocusedCellColor : DefaultSelectedCellColor;
            if (OnGetCellColors)
                OnGetCellColors(r, c, color, font);

            const QRect cell(left, top, right - left, bottom - top);
            // While a caption shows, cells in the grid colour stay unfilled so the caption behind
            // them remains visible.
            if (color != Color || !captionShown)
                p.fillRect(cell, color);
            // Lines on the edge away from the start edge and on the right.
            if (geo_.lineH > 0) {
                // Example: go_Up, row 0 at y 84..99, lineH 1 puts the line at y 84.
                const int y = geo_.orientation == go_Up ? top : bottom - geo_.lineH;
                p.fillRect(QRect(left, y, cell.width(), geo_.lineH), DefaultLineGridColor);
            }
            // The vertical line takes the last lineV pixels of the column span.
            if (geo_.lineV > 0)
                p.fillRect(QRect(right - geo_.lineV, top, geo_.lineV, cell.height()), DefaultLineGridColor);

            QString text;
            if (OnGetCellText)
                OnGetCellText(r, c, text);
            // Fills and lines are already drawn, so an empty cell still shows its colour.
            if (text.isEmpty())
                continue;
            // The content box leaves out the line band (on top in go_Up, at the bottom in go_Down)
            // and the CellsGrow margins. Its height starts from row.Height, which excludes lineH.
            const int contentTop = geo_.orientation == go_Up ? top + geo_.lineH : top;
            const QRect content(left + CellsGrowLeft, contentTop + CellsGrowTop,
                                right - left - geo_.lineV - CellsGrowLeft - CellsGrowRight,
                                row.Height - CellsGrowTop - CellsGrowBottom);
            TVAlign va = row.VAlign;
            THAlign ha = col.HAlign;
            if (OnGetCellAlign)
                OnGetCellAlign(r, c, va, ha);
            const QFontMetrics fm(font);
            const int x = alignOffset(content.left(), content.width(), textWidth(fm, text),
                                      ha == ha_Right ? 1 : ha == ha_Center ? 2 : 0);
            const int y = alignOffset(content.top(), content.height(), fm.height(),
                                      va == va_Bottom ? 1 : va == va_Center ? 2 : 0);
            // The clip keeps long text inside its cell. save/restore stops the clip, font and pen
            // from leaking into later cells or OnAfterPaint.
            p.save();
            p.setClipRect(cell);
            p.setFont(font);
            p.setPen(col.FontColor.isValid() ? col.FontColor : palette().color(QPalette::Text));
            p.drawText(QPoint(x, y + fm.ascent()), text);
            p.restore();
        }
    }
    if (OnAfterPaint)
        OnAfterPaint(p);
}

// Refreshes the client size for hit-tests made before the next paint.
void TzmrMirrorGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    syncGeometry();
}

// ---------------------------------------------------------------- mouse, keys, wheel, focus

void TzmrMirrorGrid::press(QMouseEvent* event, bool twice)
{
    // Row and column update independently, so a click below the last row can still change the
    // current column. Callbacks fire only when both hit a cell. For a double click,
    // OnCellDoubleClick runs before OnCellMouseClick.
    syncGeometry();
    const QPoint pos = event->position().toPoint();
    const int r = geo_.rowAt(pos.y());
    const int c = geo_.colAt(pos.x());
    if (r >= 0)
        curRow_ = r;
    if (c >= 0)
        curCol_ = c;
    setFocus(Qt::MouseFocusReason);
    viewport()->update();
    if (r < 0 || c < 0)
        return;
    if (twice && OnCellDoubleClick)
        OnCellDoubleClick(r, c);
    if (OnCellMouseClick)
        OnCellMouseClick(r, c, event->modifiers());
}

void TzmrMirrorGrid::mousePressEvent(QMouseEvent* event) { press(event, false); }

void TzmrMirrorGrid::mouseDoubleClickEvent(QMouseEvent* event) { press(event, true); }

void TzmrMirrorGrid::mouseMoveEvent(QMouseEvent* event)
{
    // Without the callback, the geometry is not even synced.
    if (!OnCellMouseMove)
        return;
    syncGeometry();
    const QPoint pos = event->position().toPoint();
    // Argument order is modifiers, row, y, x, column; row or column is -1 outside the cells.
    OnCellMouseMove(event->modifiers(), geo_.rowAt(pos.y()), pos.y(), pos.x(), geo_.colAt(pos.x()));
}

void TzmrMirrorGrid::leaveEvent(QEvent*)
{
    // All -1 tells the owner the pointer has left the grid.
    if (OnCellMouseMove)
        OnCellMouseMove(Qt::NoModifier, -1, -1, -1, -1);
}

void TzmrMirrorGrid::moveCurrentRow(int row)
{
    // Out-of-range or unchanged rows are ignored; ScrollRowIntoView repaints.
    if (row < 0 || row >= RowCount() || row == curRow_)
        return;
    curRow_ = row;
    ScrollRowIntoView(row);
}

void TzmrMirrorGrid::keyPressEvent(QKeyEvent* event)
{
    // In go_Up, higher row numbers sit higher on screen.
    const int step = geo_.orientation == go_Up ? 1 : -1;  // Up always moves up on screen
    switch (event->key()) {
    case Qt::Key_Up:
        moveCurrentRow(curRow_ + step);
        break;
    case Qt::Key_Down:
        moveCurrentRow(curRow_ - step);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // With whole rows current, Left and Right do nothing.
        if (!OptionLineSelect) {
            const int col = curCol_ + (event->key() == Qt::Key_Right ? 1 : -1);
            if (col >= 0 && col < ColumnCount()) {
                curCol_ = col;
                ScrollColumnIntoView(col);
            }
        }
        break;
    default:
        // Other keys go to the base class and return without a repaint.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    viewport()->update();
}

void TzmrMirrorGrid::wheelEvent(QWheelEvent* event)
{
    // A notch is 120; touchpads and fine wheels send parts of one, which add up until they
    // make a whole row (a turn the other way starts afresh).
    const int delta = event->angleDelta().y();
    // Example: steps of 40, 40, 40 make one row. Then 100 and 30 leave a rest of 10 after a second
    // row, and a following -100 drops that rest and moves nothing.
    if ((delta > 0 && wheelRest_ < 0) || (delta < 0 && wheelRest_ > 0))
        wheelRest_ = 0;
    wheelRest_ += delta;
    // Division truncates toward zero, so the rest keeps the sign of the turn.
    int rows = wheelRest_ / 120;
    wheelRest_ -= rows * 120;
    event->accept();
    // Turning the wheel away always moves toward rows higher on screen: higher numbers in go_Up,
    // lower in go_Down.
    if (geo_.orientation == go_Down)
        rows = -rows;
    if (rows == 0 || RowCount() == 0)
        return;
    // Example: 20 rows of 15 in 60 pixels, go_Up: 360 moves row 0 to 3 with firstRow 0, then 240
    // moves it to 5 with firstRow 2 and the bar at 17.
    const int target = std::clamp(curRow_ + rows, 0, RowCount() - 1);
    if (target != curRow_) {
        curRow_ = target;
        ScrollRowIntoView(target);
    }
    event->accept();
}

void TzmrMirrorGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Clamps a stale current cell into range (0 when empty) before scrolling. ScrollRowIntoView
    // also repaints in the focused colour.
    curRow_ = std::clamp(curRow_, 0, std::max(0, RowCount() - 1));
    curCol_ = std::clamp(curCol_, 0, std::max(0, ColumnCount() - 1));
    ScrollRowIntoView(curRow_);
    ScrollColumnIntoView(curCol_);
}

void TzmrMirrorGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Repaints so the current cell switches to the unfocused colour.
    viewport()->update();
}

}  // namespace termmirror
