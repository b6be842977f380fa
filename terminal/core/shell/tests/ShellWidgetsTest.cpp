// The window framework on widgets: hosts in both shells, deferred close of busy frames,
// window records through DefaultSettings, and the indexed combo box on a test clock.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "termcore/Config.h"
#include "termcore/TerminalCommands.h"
#include "termshell/ComboBoxIndexed.h"
#include "termshell/Hosts.h"
#include "termshell/ShellFrame.h"
#include "termshell/ShellHelpers.h"
#include "testsupport/QtWait.h"

using namespace termcore;
using namespace termshell;

namespace {

// A frame that records its life cycle and keeps one setting in the window record.
class LogFrame : public TShellFrame {
public:
    // The 420×260 size set here is the design size that the host tests expect a window or dialog
    // to take when no size is given.
    LogFrame(QWidget* owner, QStringList* log) : TShellFrame(owner), log_(log)
    {
        resize(420, 260);
        auto* l = new QVBoxLayout(this);
        l->addWidget(new QLabel(QStringLiteral("Заявки: 3 активных"), this));
    }
    // Logging on destruction puts "destroyed" after "Done" in the log, which shows the host ran
    // Done before deleting the frame.
    ~LogFrame() override { *log_ << "destroyed"; }
    void AfterCreate() override { *log_ << "AfterCreate"; }
    // Logging Setting tells whether LoadSettings ran before Init: "Init:default" means that no
    // record was read.
    void Init() override { *log_ << "Init:" + Setting; }
    void Opened(QWidget*) override { *log_ << "Opened"; }
    void Done() override { *log_ << "Done"; }
    void BeforeSave() override { *log_ << "BeforeSave"; }
    // The single string written here and read back below is the whole saved state, so a reopened
    // window carrying Setting proves that the record round trip worked.
    void SaveSettings(TRecordWriter& w) override { w.WriteString(Setting); }
    void LoadSettings(TRecordReader& r) override { Setting = r.ReadString(); }
    QString Setting = "default";

private:
    // Not owned: it points at the fixture's log, which is declared before area and so outlives
    // every frame hosted there.
    QStringList* log_;
};

// Each test gets a fresh INI store in a temporary folder, an empty host list and a context wired
// to both, plus one frame kind and one menu command that opens it.
struct Shell : ::testing::Test {
    QTemporaryDir dir;
    QSettings store{dir.filePath("KalvoOnLine.ini"), QSettings::IniFormat};
    THostList hosts;
    QStringList log;
    QStringList warnings;
    TShellContext ctx;
    TFrameInfo kind;
    TShellMenuInfo command;
    QMdiArea area;   // last: its windows go before what they report to

    void SetUp() override
    {
        area.resize(900, 600);
        ctx.MdiArea = &area;
        ctx.Store = &store;
        ctx.Hosts = &hosts;
        // Warnings are collected rather than shown, so tests can count them.
        ctx.Warn = [this](const QString& w) { warnings << w; };
        kind.Name = kinds::Orders;
        // Each open builds a new LogFrame; tests replace the factory to return null or to throw.
        kind.Factory = [this](QWidget* owner, TFrameInfo&, TShellMenuInfo*) { return new LogFrame(owner, &log); };
        command.Path = MenuPath({"Торги", "Заявки"});
        command.FrameName = kind.Name;
    }
    // By default there is no record and no settings name, and the placement has kNoPosition and
    // zero size, which lets the host choose the position and keep the frame's design size.
    TMDIChild* open(TRecordReader* reader = nullptr, const QString& settingsName = {},
                    TWindowPlacement p = {kNoPosition, kNoPosition, 0, 0, wsNormal})
    {
        return TMDIChild::Create(ctx, kind, command, p, reader, settingsName);
    }
};

}  // namespace

TEST_F(Shell, HostTakesTheFrameDesignSizeAndCallsTheLifeCycleInOrder)
{
    // The same life cycle must hold both for an MDI subwindow and for a top-level window.
    for (TShellMode mode : {TShellMode::MDI, TShellMode::Single}) {
        ctx.Mode = mode;
        log.clear();
        TMDIChild* h = open();
        h->Opened("Заявки");
        EXPECT_EQ(h->IsMdi(), mode == TShellMode::MDI);
        EXPECT_EQ(h->Frame()->size(), QSize(420, 260));
        EXPECT_EQ(h->WindowWidget()->windowTitle(), "Заявки");
        EXPECT_EQ(h->WindowWidget()->isWindow(), mode == TShellMode::Single);
        EXPECT_EQ(hosts.ByCreation(), QList<TMDIChild*>{h});
        // Deleting the window widget is how a host is torn down; it must leave the host list and
        // run Done before the frame is destroyed.
        delete h->WindowWidget();
        EXPECT_TRUE(hosts.ByCreation().isEmpty());
        EXPECT_EQ(log, (QStringList{"AfterCreate", "Init:default", "Opened", "Done", "destroyed"}));
    }
}

