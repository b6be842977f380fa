/*
 * The order entry dialog: Qt widgets over a TOrderEntry controller that holds the order's state
 * and decides. User edits go straight to the controller. The controller's Changed signal runs
 * refresh, which copies its state back, with refreshing_ keeping the combo boxes from echoing it.
 * Four broker sessions serve the controller: SesIns sends orders, SesZapros asks limits, SesNDel
 * cancels, and SesIzmOrd carries pushed order changes once a cancel subscribes to them.
 * InstallOrderDialog creates the dialog, refills its lists when references load, and opens the
 * external order channel, whose requests reach ExternalRequest.
 */
#include "termorders/FormOrder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "protocol/Changes.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/TessanSettings.h"
#include "termdata/MainDataModule.h"
#include "termshell/ComboBoxIndexed.h"
#include "termshell/ShellHelpers.h"

namespace termorders {

using namespace termcore;
using namespace termshell;
using namespace termdata;

namespace {

// Each item as its Id right-aligned in a column as wide as "00000", then its text 10 pixels
// to the right of that column.
class TIdNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Lets the style paint the background and selection with the text cleared, then draws the Id
    // and text itself, in the highlighted-text colour when the item is selected.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QString text = o.text;
        o.text.clear();
        QStyle* style = o.widget ? o.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        DrawIdName(p, o.rect, o.fontMetrics, index.data(TOrderListModel::IdRole).toString(), text,
                   (o.state & QStyle::State_Selected) ? o.palette.highlightedText().color() : o.palette.text().color());
    }
    static void DrawIdName(QPainter* p, const QRect& r, const QFontMetrics& fm, const QString& id, const QString& text,
                           const QColor& color)
    {
        // The Id column is as wide as "00000" in the current font, so Ids of up to five digits
        // line up on the right.
        const int idWidth = fm.horizontalAdvance(QStringLiteral("00000"));
        p->save();
        p->setPen(color);
        const QRect idRect(r.left() + 2, r.top(), idWidth, r.height());
        p->drawText(idRect, Qt::AlignRight | Qt::AlignVCenter, id);
        // The text starts 10 pixels right of the Id column, runs to the right edge, and is cut
        // with an ellipsis when too long.
        const QRect textRect(idRect.right() + 10, r.top(), r.right() - idRect.right() - 10, r.height());
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text, Qt::ElideRight, textRect.width()));
        // save and restore keep the pen change from leaking into later painting.
        p->restore();
    }
};

// The closed box draws its current item the same way.
class TIdNameCombo : public TComboBoxIndexed {
public:
    using TComboBoxIndexed::TComboBoxIndexed;

protected:
    // Paints the frame and arrow with the text cleared, then the current item in the edit field's
    // rectangle; nothing more is drawn when no item is selected.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionComboBox o;
        initStyleOption(&o);
        const QString text = o.currentText;
        o.currentText.clear();
        style()->drawComplexControl(QStyle::CC_ComboBox, &o, &p, this);
        if (currentIndex() < 0)
            return;
        const QRect r = style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, this);
        TIdNameDelegate::DrawIdName(&p, r, fontMetrics(),
                                    itemData(currentIndex(), TOrderListModel::IdRole).toString(), text,
                                    palette().text().color());
    }
};

// Auto-repeat makes a held button step again and again; at 18×12 two buttons stack beside one line
// edit.
QToolButton* arrow(QWidget* parent, Qt::ArrowType a, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setArrowType(a);
    b->setToolTip(hint);
    b->setAutoRepeat(true);
    b->setFixedSize(18, 12);
    return b;
}

// Turns CRLF into LF so a caption of several lines shows without stray carriage returns.
QString display(QString s) { return s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

}  // namespace

QVariant TOrderListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the list give an empty variant.
    if (!index.isValid() || index.row() >= int(items_.size()))
        return {};
    const TOrderListItem& it = items_[std::size_t(index.row())];
    // Display and edit roles both return the text; IdRole returns the Id used by the delegates and
    // by the numeric search.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return it.Text;
    if (role == IdRole)
        return it.Id;
    return {};
}

// ---------------------------------------------------------------- the dialog

