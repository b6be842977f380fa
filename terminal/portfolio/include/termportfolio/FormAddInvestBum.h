#pragma once
// The security picker "Инструменты": one for the whole terminal (see FormFiltr.h). Its tree
// is the filter's securities tree without money, withdrawn securities shown only on request,
// the root unchecked and expanded; OK returns the checked securities in tree order.

#include <QDialog>

#include <vector>

#include "termdata/TerminalContext.h"
#include "termfilter/FilterChoice.h"

class QCheckBox;

namespace termportfolio {

class TCheckTreePane;

class TFormAddInvestBum : public QDialog, public termfilter::ISecurityPicker {
    Q_OBJECT
public:
    explicit TFormAddInvestBum(termdata::TTerminalContext context, QWidget* parent = nullptr);

    void FillSecurities();
    // ISecurityPicker: the checked securities in tree order after OK.
    bool Pick(std::vector<TPick>* chosen) override;
    // What OK returns for the marks as they stand.
    std::vector<TPick> Checked() const;

    termfilter::TCheckTree& Tree() { return tree_; }
    TCheckTreePane* Pane() const { return pane_; }

private:
    termdata::TTerminalContext ctx_;
    termfilter::TCheckTree tree_;
    TCheckTreePane* pane_ = nullptr;
    QCheckBox* showDelisted_ = nullptr;
};

}  // namespace termportfolio