TEST_F(Shell, NewMdiWindowsStayInsideTheWorkspace)
{
    ctx.Mode = TShellMode::MDI;
    area.resize(700, 400);
    area.show();
    const QRect inside = area.viewport()->rect();
    TMDIChild* first = open();
    // The workspace is 700 wide and the frame 420, so a second window to the right of the first
    // would overflow and has to be moved back inside.
    TMDIChild* second = open();  // placed to the right of the first, where it would not fit
    for (TMDIChild* h : {first, second})
        EXPECT_TRUE(inside.contains(h->WindowWidget()->geometry())) << h->WindowWidget()->geometry().x();
    EXPECT_EQ(second->Frame()->width(), 420);  // moved, not shrunk

    // 300×200 is smaller than the 420×260 design size, so this window can only fit by being
    // shrunk.
    area.resize(300, 200);  // now the design size itself does not fit: shrunk to the workspace
    TMDIChild* third = open();
    EXPECT_TRUE(area.viewport()->rect().contains(third->WindowWidget()->geometry()));

    // A position the user gave (or a record's) is kept as it is.
    TMDIChild* placed = open(nullptr, {}, {250, 150, 420, 260, wsNormal});
    EXPECT_EQ(placed->WindowWidget()->pos(), QPoint(250, 150));
}

TEST_F(Shell, NormalFormCommandsOpenAsTopLevelWindowsEvenInMdi)
{
    // A NormalForm command gets a top-level host that keeps the given 500×300. With Maximizable
    // false, the maximise button hint is dropped.
    command.NormalForm = true;
    command.Maximizable = false;
    TMDIChild* h = open(nullptr, {}, {30, 40, 500, 300, wsNormal});
    EXPECT_FALSE(h->IsMdi());
    EXPECT_TRUE(h->isWindow());
    EXPECT_EQ(h->size(), QSize(500, 300));
    EXPECT_FALSE(h->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Here the host is itself the window, so it is deleted directly.
    delete h;
}

TEST_F(Shell, FactoryWithoutFrameShowsTheNoticeAndFactoryErrorsLeaveNothingOpen)
{
    // A factory that returns null still gets a window, showing one bold kNoFrameText label, but
    // that window is not entered in the host list.
    kind.Factory = [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { return nullptr; };
    TMDIChild* h = open();
    const auto labels = h->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), kNoFrameText);
    EXPECT_TRUE(labels[0]->font().bold());
    EXPECT_TRUE(hosts.ByCreation().isEmpty());
    delete h->WindowWidget();

    // A throwing factory lets the exception leave Create, and neither a subwindow nor a host entry
    // may remain.
    kind.Factory = [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { throw std::runtime_error("boom"); };
    EXPECT_THROW(open(), std::runtime_error);
    EXPECT_TRUE(area.subWindowList().isEmpty());
    EXPECT_TRUE(hosts.ByCreation().isEmpty());
}

TEST_F(Shell, BusyFrameClosesWhenThePostedReleaseIsProcessed)
{
    ctx.Mode = TShellMode::Single;
    TMDIChild* h = open(nullptr, "Торги;Заявки;");
    QPointer<TMDIChild> alive(h);
    static_cast<LogFrame*>(h->Frame())->Setting = "busy";
    // A nonzero BusyCount makes close refuse, because the frame's work is still running.
    h->Frame()->BusyCount = 1;
    EXPECT_FALSE(h->close());
    ASSERT_TRUE(alive);                      // not now: its work is still on the stack
    // The release event must be delivered first; the close it performs schedules deletion, which
    // only the DeferredDelete pass then carries out.
    QCoreApplication::sendPostedEvents(h, kReleaseEvent);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
    EXPECT_TRUE(log.contains("Done"));
    // It still left its settings for the next opening.
    EXPECT_TRUE(TConfig("Single\\DefaultSettings", &store).ValueExists("Торги;Заявки;"));
}

// Closing saves the record under the mode's DefaultSettings key. The record starts with the window
// identity, and the same reader, now past that identity, then reopens the window.
TEST_F(Shell, ClosedWindowSavesItsRecordAndReopensFromIt)
{
    for (TShellMode mode : {TShellMode::MDI, TShellMode::Single}) {
        ctx.Mode = mode;
        log.clear();
        const QString name = "Торги;Заявки;";
        TMDIChild* h = open(nullptr, name, {25, 35, 480, 320, wsNormal});
        static_cast<LogFrame*>(h->Frame())->Setting = "sorted by price";
        ASSERT_TRUE(h->WindowWidget()->close());
        // Close deletes the host later, so the deferred deletion is flushed before BeforeSave is
        // looked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(log.contains("BeforeSave"));

        TConfig defaults(ctx.Prefix() + "\\DefaultSettings", &store);
        TRecordReader reader(defaults.ReadBinaryData(name));
        QString path, param;
        // ReadWindowIdentity consumes the identity, so the reader handed to open starts at the
        // placement and frame settings.
        ReadWindowIdentity(reader, path, param);
        EXPECT_EQ(path, command.Path);
        log.clear();
        TMDIChild* again = open(&reader, name);
        // Entry 0 is AfterCreate, so entry 1 shows that LoadSettings ran before Init with the
        // saved "sorted by price".
        EXPECT_EQ(log.value(1), "Init:sorted by price");
        const TWindowPlacement p = again->Placement();
        EXPECT_EQ(QRect(p.Left, p.Top, p.Width, p.Height), QRect(25, 35, 480, 320));
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("; ").toStdString();
        delete again->WindowWidget();
    }
}

TEST_F(Shell, DamagedRecordOpensTheWindowFreshWithAWarning)
{
    // Two integers and nothing more: reading the rest of the record fails partway, and the window
    // must still open with the design size, "Init:default" and exactly one warning.
    TRecordWriter w;
    w.WriteInteger(10);
    w.WriteInteger(10);     // the record ends here
    TRecordReader reader(w.Bytes());
    TMDIChild* h = open(&reader, "x");
    EXPECT_EQ(log.value(1), "Init:default");
    EXPECT_EQ(h->Frame()->size(), QSize(420, 260));
    EXPECT_EQ(warnings.size(), 1);
    delete h->WindowWidget();
}

TEST_F(Shell, ActivationOrderAndMaximisedChild)
{
    area.show();
    TMDIChild* a = open();
    TMDIChild* b = open();
    area.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(a->WindowWidget()));
    // ByActivation lists the most recently activated host first, while ByCreation keeps opening
    // order.
    EXPECT_EQ(hosts.ByActivation().first(), a);
    EXPECT_EQ(hosts.ByCreation(), (QList<TMDIChild*>{a, b}));
    TMDIChild* seen = nullptr;
    // The signal carries the new maximised child and is checked together with MaximizedChild.
    QObject::connect(&hosts, &THostList::maximizedChildChanged, [&](TMDIChild* c) { seen = c; });
    b->WindowWidget()->showMaximized();
    EXPECT_EQ(hosts.MaximizedChild(), b);
    EXPECT_EQ(seen, b);
    b->WindowWidget()->showNormal();
    EXPECT_EQ(hosts.MaximizedChild(), nullptr);
    delete a->WindowWidget();
    delete b->WindowWidget();
}