TFormOrder::TFormOrder(const TTerminalContext& context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ctx_(context), module_(*context.Data)
{
    // Without questions from the context, the dialog owns a message-box implementation for its
    // lifetime.
    IQuestionBox* questions = ctx_.Questions;
    if (!questions) {
        ownQuestions_ = std::make_unique<TMessageBoxQuestions>(this);
        questions = ownQuestions_.get();
    }
    TOrderEntryEnv env;
    // Each callback reads the module when it is called, not when the dialog is built.
    env.TradingOpen = [this] { return module_.TradingOpen; };
    env.DataReady = [this] { return module_.DataReady; };
    // With no settings, a new order is always confirmed.
    env.ConfirmNewOrder = [this] { return ctx_.Settings ? ctx_.Settings->ConfirmNewOrder() : true; };
    env.FindSecurity = [this](std::int32_t id) -> const TObjBum* { return module_.SecurityIndex.Find(id); };
    env.StatusName = [this](int s) { return module_.OrderStatusName(s); };
    env.Questions = questions;
    // Orders go as encoded queries on SesIns; the 1 and the empty text are passed as they stand to
    // QueryEncode.
    env.SendOrder = [this](const QString& n, const QString& p) { SesIns.QueryEncode(n, p, QString(), 1); };
    env.SendCancel = [this](const QString& n, const QString& p) {
        // The cancelled order is followed through its pushed changes from now on.
        if (!changesSubscribed_) {
            changesSubscribed_ = true;
            SesIzmOrd.Query(QString::fromLatin1(protocol::query::kSubscribeChanges), QString());
        }
        SesNDel.QueryEncode(n, p, QString(), 1);
    };
    env.SendLimits = [this](const QString& n, const QString& p) { SesZapros.Query(n, p); };
    // Posted work runs from the event loop; Qt drops it when the dialog is destroyed first, since
    // the dialog is the timer's context.
    env.Post = [this](std::function<void()> f) { QTimer::singleShot(0, this, std::move(f)); };
    // Qt stacks override cursors, so the controller must pair each true with a false.
    env.SetBusyCursor = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    env.Log = [this](const QString& t, int level) { module_.WriteLog(t, level); };
    entry_ = std::make_unique<TOrderEntry>(std::move(env));

    // Session events are forwarded to the controller; losing SesIns aborts whatever entry is in
    // progress.
    SesIns.OnData = [this](session::TBrokerSession*) { entry_->OrderAnswer(SesIns.Answer()); };
    SesIns.OnCommonData = [this](session::TBrokerSession*) { entry_->CommonData(); };
    SesIns.OnDisconnect = [this](session::TBrokerSession*) { entry_->Abort(); };
    SesZapros.OnData = [this](session::TBrokerSession*) { entry_->LimitsAnswer(SesZapros.Answer()); };
    SesNDel.OnData = [this](session::TBrokerSession*) { entry_->CancelAnswer(SesNDel.Answer()); };
    SesIzmOrd.OnData = [this](session::TBrokerSession*) { orderChanges(); };
    // After a new login, the change subscription is renewed only if a cancel had made it before.
    SesIzmOrd.OnLogin = [this](session::TBrokerSession*) {
        if (changesSubscribed_)
            SesIzmOrd.Query(QString::fromLatin1(protocol::query::kSubscribeChanges), QString());
    };

    build();
    connect(entry_.get(), &TOrderEntry::Changed, this, &TFormOrder::refresh);
    // closing_ keeps done() below from routing this close back to CancelPressed. QDialog::done
    // runs only while the dialog is shown, but the result is stored either way.
    connect(entry_.get(), &TOrderEntry::CloseRequested, this, [this](int result) {
        closing_ = true;
        if (isVisible())
            QDialog::done(result);
        setResult(result);
        closing_ = false;
    });
    // Leaving the ready state closes the dialog with Abort.
    // The broadcast of the ready state comes before the module's flag is set: the flag is
    // read once the broadcast is over.
    connect(&module_, &TMainDataModule::DataReadyBroadcast, this, [this] {
        // Deferring to the event loop makes readyChanged read DataReady after the broadcast has
        // finished setting it.
        QTimer::singleShot(0, this, [this] { readyChanged(); });
    });
    if (ctx_.Settings)
        connect(ctx_.Settings, &TTessanSettings::SettingsChanged, this, &TFormOrder::applySettings);
    // The search pause is applied now and again whenever the settings change.
    applySettings();
    refresh();
}

TFormOrder::~TFormOrder()
{
    // Callbacks are cleared before Disconnect, so events raised while disconnecting do not reach
    // the controller or the widgets of a dialog being destroyed.
    for (auto* s : {&SesIns, &SesZapros, &SesNDel, &SesIzmOrd}) {
        s->OnData = nullptr;
        s->OnCommonData = nullptr;
        s->OnDisconnect = nullptr;
        s->OnLogin = nullptr;
        s->Disconnect();
    }
    // The navigator's pointer is cleared only if it still names this dialog.
    if (ctx_.Navigator && ctx_.Navigator->OrderDialog() == this)
        ctx_.Navigator->SetOrderDialog(nullptr);
}

void TFormOrder::readyChanged()
{
    // Losing the ready state aborts the entry; regaining it connects SesIns if it is not
    // connected, and a failure there is logged at level 1.
    if (!module_.DataReady) {
        entry_->Abort();
    } else if (!SesIns.Connected()) {
        try {
            Start();
        } catch (const std::exception& e) {
            module_.WriteLog(QStringLiteral("EXCEPTION! SesIns ") + QString::fromUtf8(e.what()), 1);
        }
    }
}

void TFormOrder::Start()
{
    SesIns.Connect();
}

void TFormOrder::build()
{
    setWindowTitle(TOrderEntry::kCaption);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);

    acc_ = new TIdNameCombo(this);
    acc_->setObjectName(QStringLiteral("acc"));
    // Each combo box shows a list model over the controller's accounts or securities; refresh and
    // FillLists reset these models when the lists change.
    accModel_ = new TOrderListModel(entry_->Accounts(), this);
    acc_->setModel(accModel_);
    acc_->setItemDelegate(new TIdNameDelegate(acc_));
    bum_ = new TIdNameCombo(this);
    bum_->setObjectName(QStringLiteral("bum"));
    bumModel_ = new TOrderListModel(entry_->Securities(), this);
    bum_->setModel(bumModel_);
    bum_->setItemDelegate(new TIdNameDelegate(bum_));
    if (auto* lv = qobject_cast<QListView*>(bum_->view()))
        lv->setUniformItemSizes(true);   // tens of thousands of securities
    for (TComboBoxIndexed* box : {acc_, bum_}) {
        box->setMinimumWidth(260);
        // Typing a number picks the first item whose Id equals it; when none matches, found and
        // flag are left as they were.
        box->OnSearchNumericEx = [](TComboBoxIndexed* c, int number, int& found, bool& flag) {
            for (int i = 0; i < c->count(); ++i)
                if (c->itemData(i, TOrderListModel::IdRole).toInt() == number) {
                    found = i;
                    flag = true;
                    return;
                }
        };
    }
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("cbOrderType"));
    // Types are added in the controller's order with their Id as item data, so the combo's index
    // matches TypeIndex.
    for (const TOrderListItem& t : entry_->Types())
        type_->addItem(t.Text, t.Id);

    auto* lbAcc = new QLabel(QStringLiteral("счет"), this);
    auto* lbBum = new QLabel(QStringLiteral("инструмент"), this);
    auto* lbType = new QLabel(QStringLiteral("тип"), this);
    lbPrice_ = new QLabel(QStringLiteral("цена"), this);
    lbPrice_->setObjectName(QStringLiteral("lbPrice"));
    auto* lbCount = new QLabel(QStringLiteral("кол-во"), this);
    lbCount->setObjectName(QStringLiteral("lbCount"));

    price_ = new QLineEdit(this);
    price_->setObjectName(QStringLiteral("Price"));
    price_->setAlignment(Qt::AlignRight);
    // Digits and the separators of the terminal's number format; "." and "," both type the
    // decimal separator unless one of them groups thousands.
    const TFormatSettings& fs = TFormatSettings::Current();
    // The separators are escaped for use inside the character class. Up to 24 digits, spaces,
    // no-break spaces and separators are allowed; with a decimal "," and a thousands " ", "1
    // 234,56" passes.
    const QString seps = QRegularExpression::escape(QString(fs.DecimalSeparator) + fs.ThousandSeparator);
    price_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9 \u00a0") + seps + QStringLiteral("]{0,24}")), price_));
    // The event filter below maps "." and "," to the decimal separator as the user types.
    price_->installEventFilter(this);
    kolvo_ = new QLineEdit(this);
    kolvo_->setObjectName(QStringLiteral("Kolvo"));
    kolvo_->setAlignment(Qt::AlignRight);
    // The quantity allows no decimal separator: only digits, spaces and the thousands separator,
    // up to 16 characters.
    kolvo_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9 \u00a0") + QRegularExpression::escape(QString(fs.ThousandSeparator))
                           + QStringLiteral("]{0,16}")),
        kolvo_));

    miliUp_ = arrow(this, Qt::UpArrow, QStringLiteral("Копейки"));
    miliDown_ = arrow(this, Qt::DownArrow, QStringLiteral("Копейки"));
    oneUp_ = arrow(this, Qt::UpArrow, QStringLiteral("Рубли\\шт."));
    oneDown_ = arrow(this, Qt::DownArrow, QStringLiteral("Рубли\\шт."));
    fixCount_ = new QToolButton(this);
    fixCount_->setObjectName(QStringLiteral("sbFixCount"));
    fixCount_->setCheckable(true);
    fixCount_->setText(QStringLiteral("F"));
    fixCount_->setToolTip(QStringLiteral("Зафиксировать количество"));

    auto spin = [this](QToolButton* up, QToolButton* down) {
        auto* w = new QWidget(this);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(up);
        v->addWidget(down);
        return w;
    };
    auto* priceRow = new QHBoxLayout;
    priceRow->setSpacing(2);
    priceRow->addWidget(price_, 1);
    priceRow->addWidget(spin(miliUp_, miliDown_));
    auto* qtyRow = new QHBoxLayout;
    qtyRow->setSpacing(2);
    qtyRow->addWidget(kolvo_, 1);
    qtyRow->addWidget(spin(oneUp_, oneDown_));
    qtyRow->addWidget(fixCount_);

    grid->addWidget(lbAcc, 0, 0);
    grid->addWidget(acc_, 0, 1, 1, 3);
    grid->addWidget(lbBum, 1, 0);
    grid->addWidget(bum_, 1, 1, 1, 3);
    grid->addWidget(lbType, 2, 0);
    grid->addWidget(type_, 2, 1);
    grid->addWidget(lbPrice_, 3, 0);
    grid->addLayout(priceRow, 3, 1);
    grid->addWidget(lbCount, 4, 0);
    grid->addLayout(qtyRow, 4, 1);

    btnLimit_ = new QPushButton(QStringLiteral("Лимиты"), this);
    btnLimit_->setObjectName(QStringLiteral("BtnLimit"));
    btnLimit_->setToolTip(QStringLiteral("Показать лимиты на покупку\\продажу"));
    xb1_ = new QLabel(QStringLiteral("0"), this);
    xb1_->setObjectName(QStringLiteral("XB1"));
    xb1_->setStyleSheet(QStringLiteral("color: green;"));
    xs1_ = new QLabel(QStringLiteral("0"), this);
    xs1_->setObjectName(QStringLiteral("XS1"));
    xs1_->setStyleSheet(QStringLiteral("color: red;"));
    auto* limits = new QVBoxLayout;
    limits->setSpacing(2);
    limits->addWidget(btnLimit_);
    limits->addWidget(xb1_);
    limits->addWidget(xs1_);
    limits->addStretch();
    // The limits column spans grid rows 2 to 4 and columns 2 and 3, beside the type, price and
    // quantity rows.
    grid->addLayout(limits, 2, 2, 3, 2);

    sbBuy_ = new QPushButton(this);
    sbBuy_->setObjectName(QStringLiteral("SBbuy"));
    sbSell_ = new QPushButton(this);
    sbSell_->setObjectName(QStringLiteral("SBsell"));
    for (QPushButton* b : {sbBuy_, sbSell_}) {
        QFont f = b->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.15);
        b->setFont(f);
        b->setMinimumSize(150, 96);
        // autoDefault is off, so Enter does not press a buy or sell button by default;
        // keyPressEvent clicks only the focused one.
        b->setAutoDefault(false);
    }
    sbBuy_->setStyleSheet(QStringLiteral("QPushButton { color: #008000; } QPushButton:disabled { color: #9fbf9f; }"));
    sbSell_->setStyleSheet(QStringLiteral("QPushButton { color: #d00000; } QPushButton:disabled { color: #c8a0a0; }"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(sbBuy_);
    buttons->addWidget(sbSell_);

    help1_ = new QPlainTextEdit(this);
    help1_->setObjectName(QStringLiteral("meOrderHelp1"));
    help2_ = new QPlainTextEdit(this);
    help2_->setObjectName(QStringLiteral("meOrderHelp2"));
    for (QPlainTextEdit* m : {help1_, help2_}) {
        m->setReadOnly(true);
        m->setToolTip(QStringLiteral("Дополнительня информация"));
        // Four lines tall plus 12 pixels, with no wrapping and no scroll bars; click focus keeps
        // Tab from stopping on the memos.
        m->setFixedHeight(m->fontMetrics().lineSpacing() * 4 + 12);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m->setFocusPolicy(Qt::ClickFocus);
    }
    auto* memos = new QHBoxLayout;
    memos->addWidget(help1_);
    memos->addWidget(help2_);

    btnCancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
    btnCancel_->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnCancel_);

    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addLayout(buttons);
    main->addLayout(memos);
    main->addLayout(bottom);
    main->setSizeConstraint(QLayout::SetFixedSize);   // a fixed single border

    // The user's edits go to the controller at once (the order is sent for what is shown).
    connect(acc_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        // While refresh is setting the index, the change is not sent back to the controller as a
        // user choice.
        if (!refreshing_)
            entry_->SelectAccount(i);
    });
    connect(bum_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (!refreshing_)
            entry_->SelectSecurity(i);
    });
    connect(type_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (!refreshing_)
            entry_->SelectType(i);
    });
    // textEdited fires only on user typing, not on setText, so refresh needs no guard for the two
    // line edits.
    connect(price_, &QLineEdit::textEdited, this, [this](const QString& t) { entry_->SetPriceText(t); });
    connect(kolvo_, &QLineEdit::textEdited, this, [this](const QString& t) { entry_->SetQuantityText(t); });
    // editingFinished, on Enter or loss of focus, commits the typed text.
    connect(price_, &QLineEdit::editingFinished, this, [this] { entry_->CommitPriceText(); });
    connect(kolvo_, &QLineEdit::editingFinished, this, [this] { entry_->CommitQuantityText(); });
    connect(miliUp_, &QToolButton::clicked, this, [this] { entry_->PriceUp(); });
    connect(miliDown_, &QToolButton::clicked, this, [this] { entry_->PriceDown(); });
    connect(oneUp_, &QToolButton::clicked, this, [this] { entry_->QuantityUp(); });
    connect(oneDown_, &QToolButton::clicked, this, [this] { entry_->QuantityDown(); });
    // This signal is not guarded; refresh sets the button to the controller's value, so any echo
    // carries the same value.
    connect(fixCount_, &QToolButton::toggled, this, [this](bool down) { entry_->SetFixCount(down); });
    connect(sbBuy_, &QPushButton::clicked, this, [this] { entry_->Buy(); });
    connect(sbSell_, &QPushButton::clicked, this, [this] { entry_->Sell(); });
    connect(btnLimit_, &QPushButton::clicked, this, [this] { entry_->RequestLimits(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { entry_->CancelPressed(); });
}

void TFormOrder::applySettings()
{
    // Both combo boxes use the same pause before the typed search, with the default when there are
    // no settings.
    const int pause = ctx_.Settings ? ctx_.Settings->PauseBeforeFind() : TTessanSettingsValues::kPauseDefault;
    acc_->SearchTimeOut = pause;
    bum_->SearchTimeOut = pause;
}

void TFormOrder::refresh()
{
    // The outer value is saved and restored, so a refresh started during another one does not
    // clear the flag early.
    const bool outer = refreshing_;
    refreshing_ = true;
    const TOrderEntry& e = *entry_;
    // A model is reset only when its row count differs from the controller's list; FillLists
    // resets both itself.
    if (acc_->count() != int(e.Accounts().size()))
        accModel_->Reset();
    if (bum_->count() != int(e.Securities().size()))
        bumModel_->Reset();
    acc_->setCurrentIndex(e.AccountIndex());
    bum_->setCurrentIndex(e.SecurityIndex());
    type_->setCurrentIndex(e.TypeIndex());
    // setText is called only when the text differs, so the cursor does not jump while the user
    // types.
    if (price_->text() != e.PriceText())
        price_->setText(e.PriceText());
    if (kolvo_->text() != e.QuantityText())
        kolvo_->setText(e.QuantityText());
    price_->setEnabled(e.PriceEnabled());
    lbPrice_->setEnabled(e.PriceEnabled());
    miliUp_->setEnabled(e.PriceEnabled());
    miliDown_->setEnabled(e.PriceEnabled());
    sbBuy_->setText(display(e.BuyCaption()));
    sbSell_->setText(display(e.SellCaption()));
    sbBuy_->setEnabled(e.BuyEnabled());
    sbSell_->setEnabled(e.SellEnabled());
    fixCount_->setChecked(e.FixCount());
    xb1_->setText(e.BuyLimitText());
    xs1_->setText(e.SellLimitText());
    const QString t1 = e.Info1().join(u'\n');
    const QString t2 = e.Info2().join(u'\n');
    if (help1_->toPlainText() != t1)
        help1_->setPlainText(t1);
    if (help2_->toPlainText() != t2)
        help2_->setPlainText(t2);
    // The first memo is scrolled back to its start after each refresh.
    help1_->moveCursor(QTextCursor::Start);
    refreshing_ = outer;
}

void TFormOrder::FillLists()
{
    // A combo box selects its first item when its model fills up; the lists are filled with
    // nothing selected, so that no security or account is chosen behind the user's back.
    refreshing_ = true;
    entry_->FillLists(module_.SecurityList, module_.AccountList);
    accModel_->Reset();
    bumModel_->Reset();
    refreshing_ = false;
    // With the models filled, refresh sets the indices the controller chose, which may be none.
    refresh();
}

bool TFormOrder::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == price_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const QString t = k->text();
        const TFormatSettings& fs = TFormatSettings::Current();
        // A typed "." or "," becomes the decimal separator unless it is already one of the two
        // separators. With decimal "," and thousands " ", typing "." inserts ",", and "," passes
        // through unchanged.
        if ((t == QLatin1String(".") || t == QLatin1String(",")) && t[0] != fs.ThousandSeparator
            && t[0] != fs.DecimalSeparator) {
            price_->insert(QString(fs.DecimalSeparator));
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TFormOrder::keyPressEvent(QKeyEvent* e)
{
    // Enter clicks only a focused, enabled push button; otherwise it is swallowed, so the dialog
    // never accepts or presses a default button on Enter.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled())
            b->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TFormOrder::focusControl(int which)
{
    // Quantity, buy and sell have their own focus codes; any other code focuses the price with its
    // text selected.
    switch (which) {
    case ofQuantity: kolvo_->setFocus(); kolvo_->selectAll(); break;
    case ofBuy: sbBuy_->setFocus(); break;
    case ofSell: sbSell_->setFocus(); break;
    default: price_->setFocus(); price_->selectAll(); break;
    }
}

int TFormOrder::ShowPrepared()
{
    entry_->Shown();
    refresh();
    focusControl(entry_->FocusControl());
    // The dialog runs modally; the controller is told it is shown and the widgets are filled
    // first.
    const int r = exec();
    if (entry_->Visible())
        entry_->Abort();   // closed some other way (the application quitting): nothing stays in flight
    return r;
}

void TFormOrder::done(int result)
{
    // Escape, the close box and Cancel all go through the controller, which decides.
    if (!closing_ && entry_->Visible()) {
        entry_->CancelPressed();
        return;
    }
    // Reached once the controller has decided (closing_ is set) or when no entry is shown.
    QDialog::done(result);
}

int TFormOrder::OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                                int focus)
{
    // When preparing fails, the dialog is not shown and mrNone is returned.
    return entry_->PrepareOpenForSecurity(priceText, quantityText, securityId, focus) ? ShowPrepared() : mrNone;
}

int TFormOrder::OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                          std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus)
{
    return entry_->PrepareOpen(priceText, quantityText, securityId, accountId, typeCode, replacedOrderNo, focus)
               ? ShowPrepared()
               : mrNone;
}

int TFormOrder::EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                          std::int32_t securityId, std::int32_t accountId, int typeCode, int focus)
{
    // An exception from preparing or showing the edit is logged at level 1 and gives mrNone.
    try {
        return entry_->PrepareEdit(orderNo, priceText, remainingText, securityId, accountId, typeCode, focus)
                   ? ShowPrepared()
                   : mrNone;
    } catch (const std::exception& e) {
        module_.WriteLog(QStringLiteral("EXCEPTION! EditOrder ") + QString::fromUtf8(e.what()), 1);
        return mrNone;
    }
}

