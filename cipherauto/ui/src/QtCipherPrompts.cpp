/*
 * Provides the Qt side of the cipher prompts: each method builds a modal dialog parented to the
 * active window, runs it with exec() and turns the result into a return value. chooseKeyFile gives
 * the chosen path or nullopt. The message boxes differ only in icon, title and buttons.
 * showSetupForm passes this object to SetupForm, so errors raised inside the form are shown
 * through these same prompts.
 */
#include "cipherauto/QtCipherPrompts.h"

#include "cipherauto/SetupForm.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace cipherauto {

std::optional<QString> QtCipherPrompts::chooseKeyFile(const QString& startFile)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("key files(*.key)"), QStringLiteral("all files(*)")});
    const QFileInfo start(startFile);
    // A directory opens the dialog inside it. Any other path, even one that does not exist, opens
    // its parent folder with the file name preselected.
    if (start.isDir()) {
        dialog.setDirectory(start.absoluteFilePath());
    } else {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    // Cancelling, or accepting with nothing selected, gives nullopt. ExistingFile mode allows a
    // single pick, so the first selected file is the answer.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void QtCipherPrompts::showError(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.exec();
}

bool QtCipherPrompts::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), text,
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    // Any way of closing the box other than Yes, including the window's close button, counts as a
    // refusal.
    return box.exec() == QMessageBox::Yes;
}

void QtCipherPrompts::showInformation(const QString& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Информация"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void QtCipherPrompts::showSetupForm(const QString& settingsPath)
{
    // The form holds a reference to this object, which is safe only because exec() blocks until
    // the form is gone.
    SetupForm form(settingsPath, *this, QApplication::activeWindow());
    form.exec();
}

}  // namespace cipherauto
