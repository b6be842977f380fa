/*
 * Builds the orders window. One tab lists exchange orders driven by TOrderListCore; the other
 * lists conditional orders filled from metadata-described answers. The constructor wires the core
 * to the window through TOrderCommandServices callbacks for sending lists and commands,
 * confirmation flags, navigator windows, and status and price text. It then builds the menus and
 * binds the toolbar buttons to the same actions, so a button runs only while its menu item is
 * enabled. parser_ is created only in Init, and ReloadConditions sends nothing through its own
 * session without it. The filter state lives in the core and is saved, loaded, checked and applied
 * here; conditional orders load when their tab is shown and then follow filter changes.
 */
#include "termorders/FormOrders.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "termcore/Convert.h"
#include "termcore/Navigator.h"
#include "termcore/Query.h"
#include "termcore/Questions.h"
#include "termcore/TerminalCommands.h"
#include "termcore/TessanSettings.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termshell/ShellHelpers.h"

namespace termorders {

using termgrid::TAdvColumnGrid;
namespace field = protocol::metadata::field;

namespace {

// The metadata variant of the conditional-order list.
const QString kConditionVariant = QString::number(protocol::list::kConditionalOrders);

// The grids' per-cell look (text shown, colours, alignment) decided by the window.
class TCellLook : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Runs after the default style setup for every cell; when empty, the default look stays.
    std::function<void(const QModelIndex&, QStyleOptionViewItem*)> Look;

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        if (Look)
            Look(index, o);
    }
};

// The pattern passed to termcore::FormatDateTime for the life start and stop cells.
const QString kConditionDateFormat = QStringLiteral("dd.mm.yyyy  hh:mm");

