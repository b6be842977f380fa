// The trading-options dialog: it shows the values in force, OK writes and tells every window,
// Cancel leaves the values in force and the file as they were.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termmain/TessanSettingsForm.h"

using namespace termcore;
using namespace termmain;

namespace {

// Stands in for the message box: each message is recorded and the answer is always mrOk, so a
// failure path can be checked without a modal window.
class RecordingQuestions : public IQuestionBox {
public:
    int Ask(const QString& message, TMsgType, int, int) override
    {
        Messages << message;
        return mrOk;
    }
    QStringList Messages;
};

// Returns an empty array when the file cannot be opened, so a file that was never written compares
// equal to empty contents.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open is reported through EXPECT_TRUE but the path is still returned, so the test goes
// on and fails later on its own checks.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("tessan.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return path;
}

// Changes every control away from the values shown.
void editEverything(TFormTessanSettings& form)
{
    // Each of the six confirm boxes is flipped rather than set, so every one differs from what the
    // form showed, whatever the file held.
    for (int i = 0; i < 6; ++i)
        form.ConfirmBox(i)->setChecked(!form.ConfirmBox(i)->isChecked());
    // 2500 lies inside the 500 to 3000 range and is a multiple of the 100 step, so the spin box
    // keeps it unchanged.
    form.PauseEdit()->setValue(2500);
    form.CursorPosBox()->setCurrentIndex(2);
    form.BrowserBox()->setCurrentIndex(1);
    form.PercentEdit()->setValue(7.25);
}

}  // namespace

// The file holds out-of-range values (browser 5, percent 12); the form must show them corrected,
// not as written.
TEST(TessanSettingsForm, ShowsTheFileCorrected)
{
    QTemporaryDir dir;
    const QString path = writeIni(dir, "[TESSAN_SETTINGS]\ncbBrowser=5\nceActionPriceDeltaPercent=12\n"
                                       "cbConfirmDelOrder=0\nsePauseBeforeFind=1300\ncbCursorPosInNewOrder=1\n");
    TTessanSettings settings(path);
    TFormTessanSettings form(settings);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройки торгового терминала"));
    EXPECT_EQ(form.BrowserBox()->currentText(), QStringLiteral("Internet Explorer"));
    // The expected text takes the locale's decimal point, so the check passes under a comma locale
    // as well.
    EXPECT_EQ(form.PercentEdit()->text(), QStringLiteral("2.00").replace('.', QLocale().decimalPoint()));
    EXPECT_FALSE(form.ConfirmBox(2)->isChecked());
    // Box 0 has no key in the file, yet it is expected to show checked.
    EXPECT_TRUE(form.ConfirmBox(0)->isChecked());
    EXPECT_EQ(form.PauseEdit()->value(), 1300);
    EXPECT_EQ(form.PauseEdit()->minimum(), 500);
    EXPECT_EQ(form.PauseEdit()->maximum(), 3000);
    EXPECT_EQ(form.PauseEdit()->singleStep(), 100);
    EXPECT_EQ(form.CursorPosBox()->currentIndex(), 1);
    // The comparison is exact, so the two trailing spaces of the third item are part of the
    // expected text.
    const QStringList items = {QStringLiteral("Поле \"Количество\""),
                               QStringLiteral("Кнопка \"Купить\" при котировке Продажа и наоборот"),
                               QStringLiteral("Кнопка \"Купить\" при котировке Покупка и наоборот  ")};
    ASSERT_EQ(form.CursorPosBox()->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form.CursorPosBox()->itemText(i), items[i]);
    EXPECT_EQ(form.BrowserBox()->itemText(1), QStringLiteral("Браузер по умолчанию"));
}

// Starts from a file with one key turned off, so the values in force are not just the defaults.
TEST(TessanSettingsForm, CancelLeavesTheValuesInForceAndTheFile)
{
    QTemporaryDir dir;
    const QString path = writeIni(dir, "[TESSAN_SETTINGS]\ncbConfirmNewOrder=0\n");
    const QByteArray before = readAll(path);
    TTessanSettings settings(path);
    const TTessanSettingsValues inForce = settings.Values();
    QSignalSpy changed(&settings, &TTessanSettings::SettingsChanged);
    TFormTessanSettings form(settings);
    editEverything(form);
    // Guards the test: if the edits changed nothing, cancelling would prove nothing.
    ASSERT_NE(form.Values(), inForce);
    form.reject();
    EXPECT_EQ(settings.Values(), inForce);
    EXPECT_EQ(form.Values(), inForce);  // the controls show the values in force again
    EXPECT_EQ(readAll(path), before);
    // Cancel must not emit SettingsChanged, so no window reacts to values that were never applied.
    EXPECT_EQ(changed.count(), 0);
}

