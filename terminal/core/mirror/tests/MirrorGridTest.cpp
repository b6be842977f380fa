#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

#include "termmirror/MirrorGrid.h"

using namespace termmirror;

namespace {

TMirrorGeometry ladder(TGridOrientation o, int rows, int height, int client)
{
    TMirrorGeometry g;
    g.orientation = o;
    g.lineH = g.lineV = 0;
    g.heights.assign(static_cast<std::size_t>(rows), height);
    g.widths = {50, 50};
    g.clientHeight = client;
    g.clientWidth = 100;
    return g;
}

}  // namespace

TEST(MirrorGeometry, RowsGrowAwayFromTheirStartEdge)
{
    // go_Up, three rows of 15, no lines, 100 pixels: row 0 occupies y 85 to 100.
    TMirrorGeometry up = ladder(go_Up, 3, 15, 100);
    int top = 0, bottom = 0;
    ASSERT_TRUE(up.rowSpan(0, top, bottom));
    EXPECT_EQ(top, 85);
    EXPECT_EQ(bottom, 100);
    struct Case { int y; int row; };
    for (Case c : {Case{99, 0}, {85, 0}, {84, 1}, {70, 1}, {55, 2}, {54, -1}, {100, -1}, {-1, -1}})
        EXPECT_EQ(up.rowAt(c.y), c.row) << c.y;

    TMirrorGeometry down = ladder(go_Down, 3, 15, 100);
    ASSERT_TRUE(down.rowSpan(2, top, bottom));
    EXPECT_EQ(top, 30);
    for (Case c : {Case{0, 0}, {14, 0}, {15, 1}, {44, 2}, {45, -1}})
        EXPECT_EQ(down.rowAt(c.y), c.row) << c.y;

    // Lines count into each row: with a 1-pixel line the rows are 16 apart.
    up.lineH = 1;
    EXPECT_EQ(up.rowAt(84), 0);
    EXPECT_EQ(up.rowAt(83), 1);
    EXPECT_EQ(up.colAt(49), 0);
    EXPECT_EQ(up.colAt(50), 1);
    EXPECT_EQ(up.colAt(100), -1);
}

TEST(MirrorGeometry, ScrollingIntoViewPicksTheLowestFirstRowThatShowsIt)
{
    TMirrorGeometry g = ladder(go_Down, 20, 10, 45);  // four rows fit completely
    g.scrollRowIntoView(3);
    EXPECT_EQ(g.firstRow, 0);
    g.scrollRowIntoView(9);
    EXPECT_EQ(g.firstRow, 6);  // rows 6..9 fill 40 of 45 pixels
    EXPECT_TRUE(g.rowFullyShown(9));
    g.scrollRowIntoView(2);
    EXPECT_EQ(g.firstRow, 2);
    g.scrollRowIntoView(40);  // no such row: nothing moves
    EXPECT_EQ(g.firstRow, 2);
}

TEST(MirrorGrid, RowCountCreatesAndRemovesFromTheEndTellingTheOwner)
{
    TzmrMirrorGrid grid;
    int made = 0;
    grid.OnRowInit = [&](TzmrRow& r) { r.Data = made++; };
    QList<int> deleted;
    grid.OnRowDelete = [&](TzmrRow& r) { deleted << r.Data.toInt(); };
    grid.DefaultRowHeight = 18;
    grid.SetRowCount(5);
    EXPECT_EQ(grid.RowCount(), 5);
    EXPECT_EQ(grid.Row(4).Height, 18);
    grid.SetCurrent(4, 0);
    grid.SetRowCount(3);
    EXPECT_EQ(deleted, (QList<int>{4, 3}));
    EXPECT_EQ(grid.CurrentRow(), 0);  // the current row went: the first one takes over
    grid.SetRowCount(-2);
    EXPECT_EQ(grid.RowCount(), 0);

    grid.SetColumnCount(3);
    grid.Column(1).Id = 77;
    EXPECT_EQ(grid.ColumnById(77), &grid.Column(1));
    EXPECT_EQ(grid.ColumnById(5), nullptr);
}

