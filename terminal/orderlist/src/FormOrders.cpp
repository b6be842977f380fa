/*
 * Builds the orders window as two tabs, exchange orders and conditional orders, each with a grid,
 * a button panel and a pop-up menu. The exchange-order rows, how they look and the commands on
 * them live in TOrderListCore. The form hands the core the order grid's model and a set of
 * callbacks made from the context and TOrderFormServices, and routes the SesOrd and SesNDel
 * answers to it. Conditional orders are handled here: sesCondition answers fill the second grid
 * through a metadata parser, and a cancel goes through sesConditionDel, whose answer asks for the
 * list again. The constructor builds the widgets, then the core, then the menus; the parser only
 * exists after Init. Menu items gate the buttons, and the group commands check the current row
 * again before they run.
 */
#include "termorderlist/FormOrders.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "termcore/Convert.h"
#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termcore/TessanSettings.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termgrid/ParserRows.h"
#include "termcore/Navigator.h"
#include "termshell/Hosts.h"
#include "termshell/ShellHelpers.h"

namespace termorderlist {

using termgrid::TAdvColumnGrid;

namespace {

// The grids' per-cell look (text shown, colours, alignment) decided by the window.
class TCellLook : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Runs after the default options are set, so it can replace the text, colours and alignment of
    // each cell; when empty, the grid's default look stays.
    std::function<void(const QModelIndex&, QStyleOptionViewItem*)> Look;

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        if (Look)
            Look(index, o);
    }
};

// The format given to term::FormatDateTime for the conditional orders' two period columns.
const QString kConditionDateFormat = QStringLiteral("dd.mm.yyyy  hh:mm");

