/*
 * A dialog for picking securities from a checkable tree of boards, options levels and securities
 * built from the reference lists. The tree is rebuilt whenever the show-delisted box changes, and
 * after each rebuild the pane's model is reset. Pick runs the dialog modally and, on OK, returns
 * the Id and name of every checked security node.
 */
#include "termportfolio/FormAddInvestBum.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QTreeView>
#include <QVBoxLayout>

#include "termcore/TessanSettings.h"
#include "termdata/MainDataModule.h"
#include "termportfolio/CheckTreePane.h"

namespace termportfolio {

using namespace termfilter;

TFormAddInvestBum::TFormAddInvestBum(termdata::TTerminalContext context, QWidget* parent)
    : QDialog(parent), ctx_(std::move(context))
{
    setObjectName(QStringLiteral("FormAddInvestBum"));
    setWindowTitle(QStringLiteral("Инструменты"));
    // The tree gets its root before the pane is built, because the pane's constructor already
    // indexes the tree.
    tree_.Reset(nkSecurityRoot);
    // The picker searches by number and by the beginning of a name; its hint says so.
    pane_ = new TCheckTreePane(tree_, SecuritySearch(false),
                               QStringLiteral("Поиск\nГАЗ - с начала строки\n123 - искать по номеру"),
                               {nkSecurity, nkBoard}, this);
    showDelisted_ = new QCheckBox(QStringLiteral("Показывать не торгующиеся бумаги"), this);
    connect(showDelisted_, &QCheckBox::toggled, this, &TFormAddInvestBum::FillSecurities);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* l = new QVBoxLayout(this);
    l->addWidget(pane_, 1);
    l->addWidget(showDelisted_);
    l->addWidget(buttons);
    resize(420, 520);
    if (ctx_.Settings)
        connect(ctx_.Settings, &termcore::TTessanSettings::SettingsChanged, this,
                [this] { pane_->SetPause(ctx_.Settings->PauseBeforeFind()); });
    // The type-ahead pause comes from the settings, 1000 ms without them, and follows later
    // changes to the settings.
    pane_->SetPause(ctx_.Settings ? ctx_.Settings->PauseBeforeFind() : 1000);
}

void TFormAddInvestBum::FillSecurities()
{
    const termdata::TMainDataModule* m = ctx_.Refs();
    TRefLists refs;
    // Without the data module the reference lists stay empty.
    if (m)
        refs = {&m->TSList, nullptr, &m->BoardList, &m->OptionsLevelList, &m->SecurityList, nullptr, nullptr};
    BuildSecurityTree(tree_, refs, false, showDelisted_->isChecked(), false);
    // The model's row map holds node pointers, so it has to be rebuilt after the tree is rebuilt.
    pane_->Rebuilt();
}

std::vector<ISecurityPicker::TPick> TFormAddInvestBum::Checked() const
{
    std::vector<TPick> out;
    // Only checked security nodes are returned; boards and levels are not.
    for (TCheckNode* n : tree_.Checked(nkSecurity))
        out.push_back({n->Id, n->Name});
    return out;
}

bool TFormAddInvestBum::Pick(std::vector<TPick>* chosen)
{
    // On cancel, false is returned and chosen is not touched.
    if (exec() != QDialog::Accepted)
        return false;
    // chosen may be null when only the OK or cancel result is needed.
    if (chosen)
        *chosen = Checked();
    return true;
}

}  // namespace termportfolio