TEST(TessanSettingsForm, OkWritesAndTellsEveryWindow)
{
    QTemporaryDir dir;
    // The file does not exist yet, so OK has to create it.
    const QString path = dir.filePath(QStringLiteral("tessan.ini"));
    TTessanSettings settings(path);
    QSignalSpy changed(&settings, &TTessanSettings::SettingsChanged);
    TFormTessanSettings form(settings);
    editEverything(form);
    const TTessanSettingsValues edited = form.Values();
    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Exactly one signal: OK tells the windows once, not once per changed control.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.Values(), edited);
    // Read goes back to the file, so this checks what was saved, not just the values held in
    // memory.
    EXPECT_EQ(TTessanSettings::Read(path), edited);
    // The percent is written with a dot and a trailing newline, whatever the locale.
    EXPECT_TRUE(readAll(path).contains("ceActionPriceDeltaPercent=7.25\n"));
    EXPECT_FALSE(settings.ConfirmNewOrder());
    EXPECT_EQ(settings.BrowserChoice(), 1);
}

TEST(TessanSettingsForm, FailedWriteIsShown)
{
    QTemporaryDir dir;
    // The folder does not exist, so writing the file on OK fails.
    TTessanSettings settings(dir.filePath(QStringLiteral("no/such/tessan.ini")));
    RecordingQuestions questions;
    TTessanSettingsFormOptions o;
    o.Questions = &questions;
    TFormTessanSettings form(settings, o);
    form.BrowserBox()->setCurrentIndex(1);
    form.accept();
    ASSERT_EQ(questions.Messages.size(), 1);
    // The message has to name the file that could not be written.
    EXPECT_TRUE(questions.Messages[0].contains(QStringLiteral("tessan.ini")));
    // The new value is in force even though saving failed.
    EXPECT_EQ(settings.BrowserChoice(), 1);
}

TEST(TessanSettingsForm, SoundButtonNamesTheOrderExecutedSound)
{
    QTemporaryDir dir;
    TTessanSettings settings(dir.filePath(QStringLiteral("tessan.ini")));
    QSettings store(dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat);
    // Starts as "unset", so an empty string afterwards proves the chooser was called with nothing
    // stored.
    QString offered = QStringLiteral("unset");
    TTessanSettingsFormOptions o;
    o.SoundStore = &store;
    o.ChooseSound = [&](const QString& current) {
        offered = current;
        return QStringLiteral("/usr/share/sounds/deal.wav");
    };
    TFormTessanSettings form(settings, o);
    form.ChooseSound();
    EXPECT_EQ(offered, QString());
    EXPECT_EQ(store.value(kOrderExecutedSoundKey).toString(), QStringLiteral("/usr/share/sounds/deal.wav"));
    // An empty result means the choice was cancelled; the second form is built with these changed
    // options.
    o.ChooseSound = [](const QString&) { return QString(); };  // a cancelled choice keeps the file
    TFormTessanSettings again(settings, o);
    again.ChooseSound();
    EXPECT_EQ(store.value(kOrderExecutedSoundKey).toString(), QStringLiteral("/usr/share/sounds/deal.wav"));
}

TEST(TessanSettingsForm, OptionsCommandIsBound)
{
    QTemporaryDir dir;
    TTessanSettings settings(dir.filePath(QStringLiteral("tessan.ini")));
    TShellRegistry registry;
    RegisterTessanSettingsKind(registry, settings);
    // The settings dialog has to be found under its kind after registration; it is opened by
    // command only and has a factory.
    TFrameInfo* kind = registry.FindFrame(kinds::SettingsDialog);
    ASSERT_NE(kind, nullptr);
    EXPECT_TRUE(kind->CommandOnly);
    EXPECT_TRUE(bool(kind->Factory));
}

// Renders the dialog to a picture for a look at its layout (TESSAN_SHOT_DIR names the folder).
TEST(TessanSettingsForm, Picture)
{
    QTemporaryDir dir;
    TTessanSettings settings(dir.filePath(QStringLiteral("tessan.ini")));
    TFormTessanSettings form(settings);
    form.adjustSize();
    const QImage img = form.grab().toImage();
    EXPECT_GT(img.width(), 400);
    const QByteArray shots = qgetenv("TESSAN_SHOT_DIR");
    // The picture is saved only when TESSAN_SHOT_DIR is set; without it the test still checks the
    // width.
    if (!shots.isEmpty()) {
        EXPECT_TRUE(img.save(QString::fromLocal8Bit(shots) + QStringLiteral("/tessan-settings.png")));
    }
}
