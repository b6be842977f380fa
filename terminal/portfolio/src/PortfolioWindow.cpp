/*
 * Styles column grids for the portfolio windows and provides the window's shared plumbing.
 * DressGrid sizes each column from its TGridColumn, installs a delegate that right-aligns and
 * colours cells by column key, and adds a header filter that shows each column's hint; ResortOf
 * returns a callback that re-applies the grid's current sort after new data. TQueryBusy pairs a
 * wait cursor with a disabled button for the length of a query. The window gives its cores a
 * TPortfolioServices bundle of callbacks, adds security commands to a menu and refreshes their
 * enabled state, and builds buttons and date edits into a panel's layout so they can later be
 * found by object name.
 */
#include "termportfolio/PortfolioWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>

#include "termcore/Navigator.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"

namespace termportfolio {

namespace {

// The grid's per-cell look decided by the window: colour and alignment by key.
class TCellLook : public QStyledItemDelegate {
public:
    // Keeps a reference to rows, so that TKeyedRows must outlive the delegate; color may be empty,
    // and then no cell is recoloured.
    TCellLook(QObject* parent, const TKeyedRows& rows, std::function<QColor(int, int)> color)
        : QStyledItemDelegate(parent), rows_(rows), color_(std::move(color))
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        // The view column is mapped back to the column key, so alignment and colour follow the key
        // even when column positions differ from key order.
        const int key = rows_.KeyAt(index.column());
        // Only columns whose TListColumn sets Right are right-aligned; an unknown key yields null
        // and keeps the default alignment.
        if (const TListColumn* c = rows_.ColumnOf(key); c && c->Right)
            o->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        // The callback gets (key, row); an invalid QColor means the palette's default text colour
        // stays.
        if (color_)
            if (const QColor fg = color_(key, index.row()); fg.isValid())
                o->palette.setColor(QPalette::Text, fg);
    }

private:
    const TKeyedRows& rows_;
    std::function<QColor(int, int)> color_;
};

// Header hints by the column's key.
class THeaderHints : public QObject {
public:
    // Parented to the header, so Qt deletes the filter along with the header.
    THeaderHints(QHeaderView* header, const TKeyedRows& rows) : QObject(header), header_(header), rows_(rows) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Every other event passes through untouched; only tooltip requests are handled here.
        if (e->type() != QEvent::ToolTip)
            return false;
        auto* h = static_cast<QHelpEvent*>(e);
        // The section under the mouse is turned into a key and then a column; a point past the
        // last section gives no column and hides the tip.
        const TListColumn* c = rows_.ColumnOf(rows_.KeyAt(header_->logicalIndexAt(h->pos())));
        // The hint is HTML-escaped so its text shows literally, and each CRLF becomes a line
        // break; for example the planned-balance hint shows on two lines.
        if (c && !c->Hint.isEmpty())
            QToolTip::showText(h->globalPos(), c->Hint.toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("<br>")),
                               header_);
        else
            QToolTip::hideText();
        // Returning true for every tooltip event stops the header's own tooltip from replacing
        // this one.
        return true;
    }

private:
    QHeaderView* header_;
    const TKeyedRows& rows_;
};

}  // namespace

// Must run after the model's columns exist, because widths and fonts are copied from the model's
// columns into the view.
void DressGrid(termgrid::TAdvColumnGrid* grid, const TKeyedRows& rows, std::function<QColor(int, int)> color)
{
    auto& m = grid->Model();
    for (int i = 0; i < m.columnCount(); ++i) {
        termgrid::TGridColumn& c = m.Column(i);
        c.Font = grid->font();
        grid->setColumnWidth(i, c.Width);
    }
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The delegate is parented to the grid and the filter to the header, so both are owned and
    // freed by Qt.
    grid->setItemDelegate(new TCellLook(grid, rows, std::move(color)));
    grid->horizontalHeader()->viewport()->installEventFilter(new THeaderHints(grid->horizontalHeader(), rows));
    // Loaded is called last, once widths, delegate and filter are all in place.
    grid->Loaded();
}

// The grid is held through a QPointer, so a callback that outlives the grid does nothing instead
// of touching a deleted widget.
std::function<void()> ResortOf(termgrid::TAdvColumnGrid* grid)
{
    QPointer<termgrid::TAdvColumnGrid> g(grid);
    return [g] {
        if (!g)
            return;
        // sortIndicatorSection can be -1 when no column is sorted, and the range check skips that
        // case and any stale section beyond the model's columns.
        const int column = g->horizontalHeader()->sortIndicatorSection();
        if (g->isSortingEnabled() && column >= 0 && column < g->Model().columnCount())
            g->Model().sort(column, g->horizontalHeader()->sortIndicatorOrder());
    };
}

// ---------------------------------------------------------------- busy