bool TFormOrder::ExternalRequest(const TExtOrderRequest& request)
{
    // The controller can set book even when it does not take the request.
    std::int32_t book = 0;
    if (entry_->HandleExternal(request, book)) {
        // Shown once the socket's event is over.
        QTimer::singleShot(0, this, [this] {
            if (entry_->Visible() && !isVisible())
                ShowPrepared();
        });
        // true makes the channel answer OK.
        return true;
    }
    // A request the controller refused can still open the order book it named, if the navigator
    // can open one.
    if (book != 0 && ctx_.Navigator && ctx_.Navigator->CanOpen(TWindowTarget::OrderBook)) {
        QTimer::singleShot(0, this, [this, book] { ctx_.Navigator->OpenOrderBook(book); });
        return true;
    }
    return false;
}

void TFormOrder::orderChanges()
{
    try {
        namespace change = protocol::change;
        // Changes of any kind other than orders are ignored. Each row's number defaults to 0 and
        // its status to -1000 when the text is not a number.
        const int kind = IntDef(SesIzmOrd.FindParamValue(QString::fromLatin1(change::kKindParam), 1), 0);
        if (!change::IsOrder(kind))
            return;
        for (int r = 0, n = SesIzmOrd.DataRows(); r < n; ++r)
            entry_->OrderChanged(IntDef(SesIzmOrd.DataArrayValue(r, change::kOrderColumnNumber), 0),
                                 IntDef(SesIzmOrd.DataArrayValue(r, change::kOrderColumnStatus), -1000));
    } catch (const std::exception& e) {
        module_.WriteLog(QStringLiteral("EXCEPTION! SesIzmOrdData ") + QString::fromUtf8(e.what()), 1);
    }
}