TEST(MirrorGrid, KeysMoveUpOnScreenInBothOrientations)
{
    for (TGridOrientation o : {go_Up, go_Down}) {
        TzmrMirrorGrid grid;
        grid.resize(200, 100);
        grid.SetGridOrientation(o);
        grid.SetRowCount(5);
        grid.SetColumnCount(2);
        grid.SetCurrent(0, 0);
        QTest::keyClick(&grid, Qt::Key_Up);
        EXPECT_EQ(grid.CurrentRow(), o == go_Up ? 1 : 0) << o;  // on go_Down, Up at row 0 does nothing
        QTest::keyClick(&grid, Qt::Key_Down);
        EXPECT_EQ(grid.CurrentRow(), o == go_Up ? 0 : 1) << o;
        QTest::keyClick(&grid, Qt::Key_Right);
        EXPECT_EQ(grid.CurrentColumn(), 1);
        QTest::keyClick(&grid, Qt::Key_Right);
        EXPECT_EQ(grid.CurrentColumn(), 1);
        grid.OptionLineSelect = true;
        QTest::keyClick(&grid, Qt::Key_Left);
        EXPECT_EQ(grid.CurrentColumn(), 1);  // whole rows are current: columns do not move
    }
}

TEST(MirrorGrid, SortsWithTheOwnersComparisonKeepingEqualRowsInOrder)
{
    TzmrMirrorGrid grid;
    grid.SetRowCount(5);
    const int keys[] = {3, 1, 3, 0, 2};
    for (int i = 0; i < 5; ++i)
        grid.Row(i).Data = keys[i] * 10 + i;  // key and original position
    auto order = [&] {
        QList<int> v;
        for (int i = 0; i < grid.RowCount(); ++i)
            v << grid.Row(i).Data.toInt();
        return v;
    };
    grid.SortRows(false);  // no comparison: nothing moves
    EXPECT_EQ(order(), (QList<int>{30, 11, 32, 3, 24}));
    grid.OnCompareRow = [](const TzmrRow& a, const TzmrRow& b, int& result, int) {
        result = a.Data.toInt() / 10 - b.Data.toInt() / 10;
    };
    grid.SortRows(false);
    EXPECT_EQ(order(), (QList<int>{3, 11, 24, 30, 32}));
    grid.SortRows(true);
    EXPECT_EQ(order(), (QList<int>{30, 32, 24, 11, 3}));
}

TEST(MirrorGrid, PaintsRowsFromTheStartEdgeWithLinesAndCaption)
{
    TzmrMirrorGrid grid;
    grid.resize(100, 100);
    grid.SetLineWidths(1, 1);
    grid.DefaultColumnWidth = 49;  // 49 + 1 line = 50 pixels a column
    grid.SetColumnCount(2);
    grid.SetRowCount(3);
    grid.BackGround.Caption = QStringLiteral("ПРОДАЖА");
    grid.OnGetCellColors = [](int row, int col, QColor& color, QFont&) {
        if (row == 1 && col == 0)
            color = Qt::green;
    };
    grid.SetCurrent(0, 1);
    const QImage img = grid.grab().toImage();
    // go_Up: row 0 at the bottom (y 84..99), its line on top (y 84); row 1 above it.
    EXPECT_EQ(img.pixelColor(75, 90), QColor(192, 192, 192));  // current cell, no focus
    EXPECT_EQ(img.pixelColor(75, 84), QColor(Qt::gray));        // the line away from the edge
    EXPECT_EQ(img.pixelColor(49, 90), QColor(Qt::gray));        // the line on the right
    EXPECT_EQ(img.pixelColor(20, 75), QColor(Qt::green));       // row 1, column 0 from the owner
    EXPECT_EQ(img.pixelColor(20, 20), QColor(Qt::white));       // above the rows: the grid colour

    // The same grid growing downwards puts row 0 at the top.
    grid.SetGridOrientation(go_Down);
    const QImage down = grid.grab().toImage();
    EXPECT_EQ(down.pixelColor(75, 5), QColor(192, 192, 192));
    EXPECT_EQ(down.pixelColor(20, 20), QColor(Qt::green));
    EXPECT_EQ(down.pixelColor(75, 15), QColor(Qt::gray));       // line at the bottom of row 0
}

