// tessan.ini: defaults, correction of bad values, dot-decimal writing whatever the locale.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <clocale>
#include <functional>

#include "termcore/TessanSettings.h"

using namespace termcore;

namespace {

// Writes the bytes as tessan.ini in the directory and returns its path; if the open fails, that
// counts as a test failure but the path is still returned.
QString writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("tessan.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return path;
}

// Returns the raw bytes, so tests can check line endings and exact spellings.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

}  // namespace

TEST(TessanSettings, MissingFileAsksForEveryConfirmation)
{
    QTemporaryDir dir;
    // With no file, Read gives values equal to a default-constructed struct.
    const TTessanSettingsValues v = TTessanSettings::Read(dir.filePath(QStringLiteral("tessan.ini")));
    EXPECT_EQ(v, TTessanSettingsValues{});
    EXPECT_TRUE(v.ConfirmNewOrder && v.ConfirmNewGroupOrder && v.ConfirmDelOrder && v.ConfirmDelGroupOrder
                && v.ConfirmEditOrder && v.ConfirmEditGroupOrder);
    EXPECT_EQ(v.PauseBeforeFind, 1000);
    EXPECT_EQ(v.CursorPosInNewOrder, 0);
    EXPECT_EQ(v.BrowserChoice, 0);
    EXPECT_EQ(v.ActionPriceDeltaPercent, 2.0);
}

TEST(TessanSettings, UnreadableFileGivesDefaults)
{
    QTemporaryDir dir;
    // A folder where the file should be: it exists and cannot be read as a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("tessan.ini")));
    // A directory where the file should be also gives the defaults instead of an error.
    EXPECT_EQ(TTessanSettings::Read(dir.filePath(QStringLiteral("tessan.ini"))), TTessanSettingsValues{});
}

// Pairs one INI line with a check of the single field it affects, so one table drives every case.
struct TIniCase {
    const char* line;
    std::function<bool(const TTessanSettingsValues&)> check;
};

TEST(TessanSettings, BadValuesFallBackOrAreCorrected)
{
    using V = TTessanSettingsValues;
    // Values out of range or not numeric fall back to the default (browser 0, cursor 0, percent
    // 2.0); the pause is clamped to 500..3000 and goes back to 1000 only when empty or not a
    // number; the percent accepts 0..10 with a dot or a comma; a confirmation turns off only for 0
    // or false; key names match whatever their case, with blanks trimmed.
    const TIniCase cases[] = {
        {"cbBrowser=5", [](const V& v) { return v.BrowserChoice == 0; }},
        {"cbBrowser=-1", [](const V& v) { return v.BrowserChoice == 0; }},
        {"cbBrowser=1", [](const V& v) { return v.BrowserChoice == 1; }},
        {"cbBrowser=one", [](const V& v) { return v.BrowserChoice == 0; }},
        {"cbCursorPosInNewOrder=2", [](const V& v) { return v.CursorPosInNewOrder == 2; }},
        {"cbCursorPosInNewOrder=3", [](const V& v) { return v.CursorPosInNewOrder == 0; }},
        {"cbCursorPosInNewOrder=1.5", [](const V& v) { return v.CursorPosInNewOrder == 0; }},
        {"sePauseBeforeFind=100", [](const V& v) { return v.PauseBeforeFind == 500; }},
        {"sePauseBeforeFind=5000", [](const V& v) { return v.PauseBeforeFind == 3000; }},
        {"sePauseBeforeFind=99999999999", [](const V& v) { return v.PauseBeforeFind == 3000; }},
        {"sePauseBeforeFind=-7", [](const V& v) { return v.PauseBeforeFind == 500; }},
        {"sePauseBeforeFind=1500", [](const V& v) { return v.PauseBeforeFind == 1500; }},
        {"sePauseBeforeFind=fast", [](const V& v) { return v.PauseBeforeFind == 1000; }},
        {"sePauseBeforeFind=", [](const V& v) { return v.PauseBeforeFind == 1000; }},
        {"ceActionPriceDeltaPercent=12", [](const V& v) { return v.ActionPriceDeltaPercent == 2.0; }},
        {"ceActionPriceDeltaPercent=-0.5", [](const V& v) { return v.ActionPriceDeltaPercent == 2.0; }},
        {"ceActionPriceDeltaPercent=10", [](const V& v) { return v.ActionPriceDeltaPercent == 10.0; }},
        {"ceActionPriceDeltaPercent=0", [](const V& v) { return v.ActionPriceDeltaPercent == 0.0; }},
        {"ceActionPriceDeltaPercent=2.5", [](const V& v) { return v.ActionPriceDeltaPercent == 2.5; }},
        {"ceActionPriceDeltaPercent=3,75", [](const V& v) { return v.ActionPriceDeltaPercent == 3.75; }},
        {"ceActionPriceDeltaPercent=nan", [](const V& v) { return v.ActionPriceDeltaPercent == 2.0; }},
        {"ceActionPriceDeltaPercent=inf", [](const V& v) { return v.ActionPriceDeltaPercent == 2.0; }},
        {"ceActionPriceDeltaPercent=much", [](const V& v) { return v.ActionPriceDeltaPercent == 2.0; }},
        {"cbConfirmNewOrder=0", [](const V& v) { return !v.ConfirmNewOrder; }},
        {"cbConfirmNewOrder=7", [](const V& v) { return v.ConfirmNewOrder; }},
        {"cbConfirmNewOrder=no", [](const V& v) { return v.ConfirmNewOrder; }},
        {"cbconfirmdelorder = 0 ", [](const V& v) { return !v.ConfirmDelOrder; }},
        {"cbConfirmEditGroupOrder=false", [](const V& v) { return !v.ConfirmEditGroupOrder; }},
    };
    QTemporaryDir dir;
    for (const TIniCase& c : cases) {
        // Each case gets a new file with a lower-case section name and CRLF line ends, so the
        // section name also matches whatever its case.
        const QString path = writeIni(dir, QByteArray("[tessan_settings]\r\n") + c.line + "\r\n");
        EXPECT_TRUE(c.check(TTessanSettings::Read(path))) << c.line;
    }
}

