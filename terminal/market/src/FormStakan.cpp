/*
 * Shows the order book of one security in a window made of a security list, a statistics panel, a
 * bid/offer strip and two mirrored grids for the buy and sell levels. Choosing a security, whether
 * from the list, a remembered id or a saved desktop record, sends an order-book query and a
 * statistics query over two broker sessions. Their answers are applied to book_ and stats_, and
 * from there they reach the grids and labels. The look is kept in look_ and layoutCode_ and is
 * serialised as text for the desktop record, the user's defaults and the developer's defaults. The
 * free functions at the end register the window kind and the navigator routes that open it, or a
 * chart, for a given security.
 */
#include "termmarket/FormStakan.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

#include "protocol/Catalogue.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/Navigator.h"
#include "termcore/Query.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termcore/TessanSettings.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termmain/MainForm.h"
#include "termmirror/MirrorGrid.h"
#include "termshell/ComboBoxIndexed.h"
#include "termshell/Hosts.h"
#include "termshell/ShellHelpers.h"

namespace termmarket {

using termmirror::TzmrMirrorGrid;

namespace {

// Caption colours for the large legend painted behind the buy grid and the sell grid.
const QColor kBuyCaption(232, 248, 232);
const QColor kSellCaption(248, 232, 232);
const QColor kFocusedCell(224, 224, 255);
// Background given to a quantity cell whose price matches one of the user's active orders for the
// shown security (see cellColors).
const QColor kOwnOrder(192, 192, 192);
constexpr int kRowHeight = 15;

// Title used while no security is chosen; a chosen security's title is its name followed by
// kCaptionSuffix.
const QString kNoSecurityCaption = QStringLiteral("Котировки");
const QString kCaptionSuffix = QStringLiteral(" - котировки");

// Securities of the list: the number right-aligned in a box as wide as "00000", the name
// 10 pixels further right.
class TSecurityItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the row background through the style with the text blanked, then draws the id
    // (UserRole) right-aligned in a box as wide as five zeros, and the name (UserRole + 1) after
    // it. The pen follows the selection state so selected rows stay readable.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        const QFontMetrics fm(o.font);
        const int box = fm.horizontalAdvance(QStringLiteral("00000"));
        const QRect r = o.rect.adjusted(2, 0, 0, 0);
        p->save();
        p->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        p->drawText(QRect(r.left(), r.top(), box, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                    index.data(Qt::UserRole).toString());
        p->drawText(QRect(r.left() + box + 10, r.top(), r.width() - box - 10, r.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::UserRole + 1).toString());
        p->restore();
    }
};

// Formats a price or quantity as text for the order dialogs, through the terminal's own float
// conversion.
QString localNumber(double v) { return termcore::FloatToStr(v); }

}  // namespace

// Folds market kinds into the window groups. Kinds 0, 1, 3 and 7 all map to group 1, and any other
// kind is its own group, so kind 3 gives 1 and kind 5 gives 5. fillList and OpenStakanForSecurity
// compare this result with a window's group.
int SecurityGroup(std::int32_t marketKind)
{
    switch (marketKind) {
    case 0:
    case 1:
    case 3:
    case 7:
        return 1;
    default:
        return marketKind;
    }
}

// Maps a menu path to a window group by comparing it with the four quote entries under the trading
// menu. Each entry is built in both forms MenuPath can produce (default and with false). Group 1,
// 2, 5 or 6 is returned, and 0 when nothing matches, which makes the factory refuse to create a
// window.
int GroupOfMenuPath(const QString& path)
{
    const QStringList captions = {QStringLiteral("Акции"), QStringLiteral("Облигации"), QStringLiteral("Фьючерсы"),
                                  QStringLiteral("Опционы")};
    const int groups[] = {1, 2, 5, 6};
    for (int i = 0; i < captions.size(); ++i)
        if (termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("Котировки"), captions[i]}) == path
            || termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("Котировки"), captions[i]}, false) == path)
            return groups[i];
    return 0;
}

QFont LookFont(const TSideLook& side, const QFont& base)
{
    // Starts from the base font, so an empty family name or a size of 0 or less leaves the base's
    // family or size unchanged.
    QFont f = base;
    if (!side.FontName.isEmpty())
        f.setFamily(side.FontName);
    if (side.FontSize > 0)
        f.setPointSize(side.FontSize);
    // FontStyle is a bit mask: 8 bold, 4 italic, 2 underline, 1 strike-out. For example, 12 gives
    // a bold italic font with neither line.
    f.setBold(side.FontStyle & 8);
    f.setItalic(side.FontStyle & 4);
    f.setUnderline(side.FontStyle & 2);
    f.setStrikeOut(side.FontStyle & 1);
    return f;
}

void SetLookFont(TSideLook& side, const QFont& font)
{
    side.FontName = font.family();
    // A font sized in pixels reports a point size of -1; the side's previous size is then kept
    // rather than storing -1.
    side.FontSize = font.pointSize() > 0 ? font.pointSize() : side.FontSize;
    side.FontStyle = (font.bold() ? 8 : 0) | (font.italic() ? 4 : 0) | (font.underline() ? 2 : 0)
                     | (font.strikeOut() ? 1 : 0);
}

// ---------------------------------------------------------------- the window

