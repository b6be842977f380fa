#pragma once
// TFormTessanSettings: the dialog of the trading options ("Торги" → "Опции..."). A thin view
// over TTessanSettings: it shows the values in force, OK hands the edited values back (the
// file is written and every window is told), Cancel puts the values in force back into the
// controls, so nothing changed in a cancelled dialog takes effect.

#include <QDialog>

#include <functional>

#include "termcore/TessanSettings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSettings;
class QSpinBox;

namespace termcore {
class IQuestionBox;
class TShellRegistry;
}  // namespace termcore

namespace termmain {

using namespace termcore;
using termcore::IQuestionBox;
using termcore::TShellRegistry;

// The settings value naming the sound file played when a deal is made on an order.
inline const QString kOrderExecutedSoundKey = QStringLiteral("AppEvents/KorvelTessanOrderExecuted");

struct TTessanSettingsFormOptions {
    // Where the order-executed sound is named; the terminal's settings file when null.
    QSettings* SoundStore = nullptr;
    // Asks for a sound file, given the current one; empty: cancelled. A file dialog when unset.
    std::function<QString(const QString& current)> ChooseSound;
    // Shows a failed write of tessan.ini; message boxes when null.
    IQuestionBox* Questions = nullptr;
};

class TFormTessanSettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormTessanSettings(TTessanSettings& settings, TTessanSettingsFormOptions options = {},
                                 QWidget* parent = nullptr);

    // The controls' values.
    TTessanSettingsValues Values() const;
    // Puts values into the controls.
    void Show(const TTessanSettingsValues& values);

    QCheckBox* ConfirmBox(int index) const { return confirm_[index]; }
    QSpinBox* PauseEdit() const { return pause_; }
    QComboBox* CursorPosBox() const { return cursorPos_; }
    QComboBox* BrowserBox() const { return browser_; }
    QDoubleSpinBox* PercentEdit() const { return percent_; }

    void accept() override;
    void reject() override;
    // "Настройка звуков": chooses the order-executed sound file.
    void ChooseSound();

private:
    TTessanSettings& settings_;
    TTessanSettingsFormOptions options_;
    QCheckBox* confirm_[6] = {};
    QSpinBox* pause_ = nullptr;
    QComboBox* cursorPos_ = nullptr;
    QComboBox* browser_ = nullptr;
    QDoubleSpinBox* percent_ = nullptr;
};

// Makes the command "Торги" → "Опции..." show the dialog modally over the active window.
void RegisterTessanSettingsKind(TShellRegistry& registry, TTessanSettings& settings,
                                TTessanSettingsFormOptions options = {});

}  // namespace termmain
