#pragma once
// Everything the crypto library asks the user goes through this interface, so that the
// library's logic runs without widgets and tests answer the questions themselves.

#include <QString>

#include <optional>

namespace cipherauto {

class ICipherPrompts {
public:
    virtual ~ICipherPrompts() = default;

    // The key-file open dialog (filter "key files(*.key)|*.key|all files(*.*)|*.*"), opening on
    // `startFile` (its folder and file name). The chosen file, or nothing when cancelled.
    virtual std::optional<QString> chooseKeyFile(const QString& startFile) = 0;
    // An error box with a cancel button.
    virtual void showError(const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool confirm(const QString& text) = 0;
    // A message box with an OK button.
    virtual void showInformation(const QString& text) = 0;
    // The set-up form, modal, on the settings file `settingsPath`.
    virtual void showSetupForm(const QString& settingsPath) = 0;
};

}  // namespace cipherauto