// Joins with CRLF and ends with one more break, so ["1","2"] gives "1\r\n2\r\n"; an empty list
// gives an empty string rather than a lone break.
QString linesText(const QStringList& list) { return list.isEmpty() ? QString() : list.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

// Splits on any line-break style and drops empty pieces, so linesText's trailing break, blank
// lines and an empty string add no entries.
QStringList textLines(const QString& text)
{
    QStringList out;
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
        if (!l.isEmpty())
            out << l;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- construction

TOrderForm::TOrderForm(term::TTerminalContext context, TOrderFormServices services, QWidget* parent)
    : term::TShellFrame(parent), ctx_(std::move(context)), services_(std::move(services))
{
    setObjectName(QStringLiteral("OrderForm"));
    buildWidgets();
    // Set after the widgets exist, so the layout spreads over this size.
    resize(960, 360);  // the design size a new window opens with

    // The core's callbacks are built here: each sender falls back to a session when the services
    // leave it empty, the confirmations read the terminal settings, and the dialogs go through the
    // navigator.
    TOrderCommandServices c;
    c.SendList = services_.SendList ? services_.SendList : [this](const QString& query, const QString& params) {
        // A session error is logged by sessionCall instead of leaving the core's command as an
        // exception.
        sessionCall([&] { SesOrd.Query(query, params); }, QStringLiteral("SesOrd"));
    };
    c.SendCommand = services_.SendCommand ? services_.SendCommand : [this](const QString& params) {
        sessionCall([&] { SesNDel.QueryEncode(QStringLiteral("ExecIFD"), params, QString(), 1); },
                    QStringLiteral("SesNDel"));
    };
    c.Questions = ctx_.Questions;
    c.TradingOpen = [this] { return ctx_.TradingOpen(); };
    // Builds a confirmation check from a settings member; with no settings object the check
    // returns true.
    auto confirm = [this](bool (term::TTessanSettings::*flag)() const) {
        return std::function<bool()>([this, flag] {
            term::TTessanSettings* s = settings();
            return !s || (s->*flag)();
        });
    };
    c.ConfirmDelOrder = confirm(&term::TTessanSettings::ConfirmDelOrder);
    c.ConfirmEditOrder = confirm(&term::TTessanSettings::ConfirmEditOrder);
    c.ConfirmDelGroupOrder = confirm(&term::TTessanSettings::ConfirmDelGroupOrder);
    c.ConfirmEditGroupOrder = confirm(&term::TTessanSettings::ConfirmEditGroupOrder);
    // Without a navigator the open and edit callbacks stay empty. The group callbacks also need
    // the navigator to offer the group-order dialog, and group editing needs its own capability;
    // buildMenus makes group items only for the callbacks set here.
    if (term::TNavigator* nav = ctx_.Navigator) {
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
        if (nav->CanOpen(term::TWindowTarget::GroupOrder)) {
            c.GroupOrder = [nav](std::int32_t security, const QString& price, bool sell) {
                nav->OpenGroupOrder(security, price, sell);
            };
            if (nav->CanEditGroup())
                c.EditGroup = [nav](int group, const QString& side, const QString& price) {
                    nav->EditGroupOrder(group, side, price);
                };
        }
    }
    // Without a data module a status is shown as its code and prices use a fixed four-decimal
    // pattern.
    c.StatusName = [this](int code) {
        term::TMainDataModule* m = module();
        return m ? m->OrderStatusName(code) : QString::number(code);
    };
    c.FormatPrice = [this](std::int32_t security, const QString& text) {
        term::TMainDataModule* m = module();
        return m ? m->FormatPrice(security, 4, text) : term::FormatDotFloat(QStringLiteral(",0.0000"), text);
    };
    c.Log = [this](const QString& text, int level) { log(text, level); };
    // The core works on the order grid's model, so buildWidgets has to have run before this line.
    core_ = std::make_unique<TOrderListCore>(gridOrd_->Model(), std::move(c));
    // The core's re-sort hook sorts by the header's sort indicator; a section outside the model's
    // columns leaves the order as it is.
    core_->Resort = [this] {
        const int column = gridOrd_->horizontalHeader()->sortIndicatorSection();
        if (column >= 0 && column < gridOrd_->Model().columnCount())
            gridOrd_->Model().sort(column, gridOrd_->horizontalHeader()->sortIndicatorOrder());
    };

    // The grid's columns are the core's: widths, the hidden keys, then the default layout.
    for (int i = 0; i < gridOrd_->Model().columnCount(); ++i) {
        // Each column gets the grid's font and the width the core gave it before Loaded lays the
        // grid out.
        termgrid::TGridColumn& col = gridOrd_->Model().Column(i);
        col.Font = gridOrd_->font();
        gridOrd_->setColumnWidth(i, col.Width);
    }
    gridOrd_->Loaded();
    // Only special format 1 is written here; any other index does nothing.
    gridOrd_->OnSpecialExport = [this](int index, const QString& fileName) {
        if (index != 1)
            return;
        term::TMainDataModule* m = module();
        QString error;
        // Security ids are turned into codes through the data module's index, and an unknown id or
        // a missing module gives an empty code. A failed write is logged, not shown in a box.
        const bool ok = core_->WriteSpecialExport(
            fileName,
            [m](std::int32_t id) {
                const term::TObjBum* b = m ? m->SecurityIndex.Find(id) : nullptr;
                return b ? b->Code : QString();
            },
            &error);
        if (!ok)
            log(QStringLiteral("Экспорт в файл ") + fileName + QStringLiteral(": ") + error, 1);
    };
    gridOrd_->OnLog = [this](int level, const QString& text) { log(text, level); };
    // Both grids log through the form.
    gridCondition_->OnLog = gridOrd_->OnLog;

    // The menus come after the core because the group items depend on the callbacks set above.
    buildMenus();

    // Every login of SesOrd reloads the orders in full.
    SesOrd.OnLogin = [this](session::TBrokerSession*) { ReloadOrders(); };
    SesOrd.OnData = [this](session::TBrokerSession* s) { OrdersAnswer(term::TAnswerRows::FromSession(*s)); };
    SesNDel.OnData = [this](session::TBrokerSession* s) { CommandAnswer(term::TAnswerRows::FromSession(*s)); };
    // The parser reads the answer's metadata before the rows are read through it. The period
    // columns get dates formatted here, and an invalid date leaves the cell empty.
    sesCondition.OnData = [this](session::TBrokerSession* s) {
        parser_->LoadMetadata();
        termgrid::TParserRows rows(*parser_, *s);
        ConditionsAnswer(rows, [this](const QString& field, int row) {
            const QDateTime dt = parser_->AsDateTime(field, row, QDateTime());
            return dt.isValid() ? term::FormatDateTime(kConditionDateFormat, term::DateTimeFromQt(dt)) : QString();
        });
    };
    // A cancel's answer shows any refusal, then asks for the list again so the order's new state
    // appears.
    sesConditionDel.OnData = [this](session::TBrokerSession* s) {
        CommandAnswer(term::TAnswerRows::FromSession(*s));
        ReloadConditions();
    };
}

// Takes the core out of the open frames when Done has not done so.
TOrderForm::~TOrderForm()
{
    if (listed_)
        Done();
}

term::TMainDataModule* TOrderForm::module() const { return ctx_.Data; }

term::TTessanSettings* TOrderForm::settings() const { return ctx_.Settings; }

void TOrderForm::log(const QString& text, int level) const { ctx_.WriteLog(text, level); }

void TOrderForm::showHelp() const
{
    if (ctx_.Navigator)
        ctx_.Navigator->ShowHelp(kHelpTopic);
}

// Runs one session call and reports whether it went through; a TSessionError is logged at level 1
// with the session's name, while other exceptions pass on.
bool TOrderForm::sessionCall(const std::function<void()>& call, const QString& what) const
{
    try {
        call();
        return true;
    } catch (const session::TSessionError& e) {
        log(QStringLiteral("EXCEPTION! ") + what + QStringLiteral("! ") + e.text(), 1);
    }
    return false;
}

void TOrderForm::buildWidgets()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(pages_);

    // Each button gets the hint as both its text and its tooltip and goes into the panel's layout,
    // so the panel needs its layout before the first button.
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
    // The group buttons exist only when the navigator offers those dialogs; the group cancel
    // button is always made.
    if (ctx_.Navigator && ctx_.Navigator->CanOpen(term::TWindowTarget::GroupOrder)) {
        button(panel1_, "BtnGroupNewOrderBuy", QStringLiteral("Групповая заявка на ПОКУПКУ"));
        button(panel1_, "BtnGroupNewOrderSell", QStringLiteral("Групповая заявка на ПРОДАЖУ"));
    }
    if (ctx_.Navigator && ctx_.Navigator->CanEditGroup())
        button(panel1_, "BtnGroupEditOrder", QStringLiteral("Редактировать групповую заявку"));
    button(panel1_, "BtnGroupDelOrder", QStringLiteral("Снять групповую заявку"));
    button(panel1_, "BtnHelp", QStringLiteral("Справка"));
    p1->addStretch(1);
    l1->addWidget(panel1_);
    gridOrd_ = new TAdvColumnGrid(tab1);
    gridOrd_->setObjectName(QStringLiteral("GridOrd"));
    gridOrd_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);  // header cells left
    gridOrd_->setSelectionBehavior(QAbstractItemView::SelectRows);
    l1->addWidget(gridOrd_, 1);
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

    static const char* const conditionColumns[][2] = {
        {"ORDER_ID", "Номер"},         {"LIFE_START_DATE_TEXT", "Начало периода действия"},
        {"LIFE_STOP_DATE_TEXT", "Конец периода действия"}, {"ORDER_TYPE_NAME", "Тип"},
        {"ORDER_STATUS_NAME", "Статус"}, {"IF_TEXT", "Условие"},
        {"ACTION_TEXT", "Действие"},   {"ACC_NAME", "Счет"}};
    // Names ending in _TEXT, apart from IF_TEXT, get 120: the two period columns and ACTION_TEXT;
    // every other column gets 90.
    for (const auto& c : conditionColumns)
        gridCondition_->AddDesignColumn(QString::fromLatin1(c[0]), QString::fromUtf8(c[1]),
                                        QByteArray(c[0]).endsWith("_TEXT") && QByteArray(c[0]) != "IF_TEXT" ? 120 : 90);
    gridCondition_->Model().SetRowCount(1);

    // Looks of the cells.
    auto* look1 = new TCellLook(gridOrd_);
    // Key columns keep the grid's own look. The rest take the core's text for the column id, right
    // or left alignment by column, the row's text colour and the cell's background, each colour
    // only when the core returns a valid one.
    look1->Look = [this](const QModelIndex& index, QStyleOptionViewItem* o) {
        const termgrid::TGridColumn& col = gridOrd_->Model().Column(index.column());
        if (col.Key)
            return;
        const int key = col.Id;
        o->text = core_->DisplayText(key, index.row());
        o->displayAlignment = (OrderColumnRightAligned(key) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        if (const QColor fg = core_->Foreground(index.row()); fg.isValid()) {
            o->palette.setColor(QPalette::Text, fg);
        }
        if (const QColor bg = core_->Background(key, index.row()); bg.isValid())
            o->backgroundBrush = bg;
    };
    gridOrd_->setItemDelegate(look1);
    auto* look2 = new TCellLook(gridCondition_);
    // Only the status column is coloured, and only on rows that have an order number. The colour
    // comes from the hidden ORDER_STATUS column that Init adds, read as an integer, with 0 when it
    // is not one.
    look2->Look = [this](const QModelIndex& index, QStyleOptionViewItem* o) {
        auto& m = gridCondition_->Model();
        if (m.Column(index.column()).Name != QLatin1String("ORDER_STATUS_NAME"))
            return;
        int idColumn = -1;
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.Column(c).Name == QLatin1String("ORDER_ID"))
                idColumn = c;
        if (idColumn < 0 || m.Cell(idColumn, index.row()).trimmed().isEmpty())
            return;  // data rows only
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.Column(c).Name == QLatin1String("ORDER_STATUS")) {
                if (const QColor bg = ConditionStatusColor(term::IntDef(m.Cell(c, index.row()).trimmed(), 0)); bg.isValid())
                    o->backgroundBrush = bg;
                break;
            }
    };
    gridCondition_->setItemDelegate(look2);

    // Every switch to the conditional tab asks the server for that list again.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            ReloadConditions();
    });
    // A double click enters an order from the row used as a template, but only while that item is
    // enabled.
    connect(gridOrd_, &QAbstractItemView::doubleClicked, this, [this] {
        if (actTemplate_ && actTemplate_->isEnabled())
            core_->OrderByTemplate(CurrentRow());
    });
}