TFormStakan::TFormStakan(int group, std::int32_t stockId, termdata::TTerminalContext context, TStakanServices services,
                         QWidget* parent)
    : termshell::TShellFrame(parent), ctx_(std::move(context)), services_(std::move(services)), group_(group)
{
    // The widgets must exist before ApplyLook runs below. The grid context-menu handler made in
    // setupGrid reads popup_ only when it fires, so buildMenu can come after.
    buildWidgets();
    buildMenu();

    // The developer's look: American for futures and options, European otherwise.
    TStakanLook look;
    look.Layout = (group == 5 || group == 6) ? slAmerican : slEuropean;
    look.Thousand = true;
    SetLookFont(look.Buy, font());
    SetLookFont(look.Sell, font());
    // developerDefaults_ is captured right after this built-in look, before any user defaults are
    // applied. "Restore developer" in the settings dialog therefore returns to exactly this state.
    ApplyLook(look);
    developerDefaults_ = SettingsText();

    // The user's defaults, when saved.
    try {
        // When no settings store is supplied, a local one is opened here and destroyed at the end
        // of the block. Any exception leaves the developer look in place.
        std::unique_ptr<QSettings> own;
        QSettings* store = services_.UserDefaults;
        if (!store) {
            own = std::make_unique<QSettings>(QStringLiteral("Korvel"), QStringLiteral("Korvel-Tessan"));
            store = own.get();
        }
        if (store->contains(kUserDefaultsValue))
            ApplySettingsText(store->value(kUserDefaultsValue).toString());
    } catch (...) {
        // The window keeps its look.
    }
    // The id is only remembered here; Start, which runs on Init or on login, picks it up through
    // ChooseSecurity.
    if (stockId != 0)
        remembered_ = stockId;
    resize(260, 380);

    // Both answers come back through these callbacks. A login marks the data live and runs Start
    // again, which refills the list and re-sends both queries for the remembered security.
    sesStakan.OnData = [this](session::TBrokerSession* s) { StakanAnswer(s->Answer()); };
    sesStatistic.OnData = [this](session::TBrokerSession* s) { StatisticAnswer(s->Answer()); };
    sesStakan.OnLogin = [this](session::TBrokerSession*) {
        SetDataLive(true);
        Start();
    };
    // Losing the link (or the connection manager) stops the book: what is shown is the last
    // book, and the window says so until the next login renews the subscriptions.
    sesStakan.OnDisconnect = [this](session::TBrokerSession*) { SetDataLive(false); };

    if (termdata::TMainDataModule* m = module()) {
        // The data module's reference stages clear and refill the window, and changes to orders or
        // data refresh the menu state. A reload of active orders only needs a repaint, because
        // ownPrices rebuilds its cache when the list's generation changes.
        connect(m, &termdata::TMainDataModule::RefStage, this, [this](int stage) { RefStage(stage); });
        connect(m, &termdata::TMainDataModule::DataReadyBroadcast, this, [this] { updateOrderItems(); });
        connect(m, &termdata::TMainDataModule::ActiveOrdersReloaded, this, [this] {
            buy_->viewport()->update();
            sell_->viewport()->update();
        });
    }
    // The list's search pause follows the terminal settings whenever they change.
    if (termcore::TTessanSettings* s = ctx_.Settings)
        connect(s, &termcore::TTessanSettings::SettingsChanged, this,
                [this, s] { combo_->SearchTimeOut = s->PauseBeforeFind(); });
}

TFormStakan::~TFormStakan()
{
    // The hint is a separate tool-tip window, and the session callbacks capture this, so both are
    // cleared before the members go.
    hideHint();
    sesStakan.OnData = nullptr;
    sesStatistic.OnData = nullptr;
    sesStakan.OnLogin = nullptr;
    sesStakan.OnDisconnect = nullptr;
}

termdata::TMainDataModule* TFormStakan::module() const { return ctx_.Data; }

void TFormStakan::buildWidgets()
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(1);

    // Hidden until SetDataLive(false) shows it above the list.
    offline_ = new QLabel(QStringLiteral("Нет связи с сервером: котировки не обновляются"), this);
    offline_->setObjectName(QStringLiteral("OfflineNotice"));
    offline_->setAlignment(Qt::AlignCenter);
    offline_->setWordWrap(true);
    offline_->setAutoFillBackground(true);
    {
        QPalette np = offline_->palette();
        np.setColor(QPalette::Window, QColor(255, 224, 160));
        np.setColor(QPalette::WindowText, QColor(128, 0, 0));
        offline_->setPalette(np);
    }
    offline_->hide();
    l->addWidget(offline_);

    combo_ = new termshell::TComboBoxIndexed(this);
    combo_->setItemDelegate(new TSecurityItemDelegate(combo_));
    // Typing a number into the box looks the number up among the ids stored under UserRole. index
    // and found are left untouched when no item carries that id.
    combo_->OnSearchNumeric = [this](int number, int& index, bool& found) {
        const int i = combo_->findData(number, Qt::UserRole);
        if (i >= 0) {
            index = i;
            found = true;
        }
    };
    // Any change of the box's current item chooses that item's security; no current item gives 0,
    // which clears the window.
    connect(combo_, &termshell::TComboBoxIndexed::Change, this, [this] {
        const QVariant id = combo_->currentData(Qt::UserRole);
        ChooseSecurity(id.isValid() ? id.toInt() : 0);
    });
    l->addWidget(combo_);

    statPanel_ = new QWidget(this);
    auto* g = new QGridLayout(statPanel_);
    g->setContentsMargins(2, 1, 2, 1);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(0);
    // Each statistic gets a caption label and a right-aligned value label in the next column.
    // statValues_ is indexed by the field, so fields without an entry here stay null there.
    const struct {
        TStakanStatistics::Field f;
        const char* caption;
        int row, col;
    } fields[] = {
        {TStakanStatistics::Last, "Last price", 0, 0}, {TStakanStatistics::LastVol, "Last vol", 0, 2},
        {TStakanStatistics::High, "High", 1, 0},       {TStakanStatistics::DayVol, "Day vol", 1, 2},
        {TStakanStatistics::Low, "Low", 2, 0},         {TStakanStatistics::Bids, "Bids", 2, 2},
        {TStakanStatistics::Asks, "Asks", 3, 2},
    };
    for (const auto& f : fields) {
        g->addWidget(new QLabel(QString::fromLatin1(f.caption), statPanel_), f.row, f.col);
        auto* v = new QLabel(QStringLiteral("0"), statPanel_);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        statValues_[f.f] = v;
        g->addWidget(v, f.row, f.col + 1);
    }
    l->addWidget(statPanel_);

    bidOffer_ = new QWidget(this);
    // The strip's height follows the font, and its two boxes are laid out by hand in placeBidOffer
    // when the event filter sees the strip resize.
    bidOffer_->setFixedHeight(QFontMetrics(font()).height() + 6);
    bidBox_ = new QLabel(QStringLiteral("0"), bidOffer_);
    offerBox_ = new QLabel(QStringLiteral("0"), bidOffer_);
    for (QLabel* b : {bidBox_, offerBox_}) {
        b->setAlignment(Qt::AlignCenter);
        b->setAutoFillBackground(true);
        b->setFrameShape(QFrame::Panel);
        b->setFrameShadow(QFrame::Sunken);
    }
    bidOffer_->installEventFilter(this);
    l->addWidget(bidOffer_);

    // The grids are children of this container and are positioned by hand in placeGrids; the event
    // filter catches its resizes.
    quotes_ = new QWidget(this);
    quotes_->installEventFilter(this);
    l->addWidget(quotes_, 1);

    buy_ = new TzmrMirrorGrid(quotes_);
    sell_ = new TzmrMirrorGrid(quotes_);
    setupGrid(buy_, bsBuy);
    setupGrid(sell_, bsSell);

    hint_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    hint_->setFrameShape(QFrame::Box);
    hint_->setMargin(2);
    hint_->setAutoFillBackground(true);
    QPalette hp = hint_->palette();
    hp.setColor(QPalette::Window, QColor(255, 255, 225));
    hp.setColor(QPalette::WindowText, Qt::black);
    hint_->setPalette(hp);
    hint_->hide();
    // Needs statValues_, bidBox_ and offerBox_ to exist, so it runs last.
    refreshStatistics();
}