// Joins the lines with CRLF and ends with one more CRLF, while an empty list gives an empty
// string; textLines reverses this, so "A\r\nB\r\n" becomes {"A","B"} again.
QString linesText(const QStringList& list) { return list.isEmpty() ? QString() : list.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

QStringList textLines(const QString& text)
{
    QStringList out;
    // Accepts CRLF, LF or CR and drops empty pieces, so blank lines and the trailing terminator
    // disappear.
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
        if (!l.isEmpty())
            out << l;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- construction

TOrderForm::TOrderForm(termdata::TTerminalContext context, TOrderFormServices services, QWidget* parent)
    : termlist::TListWindow(std::move(context), services, parent), orderServices_(std::move(services))
{
    setObjectName(QStringLiteral("OrderForm"));
    listSessionName_ = QStringLiteral("SesOrd");
    buildWidgets();
    resize(960, 360);  // the design size a new window opens with

    TOrderCommandServices c;
    c.SendList = [this](const QString& query, const QString& params) { SendList(query, params); };
    // A supplied SendCommand wins; otherwise commands go through SesNDel, whose answers come back
    // to CommandAnswer.
    c.SendCommand = orderServices_.SendCommand ? orderServices_.SendCommand : [this](const QString& params) {
        SessionCall([&] { SesNDel.QueryEncode(termcore::TQuery::kCommand, params, QString(), 1); },
                    QStringLiteral("SesNDel"));
    };
    c.Questions = ctx_.Questions;
    c.TradingOpen = [this] { return ctx_.TradingOpen(); };
    // Turns a settings getter into a confirmation predicate that reads the settings at call time;
    // with no settings object every confirmation is asked.
    auto confirm = [this](bool (termcore::TTessanSettings::*flag)() const) {
        return std::function<bool()>([this, flag] {
            termcore::TTessanSettings* s = ctx_.Settings;
            return !s || (s->*flag)();
        });
    };
    c.ConfirmDelOrder = confirm(&termcore::TTessanSettings::ConfirmDelOrder);
    c.ConfirmEditOrder = confirm(&termcore::TTessanSettings::ConfirmEditOrder);
    c.ConfirmDelGroupOrder = confirm(&termcore::TTessanSettings::ConfirmDelGroupOrder);
    c.ConfirmEditGroupOrder = confirm(&termcore::TTessanSettings::ConfirmEditGroupOrder);
    // Without a navigator the order-opening callbacks stay empty. Group callbacks are set only
    // when the navigator allows them, and AddRowCommands reads GroupOrder and EditGroup to decide
    // which menu items exist.
    if (termcore::TNavigator* nav = ctx_.Navigator) {
        c.OpenOrder = [nav](const QString& price, const QString& quantity, std::int32_t security, std::int32_t account,
                            int type, std::int32_t replaced, int focus) {
            nav->OpenOrder(price, quantity, security, account, type, replaced, focus);
        };
        c.OpenForSecurity = [nav](const QString& price, const QString& quantity, std::int32_t security, int focus) {
            nav->OpenForSecurity(price, quantity, security, focus);
        };
        c.EditOrder = [nav](std::int32_t orderNo, const QString& price, const QString& remaining,
                            std::int32_t security, std::int32_t account, int type, int focus) {
            nav->EditOrder(orderNo, price, remaining, security, account, type, focus);
        };
        if (nav->CanOpen(termcore::TWindowTarget::GroupOrder)) {
            c.GroupOrder = [nav](std::int32_t security, const QString& price, bool sell) {
                nav->OpenGroupOrder(security, price, sell);
            };
            if (nav->CanEditGroup())
                c.EditGroup = [nav](int group, const QString& side, const QString& price) {
                    nav->EditGroupOrder(group, side, price);
                };
        }
    }
    c.StatusName = [this](int code) {
        termdata::TMainDataModule* m = ctx_.Data;
        // Without the data module the raw status code is shown as a number.
        return m ? m->OrderStatusName(code) : QString::number(code);
    };
    c.FormatPrice = [this](std::int32_t security, const QString& text) {
        termdata::TMainDataModule* m = ctx_.Data;
        // Without the data module the price is formatted with four decimals.
        return m ? m->FormatPrice(security, 4, text) : termcore::FormatDotFloat(QStringLiteral(",0.0000"), text);
    };
    c.Log = [this](const QString& text, int level) { Log(text, level); };
    TAdvColumnGrid* grid = Grid();
    core_ = std::make_unique<TOrderListCore>(grid->Model(), std::move(c));
    // After the core changes rows, the model is re-sorted by the header's current sort indicator,
    // but only when it points at an existing column.
    core_->Resort = [grid] {
        const int column = grid->horizontalHeader()->sortIndicatorSection();
        if (column >= 0 && column < grid->Model().columnCount())
            grid->Model().sort(column, grid->horizontalHeader()->sortIndicatorOrder());
    };

    // The grid's columns are the core's: widths, the hidden keys, then the default layout.
    for (int i = 0; i < grid->Model().columnCount(); ++i) {
        // Each column takes the grid font, and its width from the core-defined column, before
        // Loaded runs.
        termgrid::TGridColumn& col = grid->Model().Column(i);
        col.Font = grid->font();
        grid->setColumnWidth(i, col.Width);
    }
    grid->Loaded();
    // The exchange terminal's text format beside the grid's own.
    AddExportFormat(kSpecialExportFilter, [this](const QString& fileName, QString* error) {
        termdata::TMainDataModule* m = ctx_.Data;
        return core_->WriteSpecialExport(
            fileName,
            [m](std::int32_t id) {
                // A security id that is not found gives an empty code in the export.
                const termcore::TObjBum* b = m ? m->SecurityIndex.Find(id) : nullptr;
                return b ? b->Code : QString();
            },
            error);
    });
    // The conditional grid logs to the same place as the main grid.
    gridCondition_->OnLog = grid->OnLog;

    // bindButtons reads actTemplate_ and the other action members when it runs, so any that are
    // still null then make their button run without the enabled check.
    BuildPopupMenu();
    buildConditionMenu();
    bindButtons();

    SesNDel.OnData = [this](session::TBrokerSession* s) { CommandAnswer(s->Answer()); };
    // Each answer is described through parser_ after the metadata is reloaded. Life start and stop
    // times are read as date-times and turned into text with kConditionDateFormat; invalid ones
    // become empty text.
    sesCondition.OnData = [this](session::TBrokerSession* s) {
        parser_->LoadMetadata();
        const session::TAnswerRows rows = s->Answer().Described(*parser_);
        ConditionsAnswer(rows, [&rows](const QString& field, int row) {
            const QDateTime dt = rows.DateTime(field, row, QDateTime());
            return dt.isValid() ? termcore::FormatDateTime(kConditionDateFormat, termcore::DateTimeFromQt(dt)) : QString();
        });
    };
    // After a cancel command the list is requested again, so the affected order shows its new
    // state.
    sesConditionDel.OnData = [this](session::TBrokerSession* s) {
        CommandAnswer(s->Answer());
        ReloadConditions();
    };
}

TOrderForm::~TOrderForm()
{
    if (Listed())
        Done();   // the core leaves the change dispatch before it goes
}

void TOrderForm::buildWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(pages_);

    // Each button shows its hint as both text and tooltip and is added to the panel's layout in
    // call order.
    auto button = [](QWidget* panel, const char* name, const QString& hint) {
        auto* b = new QToolButton(panel);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(hint);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        panel->layout()->addWidget(b);
        return b;
    };

    auto* tab1 = new QWidget(pages_);
    tab1->setObjectName(QStringLiteral("TabSheet1"));
    auto* l1 = new QVBoxLayout(tab1);
    l1->setContentsMargins(0, 0, 0, 0);
    l1->setSpacing(0);
    panel1_ = new QWidget(tab1);
    panel1_->setObjectName(QStringLiteral("Panel1"));
    auto* p1 = new QHBoxLayout(panel1_);
    p1->setContentsMargins(2, 2, 2, 2);
    p1->setSpacing(2);
    button(panel1_, "BtnNewOrder", QStringLiteral("Новая заявка"));
    button(panel1_, "BtnEditOrder", QStringLiteral("Редактировать заявку"));
    button(panel1_, "BtnDelOrder", QStringLiteral("Снять заявку"));
    // The group buy, sell and edit buttons exist only when the navigator allows them, and the
    // filter button only with a filter; Button() returns null for absent ones, which bindButtons
    // and UpdateCommands skip.
    if (ctx_.Navigator && ctx_.Navigator->CanOpen(termcore::TWindowTarget::GroupOrder)) {
        button(panel1_, "BtnGroupNewOrderBuy", QStringLiteral("Групповая заявка на ПОКУПКУ"));
        button(panel1_, "BtnGroupNewOrderSell", QStringLiteral("Групповая заявка на ПРОДАЖУ"));
    }
    if (ctx_.Navigator && ctx_.Navigator->CanEditGroup())
        button(panel1_, "BtnGroupEditOrder", QStringLiteral("Редактировать групповую заявку"));
    button(panel1_, "BtnGroupDelOrder", QStringLiteral("Снять групповую заявку"));
    if (ctx_.Filter)
        button(panel1_, "BtnFilter", QStringLiteral("Фильтр"));
    button(panel1_, "BtnHelp", QStringLiteral("Справка"));
    p1->addStretch(1);
    l1->addWidget(panel1_);
    TAdvColumnGrid* gridOrd = Grid();
    // The base window's grid is moved into the first tab.
    gridOrd->setParent(tab1);
    gridOrd->setObjectName(QStringLiteral("GridOrd"));
    gridOrd->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);  // header cells left
    gridOrd->setSelectionBehavior(QAbstractItemView::SelectRows);
    l1->addWidget(gridOrd, 1);
    pages_->addTab(tab1, QStringLiteral("Биржевые заявки"));

    auto* tab2 = new QWidget(pages_);
    tab2->setObjectName(QStringLiteral("TabSheet2"));
    auto* l2 = new QVBoxLayout(tab2);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->setSpacing(0);
    auto* panel2 = new QWidget(tab2);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* p2 = new QHBoxLayout(panel2);
    p2->setContentsMargins(2, 2, 2, 2);
    p2->setSpacing(2);
    button(panel2, "BtnReRead", QStringLiteral("Обновить условные заявки с сервера"));
    button(panel2, "btnDelCondition", QStringLiteral("Снять условную заявку"));
    p2->addStretch(1);
    l2->addWidget(panel2);
    gridCondition_ = new TAdvColumnGrid(tab2);
    gridCondition_->setObjectName(QStringLiteral("GridCondition"));
    gridCondition_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gridCondition_->setSelectionBehavior(QAbstractItemView::SelectRows);
    l2->addWidget(gridCondition_, 1);
    pages_->addTab(tab2, QStringLiteral("Условные заявки"));

    // Each pair is a metadata field name followed by its header caption.
    static const char* const conditionColumns[][2] = {
        {field::kOrderId, "Номер"},
        {"LIFE_START_DATE_TEXT", "Начало периода действия"},
        {"LIFE_STOP_DATE_TEXT", "Конец периода действия"},
        {field::kOrderTypeName, "Тип"},
        {field::kOrderStatusName, "Статус"},
        {field::kConditionText, "Условие"},
        {field::kActionText, "Действие"},
        {field::kAccountName, "Счет"}};
    // Columns ending in _TEXT, other than the condition text, get 120 pixels and the rest 90; for
    // example, LIFE_START_DATE_TEXT gets 120.
    for (const auto& c : conditionColumns)
        gridCondition_->AddDesignColumn(QString::fromLatin1(c[0]), QString::fromUtf8(c[1]),
                                        QByteArray(c[0]).endsWith("_TEXT") && QByteArray(c[0]) != field::kConditionText ? 120 : 90);
    // The grid starts with one row; look2 treats any row without an id as a non-data row.
    gridCondition_->Model().SetRowCount(1);

    // Looks of the cells.
    auto* look1 = new TCellLook(gridOrd);
    look1->Look = [this, gridOrd](const QModelIndex& index, QStyleOptionViewItem* o) {
        const termgrid::TGridColumn& col = gridOrd->Model().Column(index.column());
        // Key columns keep their default text and look.
        if (col.Key)
            return;
        const int key = col.Id;
        // Text, alignment and colours come from the core by column id and row, not from the
        // model's data.
        o->text = core_->DisplayText(key, index.row());
        o->displayAlignment = (OrderColumnRightAligned(key) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        if (const QColor fg = core_->Foreground(index.row()); fg.isValid()) {
            o->palette.setColor(QPalette::Text, fg);
        }
        if (const QColor bg = core_->Background(key, index.row()); bg.isValid())
            o->backgroundBrush = bg;
    };
    gridOrd->setItemDelegate(look1);
    auto* look2 = new TCellLook(gridCondition_);
    look2->Look = [this](const QModelIndex& index, QStyleOptionViewItem* o) {
        auto& m = gridCondition_->Model();
        // Only the status name cell is coloured.
        if (m.Column(index.column()).Name != QLatin1String(field::kOrderStatusName))
            return;
        // The id column is looked up by name on each paint, and the last matching column wins.
        int idColumn = -1;
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.Column(c).Name == QLatin1String(field::kOrderId))
                idColumn = c;
        if (idColumn < 0 || m.Cell(idColumn, index.row()).trimmed().isEmpty())
            return;  // data rows only
        // The colour comes from the hidden numeric status column added in Init; a status that is
        // not a number reads as 0.
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.Column(c).Name == QLatin1String(field::kOrderStatus)) {
                if (const QColor bg = ConditionStatusColor(termcore::IntDef(m.Cell(c, index.row()).trimmed(), 0)); bg.isValid())
                    o->backgroundBrush = bg;
                break;
            }
    };
    gridCondition_->setItemDelegate(look2);

    // Index 1 is the conditional tab, and switching to it always requests the list again.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            ReloadConditions();
    });
    // A double-click acts like the template menu item, but only while that item exists and is
    // enabled.
    connect(gridOrd, &QAbstractItemView::doubleClicked, this, [this] {
        if (actTemplate_ && actTemplate_->isEnabled())
            core_->OrderByTemplate(CurrentRow());
    });
}