void TQueryBusy::Start()
{
    // The busy flag makes repeated Start calls harmless, so the override cursor is pushed once and
    // End pops it once.
    if (busy_)
        return;
    busy_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (button_)
        button_->setEnabled(false);
}

void TQueryBusy::End()
{
    if (!busy_)
        return;
    busy_ = false;
    // QApplication keeps override cursors on a stack, so each setOverrideCursor in Start needs
    // exactly this one restore.
    QApplication::restoreOverrideCursor();
    if (button_)
        button_->setEnabled(true);
}

// ---------------------------------------------------------------- the window

TPortfolioWindow::TPortfolioWindow(termdata::TTerminalContext context, termlist::TListServices services, QWidget* parent)
    : termlist::TListWindow(std::move(context), std::move(services), parent)
{
}

// Returns -1 when the grid has no current cell.
int TPortfolioWindow::CurrentRow() const
{
    const QModelIndex i = Grid()->currentIndex();
    return i.isValid() ? i.row() : -1;
}

TPortfolioServices TPortfolioWindow::CoreServices()
{
    TPortfolioServices s;
    s.SendList = [this](const QString& query, const QString& params) { SendList(query, params); };
    // Gives 0 when there is no data module or the security id is not in SecurityIndex;
    // PriceDecimalsOf then raises this to at least 4.
    s.PriceDecimals = [this](std::int32_t id) {
        termdata::TMainDataModule* m = ctx_.Data;
        const termcore::TObjBum* b = m ? m->SecurityIndex.Find(id) : nullptr;
        return b ? int(b->Decimals) : 0;
    };
    s.Log = [this](const QString& text, int level) { Log(text, level); };
    // The resort callback is guarded by QPointer inside ResortOf, unlike the other callbacks,
    // which capture this directly.
    s.Resort = ResortOf(Grid());
    return s;
}

void TPortfolioWindow::AddSecurityCommands(QMenu* menu, bool trading)
{
    termcore::TNavigator* nav = ctx_.Navigator;
    // The order and order-book actions are only created for trading windows; their pointers stay
    // as they were otherwise, and UpdateRowCommands skips null ones.
    if (trading) {
        order_ = menu->addAction(QStringLiteral("Новая заявка по бумаге..."), this, [this, nav] {
            // Each action re-reads the current security when triggered and does nothing for an id
            // of 0 or below or without a navigator.
            if (const std::int32_t id = CurrentSecurity(); id > 0 && nav)
                nav->OpenForSecurity(QString(), QString(), id, termcore::ofPrice);
        });
        book_ = menu->addAction(QStringLiteral("Стакан по бумаге"), this, [this, nav] {
            if (const std::int32_t id = CurrentSecurity(); id > 0 && nav)
                nav->OpenOrderBook(id);
        });
    }
    info_ = menu->addAction(QStringLiteral("Информация по бумаге..."), this, [this, nav] {
        if (const std::int32_t id = CurrentSecurity(); id > 0 && nav)
            nav->OpenSecurityInfo(id);
    });
    // Sets the new actions' enabled state at once, without waiting for the next row change.
    UpdateRowCommands();
}

void TPortfolioWindow::UpdateRowCommands()
{
    termcore::TNavigator* nav = ctx_.Navigator;
    const bool security = CurrentSecurity() > 0;
    auto set = [&](QAction* a, termcore::TWindowTarget target) {
        // An action is enabled only when the current row has a security id above 0 and the
        // navigator can open that window kind.
        if (a)
            a->setEnabled(security && nav && nav->CanOpen(target));
    };
    set(info_, termcore::TWindowTarget::SecurityInfo);
    set(order_, termcore::TWindowTarget::NewOrder);
    set(book_, termcore::TWindowTarget::OrderBook);
}

// Finds buttons by the object name AddButton set, returning null for an unknown name.
QToolButton* TPortfolioWindow::Button(const QString& objectName) const { return findChild<QToolButton*>(objectName); }

QToolButton* TPortfolioWindow::AddButton(QWidget* panel, const char* name, const QString& text)
{
    auto* b = new QToolButton(panel);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(text);
    b->setAutoRaise(true);
    // Requires the panel to already have a layout; the button is appended after the panel's
    // existing widgets.
    panel->layout()->addWidget(b);
    return b;
}

QDateEdit* TPortfolioWindow::AddDate(QWidget* panel, const char* name, const QString& label, const QDate& date)
{
    if (!label.isEmpty()) {
        auto* l = new QLabel(label, panel);
        // Plain text keeps the caller's label from being interpreted as rich text.
        l->setTextFormat(Qt::PlainText);
        panel->layout()->addWidget(l);
    }
    auto* d = new QDateEdit(date, panel);
    d->setObjectName(QString::fromLatin1(name));
    d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    d->setCalendarPopup(true);
    panel->layout()->addWidget(d);
    return d;
}

}  // namespace termportfolio