TEST_F(Shell, DialogHostRunsInitWithTheFrameInside)
{
    auto d = TFormDialog::Create(kind, command, {kNoPosition, kNoPosition, 0, 0, wsNormal});
    // Creating the dialog runs only AfterCreate and Init; Opened and Done are not logged at this
    // point.
    EXPECT_EQ(log, (QStringList{"AfterCreate", "Init:default"}));
    EXPECT_EQ(d->size(), QSize(420, 260));
}

TEST(ShellHelpers, BrowserChoiceNamesTheProgramOrLeavesItToTheDesktop)
{
    // Programs this fake PATH knows.
    auto find = [](const QString& name) {
        const QStringList known{"firefox", "x-www-browser", "/opt/b/browse"};
        return known.contains(name) ? (name.startsWith('/') ? name : "/usr/bin/" + name) : QString();
    };
    auto none = [](const QString&) { return QString(); };
    struct Case {
        int choice;
        QString browserVariable;
        bool anyProgram;
        QStringList command;
    } cases[] = {
        {1, "firefox", true, {}},                                     // the default browser
        {0, "firefox --new-window", true, {"/usr/bin/firefox", "--new-window"}},
        {0, "nosuch:firefox", true, {"/usr/bin/x-www-browser"}},      // only the first entry counts
        {0, "/opt/b/browse", true, {"/opt/b/browse"}},
        {0, "firefox %s", true, {"/usr/bin/x-www-browser"}},          // a placeholder is not taken
        {0, "", true, {"/usr/bin/x-www-browser"}},
        {0, "", false, {}},                                           // nothing: the desktop opens it
    };
    // Cases with anyProgram false use a lookup that finds nothing, so no command can be built.
    for (const Case& c : cases)
        EXPECT_EQ(BrowserCommand(c.choice, c.browserVariable, c.anyProgram ? std::function<QString(const QString&)>(find) : none),
                  c.command)
            << c.choice << " " << c.browserVariable.toStdString();
}