void TOrderForm::AddRowCommands(QMenu* menu)
{
    // These actions are the ones UpdateCommands enables and bindButtons follows; the group buy,
    // sell and edit items exist only when the core's services hold the matching callbacks.
    actTemplate_ = menu->addAction(QStringLiteral("Ввести заявку по шаблону"), this,
                                   [this] { core_->OrderByTemplate(CurrentRow()); });
    actEdit_ = menu->addAction(QStringLiteral("Редактировать заявку"), this, [this] { core_->EditOrder(CurrentRow()); });
    actCancel_ = menu->addAction(QStringLiteral("Снять заявку"), this, [this] { core_->CancelOrder(CurrentRow()); });
    actCancelAll_ = menu->addAction(QStringLiteral("Снять все заявки"), this, [this] { core_->CancelAll(); });
    menu->addSeparator();
    if (core_->Services().GroupOrder) {
        QMenu* group = menu->addMenu(QStringLiteral("Групповая заявка"));
        actGroupBuy_ = group->addAction(QStringLiteral("На покупку"), this, [this] { core_->GroupOrder(CurrentRow(), false); });
        actGroupSell_ = group->addAction(QStringLiteral("На продажу"), this, [this] { core_->GroupOrder(CurrentRow(), true); });
    }
    if (core_->Services().EditGroup)
        actGroupEdit_ = menu->addAction(QStringLiteral("Редактировать групповую заявку"), this, &TOrderForm::EditGroup);
    actGroupCancel_ = menu->addAction(QStringLiteral("Снять групповую заявку"), this, &TOrderForm::CancelGroup);
}

