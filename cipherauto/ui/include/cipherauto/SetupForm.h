#pragma once
// The set-up form "Настройка криптографии": the choice of crypto system and the GOST
// provider's key settings, stored in CipherAuto.ini on OK.

#include "cipherauto/CipherPrompts.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;

namespace cipherauto {

class SetupForm : public QDialog {
    Q_OBJECT
public:
    SetupForm(QString settingsPath, ICipherPrompts& prompts, QWidget* parent = nullptr);

    // For tests and screenshots.
    QTabWidget* pages() const { return pages_; }
    QRadioButton* nativeChoice() const { return native_; }
    QRadioButton* verbaChoice() const { return verba_; }
    QLineEdit* keyPathEdit() const { return keyPath_; }
    QLineEdit* selfSignEdit() const { return selfSign_; }
    QLineEdit* selfCryptEdit() const { return selfCrypt_; }
    QLineEdit* abonentSignEdit() const { return abonentSign_; }
    QLineEdit* abonentCryptEdit() const { return abonentCrypt_; }
    QPushButton* copyButton() const { return copy_; }

    // Re-evaluates whether the copy button can be used (also done four times a second).
    void updateCopyButton();

public slots:
    void accept() override;

private:
    void load();
    void browseKeyPath();
    void copyKeysFromMedium();

    QString settingsPath_;
    ICipherPrompts& prompts_;
    QString mediumPath_;
    QTabWidget* pages_ = nullptr;
    QRadioButton* native_ = nullptr;
    QRadioButton* verba_ = nullptr;
    QLineEdit* keyPath_ = nullptr;
    QLineEdit* selfSign_ = nullptr;
    QLineEdit* selfCrypt_ = nullptr;
    QLineEdit* abonentSign_ = nullptr;
    QLineEdit* abonentCrypt_ = nullptr;
    QPushButton* copy_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace cipherauto
