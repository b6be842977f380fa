#pragma once
// The change-password dialog (TFormChangePass) and the checks of its entries.

#include <QDialog>

#include "termcore/Questions.h"

class QLineEdit;

namespace termmain {

using namespace termcore;

// The checks of the change-password dialog, in order; empty when the entries are good.
QString CheckNewPassword(const QString& newPassword, const QString& confirmation);

class TFormChangePass : public QDialog {
    Q_OBJECT
public:
    TFormChangePass(IQuestionBox& questions, QWidget* parent = nullptr);
    QString OldPassword() const;
    QString NewPassword() const;
    void accept() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    IQuestionBox& questions_;
    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* confirm_;
};

}  // namespace termmain
