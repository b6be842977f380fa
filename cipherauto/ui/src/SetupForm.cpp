/*
 * Edits the cryptography settings in a modal dialog. The constructor builds two tabs, one for the
 * crypto system choice and one for the Verba key fields. It then fills them through load() and
 * polls every 250 ms to decide whether key copying is allowed. The copy button packs the field
 * values into a KeyCopyRequest for copyKeys. accept writes the chosen system and the trimmed key
 * fields into the INI file and closes the dialog only when both reading and saving it succeed.
 * Every error goes through prompts_.
 */
#include "cipherauto/SetupForm.h"

#include "cipherauto/CipherSettings.h"
#include "platform/IniFile.h"
#include "cipherauto/KeyCopier.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace cipherauto {

namespace {

// Returns the group box and hands the two new line edits back through the reference parameters, so
// the caller's member pointers are set. Both edits are children of the box, and Qt deletes them
// with it. The max lengths, 12 for the signature id and 10 for the encryption id, cap what can be
// typed.
QGroupBox* keyGroup(const QString& title, QLineEdit*& sign, QLineEdit*& crypt, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* form = new QFormLayout(box);
    sign = new QLineEdit(box);
    sign->setMaxLength(12);
    crypt = new QLineEdit(box);
    crypt->setMaxLength(10);
    form->addRow(QStringLiteral("Номер ключа ЭЦП"), sign);
    form->addRow(QStringLiteral("Номер ключа шифрования"), crypt);
    return box;
}

}  // namespace

// prompts_ is a reference, so the prompts object must outlive this dialog.
SetupForm::SetupForm(QString settingsPath, ICipherPrompts& prompts, QWidget* parent)
    : QDialog(parent), settingsPath_(std::move(settingsPath)), prompts_(prompts)
{
    setWindowTitle(QStringLiteral("Настройка криптографии"));
    setModal(true);

    pages_ = new QTabWidget(this);

    // Page 1: modes.
    auto* modes = new QWidget(pages_);
    auto* modesLayout = new QVBoxLayout(modes);
    auto* title = new QLabel(QStringLiteral("Модуль поддержки криптографии \"Корвел-Тессан\""), modes);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    modesLayout->addWidget(title);
    modesLayout->addWidget(new QLabel(QStringLiteral("Версия") + QLatin1Char(' ') + QStringLiteral(" 2.02"), modes));
    auto* choice = new QGroupBox(QStringLiteral("Выбор криптосистемы"), modes);
    auto* choiceLayout = new QVBoxLayout(choice);
    native_ = new QRadioButton(QStringLiteral("Встроенная криптосистема"), choice);
    verba_ = new QRadioButton(QStringLiteral("Библиотека шифрования и ЭЦП \"Verba\""), choice);
    choiceLayout->addWidget(native_);
    choiceLayout->addWidget(verba_);
    modesLayout->addWidget(choice);
    modesLayout->addStretch(1);
    pages_->addTab(modes, QStringLiteral("Режимы работы"));

    // Page 2: provider settings.
    auto* verbaPage = new QWidget(pages_);
    auto* verbaLayout = new QVBoxLayout(verbaPage);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(QStringLiteral("Путь к ключам"), verbaPage));
    keyPath_ = new QLineEdit(verbaPage);
    pathRow->addWidget(keyPath_, 1);
    auto* browse = new QToolButton(verbaPage);
    browse->setText(QStringLiteral("..."));
    pathRow->addWidget(browse);
    verbaLayout->addLayout(pathRow);
    auto* keyGroups = new QHBoxLayout;
    keyGroups->addWidget(keyGroup(QStringLiteral("Cобственные ключи"), selfSign_, selfCrypt_, verbaPage));
    keyGroups->addWidget(keyGroup(QStringLiteral("Ключи абонета"), abonentSign_, abonentCrypt_, verbaPage));
    verbaLayout->addLayout(keyGroups);
    copy_ = new QPushButton(QStringLiteral("Копировать ключи на жесткий диск с дискеты"), verbaPage);
    verbaLayout->addWidget(copy_);
    verbaLayout->addStretch(1);
    pages_->addTab(verbaPage, QStringLiteral("Настройки Verba"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SetupForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetupForm::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);

    connect(browse, &QToolButton::clicked, this, &SetupForm::browseKeyPath);
    connect(copy_, &QPushButton::clicked, this, &SetupForm::copyKeysFromMedium);
    // Polling, rather than listening for text changes, also catches state that canCopyKeys may
    // read outside the fields. The timer is a child of the dialog, so it stops when the dialog is
    // destroyed.
    timer_ = new QTimer(this);
    timer_->setInterval(250);
    connect(timer_, &QTimer::timeout, this, &SetupForm::updateCopyButton);
    timer_->start();

    // load() writes into the widgets, so it must run after all of them exist. The explicit
    // updateCopyButton() sets the button at once instead of waiting up to 250 ms for the first
    // tick.
    load();
    pages_->setCurrentIndex(0);
    updateCopyButton();
}

