/*
 * The archive orders window: a list window on its own session whose grid is filled by a
 * TOrderArchiveCore. The list parameters come from ArchiveParams with the two date edits and the
 * filter text. ReloadList sets a wait cursor and disables the Run button. ApplyAnswer, a session
 * disconnect and the destructor each call done(), which undoes both. Cells are drawn by a delegate
 * that asks the core for text, alignment and colours by column key. RegisterArchiveOrdersKind adds
 * a factory for this window to the shell registry.
 */
#include "termorders/FormAOrders.h"

#include <QApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "termcore/Convert.h"
#include "termcore/Navigator.h"
#include "termcore/Query.h"
#include "termcore/TerminalCommands.h"
#include "termdata/MainDataModule.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"
#include "termmarket/BumInfoSupport.h"

namespace termorders {

namespace {

// Draws each shown column from the core's presentation methods instead of the model's raw cell
// text.
class TArchiveCellLook : public QStyledItemDelegate {
public:
    TArchiveCellLook(termgrid::TAdvColumnGrid* grid, TOrderArchiveCore* core) : QStyledItemDelegate(grid), grid_(grid), core_(core) {}

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        const termgrid::TGridColumn& col = grid_->Model().Column(index.column());
        // Key columns keep the default drawing and are not looked up in the core.
        if (col.Key)
            return;
        // The core is asked by the column's Id (its key) rather than its position.
        const int key = col.Id;
        o->text = core_->DisplayText(key, index.row());
        o->displayAlignment = (ArchiveColumnRightAligned(key) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        // Only valid colours are applied; otherwise the style's palette and background stay as
        // they are.
        if (const QColor fg = core_->Foreground(index.row()); fg.isValid())
            o->palette.setColor(QPalette::Text, fg);
        if (const QColor bg = core_->Background(key, index.row()); bg.isValid())
            o->backgroundBrush = bg;
    }

private:
    termgrid::TAdvColumnGrid* grid_;
    TOrderArchiveCore* core_;
};

}  // namespace

TAOrderForm::TAOrderForm(termdata::TTerminalContext context, termlist::TListServices services, QWidget* parent, QDate today)
    : termlist::TListWindow(std::move(context), std::move(services), parent)
{
    setObjectName(QStringLiteral("AOrderForm"));
    listSessionName_ = QStringLiteral("SesAOrd");
    termgrid::TAdvColumnGrid* grid = Grid();
    grid->setObjectName(QStringLiteral("GridAOrd"));
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);

    TArchiveServices s;
    // Without the reference module, a status is shown as its raw number.
    s.StatusName = [this](int code) {
        const termdata::TMainDataModule* m = ctx_.Refs();
        return m ? m->OrderStatusName(code) : QString::number(code);
    };
    // Prices get 4 decimals through the data module; without it, the dot text is formatted with
    // the ",0.0000" pattern.
    s.FormatPrice = [this](std::int32_t security, const QString& text) {
        termdata::TMainDataModule* m = ctx_.Data;
        return m ? m->FormatPrice(security, 4, text) : termcore::FormatDotFloat(QStringLiteral(",0.0000"), text);
    };
    s.Log = [this](const QString& text, int level) { Log(text, level); };
    core_ = std::make_unique<TOrderArchiveCore>(grid->Model(), std::move(s));
    // After the core adds rows, the header's current sort is applied again; nothing is done when
    // no indicator is shown or its section is outside the model, such as -1.
    core_->Resort = [grid] {
        const int column = grid->horizontalHeader()->sortIndicatorSection();
        if (grid->horizontalHeader()->isSortIndicatorShown() && column >= 0 && column < grid->Model().columnCount())
            grid->Model().sort(column, grid->horizontalHeader()->sortIndicatorOrder());
    };
    // Each model column takes the grid's font, and the grid takes the column's width from the
    // model.
    for (int i = 0; i < grid->Model().columnCount(); ++i) {
        grid->Model().Column(i).Font = grid->font();
        grid->setColumnWidth(i, grid->Model().Column(i).Width);
    }
    // The delegate's parent is the grid, which owns it; it keeps a raw pointer to core_, which
    // this window owns.
    grid->setItemDelegate(new TArchiveCellLook(grid, core_.get()));
    grid->Loaded();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* p = new QHBoxLayout(panel);
    p->setContentsMargins(4, 2, 4, 2);
    p->addWidget(new QLabel(QStringLiteral("с"), panel));
    // The default range is yesterday to today, counted from the date passed in rather than the
    // clock.
    begin_ = new QDateEdit(today.addDays(-1), panel);
    begin_->setObjectName(QStringLiteral("DTPbegin"));
    begin_->setCalendarPopup(true);
    begin_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    p->addWidget(begin_);
    p->addWidget(new QLabel(QStringLiteral("по"), panel));
    end_ = new QDateEdit(today, panel);
    end_->setObjectName(QStringLiteral("DTPend"));
    end_->setCalendarPopup(true);
    end_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    p->addWidget(end_);
    auto button = [panel, p](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(panel);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        p->addWidget(b);
        return b;
    };
    run_ = button("BtnRun", QStringLiteral("Получить"), QStringLiteral("Получить данные с сервера"));
    connect(run_, &QToolButton::clicked, this, &TAOrderForm::ReloadList);
    // The Filter button exists only when the context provides a filter.
    if (ctx_.Filter) {
        QToolButton* f = button("BtnFilter", QStringLiteral("Фильтр"), QStringLiteral("Фильтр"));
        connect(f, &QToolButton::clicked, this, [this] { ShowFilter(); });
    }
    QToolButton* help = button("BtnHelp", QStringLiteral("Справка"), QStringLiteral("Справка"));
    connect(help, &QToolButton::clicked, this, [this] { ShowHelp(); });
    p->addStretch(1);
    layout->addWidget(panel);
    layout->addWidget(grid, 1);
    resize(1000, 380);