void TOrderForm::AddViewCommands(QMenu* menu)
{
    actPanel_ = menu->addAction(QStringLiteral("Панель кнопок"));
    actPanel_->setCheckable(true);
    actPanel_->setChecked(true);
    // Unchecking the item hides the first tab's button panel.
    connect(actPanel_, &QAction::toggled, panel1_, &QWidget::setVisible);
}

void TOrderForm::buildConditionMenu()
{
    popup2_ = new QMenu(this);
    popup2_->setObjectName(QStringLiteral("PopupMenu2"));
    popup2_->addAction(QStringLiteral("Снять условную заявку"), this, &TOrderForm::CancelCondition);
    popup2_->addSeparator();
    popup2_->addAction(QStringLiteral("Обновить с сервера"), this, &TOrderForm::ReloadConditions);
    gridCondition_->AppendStandardMenu(popup2_);
    // Existing context-menu handlers are removed so that only popup2_ opens on the conditional
    // grid.
    disconnect(gridCondition_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(gridCondition_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup2_->exec(gridCondition_->viewport()->mapToGlobal(pos)); });
}

void TOrderForm::bindButtons()
{
    // The buttons do what their items do, when their items are enabled.
    auto bind = [this](const char* name, QAction* item, const std::function<void()>& run) {
        if (QToolButton* b = Button(QString::fromLatin1(name)))
            connect(b, &QToolButton::clicked, this, [item, run] {
                // A null item means the click always runs; otherwise a disabled item blocks it.
                if (!item || item->isEnabled())
                    run();
            });
    };
    bind("BtnNewOrder", actTemplate_, [this] { core_->NewOrder(); });
    bind("BtnEditOrder", actEdit_, [this] { core_->EditOrder(CurrentRow()); });
    bind("BtnDelOrder", actCancel_, [this] { core_->CancelOrder(CurrentRow()); });
    bind("BtnGroupNewOrderBuy", actGroupBuy_, [this] { core_->GroupOrder(CurrentRow(), false); });
    bind("BtnGroupNewOrderSell", actGroupSell_, [this] { core_->GroupOrder(CurrentRow(), true); });
    // The group buttons run the pop-up check for the current row themselves.
    bind("BtnGroupEditOrder", nullptr, [this] { EditGroup(); });
    bind("BtnGroupDelOrder", nullptr, [this] { CancelGroup(); });
    bind("BtnHelp", nullptr, [this] { ShowHelp(); });
    bind("BtnFilter", nullptr, [this] { ShowFilter(); });
    bind("BtnReRead", nullptr, [this] { ReloadConditions(); });
    bind("btnDelCondition", nullptr, [this] { CancelCondition(); });
}

