#pragma once
// The filter dialog "Фильтр" and the security picker "Инструменты": one of each for the whole
// terminal, made once the data module exists. Their trees are built by the reference load
// (the data module's fill handlers) and keep their marks between uses, so every window that
// opens one sees the last choice made in it. Windows reach them through the terminal context
// (termfilter::IFilterDialog, termfilter::ISecurityPicker); what they hold and produce is
// termfilter::TFilterChoice, tested without widgets.

#include <QDialog>

#include <memory>
#include <vector>

#include "termdata/TerminalContext.h"
#include "termfilter/FilterChoice.h"
#include "termportfolio/FormAddInvestBum.h"

class QCheckBox;
class QGroupBox;
class QWidget;

namespace termdata {
class TMainDataModule;
}  // namespace termdata

namespace termportfolio {

class TCheckTreePane;

class TFormFiltr : public QDialog, public termfilter::IFilterDialog {
    Q_OBJECT
public:
    explicit TFormFiltr(termdata::TTerminalContext context, QWidget* parent = nullptr);

    // Rebuilds a tree from the data module's lists (the reference load calls these).
    void FillAccounts();
    void FillSecurities();

    // IFilterDialog: shows the dialog with the options; on OK the result for the window.
    bool Ask(int options, bool includeMoney, termfilter::TFilterResult* result) override;
    // Prepares the dialog for the options as a show does (tests call it without showing).
    void Prepare(int options);
    // The OK button: the boxes are read, the choice checked; a refusal is shown and the dialog
    // stays open. Returns the refusal text (empty: accepted).
    QString TryAccept();

    termfilter::TFilterChoice& Choice() { return choice_; }
    TCheckTreePane* AccountsPane() const { return accounts_; }
    TCheckTreePane* SecuritiesPane() const { return securities_; }
    QCheckBox* Box(const QString& caption) const;

private:
    void readBoxes();
    void applyPause();

    termdata::TTerminalContext ctx_;
    termfilter::TFilterChoice choice_;
    TCheckTreePane* accounts_ = nullptr;
    TCheckTreePane* securities_ = nullptr;
    QWidget* accountsPanel_ = nullptr;
    QWidget* securitiesPanel_ = nullptr;
    QWidget* groupPanel_ = nullptr;
    QGroupBox* sideGroup_ = nullptr;
    QGroupBox* statusGroup_ = nullptr;
    QGroupBox* positionGroup_ = nullptr;
    QGroupBox* postingGroup_ = nullptr;
    QCheckBox *sell_ = nullptr, *buy_ = nullptr, *active_ = nullptr, *filled_ = nullptr, *cancelled_ = nullptr;
    QCheckBox *short_ = nullptr, *long_ = nullptr, *writeOff_ = nullptr, *credit_ = nullptr;
    QCheckBox *showDelisted_ = nullptr, *showClients_ = nullptr;
};

// The two dialogs of the run, made once the data module exists: they join the context (so
// windows made from now on reach them) and the data module's reference load.
struct TFilterDialogs {
    std::unique_ptr<TFormFiltr> Filter;
    std::unique_ptr<TFormAddInvestBum> Picker;
};
std::unique_ptr<TFilterDialogs> InstallFilterDialogs(termdata::TTerminalContext& context, QWidget* parent);

}  // namespace termportfolio