    // The special export looks up each security's code by Id in the data module; an unknown Id or
    // a missing module gives an empty code.
    AddExportFormat(kSpecialExportFilter, [this](const QString& fileName, QString* error) {
        termdata::TMainDataModule* m = ctx_.Data;
        return core_->WriteSpecialExport(
            fileName,
            [m](std::int32_t id) {
                const termcore::TObjBum* b = m ? m->SecurityIndex.Find(id) : nullptr;
                return b ? b->Code : QString();
            },
            error);
    });
    BuildPopupMenu();
    // F9 is bound only when the base window created a filter action.
    if (QAction* filter = FilterAction())
        filter->setShortcut(QKeySequence(Qt::Key_F9));
    connect(grid, &QAbstractItemView::doubleClicked, this, &TAOrderForm::ShowOrderInfo);
    // A lost session also ends the busy state, so the wait cursor and the disabled Run button
    // cannot stay stuck.
    SesList.OnDisconnect = [this](session::TBrokerSession*) { done(); };
}

// Closing the window during a query restores the cursor it set.
TAOrderForm::~TAOrderForm() { done(); }

QString TAOrderForm::ListQuery() const { return termcore::TQuery::kList; }

QString TAOrderForm::ListParams() const { return ArchiveParams(begin_->date(), end_->date(), FilterText()); }

int TAOrderForm::FilterOptions() const { return termfilter::kOrdersFilter; }

void TAOrderForm::ReloadList()
{
    // Qt stacks override cursors, so busy_ keeps exactly one set per restore in done(), even when
    // ReloadList is called again before the answer.
    if (!busy_) {
        busy_ = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Run stays disabled until done() runs on the answer or on a disconnect.
    run_->setEnabled(false);
    TListWindow::ReloadList();
}

void TAOrderForm::done()
{
    if (busy_) {
        busy_ = false;
        QApplication::restoreOverrideCursor();
    }
    if (run_)
        run_->setEnabled(true);
}

void TAOrderForm::ApplyAnswer(const session::TAnswerRows& rows)
{
    // The rows are applied first; a server message carried in the answer is then logged at level
    // 0.
    core_->ApplyAnswer(rows);
    const QString refusal = rows.Param(QString::fromLatin1(protocol::param::kMessageText));
    if (!refusal.isEmpty())
        Log(QStringLiteral("Архив заявок: ") + refusal, 0);
    done();
}

void TAOrderForm::AddRowCommands(QMenu* menu)
{
    // The F11 shortcut is added to the window with WidgetWithChildrenShortcut, so it works while
    // the grid has focus and the menu is closed.
    actInfo_ = menu->addAction(QStringLiteral("Доп. информация по заявке"), this, &TAOrderForm::ShowOrderInfo);
    actInfo_->setShortcut(QKeySequence(Qt::Key_F11));
    actInfo_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(actInfo_);
    // The security info item reads the security Id from the acSecurityId column of the grid's
    // current row.
    actSecurity_ = termmarket::TBumInfoSupport::AddInfoItemById(menu, acSecurityId, -1, Grid(), ctx_.Navigator);
    menu->addSeparator();
}

void TAOrderForm::UpdateRowCommands()
{
    const int row = CurrentRow();
    // Enabled only on a row with an order number when the navigator can open order details.
    actInfo_->setEnabled(row >= 0 && core_->HasOrder(row) && ctx_.Navigator
                         && ctx_.Navigator->CanOpen(termcore::TWindowTarget::OrderDetails));
}

int TAOrderForm::CurrentRow() const
{
    const QModelIndex i = Grid()->currentIndex();
    // -1 means no current row.
    return i.isValid() ? i.row() : -1;
}

void TAOrderForm::ShowOrderInfo()
{
    const int row = CurrentRow();
    // Does nothing without a current order row or a navigator; unlike the menu item, CanOpen is
    // not checked here.
    if (row < 0 || !core_->HasOrder(row) || !ctx_.Navigator)
        return;
    // The order number is trimmed and sent with the row's day taken from the core.
    ctx_.Navigator->OpenOrderDetails(core_->Cell(acNumber, row).trimmed(), core_->Day(row));
}

void RegisterArchiveOrdersKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                               termlist::TListServices services)
{
    // The factory keeps a pointer to the context and a copy of the services, so the context must
    // outlive every window it creates.
    termcore::RegisterTerminalKind(registry, termcore::kinds::ArchiveOrders,
                               [services, ctx = &context](QWidget* owner, termcore::TFrameInfo&,
                                                          termcore::TShellMenuInfo*) -> termshell::TShellFrame* {
                                   return new TAOrderForm(*ctx, services, owner);
                               });
}

}  // namespace termorders