QAction* TOrderForm::Action(const QString& caption) const
{
    // Searches the main pop-up first and then the conditional one; the first match wins, and the
    // result is null when neither has the caption.
    for (const QMenu* menu : {PopupMenu(), popup2_})
        if (QAction* a = termshell::FindMenuItem(menu, caption))
            return a;
    return nullptr;
}

QToolButton* TOrderForm::Button(const QString& objectName) const { return findChild<QToolButton*>(objectName); }

// ---------------------------------------------------------------- life cycle

void TOrderForm::Init()
{
    // The parser is bound to sesCondition; before this, ReloadConditions sends nothing through the
    // own session.
    parser_ = std::make_unique<session::TMetadataParser>(&sesCondition);
    // Adds a hidden column and names it after the numeric status field, which look2 reads for the
    // status colour.
    gridCondition_->AddHiddenColumn(-91);
    auto& m = gridCondition_->Model();
    m.Column(m.columnCount() - 1).Name = QString::fromLatin1(field::kOrderStatus);
    gridCondition_->Loaded();
    // The base Init runs only once the conditional grid is complete, and then the first tab is
    // made current.
    TListWindow::Init();
    pages_->setCurrentIndex(0);
}

void TOrderForm::SaveOwn(termcore::TRecordWriter& w)
{
    // The write order must match LoadOwn: securities, accounts, side, status. FilterText is not
    // written.
    w.WriteString(linesText(core_->FilterSecurities));
    w.WriteString(linesText(core_->FilterAccounts));
    w.WriteString(core_->FilterSide);
    w.WriteInteger(core_->FilterStatus);
}