void TFormStakan::setupGrid(TzmrMirrorGrid* g, TBookSide side)
{
    // Shared grid setup for one side: fixed row height, legend, wash-out overlay, context menu,
    // event filter and the callbacks that pull text, colours and clicks from book_.
    g->DefaultRowHeight = kRowHeight;
    g->DefaultFocusedCellColor = kFocusedCell;
    g->OptionHAlign = termmirror::ha_Right;
    g->BackGround.Caption = side == bsBuy ? QStringLiteral("BUY") : QStringLiteral("SELL");
    g->BackGround.FontColor = side == bsBuy ? kBuyCaption : kSellCaption;
    QFont cf = font();
    // The legend font is three times the point size, with at least 8 points, giving at least 24. A
    // 9-point font gives 27, and a pixel-sized font (point size -1) gives 24.
    cf.setPointSize(std::max(cf.pointSize(), 8) * 3);
    cf.setBold(true);
    g->BackGround.Font = cf;
    g->OnAfterPaint = [this](QPainter& p) {
        if (!live_)   // the last book, washed out: not live
            p.fillRect(p.viewport(), QColor(255, 255, 255, 150));
    };
    g->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(g, &QWidget::customContextMenuRequested, this,
            [this, g](const QPoint& pos) { popup_->popup(g->mapToGlobal(pos)); });
    g->installEventFilter(this);

    // Column ids place the fields. The buy grid shows extra (0) and quantity (1), the sell grid
    // shows quantity (3) and extra (4), and both show price (2). A row past the book's level count
    // leaves the text empty.
    g->OnGetCellText = [this, g, side](int row, int col, QString& text) {
        if (row >= book_.Count(side))
            return;
        const TObjQuoteRow& l = book_.Level(side, row);
        switch (g->Column(col).Id) {
        case 0:
            if (side == bsBuy)
                text = l.ExtraText;
            break;
        case 1:
            if (side == bsBuy)
                text = l.QuantityText;
            break;
        case 2:
            text = l.PriceText;
            break;
        case 3:
            if (side == bsSell)
                text = l.QuantityText;
            break;
        case 4:
            if (side == bsSell)
                text = l.ExtraText;
            break;
        default:
            break;
        }
    };
    g->OnGetCellColors = [this, side](int row, int col, QColor& color, QFont& font) {
        cellColors(side, row, col, color, font);
    };
    // A double-click only records the row and side.
    g->OnCellDoubleClick = [this, side](int row, int) {
        // The click that follows carries the keys held; the order opens there.
        pendingDouble_ = row;
        pendingSide_ = side;
    };
    // A click matching the recorded row and side completes the double-click and opens an order, or
    // a conditional order when Ctrl is held. Any other click drops the pending row. Either way the
    // pending row is cleared so one double-click opens at most one dialog.
    g->OnCellMouseClick = [this, side](int row, int, Qt::KeyboardModifiers shift) {
        if (pendingDouble_ != row || pendingSide_ != side) {
            pendingDouble_ = -1;
            return;
        }
        pendingDouble_ = -1;
        levelDoubleClicked(side, row, shift.testFlag(Qt::ControlModifier));
    };
    g->OnCellMouseMove = [this, side](Qt::KeyboardModifiers, int row, int y, int x, int) {
        mouseOverLevel(side, row, x, y);
    };
}