void SetupForm::load()
{
    CipherSettings settings;
    QString error;
    // A failed read is reported but not fatal. The fields are still filled from settings as it
    // stands after the failed read.
    if (!CipherSettings::read(settingsPath_, settings, &error))
        prompts_.showError(QStringLiteral("Не могу прочитать файл ") + settingsPath_ + QStringLiteral(": ") + error);
    // If cryptoSystem matches neither constant, both radio buttons stay unchecked. accept() then
    // saves NATIVE, because it checks only verba_.
    native_->setChecked(settings.cryptoSystem == kNativeSystem);
    verba_->setChecked(settings.cryptoSystem == kVerbaSystem);
    keyPath_->setText(settings.verba.keyPath);
    selfSign_->setText(settings.verba.selfSignKeyId);
    selfCrypt_->setText(settings.verba.selfCryptKeyId);
    // An empty stored abonent id is shown as the default id, so pressing OK saves that default
    // into the file.
    abonentSign_->setText(settings.verba.abonentSignKeyId.isEmpty()
                              ? QString::fromLatin1(kDefaultAbonentSignKeyId)
                              : settings.verba.abonentSignKeyId);
    abonentCrypt_->setText(settings.verba.abonentCryptKeyId.isEmpty()
                               ? QString::fromLatin1(kDefaultAbonentCryptKeyId)
                               : settings.verba.abonentCryptKeyId);
    // The key device has no field on the form. It is kept from the file and passed to copyKeys
    // unchanged.
    mediumPath_ = settings.verba.keyDevice;
}

void SetupForm::updateCopyButton()
{
    // Only the key path, the own signature id and the abonent signature id decide this. Changes to
    // the encryption ids do not change the button.
    copy_->setEnabled(canCopyKeys(keyPath_->text(), selfSign_->text(), abonentSign_->text()));
}

void SetupForm::browseKeyPath()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Путь к ключам"),
                                                          keyPath_->text());
    // An empty result means the folder dialog was cancelled, so the old text stays. Otherwise a
    // trailing slash is added when missing, for example "/mnt/keys" becomes "/mnt/keys/".
    if (!dir.isEmpty())
        keyPath_->setText(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
}

void SetupForm::copyKeysFromMedium()
{
    KeyCopyRequest request;
    request.keyPath = keyPath_->text();
    request.selfSignKeyId = selfSign_->text();
    request.abonentSignKeyId = abonentSign_->text();
    request.abonentCryptKeyId = abonentCrypt_->text();
    request.mediumPath = mediumPath_;
    // Unlike accept(), the field texts are passed untrimmed here.
    copyKeys(prompts_, request);
}

void SetupForm::accept()
{
    // The file is loaded before values are set, so the save writes these keys on top of what the
    // file already held. If loading fails, nothing is written and the dialog stays open.
    tessan::IniFile ini(settingsPath_);
    if (!ini.load()) {
        prompts_.showError(QStringLiteral("Ошибка! ") + ini.errorString());
        return;
    }
    ini.setValue(ini::kMain, ini::kCryptoSystem,
                 verba_->isChecked() ? QStringLiteral("VERBA") : QStringLiteral("NATIVE"));
    ini.setValue(ini::kVerba, ini::kKeyPath, keyPath_->text().trimmed());
    ini.setValue(ini::kVerba, ini::kSelfSignKeyId, selfSign_->text().trimmed());
    ini.setValue(ini::kVerba, ini::kSelfCryptKeyId, selfCrypt_->text().trimmed());
    ini.setValue(ini::kVerba, ini::kAbonentSignKeyId, abonentSign_->text().trimmed());
    ini.setValue(ini::kVerba, ini::kAbonentCryptKeyId, abonentCrypt_->text().trimmed());
    // A failed save leaves the dialog open, so the user can retry or cancel. QDialog::accept()
    // closes the dialog only after the save has worked.
    if (!ini.save()) {
        prompts_.showError(QStringLiteral("Ошибка! ") + ini.errorString());
        return;
    }
    QDialog::accept();
}

}  // namespace cipherauto