TEST(ShellHelpers, UrlsFromDataOpenOnlyOnTheWeb)
{
    QStringList opened;
    // The opener records URLs instead of launching them, so the count of 2 shows that exactly the
    // two accepted URLs reached it.
    auto opener = [&](const QUrl& u) { opened << u.toString(); return true; };
    EXPECT_TRUE(OpenUrl("https://example.org/a?b=1", opener));
    EXPECT_TRUE(OpenUrl("mailto:desk@example.org", opener));
    // Rejected are non-web schemes, bare paths, an http URL with no host, ftp and the empty
    // string.
    for (const char* bad : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "smb://host/share",
                            "http://", "ftp://example.org", "", "x-scheme-handler:evil"})
        EXPECT_FALSE(OpenUrl(bad, opener)) << bad;
    EXPECT_EQ(opened.size(), 2);

    // Help goes to the browser because the hidden web window is never allowed.
    TShellRegistry reg;
    // The registry must be built and have its allowed entries computed before ShowHelp looks up
    // the hidden web window.
    RegisterShellStructure(reg);
    reg.ComputeAllowed();
    // Any window or dialog opened through this opener fails the test, which proves that help went
    // to the URL opener.
    struct NoWindows : IWindowOpener {
        void OpenWindow(TFrameInfo&, TShellMenuInfo&, bool, TRecordReader*) override { FAIL(); }
        void OpenDialog(TFrameInfo&, TShellMenuInfo&) override { FAIL(); }
    } none;
    // Topic 3 maps to "?orders.htm", which is appended to the base address.
    EXPECT_TRUE(ShowHelp(3, "https://help.example/", reg, &none, opener));
    EXPECT_EQ(opened.last(), "https://help.example/?orders.htm");
    // The page table has 15 entries (0..14), so topic 15 has no page and nothing opens.
    EXPECT_FALSE(ShowHelp(15, "https://help.example/", reg, &none, opener));
}

// --- indexed combo box --------------------------------------------------------------

namespace {

// The combo tests run on a fake clock: the shared timer is stopped, so only advance makes time
// pass.
struct Combo : ::testing::Test {
    qint64 now = 1000;
    TComboBoxIndexed box;
    int changes = 0;
    QList<int> searched;

    void SetUp() override
    {
        TComboTimer::Instance().SetRunning(false);
        // The timer is a process-wide singleton, so its clock is replaced here and reset in
        // TearDown to keep tests apart.
        TComboTimer::Instance().SetClock([this] { return now; });
        for (const char* s : {"Аэрофлот", "Газпром", "ГМК Норникель", "Лукойл", "Сбербанк"})
            box.addItem(QString::fromUtf8(s));
        QObject::connect(&box, &TComboBoxIndexed::Change, [this] { ++changes; });
        // Focus-in makes the box the timer's focused box, which focus-out clears again.
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(&box, &in);
    }
    void TearDown() override { TComboTimer::Instance().SetClock({}); }
    // Typed characters as the keyboard delivers them (any alphabet).
    void type(const QString& text)
    {
        for (QChar c : text) {
            // Key_unknown with text means the box must go by the typed character alone, for any
            // alphabet.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&box, &press);
        }
    }
    // Time passes in timer steps, each serviced as the 100 ms timer would.
    void advance(qint64 ms)
    {
        // Each step moves the clock one interval, ticks, and delivers the found event the tick
        // posted, so results apply before advance returns.
        for (qint64 t = 0; t < ms; t += TComboTimer::kIntervalMs) {
            now += TComboTimer::kIntervalMs;
            TComboTimer::Instance().Tick();
            QCoreApplication::sendPostedEvents(&box, kComboFoundEvent);
        }
    }
};

}  // namespace

TEST_F(Combo, NumbersTypedQuicklyAreOneSearch)
{
    box.OnSearchNumeric = [this](int n, int& index, bool& found) {
        searched << n;
        found = n < box.count();
        index = n;
    };
    type("12");
    // After 900 ms the number is still being typed; only the pause reaching 1100 ms ends it as one
    // search for 12.
    advance(900);
    EXPECT_TRUE(searched.isEmpty());
    advance(200);
    EXPECT_EQ(searched, QList<int>{12});
    // 12 is not below count() (5), so found is false and no change is raised.
    EXPECT_EQ(changes, 0);                 // 12 is not an item: nothing selected

    type("1");
    advance(1100);
    type("2");
    advance(1100);
    EXPECT_EQ(searched, (QList<int>{12, 1, 2}));
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(changes, 2);                 // each found item raises the change at once

    // Letters are dropped, so "3x4" leaves "34" in the buffer.
    type("3x4");         // letters do not join a number
    EXPECT_EQ(box.SearchBuffer(), "34");
}