void TFormStakan::buildMenu()
{
    popup_ = new QMenu(this);
    actNew_ = popup_->addAction(QStringLiteral("Новая Заявка"), this, [this] { NewOrder(); });
    // The actions of the group submenu and of information and chart have no keys. Only new order
    // (F2), conditional order (Ctrl+F2) and help (F1) are bound.
    actNew_->setShortcut(QKeySequence(Qt::Key_F2));
    QMenu* group = popup_->addMenu(QStringLiteral("Групповая заявка"));
    actGroup_ = group->menuAction();
    actGroupBuy_ = group->addAction(QStringLiteral("На покупку"), this, [this] { GroupOrder(false); });
    actGroupSell_ = group->addAction(QStringLiteral("На продажу"), this, [this] { GroupOrder(true); });
    actCondition_ = popup_->addAction(QStringLiteral("Условная заявка"), this, [this] { ConditionalOrder(); });
    actCondition_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    popup_->addAction(QStringLiteral("Настройки..."), this, [this] { ShowSettings(); });
    QAction* help = popup_->addAction(QStringLiteral("Справка"), this, [this] {
        if (ctx_.Navigator)
            ctx_.Navigator->ShowHelp(kHelpTopic);
    });
    help->setShortcut(QKeySequence(Qt::Key_F1));
    actInfo_ = popup_->addAction(QStringLiteral("Информация по бумаге"), this, [this] {
        if (ctx_.Navigator && current_ != 0)
            ctx_.Navigator->OpenSecurityInfo(current_);
    });
    actChart_ = popup_->addAction(QStringLiteral("График"), this, [this] {
        if (ctx_.Navigator && current_ != 0)
            ctx_.Navigator->OpenChart(current_);
    });
    // The enabled state is recomputed each time the menu is about to open, since trading state,
    // navigator permissions and the current security change in between.
    connect(popup_, &QMenu::aboutToShow, this, &TFormStakan::UpdateMenuItems);
    // The keys work anywhere in the window.
    for (QAction* a : {actNew_, actCondition_, help}) {
        // Added to the form with this context, the keys fire while focus is anywhere inside the
        // form, not only when the menu is shown.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
}

QAction* TFormStakan::MenuItem(const QString& caption) const
{
    // Finds an action of the context menu by its caption.
    return termshell::FindMenuItem(popup_, caption);
}

bool TFormStakan::canOpen(int target) const
{
    // Without a navigator nothing can be opened, so every item that depends on this check turns
    // off.
    return ctx_.Navigator && ctx_.Navigator->CanOpen(static_cast<termcore::TWindowTarget>(target));
}

void TFormStakan::UpdateMenuItems()
{
    using T = termcore::TWindowTarget;
    // The group submenu is enabled whenever group orders may be opened, but its buy and sell items
    // also need trading open. A conditional order does not depend on trading being open, while
    // information and chart need a chosen security.
    const bool open = ctx_.TradingOpen();
    const bool group = canOpen(int(T::GroupOrder));
    actNew_->setEnabled(open && canOpen(int(T::NewOrder)));
    actGroup_->setEnabled(group);
    actGroupBuy_->setEnabled(open && group);
    actGroupSell_->setEnabled(open && group);
    actCondition_->setEnabled(canOpen(int(T::ConditionalOrder)));
    actInfo_->setEnabled(current_ != 0 && canOpen(int(T::SecurityInfo)));
    actChart_->setEnabled(current_ != 0 && canOpen(int(T::Chart)));
}

void TFormStakan::SetDataLive(bool live)
{
    // Only a change repaints; the grids' after-paint overlay reads live_ to wash out a stale book.
    if (live_ == live)
        return;
    live_ = live;
    offline_->setVisible(!live);
    buy_->viewport()->update();
    sell_->viewport()->update();
}

// ---------------------------------------------------------------- life cycle

void TFormStakan::Init()
{
    // Automatic connection is switched on only when the services allow it; Start runs either way.
    if (services_.ConnectSessions) {
        sesStakan.setAutoConnect(true);
        sesStatistic.setAutoConnect(true);
    }
    Start();
}

void TFormStakan::Opened(QWidget* host)
{
    // The host is kept for setCaption, and the caption is reapplied now that the host is known.
    // The host's own events reach eventFilter, where its WindowDeactivate hides the hint and
    // resets the grids.
    host_ = host;
    setCaption(caption_);
    if (host)
        host->installEventFilter(this);
    if (auto* h = qobject_cast<termshell::TMDIChild*>(host); h && h->WindowWidget() != host) {
        // An MDI child is deactivated when another child becomes the active one.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(h->WindowWidget()))
            connect(sub, &QMdiSubWindow::windowStateChanged, this,
                    [this](Qt::WindowStates before, Qt::WindowStates now) {
                        // Only the change from active to inactive counts, so this fires once when
                        // another MDI child takes over.
                        if (before.testFlag(Qt::WindowActive) && !now.testFlag(Qt::WindowActive)) {
                            hideHint();
                            resetGridPositions();
                        }
                    });
    }
}

void TFormStakan::Done() { hideHint(); }

void TFormStakan::Start()
{
    // The menu, search pause and list are refreshed before the caption is reset. The remembered
    // security is then chosen again, which sets its caption and sends both queries.
    started_ = true;
    updateOrderItems();
    if (termcore::TTessanSettings* s = ctx_.Settings)
        combo_->SearchTimeOut = s->PauseBeforeFind();
    setCaption(kNoSecurityCaption);
    fillList();
    if (remembered_ != 0)
        ChooseSecurity(remembered_);
}

void TFormStakan::updateOrderItems() { UpdateMenuItems(); }

void TFormStakan::setCaption(const QString& text)
{
    // caption_ is kept so that Opened can reapply it to a host attached later.
    caption_ = text;
    QWidget* host = host_ ? host_.data() : parentWidget();
    // In an MDI child the title belongs to the child's window widget. A top-level form titles
    // itself, and a form embedded in any other parent leaves the titles alone.
    if (auto* h = qobject_cast<termshell::TMDIChild*>(host))
        h->WindowWidget()->setWindowTitle(text);
    else if (!parentWidget())
        setWindowTitle(text);
}

void TFormStakan::fillList()
{
    auto* model = new QStandardItemModel(combo_);
    if (termdata::TMainDataModule* m = module()) {
        QList<QStandardItem*> items;
        for (const auto& b : m->SecurityList) {
            // The list holds only securities of this window's group, skipping null entries and
            // those with Delisted equal to 1.
            if (!b || b->Delisted == 1 || SecurityGroup(b->MarketKind) != group_)
                continue;
            // The display text (id, two spaces, name) is what the box matches on. The delegate
            // instead paints from the two roles set below.
            auto* it = new QStandardItem(QString::number(b->Id) + QStringLiteral("  ") + b->Name);
            it->setData(b->Id, Qt::UserRole);
            it->setData(b->Name, Qt::UserRole + 1);
            items << it;
        }
        model->insertColumn(0);
        model->insertRows(0, static_cast<int>(items.size()));
        for (int i = 0; i < items.size(); ++i)
            model->setItem(i, 0, items[i]);
    }
    // The box frees the model it owned before.
    combo_->blockSignals(true);
    combo_->setModel(model);
    combo_->setCurrentIndex(-1);
    combo_->blockSignals(false);
}

void TFormStakan::ChooseSecurity(std::int32_t securityId)
{
    termdata::TMainDataModule* m = module();
    const termcore::TObjBum* b = nullptr;
    // A security counts only when it is both in this window's list and in the data module's index.
    // Anything else, including 0, clears the window to the no-security state.
    const int index = securityId != 0 ? combo_->findData(securityId, Qt::UserRole) : -1;
    if (m && index >= 0)
        b = m->SecurityIndex.Find(securityId);

    TBookFormats formats = book_.Formats();
    if (b) {
        // current_ is set before the queries go out because send adds current_ as the security
        // parameter.
        current_ = b->Id;
        remembered_ = b->Id;
        setCaption(b->Name + kCaptionSuffix);
        formats.Decimals = b->Decimals;
        // Only a found security gets its decimals and trading system, and only then are the
        // order-book and statistics queries sent.
        book_.SetTradingSystem(b->TSId);
        send(sesStakan, QString::fromLatin1(protocol::query::kOrderBook));
        send(sesStatistic, QString::fromLatin1(protocol::query::kStatistics));
        combo_->setCurrentIndex(index);
    } else {
        current_ = 0;
        setCaption(kNoSecurityCaption);
        combo_->setCurrentIndex(-1);
        formats.Decimals = 0;
        book_.SetTradingSystem(0);
    }
    // The old book and statistics are cleared before any answer arrives, so nothing from the
    // previous security is shown under the new title.
    book_.SetFormats(formats);
    stats_.Reset();
    refreshStatistics();
    book_.Clear();
    hideHint();
    // Not forced: the layout is rebuilt only if the bond variant for this security differs from
    // the current one.
    applyLayout(layoutCode_, false);
    refreshGrids();
    UpdateMenuItems();
}

void TFormStakan::send(session::TBrokerSession& s, const QString& query)
{
    // Every query carries the current security id as its parameter.
    const QString param = termcore::TQuery(query).Add(protocol::param::kSecurity, current_).Params();
    try {
        // A supplied Send hook replaces the session's own Query. A session error is logged and
        // swallowed, while other exceptions propagate.
        if (services_.Send)
            services_.Send(s, query, param);
        else
            s.Query(query, param);
    } catch (const session::TSessionError& e) {
        logError(QStringLiteral("EXCEPTION ") + query + QStringLiteral(" msg="), e.text());
    }
}

int TFormStakan::RefStage(int stage)
{
    // Stage 1 is the start of a reload: the current security is remembered and the list, book and
    // hint are cleared without emitting Change. Stage 2 refills the list and chooses the
    // remembered security again. Every stage returns 1.
    if (stage == 1) {
        if (current_ != 0)
            remembered_ = current_;
        current_ = 0;
        combo_->blockSignals(true);
        combo_->clear();
        combo_->blockSignals(false);
        book_.Clear();
        hideHint();
        refreshGrids();
    } else if (stage == 2) {
        fillList();
        if (remembered_ != 0)
            ChooseSecurity(remembered_);
    }
    return 1;
}

void TFormStakan::SaveSettings(termcore::TRecordWriter& writer)
{
    // The look is written only while the desktop is being saved, through the hook when one is
    // supplied.
    const bool saving = services_.DesktopSaving ? services_.DesktopSaving() : termmain::TMainForm::DesktopSaving();
    if (saving)
        writer.WriteString(SettingsText());
}

void TFormStakan::LoadSettings(termcore::TRecordReader& reader)
{
    const bool opening = services_.DesktopOpening ? services_.DesktopOpening() : termmain::TMainForm::DesktopOpening();
    // Nothing is read unless a desktop is being opened and the record still has data.
    if (!opening || reader.AtEnd())
        return;
    try {
        ApplySettingsText(reader.ReadString());
    } catch (...) {
        // A damaged record leaves the look as it is.
    }
}

// ---------------------------------------------------------------- look

QString TFormStakan::SettingsText() const
{
    // The text carries the effective layout code (bond flag included) and the current security, so
    // a reopened desktop can restore both.
    TStakanLook l = look_;
    l.Layout = layoutCode_;
    l.StockId = current_;
    return l.ToText();
}

void TFormStakan::ApplySettingsText(const QString& text)
{
    // Parsing starts from the current look with StockId zeroed, so a positive StockId afterwards
    // can only have come from the text. A failed parse leaves the look and the remembered security
    // untouched.
    TStakanLook l = look_;
    l.Layout = layoutCode_;
    l.StockId = 0;
    if (!l.ApplyText(text))
        return;
    if (l.StockId > 0)
        remembered_ = l.StockId;
    ApplyLook(l);
}

QFont TFormStakan::sideFont(const TSideLook& s) const { return LookFont(s, font()); }

void TFormStakan::ApplyLook(const TStakanLook& look)
{
    // The stored look never keeps a security id; the id lives in current_ and remembered_.
    look_ = look;
    look_.StockId = 0;
    for (TBookSide side : {bsBuy, bsSell}) {
        TzmrMirrorGrid* g = GridOf(side);
        const TSideLook& s = side == bsBuy ? look_.Buy : look_.Sell;
        // Colours and fonts are set on the grid and on every existing column. applyLayout sets
        // them again on columns it creates.
        g->Color = s.Color;
        g->DefaultSelectedCellColor = s.Color;
        g->BackGround.ShowCaption = look_.Legend;
        const QFont f = sideFont(s);
        g->setFont(f);
        for (int i = 0; i < g->ColumnCount(); ++i) {
            g->Column(i).Color = s.Color;
            g->Column(i).Font = f;
            g->Column(i).FontColor = s.FontColor;
        }
    }
    TBookFormats formats = book_.Formats();
    // Thousands grouping uses a comma or nothing, and takes effect on texts formatted after
    // SetFormats.
    formats.Grouping = look_.Thousand ? QStringLiteral(",") : QString();
    book_.SetFormats(formats);
    restack();
    // Forced so that the columns are rebuilt with the new fonts and colours even if the layout
    // code is unchanged.
    applyLayout(look_.Layout, true);
    if (current_ != 0)
        ChooseSecurity(current_);   // every text formatted anew
    refreshGrids();
}

void TFormStakan::restack()
{
    combo_->setVisible(look_.ShowListStock);
    statPanel_->setVisible(look_.ShowStatistic);
    bidOffer_->setVisible(look_.ShowBidOffer);
}

void TFormStakan::applyLayout(int code, bool forced)
{
    // The requested layout is normalised first, and then turned into its bond variant when the
    // current security is a bond.
    code = NormalLayout(code);
    if (current_ != 0) {
        if (termdata::TMainDataModule* m = module())
            if (const termcore::TObjBum* b = m->SecurityIndex.Find(current_))
                code = LayoutForSecurity(code, b->IsBond());
    }
    // An unchanged code is skipped unless forced. The column-count check lets the very first call
    // through even when the code happens to match the initial layoutCode_.
    if (!forced && code == layoutCode_ && buy_->ColumnCount() > 0)
        return;
    layoutCode_ = code;
    const TLayoutSpec& spec = Layout(code);
    for (TBookSide side : {bsBuy, bsSell}) {
        TzmrMirrorGrid* g = GridOf(side);
        const std::vector<int>& ids = side == bsBuy ? spec.BuyColumns : spec.SellColumns;
        const TSideLook& s = side == bsBuy ? look_.Buy : look_.Sell;
        // Dropping to zero columns first means every column of the new layout starts fresh before
        // its id, alignment, colour and font are set.
        g->SetColumnCount(0);
        g->SetColumnCount(static_cast<int>(ids.size()));
        const QFont f = sideFont(s);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            termmirror::TzmrColumn& c = g->Column(static_cast<int>(i));
            c.Id = ids[i];
            // Only the price column (id 2) is centred; quantity and extra are right-aligned.
            c.HAlign = ids[i] == 2 ? termmirror::ha_Center : termmirror::ha_Right;
            c.Color = s.Color;
            c.Font = f;
            c.FontColor = s.FontColor;
        }
        g->SetGridOrientation((side == bsBuy ? spec.BuyUp : spec.SellUp) ? termmirror::go_Up : termmirror::go_Down);
    }
    // The minimum width comes from the layout, so narrow layouts let the window shrink further.
    setMinimumSize(spec.MinWidth, kMinHeight);
    placeGrids();
}