void TOrderForm::LoadOwn(termcore::TRecordReader& r)
{
    TOrderListCore& c = *core_;
    // Reads the values in SaveOwn's order and splits the lists back into lines.
    c.FilterSecurities = textLines(r.ReadString());
    c.FilterAccounts = textLines(r.ReadString());
    c.FilterSide = r.ReadString();
    c.FilterStatus = r.ReadInteger();
}

bool TOrderForm::SavedFilterValid() const
{
    // A filter outside the server's grammar, or lists that are not plain Ids, are refused.
    const TOrderListCore& c = *core_;
    auto ids = [](const QStringList& l) {
        return std::all_of(l.begin(), l.end(), [](const QString& s) { return termdata::TChangeDispatch::IsNumericKey(s); });
    };
    // The side must be empty, "BS", "B" or "S", and the status must be in 0..7.
    const bool sideOk = c.FilterSide.isEmpty() || c.FilterSide == QLatin1String("BS") || c.FilterSide == QLatin1String("B")
                        || c.FilterSide == QLatin1String("S");
    return IsValidFilterText(c.FilterText) && ids(c.FilterAccounts) && ids(c.FilterSecurities) && sideOk
           && c.FilterStatus >= 0 && c.FilterStatus <= 7;
}

void TOrderForm::ApplyFilter(const termfilter::TFilterResult& result)
{
    TOrderListCore& c = *core_;
    c.FilterText = result.Text;
    c.FilterAccounts = result.Accounts;
    c.FilterSecurities = result.Securities;
    c.FilterSide = result.Side;
    c.FilterStatus = result.Status;
    // The caption gets the filter's description appended. Orders reload at once, but conditional
    // orders reload only if they were loaded before.
    SetCaption(kDefaultCaption + result.Description);
    ReloadOrders();
    if (conditionsLoaded_)
        ReloadConditions();
}

void TOrderForm::ResetFilter()
{
    TOrderListCore& c = *core_;
    c.FilterText.clear();
    c.FilterAccounts.clear();
    c.FilterSecurities.clear();
    c.FilterSide.clear();
    // Only the core's fields are reset; nothing is reloaded here.
    c.FilterStatus = 0;
}

// ---------------------------------------------------------------- lists

void TOrderForm::CommandAnswer(const session::TAnswerRows& rows)
{
    // Only a refusal is shown; other answers do nothing here.
    if (const auto refusal = TOrderListCore::CommandRefusal(rows))
        showRefusal(*refusal);
}

void TOrderForm::showRefusal(const QString& message)
{
    // Shown after the answer's handler has returned: no modal box inside a session event.
    QPointer<TOrderForm> self(this);
    // The QPointer covers the form being deleted before the zero-delay timer fires.
    QTimer::singleShot(0, this, [self, message] {
        if (self && self->Context().Questions)
            self->Context().Questions->Ask(message, termcore::TMsgType::Error, termcore::mbOK, 0);
    });
}

void TOrderForm::ReloadConditions()
{
    // Marks the conditions as loaded, so that later filter changes refresh them too.
    conditionsLoaded_ = true;
    const QString params = ConditionListParams(core_->FilterAccounts, core_->FilterSecurities, core_->FilterStatus,
                                               core_->FilterSide);
    // A supplied sender takes the request, so its answer does not pass through sesCondition's
    // handler here.
    if (orderServices_.SendConditionList) {
        orderServices_.SendConditionList(termcore::TQuery::kList, kConditionVariant, params);
        return;
    }
    if (parser_)
        SessionCall([&] { parser_->SendQuery(termcore::TQuery::kList, kConditionVariant, params); },
                    QStringLiteral("sesCondition"));
}

void TOrderForm::ConditionsAnswer(const session::TAnswerRows& rows,
                                  const std::function<QString(const QString&, int)>& dateTimeText)
{
    // Columns named in the answer are added before the rows are filled.
    gridCondition_->AddFieldColumns(rows);
    auto& m = gridCondition_->Model();
    auto columnNamed = [&m](const char* name) {
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.Column(c).Name == QLatin1String(name))
                return c;
        return -1;
    };
    const int start = columnNamed("LIFE_START_DATE_TEXT");
    const int stop = columnNamed("LIFE_STOP_DATE_TEXT");
    // After each row is filled, the two date text cells are overwritten with the formatted life
    // start and stop times; without a formatter they keep what the fill put there.
    gridCondition_->ColumnGridFill(rows, [&](int answerRow, int gridRow) {
        if (!dateTimeText)
            return;
        m.SetCell(start, gridRow, dateTimeText(QString::fromLatin1(field::kLifeStart), answerRow));
        m.SetCell(stop, gridRow, dateTimeText(QString::fromLatin1(field::kLifeStop), answerRow));
    });
}