TEST(MirrorGrid, WheelAndScrollBarFollowTheOrientation)
{
    TzmrMirrorGrid grid;
    grid.resize(120, 60);
    grid.SetScrollBarVertical(true);
    grid.show();  // lays the viewport out beside the scroll bar
    grid.SetLineWidths(0, 0);
    grid.SetColumnCount(1);
    grid.SetRowCount(20);  // 15 pixels each: four rows show
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid.viewport(), &up);
    EXPECT_EQ(grid.CurrentRow(), 3);
    EXPECT_EQ(grid.FirstVisibleRow(), 0);
    QWheelEvent more(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid.viewport(), &more);
    EXPECT_EQ(grid.CurrentRow(), 5);
    EXPECT_EQ(grid.FirstVisibleRow(), 2);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 19 - 2);  // go_Up counts from the far end

    grid.verticalScrollBar()->setValue(19 - 10);
    EXPECT_EQ(grid.FirstVisibleRow(), 10);
}

TEST(MirrorGrid, WheelStepsBelowANotchAddUpToRows)
{
    // A touchpad sends a notch in parts; a turn the other way drops what was left.
    TzmrMirrorGrid grid;
    grid.resize(120, 60);
    grid.SetColumnCount(1);
    grid.SetRowCount(20);
    const auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::ScrollUpdate, false);
        QApplication::sendEvent(grid.viewport(), &e);
    };
    const struct {
        int dy;
        int row;
    } steps[] = {{40, 0}, {40, 0}, {40, 1}, {100, 1}, {30, 2}, {-100, 2}, {-30, 1}, {-100, 1}, {-20, 0}};
    for (const auto& s : steps) {
        wheel(s.dy);
        EXPECT_EQ(grid.CurrentRow(), s.row) << "after a step of " << s.dy;
    }
}

TEST(MirrorGrid, TwoLaddersMeetInTheMiddleWithRightAlignedPrices)
{
    // Sell levels grow upwards from the middle, buy levels downwards, as in the order book.
    QWidget book;
    book.resize(220, 200);
    TzmrMirrorGrid sell(&book), buy(&book);
    sell.setGeometry(0, 0, 220, 100);
    buy.setGeometry(0, 100, 220, 100);
    buy.SetGridOrientation(go_Down);
    const QStringList prices = {"101.25", "101.50", "101.75", "102.00", "102.25"};
    for (TzmrMirrorGrid* g : {&sell, &buy}) {
        g->SetColumnCount(2);
        g->Column(0).HAlign = ha_Right;
        g->Column(1).HAlign = ha_Right;
        g->SetRowCount(5);
        g->AutoRowHeight();
        g->OnGetCellText = [g, &sell, &prices](int row, int col, QString& text) {
            text = col == 0 ? prices[g == &sell ? row : 4 - row] : QString::number((row + 1) * 150);
        };
        g->OnGetCellColors = [g, &sell](int, int col, QColor& color, QFont&) {
            if (col == 0)
                color = g == &sell ? QColor(255, 220, 220) : QColor(220, 255, 220);
        };
    }
    const QImage img = book.grab().toImage();
    if (!qEnvironmentVariableIsEmpty("MIRROR_SHOTS"))
        img.save(qEnvironmentVariable("MIRROR_SHOTS") + QStringLiteral("/ladders.png"));
    EXPECT_GE(sell.Row(0).Height, QFontMetrics(sell.Column(0).Font).height());
    // Each price cell holds dark text pixels near its right edge, none near its left edge.
    auto darkIn = [&](QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y).lightness() < 100;
        return n;
    };
    const int h = sell.Row(0).Height + 1;
    EXPECT_GT(darkIn(QRect(45, 100 - h + 2, 30, h - 3)), 0);  // sell row 0, price, right part
    EXPECT_EQ(darkIn(QRect(2, 100 - h + 2, 20, h - 3)), 0);   // its left part stays empty
    EXPECT_GT(darkIn(QRect(45, 101, 30, h - 3)), 0);          // buy row 0 just below the middle
}