TEST_F(Combo, TextSearchAndTheDelayedChange)
{
    // "гм" matches the start of "ГМК Норникель" without regard to case, not "Газпром".
    type(QString::fromUtf8("гм"));
    advance(1100);
    EXPECT_EQ(box.currentText(), QString::fromUtf8("ГМК Норникель"));
    EXPECT_EQ(changes, 1);

    // A selection by arrow keys is reported after the pause...
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.currentIndex(), 3);
    EXPECT_TRUE(box.ChangePending());
    // 500 ms is too short for the pause; by 1100 ms the pending change is reported.
    advance(500);
    EXPECT_EQ(changes, 1);
    advance(600);
    EXPECT_EQ(changes, 2);
    // ...or at once on Enter, or when the box loses focus.
    QTest::keyClick(&box, Qt::Key_Down);
    // Enter reports a pending change at once, and so does losing focus below.
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(changes, 3);
    QTest::keyClick(&box, Qt::Key_Up);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&box, &out);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(TComboTimer::Instance().Focused(), nullptr);
}

// A choice clicked in the open list is final: reported at once, as Enter reports it (the
// order book must not show the old security's prices under the new name). Arrow keys keep
// the pause.
TEST_F(Combo, AChoiceClickedInTheOpenListIsReportedAtOnce)
{
    // The list takes no release for a double-click interval after it opens (the press that
    // opened it is not a choice): none here, so that the test waits on nothing.
    const int interval = QApplication::doubleClickInterval();
    // The list ignores releases for a double-click interval after it opens; setting the interval
    // to zero lets the click count at once. The old value is restored afterwards.
    QApplication::setDoubleClickInterval(0);
    box.show();
    box.showPopup();
    QAbstractItemView* list = box.view();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->isVisible(); }, 2000));
    QCoreApplication::processEvents();
    QApplication::setDoubleClickInterval(interval);
    // The click lands in the centre of row 3, so that row becomes current and is reported without
    // a pause.
    const QPoint at = list->visualRect(box.model()->index(3, 0)).center();
    QTest::mouseMove(list->viewport(), at);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(box.currentIndex(), 3);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(box.ChangePending());

    QCoreApplication::processEvents();
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(box.ChangePending());
    advance(1100);
    EXPECT_EQ(changes, 2);
}

TEST_F(Combo, AFailingSearchHandlerDoesNotStopTheTimer)
{
    // A handler that throws must not escape Tick or stop the timer, and the buffered "7" must
    // still be cleared.
    box.OnSearchNumericEx = [](TComboBoxIndexed*, int, int&, bool&) { throw std::runtime_error("handler"); };
    // The timer is set running so that Running() checks something real, and it is stopped again at
    // the end because it is shared.
    TComboTimer::Instance().SetRunning(true);
    type("7");
    now += 2000;
    EXPECT_NO_THROW(TComboTimer::Instance().Tick());
    EXPECT_TRUE(TComboTimer::Instance().Running());
    EXPECT_TRUE(box.SearchBuffer().isEmpty());
    TComboTimer::Instance().SetRunning(false);
}

// Pictures of the hosts and the combo box for a look by eye (TERM_SHOTS=folder).
TEST_F(Shell, Screenshots)
{
    const QString folder = qEnvironmentVariable("TERM_SHOTS");
    // Pictures are written only when TERM_SHOTS names a folder; otherwise the test is skipped.
    if (folder.isEmpty())
        GTEST_SKIP() << "TERM_SHOTS not set";
    area.show();
    TMDIChild* a = open(nullptr, {}, {10, 10, 430, 300, wsNormal});
    a->Opened("Заявки");
    // The second window has no frame, so the picture shows the no-frame notice.
    kind.Factory = [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { return nullptr; };
    TMDIChild* b = open(nullptr, {}, {300, 200, 420, 150, wsNormal});
    b->Opened("График");
    QCoreApplication::processEvents();
    area.grab().save(folder + "/mdi.png");

    TComboBoxIndexed box;
    box.addItems({"Аэрофлот", "Газпром", "Сбербанк"});
    box.setCurrentIndex(1);
    box.resize(220, box.sizeHint().height());
    box.grab().save(folder + "/combo.png");
}
