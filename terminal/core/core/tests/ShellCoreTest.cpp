// Registries of window kinds and commands, OpenByMenu, the window record codec and
// TConfig over a settings file of the test's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "termcore/Config.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"

using namespace termcore;

namespace {

// The NUL character that separates and ends the parts of menu paths and parameter lists in these
// tests.
const QChar Z(0);

// Instead of building windows, this opener records each call as a line of text: the kind, the
// parameter, whether the window is fresh and whether a record reader came with it.
struct RecordingOpener : IWindowOpener {
    QStringList calls;
    void OpenWindow(TFrameInfo& k, TShellMenuInfo& c, bool fresh, TRecordReader* r) override
    {
        calls << QString("window %1 %2 fresh=%3 reader=%4").arg(k.Name, c.Param).arg(fresh).arg(r != nullptr);
    }
    void OpenDialog(TFrameInfo& k, TShellMenuInfo& c) override { calls << QString("dialog %1 %2").arg(k.Name, c.Param); }
};

// A factory that never builds a frame: registering a kind needs a factory, and these tests never
// create windows.
TFrameFactory noFrame() { return [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { return nullptr; }; }

}  // namespace

// Collects each distinct kind named in the command table and registers it once; the counts then
// show that kinds and commands match up.
TEST(Registry, TerminalTableRegistersEveryKindWithItsCommands)
{
    TShellRegistry reg;
    QStringList kindsSeen;
    for (const auto& c : TerminalCommands())
        if (!kindsSeen.contains(c.Kind))
            kindsSeen << c.Kind;
    // FindFrame keeps a kind from being registered twice when several commands share it.
    for (const QString& k : kindsSeen)
        if (!reg.FindFrame(k))
            RegisterTerminalKind(reg, k, noFrame());
    // The commands need 24 distinct kinds, and registering them gives exactly one menu entry per
    // table row.
    EXPECT_EQ(reg.Frames().size(), 24u);
    EXPECT_EQ(reg.Menus().size(), TerminalCommands().size());

    // Every window command sits at the menu path of the caption table with its caption.
    const QStringList captions = TerminalWindowCaptions();
    const QStringList paths = TerminalMenuPaths();
    ASSERT_EQ(captions.size(), 28);
    ASSERT_EQ(paths.size(), 28);
    EXPECT_EQ(StaticMenuCaptions().size(), 21);
    EXPECT_EQ(StaticMenuCaptions()[12], "Модули");

    // Index 18 of the caption table and of the path table describe the same command, so the entry
    // found there must point to the RPS orders kind and carry that caption.
    const TShellMenuInfo* rps = reg.FindMenu(paths[18]);
    ASSERT_NE(rps, nullptr);
    EXPECT_EQ(rps->FrameName, kinds::RpsOrders);
    EXPECT_EQ(rps->Caption, captions[18]);
    // The stored path has no trailing NUL, while lookups elsewhere accept a path that has one.
    EXPECT_FALSE(rps->Path.endsWith(Z));
    EXPECT_EQ(rps->GroupIndex, 70);
    EXPECT_EQ(rps->ImageIndex, 44);

    const TShellMenuInfo* futures = reg.FindMenu(MenuPath({"Торги", "Котировки", "Фьючерсы"}));
    ASSERT_NE(futures, nullptr);
    EXPECT_EQ(futures->FrameName, kinds::Stakan);
    EXPECT_EQ(futures->GroupIndex, 42);
    // Some commands start disabled (futures quotes) and others enabled (event log); visibility is
    // a separate flag, as the hidden web frame shows.
    EXPECT_FALSE(futures->Enabled);
    EXPECT_TRUE(reg.FindMenu(MenuPath({"Справочники", "Лог событий"}))->Enabled);
    EXPECT_TRUE(reg.FindFrame(kinds::SettingsDialog)->CommandOnly);
    EXPECT_FALSE(reg.FindMenu(MenuPath({"Hidden", "WebFrame"}))->Visible);
    // A kind name the command table does not know throws instead of being registered with no
    // commands.
    EXPECT_THROW(RegisterTerminalKind(reg, "BROKERAGE:nosuch", noFrame()), std::invalid_argument);
}

TEST(Registry, OpenByMenuOpensOnlyRunnableCommands)
{
    TShellRegistry reg;
    RegisterShellStructure(reg);
    RegisterTerminalKind(reg, kinds::Orders, noFrame());
    // GroupAccounts is registered as a dialog kind, so OpenByMenu later sends it to OpenDialog
    // rather than OpenWindow.
    RegisterTerminalKind(reg, kinds::GroupAccounts, noFrame(), /*dialog*/ true);
    // The allowed state is computed once both kinds are registered, before any command is opened.
    reg.ComputeAllowed();
    RecordingOpener opener;

    const QString orders = MenuPath({"Торги", "Заявки"});
    EXPECT_FALSE(OpenByMenu(reg, opener, orders, "p"));          // not enabled at start
    reg.FindMenu(orders)->Enabled = true;
    // A successful open stores the given parameter in the menu entry, as the next check shows.
    EXPECT_TRUE(OpenByMenu(reg, opener, MenuPath({"Торги", "Заявки"}, false), "p1"));  // final NUL optional
    EXPECT_EQ(reg.FindMenu(orders)->Param, "p1");

    // This path is built without the final NUL; the second recorded call shows it opens the
    // GroupAccounts dialog with an empty parameter.
    const QString decl = MenuPath({"Торги", "Инвестиционная декларация"}, false);
    reg.FindMenu(decl)->Enabled = true;
    EXPECT_TRUE(OpenByMenu(reg, opener, decl, ""));

    // Help's hidden web window is never allowed: the caller falls back to the browser.
    EXPECT_FALSE(OpenByMenu(reg, opener, MenuPath({"Hidden", "WebFrame"}), "Help Online" + QString(Z) + "x" + Z));
    // An unknown path opens nothing and records no call.
    EXPECT_FALSE(OpenByMenu(reg, opener, MenuPath({"Нет", "Такого"}), ""));
    // Only the two successful opens are recorded; a window opened from the menu gets fresh false
    // and no reader.
    EXPECT_EQ(opener.calls, (QStringList{"window BROKERAGE:orders p1 fresh=0 reader=0",
                                          "dialog BROKERAGE:GroupAccounts "}));

    // With its kind unregistered, the menu entry is still there but no longer opens; only
    // UnregisterMenu removes the entry.
    reg.UnregisterFrame(kinds::Orders);
    EXPECT_FALSE(OpenByMenu(reg, opener, orders, "p"));          // its kind is gone
    reg.UnregisterMenu(orders);
    EXPECT_EQ(reg.FindMenu(orders), nullptr);
}

TEST(Registry, CallbacksAndCoalescedRebuild)
{
    // A QCoreApplication is created only if none exists, because the posted rebuild needs event
    // processing; the unique_ptr destroys it at the end of the test.
    int argc = 0;
    QCoreApplication* app = QCoreApplication::instance();
    std::unique_ptr<QCoreApplication> own;
    if (!app)
        own = std::make_unique<QCoreApplication>(argc, nullptr);

    TShellRegistry reg;
    QStringList log;
    // Before-run callbacks run in the order they were registered, each getting the passed flag, as
    // the log a1 b1 a0 b0 shows.
    reg.RegisterBeforeRun([&](bool s) { log << QString("a%1").arg(s); });
    reg.RegisterBeforeRun([&](bool s) { log << QString("b%1").arg(s); });
    reg.RunBeforeRun(true);
    reg.RunBeforeRun(false);
    EXPECT_EQ(log, (QStringList{"a1", "b1", "a0", "b0"}));

    int rebuilds = 0;
    reg.SetRebuildMenuHandler([&] { ++rebuilds; });
    RegisterTerminalKind(reg, kinds::Orders, noFrame());
    // SetMenuEnabled returns true for a known path and false for an unknown one.
    EXPECT_TRUE(reg.SetMenuEnabled(MenuPath({"Торги", "Заявки"}), true));
    // PostRebuildMenu only queues the rebuild; the handler runs during processEvents, and the
    // count is still zero before that.
    reg.PostRebuildMenu();
    EXPECT_FALSE(reg.SetMenuEnabled(MenuPath({"Нет"}), true));
    EXPECT_EQ(rebuilds, 0);                    // posted, not run
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
}

TEST(Registry, ExtractFieldAndAmpersands)
{
    // Fields count from zero; an index past the last field or below zero gives an empty string,
    // and an empty field between two separators still counts as a field.
    const QString two = "first" + QString(Z) + "second";
    EXPECT_EQ(ExtractField(two, 0, Z), "first");
    EXPECT_EQ(ExtractField(two, 1, Z), "second");
    EXPECT_EQ(ExtractField(two, 2, Z), "");
    EXPECT_EQ(ExtractField(two, -1, Z), "");
    EXPECT_EQ(ExtractField("a;;c", 1, u';'), "");
    EXPECT_EQ(ExtractField("a;;c", 2, u';'), "c");
    // Both the pair "&&" and the single "&" are removed, which leaves two blanks between the
    // words.
    EXPECT_EQ(StripAmpersands("РПС && &РЕПО"), "РПС  РЕПО");
}

// --- window record ------------------------------------------------------------------

TEST(WindowRecord, EncodesValuesByTheirSize)
{
    // Integers of different sizes, two booleans and a short text are written; the expected hex
    // text pins down every byte the writer produces.
    TRecordWriter w;
    w.WriteInteger(5);
    w.WriteInteger(-128);
    w.WriteInteger(300);
    w.WriteInteger(-40000);
    w.WriteBoolean(false);
    w.WriteBoolean(true);
    w.WriteString("Жё");
    EXPECT_EQ(w.Bytes().toHex(' '), "02 05 02 80 03 2c 01 04 c0 63 ff ff 08 09 06 02 c6 b8");

    // A 300-character text uses the long form: a one-byte tag, four bytes holding the length, then
    // one byte per character, so 1 + 4 + 300 = 305 bytes.
    TRecordWriter longText;
    longText.WriteString(QString(300, u'x'));
    EXPECT_EQ(static_cast<unsigned char>(longText.Bytes()[0]), 0x0C);
    EXPECT_EQ(longText.Bytes().mid(1, 4).toHex(), "2c010000");
    EXPECT_EQ(longText.Bytes().size(), 1 + 4 + 300);
}

TEST(WindowRecord, RoundTripsAWindowWithItsFrameSettings)
{
    const QString path = MenuPath({"Торги", "Заявки"});
    const QString param = QString(300, u'П') + "€ и 😀";   // long, and a character outside 1251
    // A negative Left and the maximized state check that signed values and the state survive the
    // round trip.
    TWindowPlacement p{-5, 20, 640, 480, wsMaximized};
    TRecordWriter w;
    // The head holds the identity and then the placement, so the reader must call
    // ReadWindowIdentity before ReadWindowPlacement; the frame's own values follow in the order
    // written.
    WriteWindowHead(w, path, param, p);
    w.WriteString("acg04");
    w.WriteBinary(QByteArray("\x00\x01", 2));
    w.WriteBoolean(true);

    TRecordReader r(w.Bytes());
    QString gotPath, gotParam;
    ReadWindowIdentity(r, gotPath, gotParam);
    EXPECT_EQ(gotPath, path);
    EXPECT_EQ(gotParam, param);
    const TWindowPlacement q = ReadWindowPlacement(r);
    EXPECT_EQ(q.Left, -5);
    EXPECT_EQ(q.Width, 640);
    EXPECT_EQ(q.State, wsMaximized);
    EXPECT_EQ(r.ReadString(), "acg04");
    EXPECT_EQ(r.ReadBinary(), QByteArray("\x00\x01", 2));
    EXPECT_TRUE(r.ReadBoolean());
    // After the last value the reader is at its end, and one more read throws EWindowRecordError
    // instead of giving a default.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_THROW(r.ReadInteger(), EWindowRecordError);

    // A text that starts with U+FEFF keeps it (the reader once took it for a byte-order mark).
    const QString marked = QChar(0xFEFF) + QStringLiteral("Окно");
    TRecordWriter bom;
    bom.WriteString(marked);
    EXPECT_EQ(TRecordReader(bom.Bytes()).ReadString(), marked);
}

// Every prefix of a good record, and records with a byte changed, are refused or read
// without ever reading past their end.
TEST(WindowRecord, TruncatedOrGarbledRecordsAreRefused)
{
    // This writer holds only the path and parameter, so its size is the offset in the full head
    // where the placement starts.
    TRecordWriter identity;
    identity.WriteString(MenuPath({"Архив", "Сделки"}));
    identity.WriteString(QString(280, u'д'));
    TRecordWriter w;
    WriteWindowHead(w, MenuPath({"Архив", "Сделки"}), QString(280, u'д'), {10, 10, 300, 200, wsNormal});
    const QByteArray good = w.Bytes();
    const qsizetype placementAt = identity.Bytes().size();
    // Reads a whole head, so any failure inside it surfaces as EWindowRecordError.
    auto readAll = [](const QByteArray& bytes) {
        TRecordReader r(bytes);
        QString a, b;
        ReadWindowIdentity(r, a, b);
        ReadWindowPlacement(r);
    };
    EXPECT_NO_THROW(readAll(good));
    // Every strict prefix, from zero bytes up to one byte short of the record, must throw.
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_THROW(readAll(good.left(n)), EWindowRecordError) << "cut at " << n;

    struct Garble { qsizetype at; char byte; const char* what; };
    const Garble cases[] = {
        {0, 0x04, "an integer where the path should be"},
        {0, 0x0C, "a long length read from short-text bytes"},
        {0, 0x7F, "an unknown type"},
        {placementAt, 0x06, "a text where Left should be"},
        {good.size() - 1, 0x07, "state 7"},
    };
    for (const Garble& g : cases) {
        QByteArray bad = good;
        bad[g.at] = g.byte;
        EXPECT_THROW(readAll(bad), EWindowRecordError) << g.what;
    }
    // A long text that claims a huge length but carries no content must be refused, not read past
    // the buffer.
    QByteArray huge("\x0C\xFF\xFF\xFF\x7F", 5);
    EXPECT_THROW(TRecordReader(huge).ReadString(), EWindowRecordError);
    // Two more texts whose content bytes the reader must refuse.
    EXPECT_THROW(TRecordReader(QByteArray("\x06\x01\x98", 3)).ReadString(), EWindowRecordError);
    EXPECT_THROW(TRecordReader(QByteArray("\x14\x02\x00\x00\x00\xC3\x28", 7)).ReadString(), EWindowRecordError);

    TRecordWriter wide;
    // A width of 90000 is written without complaint but refused when read.
    WriteWindowHead(wide, "p", "", {0, 0, 90000, 10, wsNormal});
    EXPECT_THROW(readAll(wide.Bytes()), EWindowRecordError);
}

// --- TConfig ------------------------------------------------------------------------

TEST(Config, ValuesUnderSubKeysOfTheTerminalFile)
{
    // The settings file lives in a temporary directory that is removed with the test.
    QTemporaryDir dir;
    QSettings store(dir.filePath("KalvoOnLine.ini"), QSettings::IniFormat);

    {
        // The Shell config lives only inside this block, and the reread below shows its values
        // reached the file.
        TConfig shell("Shell", &store);
        shell.WriteInteger("ShellType", 1);
        shell.WriteBool("QueryOnExit", true);
        shell.WriteString("Name", "Рабочий, стол");
    }
    // The desktop key holds a slash, and the value name holds semicolons, a URL scheme and a
    // percent escape; all must come back unchanged.
    const QString desktop = "MDI\\Desktops\\Мой/стол";
    const QString valueName = MenuPath({"Торги", "Заявки"}).replace(Z, u';') + "http://x/y%20z";
    TConfig d(desktop, &store);
    d.WriteInteger("Index", 0);
    d.WriteBinaryData(valueName, QByteArray("\x06\x00\x02", 3));
    QString error;
    // Flush reports failure through its return value and fills the error text.
    ASSERT_TRUE(d.Flush(&error)) << error.toStdString();

    // A second QSettings over the same file shows what actually reached the file.
    QSettings reread(dir.filePath("KalvoOnLine.ini"), QSettings::IniFormat);
    TConfig shell("Shell", &reread);
    EXPECT_EQ(shell.ReadInteger("ShellType"), 1);
    EXPECT_TRUE(shell.ReadBool("QueryOnExit"));
    EXPECT_EQ(shell.ReadString("Name"), "Рабочий, стол");
    // Reading a text as an integer, or a missing value with no default, throws EConfigError; with
    // a default given, the default comes back, and ReadBool gives false for this text.
    EXPECT_THROW(shell.ReadInteger("Name"), EConfigError);
    EXPECT_THROW(shell.ReadInteger("Missing"), EConfigError);
    EXPECT_EQ(shell.ReadInteger("Missing", 7), 7);
    EXPECT_FALSE(shell.ReadBool("Name", false));

    TConfig desktops("MDI\\Desktops", &reread);
    // Key names are listed relative to the config's own key.
    EXPECT_EQ(desktops.GetKeyNames(), QStringList{"Мой/стол"});
    EXPECT_TRUE(desktops.KeyExists("Мой/стол"));
    // KeyExists matches whole key names: "Мой" is not a key even though "Мой/стол" starts with it.
    EXPECT_FALSE(desktops.KeyExists("Мой"));
    TConfig d2(desktop, &reread);
    EXPECT_EQ(d2.GetValueNames(), (QStringList{"Index", valueName}));
    EXPECT_EQ(d2.ReadBinaryData(valueName), QByteArray("\x06\x00\x02", 3));
    // A value written as an integer cannot be read as binary data.
    EXPECT_THROW(d2.ReadBinaryData("Index"), EConfigError);

    d2.DeleteValue(valueName);
    EXPECT_FALSE(d2.ValueExists(valueName));
    // DeleteKey removes the whole subkey, and the sibling Shell section keeps its values.
    desktops.DeleteKey("Мой/стол");
    EXPECT_TRUE(desktops.GetKeyNames().isEmpty());
    EXPECT_EQ(TConfig("Shell", &reread).ReadInteger("ShellType"), 1);   // siblings untouched
}