TEST(TessanSettings, OnlyItsOwnSectionCounts)
{
    QTemporaryDir dir;
    // Keys before any section, keys in another section and lines commented with ';' are ignored;
    // the section is found in upper case.
    const QString path = writeIni(dir, "cbBrowser=1\n[Other]\ncbBrowser=1\nsePauseBeforeFind=2000\n"
                                       "[TESSAN_SETTINGS]\n; cbBrowser=1\nsePauseBeforeFind=700\n"
                                       "sePauseBeforeFind=900\n");
    const TTessanSettingsValues v = TTessanSettings::Read(path);
    EXPECT_EQ(v.BrowserChoice, 0);
    EXPECT_EQ(v.PauseBeforeFind, 700);  // the first of a repeated key
}

TEST(TessanSettings, CorrectClampsEveryValue)
{
    // Each row sets all four values and gives what Correct must leave: the pause is clamped to
    // 500..3000, while a cursor outside 0..2, a browser outside 0..1 or a percent outside 0..10
    // goes back to its default.
    struct {
        int pause, cursor, browser;
        double percent;
        int wantPause, wantCursor, wantBrowser;
        double wantPercent;
    } const cases[] = {
        {499, 0, 0, 0, 500, 0, 0, 0},
        {500, 2, 1, 10, 500, 2, 1, 10},
        {3001, -1, 2, 10.01, 3000, 0, 0, 2},
        {1234, 3, -5, -0.01, 1234, 0, 0, 2},
    };
    for (const auto& c : cases) {
        TTessanSettingsValues v;
        v.PauseBeforeFind = c.pause;
        v.CursorPosInNewOrder = c.cursor;
        v.BrowserChoice = c.browser;
        v.ActionPriceDeltaPercent = c.percent;
        v.Correct();
        EXPECT_EQ(v.PauseBeforeFind, c.wantPause) << c.pause;
        EXPECT_EQ(v.CursorPosInNewOrder, c.wantCursor) << c.cursor;
        EXPECT_EQ(v.BrowserChoice, c.wantBrowser) << c.browser;
        EXPECT_EQ(v.ActionPriceDeltaPercent, c.wantPercent) << c.percent;
    }
}