void TOrderForm::buildMenus()
{
    popup1_ = new QMenu(this);
    popup1_->setObjectName(QStringLiteral("PopupMenu1"));
    // Every row command passes the grid's current row, -1 when there is none.
    actTemplate_ = popup1_->addAction(QStringLiteral("Ввести заявку по шаблону"), this,
                                      [this] { core_->OrderByTemplate(CurrentRow()); });
    actEdit_ = popup1_->addAction(QStringLiteral("Редактировать заявку"), this, [this] { core_->EditOrder(CurrentRow()); });
    actCancel_ = popup1_->addAction(QStringLiteral("Снять заявку"), this, [this] { core_->CancelOrder(CurrentRow()); });
    actCancelAll_ = popup1_->addAction(QStringLiteral("Снять все заявки"), this, [this] { core_->CancelAll(); });
    popup1_->addSeparator();
    // Group items are made only for the callbacks the constructor set; otherwise their pointers
    // stay null.
    if (core_->Services().GroupOrder) {
        QMenu* group = popup1_->addMenu(QStringLiteral("Групповая заявка"));
        actGroupBuy_ = group->addAction(QStringLiteral("На покупку"), this, [this] { core_->GroupOrder(CurrentRow(), false); });
        actGroupSell_ = group->addAction(QStringLiteral("На продажу"), this, [this] { core_->GroupOrder(CurrentRow(), true); });
    }
    if (core_->Services().EditGroup)
        actGroupEdit_ = popup1_->addAction(QStringLiteral("Редактировать групповую заявку"), this, &TOrderForm::EditGroup);
    actGroupCancel_ = popup1_->addAction(QStringLiteral("Снять групповую заявку"), this, &TOrderForm::CancelGroup);
    popup1_->addSeparator();
    popup1_->addAction(QStringLiteral("Обновить с сервера"), this, [this] { ReloadOrders(); });
    popup1_->addAction(QStringLiteral("Справка"), this, [this] { showHelp(); });
    // The panel item starts checked and shows or hides the button panel directly through toggled.
    actPanel_ = popup1_->addAction(QStringLiteral("Панель кнопок"));
    actPanel_->setCheckable(true);
    actPanel_->setChecked(true);
    connect(actPanel_, &QAction::toggled, panel1_, &QWidget::setVisible);
    // The grid's standard items follow the window's own.
    gridOrd_->AppendStandardMenu(popup1_);
    // The export offers the exchange terminal's text format beside the grid's own.
    for (QAction* a : popup1_->actions())
        if (a->text() == QStringLiteral("Экспорт в файл...")) {
            // The grid's own handler is cut off, so only the dialog with the extra format opens.
            disconnect(a, &QAction::triggered, nullptr, nullptr);
            connect(a, &QAction::triggered, this, &TOrderForm::ShowSpecialExportDialog);
        }
    // The group items are checked for the current row each time the menu is about to show.
    connect(popup1_, &QMenu::aboutToShow, this, &TOrderForm::UpdatePopup);
    // The grid's own context-menu connection is removed so that only this menu opens, at the click
    // point mapped from the viewport.
    disconnect(gridOrd_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(gridOrd_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup1_->exec(gridOrd_->viewport()->mapToGlobal(pos)); });

    popup2_ = new QMenu(this);
    popup2_->setObjectName(QStringLiteral("PopupMenu2"));
    popup2_->addAction(QStringLiteral("Снять условную заявку"), this, &TOrderForm::CancelCondition);
    popup2_->addSeparator();
    popup2_->addAction(QStringLiteral("Обновить с сервера"), this, &TOrderForm::ReloadConditions);
    gridCondition_->AppendStandardMenu(popup2_);
    disconnect(gridCondition_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(gridCondition_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup2_->exec(gridCondition_->viewport()->mapToGlobal(pos)); });

    // The buttons do what their items do, when their items are enabled.
    auto bind = [this](const char* name, QAction* item, const std::function<void()>& run) {
        if (QToolButton* b = Button(QString::fromLatin1(name)))
            connect(b, &QToolButton::clicked, this, [item, run] {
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
    bind("BtnHelp", nullptr, [this] { showHelp(); });
    bind("BtnReRead", nullptr, [this] { ReloadConditions(); });
    bind("btnDelCondition", nullptr, [this] { CancelCondition(); });
}

// Searches both menus and one level of submenus for the exact caption; the first match wins.
QAction* TOrderForm::Action(const QString& caption) const
{
    for (QMenu* menu : {popup1_, popup2_}) {
        for (QAction* a : menu->actions()) {
            if (a->text() == caption)
                return a;
            if (a->menu())
                for (QAction* s : a->menu()->actions())
                    if (s->text() == caption)
                        return s;
        }
    }
    return nullptr;
}

// The button is looked up by object name anywhere under the form, and null comes back when it was
// not made.
QToolButton* TOrderForm::Button(const QString& objectName) const { return findChild<QToolButton*>(objectName); }

// ---------------------------------------------------------------- life cycle

void TOrderForm::Init()
{
    // The parser is made here, bound to sesCondition; the conditional answers' handler and
    // ReloadConditions use it.
    parser_ = std::make_unique<session::TMetadataParser>(&sesCondition);
    // The added hidden column is the last one at this point and is named ORDER_STATUS, which the
    // status colouring reads.
    gridCondition_->AddHiddenColumn(-91);
    auto& m = gridCondition_->Model();
    m.Column(m.columnCount() - 1).Name = QStringLiteral("ORDER_STATUS");
    gridCondition_->Loaded();
    if (services_.ConnectSessions)
        sessionCall([this] { SesOrd.LoginReady(); }, QStringLiteral("SesOrd"));  // the first full load
    UpdateAvailability();
    // The core joins the open frames only when there is a data module; listed_ records that, so
    // Done and the destructor take it out once.
    if (term::TMainDataModule* mod = module()) {
        ctx_.Frames()->Add(core_.get());
        listed_ = true;
        // Every data broadcast re-evaluates which commands are enabled.
        connect(mod, &term::TMainDataModule::DataReadyBroadcast, this, &TOrderForm::UpdateAvailability);
    }
    // The orders tab is selected last, and selecting tab 0 does not ask for conditional orders.
    pages_->setCurrentIndex(0);
}

void TOrderForm::Opened(QWidget* host)
{
    // host_ is a QPointer, so once the host is destroyed setCaption and Caption fall back to the
    // parent widget.
    host_ = host;
    // A restored filtered window keeps its own caption; the command keeps its own.
    if (!core_->SavedCaption.isEmpty())
        setCaption(core_->SavedCaption);
}

void TOrderForm::Done()
{
    // A second call returns at once because listed_ is cleared before the removal.
    if (!listed_)
        return;
    listed_ = false;
    if (term::TOpenFrames* frames = ctx_.Frames())
        frames->Remove(core_.get());
}

void TOrderForm::setCaption(const QString& text)
{
    // An MDI child takes the title on its window widget; otherwise the host does, and with no host
    // the form itself.
    QWidget* host = host_ ? host_.data() : parentWidget();
    if (auto* h = qobject_cast<term::TMDIChild*>(host))
        h->WindowWidget()->setWindowTitle(text);
    else if (host)
        host->setWindowTitle(text);
    else
        setWindowTitle(text);
}

QString TOrderForm::Caption() const
{
    QWidget* host = host_ ? host_.data() : parentWidget();
    if (auto* h = qobject_cast<term::TMDIChild*>(host))
        return h->WindowWidget()->windowTitle();
    return host ? host->windowTitle() : windowTitle();
}

// Columns, filter text, caption, securities and accounts as CRLF lines, side, status: LoadSettings
// reads them in this order, so the two have to change together.
void TOrderForm::SaveSettings(term::TRecordWriter& w)
{
    gridOrd_->SaveColumnsTo(w);
    w.WriteString(core_->FilterText);
    w.WriteString(Caption());
    w.WriteString(linesText(core_->FilterSecurities));
    w.WriteString(linesText(core_->FilterAccounts));
    w.WriteString(core_->FilterSide);
    w.WriteInteger(core_->FilterStatus);
}

void TOrderForm::LoadSettings(term::TRecordReader& r)
{
    TOrderListCore& c = *core_;
    // A record that ends early or fails to read throws. The filter text is cleared and the default
    // caption used, but fields read before the failure stay and are still checked below.
    try {
        gridOrd_->LoadColumnsFrom(r);
        c.FilterText = r.ReadString();
        c.SavedCaption = r.ReadString();
        c.FilterSecurities = textLines(r.ReadString());
        c.FilterAccounts = textLines(r.ReadString());
        c.FilterSide = r.ReadString();
        c.FilterStatus = r.ReadInteger();
    } catch (const std::exception&) {
        c.FilterText.clear();
        c.SavedCaption = kDefaultCaption;
    }
    // The settings come from a file anyone can edit, and the filter goes to the server: a
    // filter outside the server's grammar, or lists that are not plain Ids, are dropped.
    auto ids = [](const QStringList& l) {
        // Every saved account and security has to be a numeric key.
        return std::all_of(l.begin(), l.end(), [](const QString& s) { return term::TChangeDispatch::IsNumericKey(s); });
    };
    // The side has to be empty, "BS", "B" or "S", and the status 0 to 7. Any bad part clears the
    // whole filter and the caption; a side "X" with a valid text still clears everything.
    const bool sideOk = c.FilterSide.isEmpty() || c.FilterSide == QLatin1String("BS") || c.FilterSide == QLatin1String("B")
                        || c.FilterSide == QLatin1String("S");
    if (!IsValidFilterText(c.FilterText) || !ids(c.FilterAccounts) || !ids(c.FilterSecurities) || !sideOk
        || c.FilterStatus < 0 || c.FilterStatus > 7) {
        log(QStringLiteral("Заявки: сохраненный фильтр отброшен как неверный: ") + c.FilterText, 1);
        c.FilterText.clear();
        c.FilterAccounts.clear();
        c.FilterSecurities.clear();
        c.FilterSide.clear();
        c.FilterStatus = 0;
        c.SavedCaption = kDefaultCaption;
    }
}

// ---------------------------------------------------------------- lists

void TOrderForm::OrdersAnswer(const term::TAnswerRows& rows)
{
    // The wait cursor is shown only while the core applies the answer.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    core_->ApplyAnswer(rows);
    QApplication::restoreOverrideCursor();
}

void TOrderForm::CommandAnswer(const term::TAnswerRows& rows)
{
    // Only a refusal found in the answer is shown; other answers change nothing here.
    if (const auto refusal = TOrderListCore::CommandRefusal(rows))
        showRefusal(*refusal);
}

void TOrderForm::showRefusal(const QString& message)
{
    // Shown after the answer's handler has returned: no modal box inside a session event.
    QPointer<TOrderForm> self(this);
    // The QPointer drops the box when the form is destroyed before the timer runs.
    QTimer::singleShot(0, this, [self, message] {
        if (self && self->ctx_.Questions)
            self->ctx_.Questions->Ask(message, term::TMsgType::Error, term::mbOK, 0);
    });
}

void TOrderForm::ReloadConditions()
{
    conditionsLoaded_ = true;
    // The query is built from the same filter fields the order list keeps.
    const QString params = ConditionListParams(core_->FilterAccounts, core_->FilterSecurities, core_->FilterStatus,
                                               core_->FilterSide);
    // A given sender replaces the parser's query; before Init, with no sender, nothing is sent.
    if (services_.SendConditionList) {
        services_.SendConditionList(QStringLiteral("SpisokIFD"), QStringLiteral("1211"), params);
        return;
    }
    if (parser_)
        sessionCall([&] { parser_->SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1211"), params); },
                    QStringLiteral("sesCondition"));
}

void TOrderForm::ConditionsAnswer(const termgrid::IFieldRows& rows,
                                  const std::function<QString(const QString&, int)>& dateTimeText)
{
    // Field columns are added from the answer and the rows filled; per row, the callback
    // overwrites the two period columns with formatted dates when a formatter is given.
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
    gridCondition_->ColumnGridFill(rows, [&](int answerRow, int gridRow) {
        if (!dateTimeText)
            return;
        m.SetCell(start, gridRow, dateTimeText(QStringLiteral("LIFE_START_DATE"), answerRow));
        m.SetCell(stop, gridRow, dateTimeText(QStringLiteral("LIFE_STOP_DATE"), answerRow));
    });
}

void TOrderForm::CancelCondition()
{
    // A cancel needs a current row with a non-empty order number; otherwise nothing is sent.
    const QModelIndex current = gridCondition_->currentIndex();
    if (!current.isValid())
        return;
    auto& m = gridCondition_->Model();
    QString id;
    for (int c = 0; c < m.columnCount(); ++c)
        if (m.Column(c).Name == QLatin1String("ORDER_ID"))
            id = m.Cell(c, current.row()).trimmed();
    if (id.isEmpty())
        return;
    const QString params = CancelConditionParams(id);
    if (services_.SendConditionCancel)
        services_.SendConditionCancel(params);
    else
        sessionCall([&] { sesConditionDel.QueryEncode(QStringLiteral("ExecIFD"), params, QString(), 1); },
                    QStringLiteral("sesConditionDel"));
}

// ---------------------------------------------------------------- commands

int TOrderForm::CurrentRow() const
{
    // -1 when the grid has no current cell.
    const QModelIndex i = gridOrd_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TOrderForm::UpdateAvailability()
{
    // Every item follows the trading state. A button takes its item's enabled state, so a button
    // without an item stays disabled, and a closed market also gives it the forbidden cursor.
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
            b->setCursor(open ? Qt::ArrowCursor : Qt::ForbiddenCursor);
            b->setEnabled(item && item->isEnabled());
        }
}

void TOrderForm::UpdatePopup()
{
    // The row check replaces whatever UpdateAvailability set for the two group items.
    const bool group = core_->GroupCommandsEnabled(CurrentRow());
    if (actGroupEdit_)
        actGroupEdit_->setEnabled(group);
    actGroupCancel_->setEnabled(group);
}

void TOrderForm::EditGroup()
{
    // Runs the row check itself, because a button press does not go through the menu's
    // aboutToShow.
    UpdatePopup();
    if (actGroupEdit_ && actGroupEdit_->isEnabled())
        core_->EditGroup(CurrentRow());
}

void TOrderForm::CancelGroup()
{
    UpdatePopup();
    if (actGroupCancel_->isEnabled())
        core_->CancelGroup(CurrentRow());
}

void TOrderForm::ToggleButtonPanel()
{
    // The item's toggled connection shows or hides the panel.
    actPanel_->toggle();
}

void TOrderForm::ShowSpecialExportDialog()
{
    // The grid's filters come first and the text-terminal filter goes last, so its 1-based index
    // is one past the grid's last.
    QStringList filters = TAdvColumnGrid::ExportFilter().split(QStringLiteral(";;"));
    filters << kSpecialExportFilter;
    int index = 0;
    QString name;
    if (services_.SaveFileName) {
        name = services_.SaveFileName(filters, &index);
    } else {
        QString selected;
        name = QFileDialog::getSaveFileName(this, QString(), QString(), filters.join(QStringLiteral(";;")), &selected);
        // indexOf gives -1 when the filter is not found, which makes index 0, and the export is
        // then skipped.
        index = int(filters.indexOf(selected)) + 1;
    }
    if (name.isEmpty() || index < 1)
        return;
    // Extension for each 1-based filter index, added when the name lacks it in any case: index 2
    // turns "orders" into "orders.csv" and keeps "ORDERS.CSV"; indexes above 6 get none.
    static const char* const ext[] = {".txt", ".csv", ".htm", ".xlsx", ".odt", ".txt"};
    if (index <= 6 && !name.endsWith(QLatin1String(ext[index - 1]), Qt::CaseInsensitive))
        name += QLatin1String(ext[index - 1]);
    QString error;
    // A failed export shows its error as a tooltip at the cursor.
    if (!gridOrd_->Export(name, index, &error))
        QToolTip::showText(QCursor::pos(), error, this);
}

// ---------------------------------------------------------------- registration

void RegisterOrdersKind(term::TShellRegistry& registry, const term::TTerminalContext& context,
                        TOrderFormServices services)
{
    // The maker keeps the context by address and the services by value; each window gets its own
    // copy of both.
    term::RegisterTerminalKind(registry, term::kinds::Orders,
                               [services, ctx = &context](QWidget* owner, term::TFrameInfo&,
                                                          term::TShellMenuInfo*) -> term::TShellFrame* {
                                   return new TOrderForm(*ctx, services, owner);
                               });
}

}  // namespace termorderlist
