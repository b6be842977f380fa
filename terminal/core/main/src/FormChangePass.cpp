/*
 * Password-change dialog with three masked fields. They are cleared each time the dialog is shown,
 * with focus on the old-password field. OK runs CheckNewPassword on the new password and its
 * confirmation; only an empty answer lets the dialog close as accepted. Otherwise the problem goes
 * to the injected question box and the dialog stays open. After exec returns Accepted, the caller
 * reads OldPassword and NewPassword.
 */
#include "termmain/FormChangePass.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace termmain {

using namespace termcore;

QString CheckNewPassword(const QString& newPassword, const QString& confirmation)
{
    // Length is counted in UTF-16 code units, and five or fewer are rejected: "abcde" fails,
    // "abcdef" goes on to the comparison. Because length is checked first, a short pair that also
    // differs reports only the length.
    if (newPassword.size() <= 5)
        return QStringLiteral("Минимальная длинна пароля 6 символов!");
    if (newPassword != confirmation)
        return QStringLiteral("Новый пароль и его подтверждение не совпадают!");
    return {};
}

TFormChangePass::TFormChangePass(IQuestionBox& questions, QWidget* parent) : QDialog(parent), questions_(questions)
{
    setWindowTitle(QStringLiteral("Смена пароля доступа к серверу Тессан"));
    auto* form = new QFormLayout;
    old_ = new QLineEdit(this);
    new_ = new QLineEdit(this);
    confirm_ = new QLineEdit(this);
    for (QLineEdit* e : {old_, new_, confirm_})
        e->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Старый пароль"), old_);
    form->addRow(QStringLiteral("Новый пароль"), new_);
    form->addRow(QStringLiteral("Новый пароль (подтверждение)"), confirm_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormChangePass::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* l = new QVBoxLayout(this);
    l->addLayout(form);
    l->addWidget(buttons);
}

QString TFormChangePass::OldPassword() const { return old_->text(); }
QString TFormChangePass::NewPassword() const { return new_->text(); }

void TFormChangePass::showEvent(QShowEvent* e)
{
    // Clearing on every show keeps a reused dialog from showing the passwords typed the last time
    // it was open.
    old_->clear();
    new_->clear();
    confirm_->clear();
    old_->setFocus();
    QDialog::showEvent(e);
}

void TFormChangePass::accept()
{
    const QString problem = CheckNewPassword(new_->text(), confirm_->text());
    if (!problem.isEmpty()) {
        // Returning without QDialog::accept keeps the dialog open with the typed text, so the user
        // can correct it.
        questions_.Ask(problem, TMsgType::Error, mbCancel, 0);
        return;
    }
    QDialog::accept();
}

}  // namespace termmain