void TFormStakan::placeGrids()
{
    const TLayoutSpec& spec = Layout(layoutCode_);
    // Side by side, the first grid gets the left half and the second starts one pixel past it. For
    // width 261, the first spans x 0 to 129 (width 130) and the second starts at 131 with width
    // 261 - 130 - 1 = 130. Stacked works the same way on the height, and max() keeps the second
    // size at 0 when the area is empty.
    TzmrMirrorGrid* first = spec.SellFirst ? sell_ : buy_;
    TzmrMirrorGrid* second = spec.SellFirst ? buy_ : sell_;
    const int w = quotes_->width();
    const int h = quotes_->height();
    if (spec.SideBySide) {
        first->setGeometry(0, 0, w / 2, h);
        second->setGeometry(w / 2 + 1, 0, std::max(0, w - w / 2 - 1), h);
    } else {
        first->setGeometry(0, 0, w, h / 2);
        second->setGeometry(0, h / 2 + 1, w, std::max(0, h - h / 2 - 1));
    }
    updateWidths();
}

void TFormStakan::placeBidOffer()
{
    const int w = bidOffer_->contentsRect().width();
    const int h = bidOffer_->contentsRect().height();
    // The bid box takes about half of the width less 3, rounded, and the offer box takes the rest
    // after a one-pixel gap. For width 203, bid = 100 and the offer starts at 101 with width 102.
    // For width 204, 201 / 2 = 100.5 rounds to 101.
    const int bid = static_cast<int>(std::lround((w - 3) / 2.0));
    bidBox_->setGeometry(0, 0, bid, h);
    offerBox_->setGeometry(bid + 1, 0, std::max(0, w - bid - 1), h);
}