void TOrderForm::CancelCondition()
{
    const QModelIndex current = gridCondition_->currentIndex();
    // Nothing happens when there is no current row or its id is empty.
    if (!current.isValid())
        return;
    auto& m = gridCondition_->Model();
    QString id;
    // The last column named as the order id wins.
    for (int c = 0; c < m.columnCount(); ++c)
        if (m.Column(c).Name == QLatin1String(field::kOrderId))
            id = m.Cell(c, current.row()).trimmed();
    if (id.isEmpty())
        return;
    const QString params = CancelConditionParams(id);
    if (orderServices_.SendConditionCancel)
        orderServices_.SendConditionCancel(params);
    else
        SessionCall([&] { sesConditionDel.QueryEncode(termcore::TQuery::kCommand, params, QString(), 1); },
                    QStringLiteral("sesConditionDel"));
}

// ---------------------------------------------------------------- commands

int TOrderForm::CurrentRow() const
{
    const QModelIndex i = Grid()->currentIndex();
    // Returns -1 when nothing is current, and the core receives that value as it is.
    return i.isValid() ? i.row() : -1;
}

void TOrderForm::UpdateCommands()
{
    // Every command item follows the single trading flag, and missing actions are skipped.
    const bool open = core_->CanTrade();
    for (QAction* a : {actTemplate_, actCancel_, actCancelAll_, actEdit_, actGroupBuy_, actGroupSell_, actGroupEdit_,
                       actGroupCancel_})
        if (a)
            a->setEnabled(open);
    const std::pair<const char*, QAction*> buttons[] = {
        {"BtnNewOrder", actTemplate_},           {"BtnDelOrder", actCancel_},
        {"BtnEditOrder", actEdit_},              {"BtnGroupNewOrderBuy", actGroupBuy_},
        {"BtnGroupNewOrderSell", actGroupSell_}, {"BtnGroupEditOrder", actGroupEdit_},
        {"BtnGroupDelOrder", actGroupCancel_}};
    for (const auto& [name, item] : buttons)
        if (QToolButton* b = Button(QString::fromLatin1(name))) {
            // Buttons show a forbidden cursor while trading is closed and follow their item's
            // enabled state; a button whose item is null stays disabled.
            b->setCursor(open ? Qt::ArrowCursor : Qt::ForbiddenCursor);
            b->setEnabled(item && item->isEnabled());
        }
}

void TOrderForm::UpdateRowCommands()
{
    // The core enables group edit and cancel for the current row, which overrides the trading flag
    // UpdateCommands set for those two.
    const bool group = core_->GroupCommandsEnabled(CurrentRow());
    if (actGroupEdit_)
        actGroupEdit_->setEnabled(group);
    actGroupCancel_->setEnabled(group);
}

void TOrderForm::EditGroup()
{
    // Enablement is recomputed for the current row first, because the group buttons are bound
    // without an item and the row may have changed.
    UpdateRowCommands();
    if (actGroupEdit_ && actGroupEdit_->isEnabled())
        core_->EditGroup(CurrentRow());
}

void TOrderForm::CancelGroup()
{
    UpdateRowCommands();
    if (actGroupCancel_->isEnabled())
        core_->CancelGroup(CurrentRow());
}

void TOrderForm::ToggleButtonPanel()
{
    actPanel_->toggle();
}

// ---------------------------------------------------------------- registration

void RegisterOrdersKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                        TOrderFormServices services)
{
    // The factory keeps the context by address, so the context must outlive every window it
    // creates; each call builds a new form with a copy of the services.
    termcore::RegisterTerminalKind(registry, termcore::kinds::Orders,
                               [services, ctx = &context](QWidget* owner, termcore::TFrameInfo&,
                                                          termcore::TShellMenuInfo*) -> termshell::TShellFrame* {
                                   return new TOrderForm(*ctx, services, owner);
                               });
}

}  // namespace termorders