// Numbers go to the file with "." even where the locale's separator is a comma.
TEST(TessanSettings, WritesDotDecimalUnderRussianLocale)
{
    // Both the Qt default locale and the C library locale are set to Russian, where the decimal
    // separator is a comma, and the ASSERT checks that the comma is in force.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const std::string cSaved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "ru_RU.UTF-8");  // where installed; the Qt default covers the rest
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));

    const struct {
        double value;
        const char* text;
    } cases[] = {{2.5, "2.5"}, {2, "2"}, {0.01, "0.01"}, {9.99, "9.99"}, {1234.5, "1234.5"}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessan.ini"));
    for (const auto& c : cases) {
        TTessanSettingsValues v;
        v.ActionPriceDeltaPercent = c.value;
        v.ConfirmDelOrder = false;
        v.PauseBeforeFind = 2100;
        // Write returns an empty string on success and an error text otherwise.
        ASSERT_EQ(TTessanSettings::Write(path, v), QString());
        const QByteArray text = readAll(path);
        EXPECT_TRUE(text.contains(QByteArray("ceActionPriceDeltaPercent=") + c.text + "\n")) << text.constData();
        EXPECT_TRUE(text.contains("cbConfirmDelOrder=0\n"));
        EXPECT_TRUE(text.contains("cbConfirmNewOrder=1\n"));
        EXPECT_TRUE(text.contains("sePauseBeforeFind=2100\n"));
        // Read corrects what it loads, so the written values are corrected before the comparison.
        v.Correct();
        EXPECT_EQ(TTessanSettings::Read(path), v) << c.text;
    }

    std::setlocale(LC_ALL, cSaved.c_str());
    QLocale::setDefault(saved);
}

TEST(TessanSettings, WriteKeepsTheRestOfTheFile)
{
    QTemporaryDir dir;
    // The file has a comment, other sections, a key Read does not know and CRLF line ends; Write
    // must change only the cbBrowser value and keep everything around it as it was.
    const QString path = writeIni(dir, "; options\r\n[Other]\r\nkey=value\r\n\r\n[TESSAN_SETTINGS]\r\n"
                                       "cbBrowser=0\r\nextra=1\r\n\r\n[Last]\r\nx=y\r\n");
    TTessanSettingsValues v;
    v.BrowserChoice = 1;
    ASSERT_EQ(TTessanSettings::Write(path, v), QString());
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.startsWith("; options\r\n[Other]\r\nkey=value\r\n\r\n[TESSAN_SETTINGS]\r\ncbBrowser=1\r\nextra=1\r\n"))
        << text.constData();
    EXPECT_TRUE(text.endsWith("\r\n\r\n[Last]\r\nx=y\r\n")) << text.constData();
    // The existing cbBrowser line is replaced, not joined by a second one.
    EXPECT_EQ(text.count("cbBrowser="), 1);
    EXPECT_EQ(TTessanSettings::Read(path), v);
}

TEST(TessanSettings, ApplyCorrectsWritesAndTellsEveryWindow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessan.ini"));
    // Creating the object makes it the one Instance() returns.
    TTessanSettings settings(path);
    EXPECT_EQ(TTessanSettings::Instance(), &settings);
    QSignalSpy changed(&settings, &TTessanSettings::SettingsChanged);
    TTessanSettingsValues v;
    v.ConfirmEditOrder = false;
    v.PauseBeforeFind = 9000;
    // Apply corrects the values (pause 9000 becomes 3000), writes the file and emits
    // SettingsChanged once.
    EXPECT_EQ(settings.Apply(v), QString());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(settings.ConfirmEditOrder());
    EXPECT_EQ(settings.PauseBeforeFind(), 3000);
    EXPECT_EQ(TTessanSettings::Read(path), settings.Values());
}

TEST(TessanSettings, FailedWriteIsReportedAndValuesStayInForce)
{
    QTemporaryDir dir;
    // The parent directory does not exist, so the write fails.
    const QString path = dir.filePath(QStringLiteral("missing/tessan.ini"));
    TTessanSettings settings(path);
    QSignalSpy changed(&settings, &TTessanSettings::SettingsChanged);
    TTessanSettingsValues v;
    v.BrowserChoice = 1;
    // The failed write returns a non-empty error text, yet the new values are in force and the
    // signal still fires.
    EXPECT_FALSE(settings.Apply(v).isEmpty());
    EXPECT_EQ(settings.BrowserChoice(), 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST(TessanSettings, DefaultFileIsBesideTheProgram)
{
    QTemporaryDir dir;
    // TESSAN_HOME points the default constructor at this directory, and the variable is removed at
    // the end of the test.
    qputenv("TESSAN_HOME", dir.path().toUtf8());
    writeIni(dir, "[TESSAN_SETTINGS]\ncbCursorPosInNewOrder=1\n");
    TTessanSettings settings;
    EXPECT_EQ(settings.Path(), dir.filePath(QStringLiteral("tessan.ini")));
    EXPECT_EQ(settings.CursorPosInNewOrder(), 1);
    qunsetenv("TESSAN_HOME");
}