void TFormStakan::updateWidths()
{
    const int code = layoutCode_;
    // The layout code combines a base layout with the slBond flag. European bases and bond layouts
    // size both grids from the buy grid's width, and the other layouts measure each grid
    // separately.
    const bool bond = (code & slBond) != 0;
    const int base = code & ~slBond;
    const bool european = base == slEuropean || base == slEuropeanReverse;
    // The client width less the grid lines, so that the last column's text is not cut.
    const auto client = [](TzmrMirrorGrid* g) {
        return g->contentsRect().width() - g->ColumnCount() * g->LineVerticalWidth();
    };
    const int wBuy = client(buy_);
    const int wSell = (european || bond) ? wBuy : client(sell_);
    for (TBookSide side : {bsBuy, bsSell}) {
        TzmrMirrorGrid* g = GridOf(side);
        // ComputeWidths shares the side's width among price, quantity and extra from the widest
        // texts in the book. Columns 1 and 3 take the quantity width, column 2 the price width,
        // and any other id the extra width.
        const TColumnWidths w = ComputeWidths(code, side == bsBuy ? wBuy : wSell, book_.WidestPrice(),
                                              book_.WidestQuantity(), book_.WidestExtra());
        for (int i = 0; i < g->ColumnCount(); ++i) {
            termmirror::TzmrColumn& c = g->Column(i);
            c.Width = c.Id == 2 ? w.Price : (c.Id == 1 || c.Id == 3) ? w.Quantity : w.Extra;
        }
        g->viewport()->update();
    }
}

// ---------------------------------------------------------------- answers

void TFormStakan::StakanAnswer(const session::TAnswerRows& rows)
{
    // A failed apply is logged and the grids keep showing the previous book.
    const TBookApplyResult r = book_.Apply(rows);
    if (!r.Ok) {
        logError(QStringLiteral("EXCEPTION SesStakanData msg="), r.Error);
        return;
    }
    refreshGrids();
    if (hintShowing_)
        hint_->setText(QStringLiteral("+"));  // until the mouse moves again
}

void TFormStakan::StatisticAnswer(const session::TAnswerRows& rows)
{
    QString error;
    // A failed apply is logged and the labels keep their previous values.
    if (!stats_.Apply(rows, &error)) {
        logError(QStringLiteral("EXCEPTION SesStatisticData msg="), error);
        return;
    }
    refreshStatistics();
}

void TFormStakan::refreshGrids()
{
    // The focused grid's selected row and first visible row are kept so that a new book does not
    // move the user's place.
    TzmrMirrorGrid* focused = focused_;
    const int selected = focused ? focused->CurrentRow() : 0;
    const int first = focused ? focused->FirstVisibleRow() : 0;
    for (TBookSide side : {bsBuy, bsSell}) {
        TzmrMirrorGrid* g = GridOf(side);
        const int n = book_.Count(side);
        // Row counts are changed only when they differ, which avoids resetting a grid whose size
        // stayed the same.
        if (g->RowCount() != n)
            g->SetRowCount(n);
    }
    updateWidths();
    if (focused && focused->RowCount() > 0) {
        const int n = focused->RowCount();
        // Both values are clamped to the new last row. For example, a selection at row 12 in a
        // book now 5 levels deep moves to row 4.
        focused->SetCurrent(std::min(selected, n - 1), -1);
        // The rows stay where they were: the first visible row is put back through the bar.
        const int top = std::min(first, n - 1);
        QScrollBar* bar = focused->verticalScrollBar();
        // In an upward grid the bar runs opposite to the rows. With 10 rows and first visible row
        // 3, the bar is set to 10 - 1 - 3 = 6.
        bar->setValue(focused->GridOrientation() == termmirror::go_Down ? top : n - 1 - top);
    }
    buy_->viewport()->update();
    sell_->viewport()->update();
}

void TFormStakan::refreshStatistics()
{
    // Fields without a label in the panel are null in statValues_ and are skipped.
    for (int f = 0; f < TStakanStatistics::kFields; ++f)
        if (statValues_[f])
            statValues_[f]->setText(stats_.Text(TStakanStatistics::Field(f)));
    // Of the panel values only the last price gets a text colour from the statistics; the bid and
    // offer boxes get background colours from them below.
    QPalette lp = statValues_[TStakanStatistics::Last]->palette();
    lp.setColor(QPalette::WindowText, stats_.LastFontColor());
    statValues_[TStakanStatistics::Last]->setPalette(lp);
    bidBox_->setText(stats_.Text(TStakanStatistics::Bid));
    offerBox_->setText(stats_.Text(TStakanStatistics::Offer));
    for (auto [box, color] : {std::pair<QLabel*, QColor>{bidBox_, stats_.BidColor()},
                              std::pair<QLabel*, QColor>{offerBox_, stats_.OfferColor()}}) {
        QPalette p = box->palette();
        p.setColor(QPalette::Window, color);
        box->setPalette(p);
    }
}

QLabel* TFormStakan::StatisticLabel(TStakanStatistics::Field f) const
{
    // Bid and offer are shown in the strip rather than the panel, so they map to its two boxes.
    if (f == TStakanStatistics::Bid)
        return bidBox_;
    if (f == TStakanStatistics::Offer)
        return offerBox_;
    return statValues_[f];
}

void TFormStakan::logError(const QString& prefix, const QString& message) { ctx_.WriteLog(prefix + message, 1); }

// ---------------------------------------------------------------- own orders, colours

const TOwnPrices& TFormStakan::ownPrices()
{
    // Without a data module the set is cleared and returned empty.
    termdata::TMainDataModule* m = module();
    if (!m) {
        own_.Clear();
        return own_;
    }
    const std::uint64_t gen = m->ActiveOrderList.Generation();
    // This runs for every coloured cell painted, so the prices are cached. The cache is rebuilt
    // only when the active-order list's generation or the shown security changes.
    if (gen != ownGeneration_ || current_ != ownSecurity_) {
        own_.Clear();
        for (const auto& o : m->ActiveOrderList)
            if (o && o->SecurityId == current_)
                own_.Add(o->Price);
        ownGeneration_ = gen;
        ownSecurity_ = current_;
    }
    return own_;
}

void TFormStakan::cellColors(TBookSide side, int row, int col, QColor& color, QFont&)
{
    TzmrMirrorGrid* g = GridOf(side);
    // Only quantity cells (id 1 on the buy side, 3 on the sell side) of a chosen security are
    // considered. The focused grid's current row keeps its selection colour, and any other cell
    // whose level price is among the user's active orders is greyed.
    if (row >= book_.Count(side) || current_ == 0)
        return;
    if (g->Column(col).Id != (side == bsBuy ? 1 : 3))
        return;
    if (g->hasFocus() && row == g->CurrentRow())
        return;
    if (ownPrices().Has(book_.Level(side, row).Price))
        color = kOwnOrder;
}

// ---------------------------------------------------------------- selection, orders