// ---------------------------------------------------------------- installation

TOrderEntryInstall::~TOrderEntryInstall()
{
    // The channel goes first, so no external request can reach the dialog while it is being
    // deleted.
    Channel.reset();
    delete Dialog.data();   // the dialog uninstalls itself
}

std::unique_ptr<TOrderEntryInstall> InstallOrderDialog(const TTerminalContext& context, QWidget* parent)
{
    TMainDataModule& module = *context.Data;
    auto in = std::make_unique<TOrderEntryInstall>();
    auto* dlg = new TFormOrder(context, parent);
    in->Dialog = dlg;
    if (context.Navigator)
        context.Navigator->SetOrderDialog(dlg);
    // The dialog refills its lists whenever the order accounts reference is filled; if all
    // references are already loaded, it fills them now as well.
    module.SetFillHandler(TRefFill::OrderAccounts, [dlg] { dlg->FillLists(); });
    if (module.AllRefLoaded())
        dlg->FillLists();
    // The channel's handler holds the raw dialog pointer; the install's destructor resets the
    // channel before deleting the dialog.
    in->Channel = std::make_unique<TExtOrderChannel>([dlg](const TExtOrderRequest& r) { return dlg->ExternalRequest(r); });
    in->Channel->SetLogger([&module](const QString& t, int level) { module.WriteLog(t, level); });
    // When listening fails, the reason is logged at level 1 and the dialog still works for entry
    // from inside the terminal.
    if (!in->Channel->Listen())
        module.WriteLog(QStringLiteral("Внешние заявки не принимаются: ") + in->Channel->Error(), 1);
    return in;
}

}  // namespace termorders
