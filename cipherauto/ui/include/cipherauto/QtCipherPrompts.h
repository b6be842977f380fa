#pragma once
// ICipherPrompts with Qt dialogs: the key-file open dialog, message boxes and the set-up form.

#include "cipherauto/CipherPrompts.h"

namespace cipherauto {

class QtCipherPrompts : public ICipherPrompts {
public:
    std::optional<QString> chooseKeyFile(const QString& startFile) override;
    void showError(const QString& text) override;
    bool confirm(const QString& text) override;
    void showInformation(const QString& text) override;
    void showSetupForm(const QString& settingsPath) override;
};

}  // namespace cipherauto
