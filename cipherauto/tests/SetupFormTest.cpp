// The set-up form: what it shows, OK and Cancel, the copy button and the copy-keys flow.
// With CIPHERAUTO_SCREENSHOTS set to a folder, the form's pages are saved there as PNG.

#include "TestSupport.h"

#include "cipherauto/CipherSettings.h"
#include "platform/IniFile.h"
#include "cipherauto/KeyCopier.h"
#include "cipherauto/QtCipherPrompts.h"
#include "cipherauto/SetupForm.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace cipherauto;
using cipherauto::test::ScriptedPrompts;
using cipherauto::test::readFile;
using cipherauto::test::writeFile;

namespace {

// Takes a picture only when CIPHERAUTO_SCREENSHOTS names a folder. Otherwise it returns before
// showing the widget, so ordinary runs never open a window.
void saveShot(QWidget& w, const char* name)
{
    const QString folder = qEnvironmentVariable("CIPHERAUTO_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    w.show();
    // Pending events are handled so that the shown widget is laid out and painted before grab()
    // captures it.
    QApplication::processEvents();
    // The save result is not checked, so a missing folder only means no picture.
    w.grab().save(folder + "/" + name);
}

// Each test gets a fresh temporary folder and the settings path inside it. The form keeps the
// scripted prompts by reference, so they must outlive it.
class SetupFormTest : public ::testing::Test {
protected:
    // Only the path is set here. Each test writes its own contents, or leaves the file missing, as
    // the copy-button test does.
    void SetUp() override { path = dir.filePath("CipherAuto.ini"); }
    QTemporaryDir dir;
    QString path;
    ScriptedPrompts prompts;
};

}  // namespace

TEST_F(SetupFormTest, ShowsTheSettingsOnItsFirstPage)
{
    // The crypto system is written in lower case here, and it still selects the Verba choice. The
    // correspondent values are left out on purpose.
    writeFile(path, "[MAIN]\nCRYPTO_SYSTEM=verba\n[VERBA]\nKEY_PATH=/home/u/keys/\nSELF_SIGN_KEY_ID=000112345601\n");
    SetupForm form(path, prompts);
    EXPECT_EQ(form.windowTitle(), "Настройка криптографии");
    EXPECT_EQ(form.pages()->currentIndex(), 0);
    EXPECT_EQ(form.pages()->tabText(0), "Режимы работы");
    EXPECT_EQ(form.pages()->tabText(1), "Настройки Verba");
    EXPECT_TRUE(form.verbaChoice()->isChecked());
    EXPECT_EQ(form.verbaChoice()->text(), "Библиотека шифрования и ЭЦП \"Verba\"");
    EXPECT_EQ(form.keyPathEdit()->text(), "/home/u/keys/");
    // The lengths of a signature key number and an encryption key number.
    EXPECT_EQ(form.selfSignEdit()->maxLength(), 12);
    EXPECT_EQ(form.selfCryptEdit()->maxLength(), 10);
    // No correspondent numbers in the file: the broker's defaults.
    EXPECT_EQ(form.abonentSignEdit()->text(), kDefaultAbonentSignKeyId);
    EXPECT_EQ(form.abonentCryptEdit()->text(), kDefaultAbonentCryptKeyId);
    // All label texts are gathered so the module name and version can be found without knowing
    // which label holds them.
    QStringList labels;
    for (QLabel* l : form.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("Модуль поддержки криптографии \"Корвел-Тессан\""));
    EXPECT_TRUE(labels.contains("Версия  2.02"));
    saveShot(form, "setup-form-modes.png");
    // The second tab is saved only after switching to it, because grab() shows the current page.
    form.pages()->setCurrentIndex(1);
    saveShot(form, "setup-form-verba.png");
}

TEST_F(SetupFormTest, OkWritesTheChoiceAndFiveValuesCancelWritesNothing)
{
    // The file has only a NATIVE section. This shows that Cancel leaves the bytes untouched and
    // that OK keeps sections the form does not edit.
    writeFile(path, "[NATIVE]\nKEY_PATH=/k/my.key\n");
    {
        // The block ends after reject(), so the form is destroyed before the file is read. Neither
        // Cancel nor destruction writes anything.
        SetupForm form(path, prompts);
        form.verbaChoice()->setChecked(true);
        form.keyPathEdit()->setText("/srv/keys/");
        form.reject();
    }
    EXPECT_EQ(readFile(path), "[NATIVE]\nKEY_PATH=/k/my.key\n");

    SetupForm form(path, prompts);
    // Without a MAIN section, the native choice is the one checked.
    EXPECT_TRUE(form.nativeChoice()->isChecked());
    form.verbaChoice()->setChecked(true);
    form.keyPathEdit()->setText("/srv/keys/");
    form.selfSignEdit()->setText("000112345601");
    form.selfCryptEdit()->setText("0001123456");
    // accept() writes the file and also closes the dialog with the Accepted result.
    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    tessan::IniFile ini(path);
    ASSERT_TRUE(ini.load());
    // The choice is written in upper case, even though lower case was accepted on reading.
    EXPECT_EQ(ini.value("MAIN", "CRYPTO_SYSTEM"), "VERBA");
    EXPECT_EQ(ini.value("VERBA", "KEY_PATH"), "/srv/keys/");
    EXPECT_EQ(ini.value("VERBA", "SELF_SIGN_KEY_ID"), "000112345601");
    EXPECT_EQ(ini.value("VERBA", "SELF_CRYPT_KEY_ID"), "0001123456");
    // The correspondent fields were never edited, so the defaults filled in on load are the values
    // saved.
    EXPECT_EQ(ini.value("VERBA", "ABONENT_SIGN_KEY_ID"), kDefaultAbonentSignKeyId);
    EXPECT_EQ(ini.value("VERBA", "ABONENT_CRYPT_KEY_ID"), kDefaultAbonentCryptKeyId);
    EXPECT_EQ(ini.value("NATIVE", "KEY_PATH"), "/k/my.key");
    EXPECT_EQ(ini.value("VERBA", "KEY_DEVICE"), "");  // not the form's business
}

TEST_F(SetupFormTest, CopyButtonNeedsAHardDiskPathAndTwelveCharacterSignatureNumbers)
{
    // Each disabled case changes one thing from the first case: a path under /media or /run/media,
    // an 11-character own signature number, or an empty correspondent number.
    struct Case { const char* path; const char* self; const char* abonent; bool enabled; } cases[] = {
        {"/home/u/keys/", "000112345601", "000298765401", true},
        {"/media/u/FLOPPY/", "000112345601", "000298765401", false},
        {"/run/media/u/KEYS/", "000112345601", "000298765401", false},
        {"/home/u/keys/", "00011234560", "000298765401", false},
        {"/home/u/keys/", "000112345601", "", false},
    };
    // A single form is reused. updateCopyButton() is called directly after each change, so the
    // check does not depend on the form's timer firing.
    SetupForm form(path, prompts);
    for (const Case& c : cases) {
        form.keyPathEdit()->setText(c.path);
        form.selfSignEdit()->setText(c.self);
        form.abonentSignEdit()->setText(c.abonent);
        form.updateCopyButton();
        // The streamed values name the failing case in the test output.
        EXPECT_EQ(form.copyButton()->isEnabled(), c.enabled) << c.path << " " << c.self << " " << c.abonent;
    }
}

TEST_F(SetupFormTest, CopyKeysFromTheMediumToTheKeyFolders)
{
    // The fake medium holds secret keys in HD1, and the correspondent's .LFX and .PUB files in a
    // folder named by digits.
    const QString medium = dir.filePath("medium");
    writeFile(medium + "/HD1/secret1.key", "S1");
    writeFile(medium + "/HD1/secret2.key", "S2");
    writeFile(medium + "/987654/000201.LFX", "LFX");
    writeFile(medium + "/987654/0002.PUB", "PUB");
    KeyCopyRequest r{dir.filePath("hd"), "000112345601", "000298765401", "0002987654", medium};

    // Three yes answers, for the three questions checked below, in that order.
    prompts.answers = {true, true, true};
    ASSERT_TRUE(copyKeys(prompts, r));
    EXPECT_EQ(prompts.questions, QStringList({"Копировать ключи с дискеты на винчестер?",
                                              "Вставьте дискету с секретными ключами!",
                                              "Вставьте дискету с открытыми ключами Тессан!"}));
    EXPECT_EQ(prompts.infos, QStringList{"Выполнено!"});
    // The secret keys go into a folder named by the six digits after the first four of the own
    // signature number: "000112345601" gives 123456. The correspondent files keep the folder
    // 987654, taken the same way from "0002987654".
    EXPECT_EQ(readFile(r.keyPath + "/123456/secret1.key"), "S1");
    EXPECT_EQ(readFile(r.keyPath + "/123456/secret2.key"), "S2");
    EXPECT_EQ(readFile(r.keyPath + "/987654/000201.LFX"), "LFX");
    EXPECT_EQ(readFile(r.keyPath + "/987654/0002.PUB"), "PUB");

    // Declining the first question does nothing at all.
    ScriptedPrompts no;
    // A fresh ScriptedPrompts has no answers, so the first confirmation returns false.
    r.keyPath = dir.filePath("other");
    EXPECT_FALSE(copyKeys(no, r));
    // Not even the key folder is created.
    EXPECT_FALSE(QFileInfo::exists(r.keyPath));

    // A missing file ends the flow with "Ошибка! ...".
    ScriptedPrompts yes;
    yes.answers = {true, false, true};
    // The encryption number now points at folder 000000, which the medium lacks, so a file is
    // missing. The flow reports exactly one error and no success message.
    r.abonentCryptKeyId = "0002000000";
    EXPECT_FALSE(copyKeys(yes, r));
    ASSERT_EQ(yes.errors.size(), 1);
    EXPECT_TRUE(yes.errors[0].startsWith("Ошибка! ")) << yes.errors[0].toStdString();
    EXPECT_TRUE(yes.infos.isEmpty());
}

// The real dialogs of the key-file loop, grabbed and closed from a timer while they run.
TEST(KeyFileDialogScreens, SavedForLooking)
{
    // The test is skipped rather than run, because the real dialogs would wait for a user without
    // the timer closing them.
    const QString folder = qEnvironmentVariable("CIPHERAUTO_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set CIPHERAUTO_SCREENSHOTS to a folder to save the screens";
    QTemporaryDir dir;
    writeFile(dir.filePath("keys/client.key"), QByteArray(56, 'k'));
    QStringList shots;
    // Each call arms a one-shot timer before the blocking call that follows. The timer fires
    // inside the dialog's own event loop, saves the active modal widget and closes it, which lets
    // the blocking call return.
    auto grabAndClose = [&](const char* name) {
        // name is captured by value. folder and shots are captured by reference, which is valid
        // because each timer fires while its dialog blocks this test.
        QTimer::singleShot(300, [&, name] {
            QWidget* w = QApplication::activeModalWidget();
            // A failed ASSERT here only leaves the lambda, but the failure is still recorded.
            ASSERT_NE(w, nullptr);
            w->grab().save(folder + "/" + name);
            shots << name;
            w->close();
        });
    };
    QtCipherPrompts prompts;
    grabAndClose("key-file-dialog.png");
    // The dialog is closed without a choice, so no file comes back.
    EXPECT_FALSE(prompts.chooseKeyFile(dir.filePath("keys/client.key")).has_value());
    grabAndClose("key-file-error.png");
    prompts.showError("Файл /media/u/KEY/short.key Неправильный формат ключа!");
    // Two entries show that both timers fired and both screens were saved.
    EXPECT_EQ(shots.size(), 2);
}

int main(int argc, char** argv)
{
    // Test discovery runs the program outside the test's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before any test builds a widget, and it lives until every
    // test has run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