bool TFormStakan::SelectedLevel(TBookSide& side, int& row) const
{
    // With no grid focused (focused_ null) the sell side is assumed. The result is false when that
    // grid's current row is not a level of the book.
    side = focused_ == buy_ ? bsBuy : bsSell;
    const TzmrMirrorGrid* g = GridOf(side);
    row = g->CurrentRow();
    return row >= 0 && row < book_.Count(side);
}

void TFormStakan::levelDoubleClicked(TBookSide side, int row, bool ctrl)
{
    // Rows outside the book are ignored.
    if (row < 0 || row >= book_.Count(side))
        return;
    if (ctrl) {
        const TObjQuoteRow& l = book_.Level(side, row);
        // The conditional order gets the level's price and its quantity rounded to a whole number.
        // -1 stands for no security.
        if (ctx_.Navigator)
            ctx_.Navigator->OpenConditionalOrder(current_ != 0 ? current_ : -1, l.Price, std::round(l.Quantity));
        return;
    }
    openNewOrder(true, side, row);
}

void TFormStakan::openNewOrder(bool level, TBookSide side, int row)
{
    // The security is -1 when none is chosen. Without a navigator nothing opens.
    const std::int32_t sec = current_ != 0 ? current_ : -1;
    if (!ctx_.Navigator)
        return;
    if (!level) {
        // Without a level the dialog opens with the texts "0" and "1" and its focus on the price.
        ctx_.Navigator->OpenForSecurity(QStringLiteral("0"), QStringLiteral("1"), sec, termcore::ofPrice);
        return;
    }
    // From a quote the trading options say where the dialog's focus goes.
    const int cursor = ctx_.Settings ? ctx_.Settings->CursorPosInNewOrder() : 0;
    const TObjQuoteRow& l = book_.Level(side, row);
    ctx_.Navigator->OpenForSecurity(localNumber(l.Price), localNumber(l.Quantity), sec,
                                    termcore::FocusFromQuote(cursor, side == bsBuy));
}

void TFormStakan::NewOrder()
{
    TBookSide side;
    int row;
    // When no level is selected, side and row are passed on but openNewOrder does not read them in
    // that case.
    const bool level = SelectedLevel(side, row);
    openNewOrder(level, side, row);
}

void TFormStakan::ConditionalOrder()
{
    TBookSide side;
    int row;
    // When nothing is selected, the conditional order opens with price and quantity 0.
    double price = 0, quantity = 0;
    if (SelectedLevel(side, row)) {
        price = book_.Level(side, row).Price;
        quantity = std::round(book_.Level(side, row).Quantity);
    }
    if (ctx_.Navigator)
        ctx_.Navigator->OpenConditionalOrder(current_ != 0 ? current_ : -1, price, quantity);
}

void TFormStakan::GroupOrder(bool sell)
{
    TBookSide side;
    int row;
    // The group order gets the selected level's price as text, or an empty price when nothing is
    // selected.
    const QString price = SelectedLevel(side, row) ? localNumber(book_.Level(side, row).Price) : QString();
    if (ctx_.Navigator)
        ctx_.Navigator->OpenGroupOrder(current_, price, sell);
}

