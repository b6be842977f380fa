/*
 * Modal dialog editing the trading terminal's settings through a TTessanSettings object, plus a
 * helper that registers it as the settings-dialog kind. Show copies a TTessanSettingsValues into
 * the controls and Values reads one back. The constructor ends by showing the values in force;
 * accept passes Values to Apply, and reject shows the values in force again. The sound button
 * works apart from OK and Cancel: it writes the chosen file to its own QSettings at once. The
 * options may supply a question box, a sound store and a sound chooser; without them a message
 * box, a default QSettings and a file dialog are used.
 */
#include "termmain/TessanSettingsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termshell/ShellHelpers.h"

namespace termmain {

using namespace termcore;
using namespace termshell;

TFormTessanSettings::TFormTessanSettings(TTessanSettings& settings, TTessanSettingsFormOptions options,
                                         QWidget* parent)
    : QDialog(parent), settings_(settings), options_(std::move(options))
{
    setWindowTitle(QStringLiteral("Настройки торгового терминала"));
    setObjectName(QStringLiteral("FormTessanSettings"));

    auto* confirms = new QGroupBox(QStringLiteral("Подтверждения"), this);
    auto* cl = new QGridLayout(confirms);
    // Object names and captions are parallel arrays, and their order fixes each check box's index
    // in confirm_, on which Values and Show rely: 0 new, 1 new group, 2 delete, 3 delete group, 4
    // edit, 5 edit group.
    static const char* const names[6] = {"cbConfirmNewOrder", "cbConfirmNewGroupOrder", "cbConfirmDelOrder",
                                         "cbConfirmDelGroupOrder", "cbConfirmEditOrder", "cbConfirmEditGroupOrder"};
    static const char* const captions[6] = {"Ввод заявки", "Ввод групповой заявки", "Снятие заявки",
                                            "Снятие групповой заявки", "Редактирование заявки",
                                            "Редактирование групповой заявки"};
    // i / 2 gives the row and i % 2 the column, so i = 3 lands in row 1, column 1.
    for (int i = 0; i < 6; ++i) {
        confirm_[i] = new QCheckBox(QString::fromUtf8(captions[i]), confirms);
        confirm_[i]->setObjectName(QLatin1String(names[i]));
        // The single operation on the left, its group counterpart on the right.
        cl->addWidget(confirm_[i], i / 2, i % 2);
    }

    auto* pauseLabel = new QLabel(
        QStringLiteral("Пауза после нажатия клавиши, перед поиском в списках и деревьях, мсек"), this);
    pauseLabel->setWordWrap(true);
    pause_ = new QSpinBox(this);
    pause_->setObjectName(QStringLiteral("sePauseBeforeFind"));
    // QSpinBox clamps on setValue, so a stored pause outside this range is shown, and later
    // returned by Values, as the nearest bound.
    pause_->setRange(TTessanSettingsValues::kPauseMin, TTessanSettingsValues::kPauseMax);
    pause_->setSingleStep(TTessanSettingsValues::kPauseStep);
    pauseLabel->setBuddy(pause_);

    auto* cursorLabel = new QLabel(
        QStringLiteral("Позиция курсора в окне \"Ввод заявки\", при вызове из очереди котировок"), this);
    cursorLabel->setWordWrap(true);
    cursorPos_ = new QComboBox(this);
    cursorPos_->setObjectName(QStringLiteral("cbCursorPosInNewOrder"));
    // The item position is the stored value: CursorPosInNewOrder is this combo's index, 0 to 2.
    cursorPos_->addItems({QStringLiteral("Поле \"Количество\""),
                          QStringLiteral("Кнопка \"Купить\" при котировке Продажа и наоборот"),
                          QStringLiteral("Кнопка \"Купить\" при котировке Покупка и наоборот  ")});
    cursorLabel->setBuddy(cursorPos_);

    auto* browserLabel = new QLabel(QStringLiteral("Браузер для внешних ссылок"), this);
    browser_ = new QComboBox(this);
    browser_->setObjectName(QStringLiteral("cbBrowser"));
    // BrowserChoice is this combo's index, 0 or 1.
    browser_->addItems({QStringLiteral("Internet Explorer"), QStringLiteral("Браузер по умолчанию")});
    browserLabel->setBuddy(browser_);

    auto* percentLabel = new QLabel(
        QStringLiteral("Процент отклонения цены действия от цены условия по умолчанию. Для условных заявок. "), this);
    percentLabel->setWordWrap(true);
    percent_ = new QDoubleSpinBox(this);
    percent_->setObjectName(QStringLiteral("ceActionPriceDeltaPercent"));
    // The spin box rounds a stored percent to two decimals, so 1.234 comes back from Values as
    // 1.23.
    percent_->setDecimals(2);
    percent_->setRange(TTessanSettingsValues::kPercentMin, TTessanSettingsValues::kPercentMax);
    percent_->setSingleStep(0.1);
    percent_->setGroupSeparatorShown(true);
    percentLabel->setBuddy(percent_);

    auto* grid = new QGridLayout;
    // Column 0 takes the spare width, so the wrapping labels grow while the edits keep their
    // 90-pixel minimum in column 1. The cursor-position label and combo span both columns.
    grid->setColumnStretch(0, 1);
    const int editWidth = 90;
    pause_->setMinimumWidth(editWidth);
    percent_->setMinimumWidth(editWidth);
    grid->addWidget(pauseLabel, 0, 0);
    grid->addWidget(pause_, 0, 1, Qt::AlignTop);
    grid->addWidget(cursorLabel, 1, 0, 1, 2);
    grid->addWidget(cursorPos_, 2, 0, 1, 2);
    grid->addWidget(browserLabel, 3, 0);
    grid->addWidget(browser_, 3, 1);
    grid->addWidget(percentLabel, 4, 0);
    grid->addWidget(percent_, 4, 1, Qt::AlignTop);

    auto* sounds = new QPushButton(QStringLiteral("Настройка звуков"), this);
    sounds->setObjectName(QStringLiteral("btnSounds"));
    connect(sounds, &QPushButton::clicked, this, &TFormTessanSettings::ChooseSound);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(sounds);
    bottom->addStretch(1);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(confirms);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(bottom);
    setMinimumWidth(520);

    // The controls exist only from this point, so the values in force are loaded last.
    Show(settings_.Values());
}

TTessanSettingsValues TFormTessanSettings::Values() const
{
    TTessanSettingsValues v;
    v.ConfirmNewOrder = confirm_[0]->isChecked();
    v.ConfirmNewGroupOrder = confirm_[1]->isChecked();
    v.ConfirmDelOrder = confirm_[2]->isChecked();
    v.ConfirmDelGroupOrder = confirm_[3]->isChecked();
    v.ConfirmEditOrder = confirm_[4]->isChecked();
    v.ConfirmEditGroupOrder = confirm_[5]->isChecked();
    v.PauseBeforeFind = pause_->value();
    v.CursorPosInNewOrder = cursorPos_->currentIndex();
    v.BrowserChoice = browser_->currentIndex();
    v.ActionPriceDeltaPercent = percent_->value();
    return v;
}

void TFormTessanSettings::Show(const TTessanSettingsValues& values)
{
    confirm_[0]->setChecked(values.ConfirmNewOrder);
    confirm_[1]->setChecked(values.ConfirmNewGroupOrder);
    confirm_[2]->setChecked(values.ConfirmDelOrder);
    confirm_[3]->setChecked(values.ConfirmDelGroupOrder);
    confirm_[4]->setChecked(values.ConfirmEditOrder);
    confirm_[5]->setChecked(values.ConfirmEditGroupOrder);
    pause_->setValue(values.PauseBeforeFind);
    cursorPos_->setCurrentIndex(values.CursorPosInNewOrder);
    browser_->setCurrentIndex(values.BrowserChoice);
    percent_->setValue(values.ActionPriceDeltaPercent);
}

void TFormTessanSettings::accept()
{
    // A non-empty string from Apply is shown as an error, and the dialog closes in either case.
    const QString error = settings_.Apply(Values());
    if (!error.isEmpty()) {
        std::unique_ptr<IQuestionBox> own;
        IQuestionBox* q = options_.Questions;
        // Without a supplied question box, a message box parented to this dialog is made for this
        // one question and freed on return.
        if (!q) {
            own = std::make_unique<TMessageBoxQuestions>(this);
            q = own.get();
        }
        q->Ask(error, TMsgType::Error, mbOK, 0);
    }
    QDialog::accept();
}

void TFormTessanSettings::reject()
{
    // Whatever was changed in the controls is dropped: the values in force stay as they were.
    Show(settings_.Values());
    QDialog::reject();
}

void TFormTessanSettings::ChooseSound()
{
    std::unique_ptr<QSettings> own;
    QSettings* store = options_.SoundStore;
    // With no store supplied, a default QSettings is built for this call and destroyed when it
    // returns.
    if (!store) {
        own = std::make_unique<QSettings>();
        store = own.get();
    }
    const QString current = store->value(kOrderExecutedSoundKey).toString();
    const QString file = options_.ChooseSound
                             ? options_.ChooseSound(current)
                             : QFileDialog::getOpenFileName(this, QStringLiteral("Настройка звуков"), current,
                                                            QStringLiteral("Sounds (*.wav)"));
    // An empty name, as a cancelled file dialog gives, leaves the stored sound untouched.
    if (file.isEmpty())
        return;
    store->setValue(kOrderExecutedSoundKey, file);
    // sync writes the choice at once, and Cancel on the settings dialog does not undo it.
    store->sync();
}

void RegisterTessanSettingsKind(TShellRegistry& registry, TTessanSettings& settings,
                                TTessanSettingsFormOptions options)
{
    // The factory runs the dialog modally over the active window and returns nullptr, so no frame
    // is created. settings is captured by reference and must outlive the registry entry. options
    // is copied into the lambda and again into each dialog.
    RegisterTerminalKind(registry, kinds::SettingsDialog,
                         [&settings, options](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* {
                             TFormTessanSettings dlg(settings, options, QApplication::activeWindow());
                             dlg.exec();
                             return nullptr;
                         });
}

}  // namespace termmain
