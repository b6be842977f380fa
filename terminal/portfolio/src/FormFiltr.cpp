/*
 * A modal filter dialog with two checkable tree panes (accounts with clients, securities with
 * money and boards) and groups of check boxes for side, order status, position and posting kind.
 * Ask shows only the parts enabled by the caller's option bits and runs the dialog. On acceptance
 * it copies the collected choice into a filter result. TryAccept reads the boxes into the shared
 * choice and keeps the dialog open while Validate returns text. InstallFilterDialogs creates this
 * dialog and the security picker, publishes both in the terminal context, and registers fill
 * handlers so their trees are rebuilt whenever the data module reloads reference lists.
 */
#include "termportfolio/FormFiltr.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "termcore/Questions.h"
#include "termcore/TessanSettings.h"
#include "termdata/MainDataModule.h"
#include "termportfolio/CheckTreePane.h"

namespace termportfolio {

using namespace termfilter;

namespace {

// Hint text handed to the security pane; the account pane gets the same layout with a different
// sample word.
const QString kSecuritySearchHint =
    QStringLiteral("Поиск\nГАЗ - с начала строки\n*ГАЗ - искать подстроку \n123 - искать по номеру");
const QString kAccountSearchHint =
    QStringLiteral("Поиск\nИВАНОВ - с начала строки\n*ИВАНОВ - искать подстроку \n123 - искать по номеру");

// Collects pointers to the module's seven reference lists, in a fixed order, for the choice's
// Build calls; a null module gives an empty set, so the trees are built from nothing.
TRefLists refsOf(const termdata::TMainDataModule* m)
{
    if (!m)
        return {};
    return {&m->TSList, &m->MoneyList, &m->BoardList, &m->OptionsLevelList, &m->SecurityList, &m->ClientList,
            &m->AccountList};
}

// Wraps the boxes in a titled group with a vertical layout and reparents each box into the group;
// the trailing stretch keeps the boxes at the top when groups differ in height.
QGroupBox* group(const QString& title, std::initializer_list<QCheckBox*> boxes, QWidget* parent)
{
    auto* g = new QGroupBox(title, parent);
    auto* l = new QVBoxLayout(g);
    for (QCheckBox* b : boxes) {
        b->setParent(g);
        l->addWidget(b);
    }
    l->addStretch(1);
    return g;
}

}  // namespace

// ---------------------------------------------------------------- filter dialog

TFormFiltr::TFormFiltr(termdata::TTerminalContext context, QWidget* parent) : QDialog(parent), ctx_(std::move(context))
{
    setObjectName(QStringLiteral("FormFiltr"));
    setWindowTitle(QStringLiteral("Фильтр"));

    // Both panes work on the same choice_ object, so the check states they keep are what Validate
    // and Result later read.
    accounts_ = new TCheckTreePane(choice_.Accounts, AccountSearch(), kAccountSearchHint,
                                   {nkAccount, nkClient}, this);
    securities_ = new TCheckTreePane(choice_.Securities, SecuritySearch(), kSecuritySearchHint,
                                     {nkSecurity, nkMoney, nkBoard}, this);
    showClients_ = new QCheckBox(QStringLiteral("Показыть названия клиентов"), this);
    showClients_->setChecked(choice_.ShowClientNames);
    showDelisted_ = new QCheckBox(QStringLiteral("Показыть не торгующиеся бумаги"), this);
    showDelisted_->setChecked(choice_.ShowDelisted);
    // Toggling either display box changes what its tree shows, so the matching list is rebuilt at
    // once from the current reference data.
    connect(showClients_, &QCheckBox::toggled, this, [this](bool on) {
        choice_.ShowClientNames = on;
        FillAccounts();
    });
    connect(showDelisted_, &QCheckBox::toggled, this, [this](bool on) {
        choice_.ShowDelisted = on;
        FillSecurities();
    });

    // Stacks a tree pane above its display box in a margin-free widget, so Prepare can enable or
    // disable the pair as one.
    auto panel = [this](TCheckTreePane* pane, QCheckBox* box) {
        auto* w = new QWidget(this);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(pane, 1);
        l->addWidget(box);
        return w;
    };
    accountsPanel_ = panel(accounts_, showClients_);
    securitiesPanel_ = panel(securities_, showDelisted_);

    // Created without a parent; group() reparents them into their group boxes below.
    sell_ = new QCheckBox(QStringLiteral("продажа"));
    buy_ = new QCheckBox(QStringLiteral("покупка"));
    active_ = new QCheckBox(QStringLiteral(" Активные"));
    filled_ = new QCheckBox(QStringLiteral(" Удовлетворенные"));
    cancelled_ = new QCheckBox(QStringLiteral(" Отмененные"));
    short_ = new QCheckBox(QStringLiteral("короткая"));
    long_ = new QCheckBox(QStringLiteral("длинная"));
    writeOff_ = new QCheckBox(QStringLiteral("списание"));
    credit_ = new QCheckBox(QStringLiteral("зачисление"));
    // Every box starts checked, so an untouched group lets all kinds through.
    for (QCheckBox* b : {sell_, buy_, active_, filled_, cancelled_, short_, long_, writeOff_, credit_})
        b->setChecked(true);
    groupPanel_ = new QWidget(this);
    sideGroup_ = group(QStringLiteral("Вид"), {sell_, buy_}, groupPanel_);
    statusGroup_ = group(QStringLiteral("Статус заявок"), {active_, filled_, cancelled_}, groupPanel_);
    positionGroup_ = group(QStringLiteral("Позиция"), {short_, long_}, groupPanel_);
    postingGroup_ = group(QStringLiteral("Вид"), {writeOff_, credit_}, groupPanel_);
    auto* groups = new QHBoxLayout(groupPanel_);
    groups->setContentsMargins(0, 0, 0, 0);
    for (QGroupBox* g : {sideGroup_, statusGroup_, positionGroup_, postingGroup_})
        groups->addWidget(g, 1);  // the visible groups share the panel evenly

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { TryAccept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* trees = new QHBoxLayout;
    trees->addWidget(accountsPanel_, 1);
    trees->addWidget(securitiesPanel_, 1);
    auto* l = new QVBoxLayout(this);
    l->addLayout(trees, 1);
    l->addWidget(groupPanel_);
    l->addWidget(buttons);
    resize(760, 520);

    // The search pause follows the settings; applyPause runs once now and again on each settings
    // change.
    if (ctx_.Settings)
        connect(ctx_.Settings, &termcore::TTessanSettings::SettingsChanged, this, &TFormFiltr::applyPause);
    applyPause();
    // A lost connection ends an open dialog.
    if (ctx_.Data)
        connect(ctx_.Data, &termdata::TMainDataModule::DataReadyBroadcast, this, [this] {
            // Only a visible dialog is closed, and only when the module reports that it is no
            // longer ready.
            if (isVisible() && ctx_.Data && !ctx_.Data->DataReady)
                reject();
        });
}

void TFormFiltr::applyPause()
{
    // Without settings, both panes fall back to a 1000 ms pause before searching.
    const int ms = ctx_.Settings ? ctx_.Settings->PauseBeforeFind() : 1000;
    accounts_->SetPause(ms);
    securities_->SetPause(ms);
}

void TFormFiltr::FillAccounts()
{
    // Rebuilds the tree from the context's reference module, then tells the pane its tree changed.
    // It is called by the fill handler, by the client-name box, and once at install when data is
    // already ready.
    choice_.BuildAccounts(refsOf(ctx_.Refs()));
    accounts_->Rebuilt();
}

void TFormFiltr::FillSecurities()
{
    choice_.BuildSecurities(refsOf(ctx_.Refs()));
    securities_->Rebuilt();
}

// Finds a child check box by its exact caption, or returns null; the leading space in some
// captions is part of the text to match.
QCheckBox* TFormFiltr::Box(const QString& caption) const
{
    for (QCheckBox* b : findChildren<QCheckBox*>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

// Called before every show. The choice learns which parts are in use, and the side boxes are reset
// to checked each time, while the status, position and posting boxes keep their last state. Panes
// are only disabled, but groups are hidden, and the group panel hides entirely when no group bit
// is set.
void TFormFiltr::Prepare(int options)
{
    choice_.Shown(options);
    sell_->setChecked(true);
    buy_->setChecked(true);
    accountsPanel_->setEnabled(options & foAccounts);
    securitiesPanel_->setEnabled(options & foSecurities);
    sideGroup_->setVisible(options & foSide);
    statusGroup_->setVisible(options & foStatus);
    positionGroup_->setVisible(options & foPosition);
    postingGroup_->setVisible(options & foPosting);
    groupPanel_->setVisible(options & (foSide | foStatus | foPosition | foPosting));
}

// The status boxes fold into one bit set; for example, active and cancelled checked gives sbActive
// | sbCancelled.
void TFormFiltr::readBoxes()
{
    choice_.Sell = sell_->isChecked();
    choice_.Buy = buy_->isChecked();
    choice_.Short = short_->isChecked();
    choice_.Long = long_->isChecked();
    choice_.WriteOff = writeOff_->isChecked();
    choice_.Credit = credit_->isChecked();
    choice_.StatusBoxes = (active_->isChecked() ? sbActive : 0) | (filled_->isChecked() ? sbFilled : 0)
                          | (cancelled_->isChecked() ? sbCancelled : 0);
}

// Returns empty text after accepting, or returns the refusal after showing it as an error; on
// refusal the dialog stays open.
QString TFormFiltr::TryAccept()
{
    readBoxes();
    const QString refusal = choice_.Validate();
    if (refusal.isEmpty()) {
        accept();
        return {};
    }
    if (ctx_.Questions)
        ctx_.Questions->Ask(refusal, termcore::TMsgType::Error, termcore::mbCancel, 0);
    return refusal;
}

// Returns false on cancel and leaves result untouched; a null result still allows acceptance, and
// includeMoney goes to the choice's Result.
bool TFormFiltr::Ask(int options, bool includeMoney, TFilterResult* result)
{
    Prepare(options);
    if (exec() != QDialog::Accepted)
        return false;
    if (result)
        *result = choice_.Result(includeMoney);
    return true;
}

// ---------------------------------------------------------------- installing

std::unique_ptr<TFilterDialogs> InstallFilterDialogs(termdata::TTerminalContext& context, QWidget* parent)
{
    // The returned object owns both dialogs; the context holds only raw pointers, which must not
    // be used once that object is destroyed.
    auto d = std::make_unique<TFilterDialogs>();
    d->Filter = std::make_unique<TFormFiltr>(context, parent);
    d->Picker = std::make_unique<TFormAddInvestBum>(context, parent);
    context.Filter = d->Filter.get();
    context.Picker = d->Picker.get();
    if (termdata::TMainDataModule* m = context.Data) {
        TFormFiltr* f = d->Filter.get();
        TFormAddInvestBum* p = d->Picker.get();
        // The securities handler refills both the filter and the picker, since both build security
        // trees.
        m->SetFillHandler(termdata::TRefFill::FilterAccounts, [f] { f->FillAccounts(); });
        m->SetFillHandler(termdata::TRefFill::FilterSecurities, [f, p] {
            f->FillSecurities();
            p->FillSecurities();
        });
        // Lists already loaded (a module that was ready before the dialogs came).
        if (m->DataReady) {
            f->FillAccounts();
            f->FillSecurities();
            p->FillSecurities();
        }
    }
    return d;
}

}  // namespace termportfolio