void TFormStakan::ShowSettings()
{
    TStakanLook l = look_;
    // The dialog gets the layout without the bond flag, since the bond variant is derived again
    // from the security in applyLayout.
    l.Layout = layoutCode_ & ~slBond;
    TFormStakanSettings dialog(l, font(), this);
    const int result = services_.ExecSettings ? services_.ExecSettings(dialog) : dialog.exec();
    switch (result) {
    // OK applies the look. Save default applies it and writes it as the user's defaults, which the
    // constructor reads for later windows. Restore developer reapplies the look captured at
    // construction. Any other result changes nothing.
    case TFormStakanSettings::rOk:
        ApplyLook(dialog.Look());
        break;
    case TFormStakanSettings::rSaveDefault: {
        ApplyLook(dialog.Look());
        try {
            std::unique_ptr<QSettings> own;
            QSettings* store = services_.UserDefaults;
            if (!store) {
                own = std::make_unique<QSettings>(QStringLiteral("Korvel"), QStringLiteral("Korvel-Tessan"));
                store = own.get();
            }
            // The stored text also includes the current security id, so the saved defaults carry
            // it too.
            store->setValue(kUserDefaultsValue, SettingsText());
            store->sync();
        } catch (...) {
        }
        break;
    }
    case TFormStakanSettings::rRestoreDeveloper:
        ApplySettingsText(developerDefaults_);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- hint, leaving

QWidget* TFormStakan::HintWindow() const { return hintShowing_ ? hint_ : nullptr; }

QString TFormStakan::HintTextShown() const { return hintShowing_ ? hint_->text() : QString(); }

void TFormStakan::hideHint()
{
    // The flag is cleared even when hint_ does not exist yet, which makes this harmless to call
    // from the destructor and early events.
    hintShowing_ = false;
    if (hint_)
        hint_->hide();
}

QPoint TFormStakan::HintPosition(TBookSide side, int row, const QSize& size, const QRect& screen) const
{
    TzmrMirrorGrid* g = GridOf(side);
    const termmirror::TMirrorGeometry& geo = g->Geometry();
    int top = 0, bottom = 0;
    // A row with no span in the grid's geometry yields a null point.
    if (!geo.rowSpan(row, top, bottom))
        return {};
    const QPoint topLeft = g->viewport()->mapToGlobal(QPoint(0, top));
    const QPoint bottomRight = g->viewport()->mapToGlobal(QPoint(g->viewport()->width(), bottom));
    const int base = layoutCode_ & ~slBond;
    // For the listed base layouts the hint prefers the left side of the grid, and otherwise the
    // right.
    const bool left = side == bsBuy ? (base == 1 || base == 2 || base == 4) : (base == 257 || base == 258 || base == 260);
    // On the left, the hint's right edge touches the grid and its top lines up with the row's top.
    // On the right, its left edge touches the grid's right edge and its bottom lines up with the
    // row's bottom.
    QPoint leftPos(topLeft.x() - size.width(), topLeft.y());
    QPoint rightPos(bottomRight.x(), bottomRight.y() - size.height());
    // If the preferred place would leave the screen, the other side is used. The +1 is there
    // because QRect::right() is inclusive. For a screen spanning x 0 to 1919, a hint 150 wide at x
    // 1800 reaches 1950 > 1920, so it goes left.
    if (left)
        return leftPos.x() < screen.left() ? rightPos : leftPos;
    return rightPos.x() + size.width() > screen.right() + 1 ? leftPos : rightPos;
}

void TFormStakan::mouseOverLevel(TBookSide side, int row, int, int)
{
    // The hint appears only when the look enables it and the mouse is over a level that has hint
    // text.
    if (!look_.HintSumAndAvg || row < 0) {
        hideHint();
        return;
    }
    const QString text = book_.HintText(side, row);
    if (text.isEmpty()) {
        hideHint();
        return;
    }
    hint_->setText(text);
    hint_->adjustSize();
    QScreen* screen = GridOf(side)->screen();
    // Without a screen a very large area is assumed, so the preferred side is always kept.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1 << 20, 1 << 20);
    hint_->move(HintPosition(side, row, hint_->size(), area));
    hint_->show();
    hintShowing_ = true;
    // The hint is placed after adjustSize so that HintPosition uses its final size.
    hintSide_ = side;
}

void TFormStakan::resetGridPositions()
{
    for (TzmrMirrorGrid* g : {buy_, sell_}) {
        if (g->RowCount() == 0)
            continue;
        // Each grid with rows goes back to its first row and to the scroll end where that row
        // lies: the top of a downward grid and the bottom of an upward one.
        g->SetCurrent(0, -1);
        QScrollBar* bar = g->verticalScrollBar();
        bar->setValue(g->GridOrientation() == termmirror::go_Down ? 0 : g->RowCount() - 1);
        g->viewport()->update();
    }
}

bool TFormStakan::eventFilter(QObject* watched, QEvent* e)
{
    // Resizes of the two containers re-place their children. Focus changes track which grid is
    // focused_, and leaving a grid hides the hint.
    if (watched == quotes_ && e->type() == QEvent::Resize)
        placeGrids();
    else if (watched == bidOffer_ && e->type() == QEvent::Resize)
        placeBidOffer();
    else if ((watched == buy_ || watched == sell_) && e->type() == QEvent::FocusIn)
        focused_ = static_cast<TzmrMirrorGrid*>(watched);
    else if ((watched == buy_ || watched == sell_) && e->type() == QEvent::FocusOut
             && static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) {
        if (focused_ == watched)
            focused_ = nullptr;
        resetGridPositions();   // leaving a grid
    }
    else if ((watched == buy_ || watched == sell_) && e->type() == QEvent::Leave)
        hideHint();
    else if (watched != buy_ && watched != sell_ && e->type() == QEvent::WindowDeactivate) {
        hideHint();
        resetGridPositions();
    }
    return termshell::TShellFrame::eventFilter(watched, e);
}

void TFormStakan::resizeEvent(QResizeEvent* e)
{
    termshell::TShellFrame::resizeEvent(e);
    // The filters cover resizes of the containers, and this covers the form's own resize as well.
    placeGrids();
    placeBidOffer();
}

// ---------------------------------------------------------------- registration

void RegisterStakanKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context, TStakanServices services)
{
    // The context and the registry are captured by address, so both must outlive the registration.
    termcore::RegisterTerminalKind(registry, termcore::kinds::Stakan,
                               [services, ctx = &context, &registry](QWidget* owner, termcore::TFrameInfo&, termcore::TShellMenuInfo* command)
                                   -> termshell::TShellFrame* {
                                   // Without a command, or for a path that is not one of the four
                                   // quote entries, no window is created.
                                   const int group = command ? GroupOfMenuPath(command->Path) : 0;
                                   if (group == 0)
                                       return nullptr;
                                   bool ok = false;
                                   // STOCK_ID is read from the command's parameters. A missing or
                                   // unparsable value gives 0, so the window opens with no
                                   // security chosen.
                                   const std::int32_t stock =
                                       SettingsValue(command->Param, QStringLiteral("STOCK_ID")).value_or(QString())
                                           .trimmed().toInt(&ok);
                                   // Each window gets its own copy of the context, with the
                                   // registry filled in when the context lacks one.
                                   termdata::TTerminalContext c = *ctx;
                                   if (!c.Registry)
                                       c.Registry = &registry;
                                   return new TFormStakan(group, ok ? stock : 0, c, services, owner);
                               });
}

namespace {

bool openWithParam(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener, const QString& path,
                   const QString& param)
{
    termcore::TShellMenuInfo* command = registry.FindMenu(path);
    // A missing or disabled menu entry opens nothing.
    if (!command || !command->Enabled)
        return false;
    const QString saved = command->Param;
    // The result is whatever OpenByMenu reports for the entry's path and the given parameters.
    const bool opened = termcore::OpenByMenu(registry, opener, command->Path, param);
    command->Param = saved;   // the entry keeps its own parameters
    return opened;
}

}  // namespace

bool OpenStakanForSecurity(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener, std::int32_t securityId,
                           termdata::TMainDataModule* module)
{
    if (!module)
        return false;
    // Returns false without a data module or when the security is unknown.
    const termcore::TObjBum* b = module->SecurityIndex.Find(securityId);
    if (!b)
        return false;
    const QStringList captions = {QStringLiteral("Акции"), QStringLiteral("Облигации"), QStringLiteral("Фьючерсы"),
                                  QStringLiteral("Опционы")};
    const int groups[] = {1, 2, 5, 6};
    // The security's group picks the matching quote entry. A group other than 1, 2, 5 or 6 leaves
    // the path empty and nothing opens.
    const int group = SecurityGroup(b->MarketKind);
    QString path;
    for (int i = 0; i < 4; ++i)
        if (groups[i] == group)
            path = termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("Котировки"), captions[i]});
    if (path.isEmpty())
        return false;
    // The parameter line is parsed back by the factory in RegisterStakanKind.
    return openWithParam(registry, opener, path,
                         QStringLiteral("STOCK_ID=") + QString::number(securityId) + QStringLiteral("\r\n"));
}


bool OpenChartForSecurity(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener, std::int32_t securityId,
                          termdata::TMainDataModule* module)
{
    // Only a known security with a chart opens one; its id goes to the chart entry as a parameter
    // line.
    const termcore::TObjBum* b = module ? module->SecurityIndex.Find(securityId) : nullptr;
    if (!b || !b->HasChart())
        return false;
    return openWithParam(registry, opener, termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("График")}),
                         QStringLiteral("BumID1=") + QString::number(securityId) + QStringLiteral("\r\n"));
}

void RegisterMarketRoutes(termcore::TNavigator& navigator, termcore::TShellRegistry& registry, termcore::IWindowOpener& opener,
                          const termdata::TTerminalContext& context)
{
    // The context is captured by address, so the data module is looked up when a route runs rather
    // than when it is registered.
    const termdata::TTerminalContext* ctx = &context;
    navigator.SetSecurityRoute(termcore::TWindowTarget::OrderBook, [&registry, &opener, ctx](std::int32_t id) {
        return OpenStakanForSecurity(registry, opener, id, ctx->Data);
    });
    // The chart route also gets the menu entry's runnable check, which the order-book route is not
    // given.
    navigator.SetSecurityRoute(
        termcore::TWindowTarget::Chart,
        [&registry, &opener, ctx](std::int32_t id) { return OpenChartForSecurity(registry, opener, id, ctx->Data); },
        termcore::MenuCommandRunnable(registry, termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("График")})));
}

}  // namespace termmarket
