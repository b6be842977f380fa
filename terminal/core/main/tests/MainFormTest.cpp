// The main window: menu from the registry, desktops saved and reopened in order, the Windows
// menu, damaged records, exit question; and the whole terminal against the demo server with
// pictures of the main window and of the progress window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSpinBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>

#include "termcore/Config.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termmain/FormEvents.h"
#include "termmain/MainForm.h"
#include "termshell/ShellHelpers.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"
#include "testsupport/RecordingQuestions.h"

using namespace termcore;
using namespace termshell;
using namespace termdata;
using namespace termmain;
using testsupport::waitUntil;

namespace {

// A frame that remembers a word in its settings.
struct WordFrame : TShellFrame {
    explicit WordFrame(QWidget* parent) : TShellFrame(parent) {}
    QString word = QStringLiteral("fresh");
    void SaveSettings(TRecordWriter& w) override { w.WriteString(word); }
    void LoadSettings(TRecordReader& r) override { word = r.ReadString(); }
};

class MainFormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<QSettings>(dir.filePath(QStringLiteral("t.ini")), QSettings::IniFormat);
        kind = registry.RegisterFrame(QStringLiteral("BROKERAGE:word"), [](QWidget* owner, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* {
            return new WordFrame(owner);
        });
        for (const char* c : {"Alpha", "Beta", "Gamma"}) {
            TShellMenuInfo* m = registry.RegisterMenu(MenuPath({QStringLiteral("Торги"), QString::fromUtf8(c)}),
                                                      QStringLiteral("BROKERAGE:word"));
            m->Caption = QString::fromUtf8(c);
            m->GroupIndex = 10;
        }
        TMainFormOptions o;
        o.Store = store.get();
        o.Registry = &registry;
        o.Questions = &answers;
        o.AskDesktopName = [this](const QStringList&) { return desktopName; };
        form = std::make_unique<TMainForm>(o);
        form->show();
        form->ShellStart({});
    }
    TMDIChild* open(const char* caption)
    {
        TShellMenuInfo* m = registry.FindMenu(MenuPath({QStringLiteral("Торги"), QString::fromUtf8(caption)}));
        form->OpenWindow(*kind, *m, false, nullptr);
        return form->Hosts().ByActivation().value(0);
    }
    QStringList titlesByCreation()
    {
        QStringList out;
        for (TMDIChild* h : form->Hosts().ByCreation())
            out << h->WindowWidget()->windowTitle();
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> store;
    TShellRegistry registry;
    TFrameInfo* kind = nullptr;
    testsupport::TRecordingQuestions answers{mrYes};
    QString desktopName;
    std::unique_ptr<TMainForm> form;
};

}  // namespace

TEST_F(MainFormFixture, MenuAndToolBarComeFromTheRegistry)
{
    ASSERT_TRUE(form->FindMenuItem(MenuPath({QStringLiteral("Торги"), QStringLiteral("Beta")})));
    QStringList top;
    for (QAction* a : form->menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, (QStringList{QStringLiteral("Файл"), QStringLiteral("Торги"), QStringLiteral("Окна"),
                                QStringLiteral("&?")}));
    QStringList buttons;
    for (QAction* a : form->ToolBar()->actions())
        buttons << a->text();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Файл"), QStringLiteral("Торги"), QStringLiteral("Окна"),
                                    QStringLiteral("?")}));
    // A disabled command is shown disabled; a rebuild keeps one item per command.
    registry.SetMenuEnabled(MenuPath({QStringLiteral("Торги"), QStringLiteral("Gamma")}), false);
    form->RebuildMenu();
    form->RebuildMenu();
    EXPECT_FALSE(form->FindMenuItem(MenuPath({QStringLiteral("Торги"), QStringLiteral("Gamma")}))->isEnabled());
    EXPECT_EQ(form->FindMenu({QStringLiteral("Торги")})->actions().size(), 3);
}

// Saved from the least to the most recently activated window; reopened so that the most
// recent one is created last (on top), each with its own settings.
TEST_F(MainFormFixture, DesktopIsSavedAndReopenedInOrderWithTheFramesSettings)
{
    TMDIChild* a = open("Alpha");
    TMDIChild* b = open("Beta");
    TMDIChild* c = open("Gamma");
    static_cast<WordFrame*>(b->Frame())->word = QStringLiteral("beta's");
    form->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(a->WindowWidget()));
    ASSERT_EQ(form->Hosts().ByActivation().value(0), a);
    Q_UNUSED(c);

    desktopName = QStringLiteral("  Мой\\ стол ");
    form->SaveDesktopAs();
    EXPECT_EQ(form->CurrentDesktop(), QStringLiteral("Мой стол"));
    TConfig d(QStringLiteral("MDI\\Desktops\\Мой стол"), store.get());
    EXPECT_EQ(d.GetValueNames().size(), 4);

    form->CloseAll();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form->Hosts().ByCreation().isEmpty();
    }, 5000));
    form->OpenDesktop(QStringLiteral("Мой стол"));
    ASSERT_EQ(form->Hosts().ByCreation().size(), 3);
    EXPECT_EQ(titlesByCreation().last(), QStringLiteral("Alpha"));  // the most recent, created last
    for (TMDIChild* h : form->Hosts().ByCreation())
        if (h->WindowWidget()->windowTitle() == QLatin1String("Beta"))
            EXPECT_EQ(static_cast<WordFrame*>(h->Frame())->word, QStringLiteral("beta's"));

    // The desktop appears in the menu with Alt+1.
    form->RebuildMenu();
    QAction* item = form->FindMenuItem(MenuPath({QStringLiteral("Файл"), QStringLiteral("Рабочий стол"),
                                                 QStringLiteral("Мой стол")}));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::ALT | Qt::Key_1));

    // Deleting asks, and keeps the current name so that "Сохранить" makes it again.
    form->DeleteDesktop(QStringLiteral("Мой стол"));
    EXPECT_EQ(answers.asked.last(), QStringLiteral("Удалить рабочий стол \"Мой стол\"?"));
    EXPECT_FALSE(TConfig(QStringLiteral("MDI\\Desktops"), store.get()).KeyExists(QStringLiteral("Мой стол")));
    EXPECT_EQ(form->CurrentDesktop(), QStringLiteral("Мой стол"));
    form->SaveDesktop();
    EXPECT_TRUE(TConfig(QStringLiteral("MDI\\Desktops"), store.get()).KeyExists(QStringLiteral("Мой стол")));
}

TEST_F(MainFormFixture, DamagedWindowRecordsAreRefusedWithoutACrash)
{
    TMDIChild* a = open("Alpha");
    const QByteArray good = a->WindowRecord();
    TConfig d(QStringLiteral("MDI\\Desktops\\broken"), store.get());
    d.WriteInteger(QStringLiteral("Index"), 0);
    d.WriteBinaryData(QStringLiteral("0"), good.left(good.size() - 3));          // truncated
    d.WriteBinaryData(QStringLiteral("1"), QByteArray("\x06\xff\x41", 3));       // length past the end
    d.WriteBinaryData(QStringLiteral("2"), QByteArray("\x7f garbage", 9));       // unknown type
    d.WriteBinaryData(QStringLiteral("3"), good);                                // intact
    form->OpenDesktop(QStringLiteral("broken"));
    // The intact record and the truncated one (its identity is whole; the frame starts fresh)
    // open; the garbled ones are skipped.
    EXPECT_GE(form->Hosts().ByCreation().size(), 1);
    EXPECT_LE(form->Hosts().ByCreation().size(), 2);
}

TEST_F(MainFormFixture, WindowsMenuCutsLongTextsAndNineDesktopsGetShortcuts)
{
    TMDIChild* a = open("Alpha");
    a->Opened(QString(40, u'x'));
    const QStringList texts = form->WindowMenuTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], QStringLiteral("&1 ") + QString(27, u'x') + QStringLiteral("..."));

    for (int i = 0; i < 10; ++i)
        TConfig(QStringLiteral("MDI\\Desktops\\d") + QString::number(i), store.get()).WriteInteger(QStringLiteral("Index"), 0);
    form->RebuildMenu();
    int withShortcut = 0;
    for (int i = 0; i < 10; ++i) {
        QAction* item = form->FindMenuItem(MenuPath({QStringLiteral("Файл"), QStringLiteral("Рабочий стол"),
                                                     QStringLiteral("d") + QString::number(i)}));
        ASSERT_TRUE(item) << i;
        withShortcut += !item->shortcut().isEmpty();
    }
    EXPECT_EQ(withShortcut, 9);
}

TEST_F(MainFormFixture, ExitAsksWhenSetAndSavesTheCurrentDesktop)
{
    form.reset();  // writes its own Shell values
    TConfig shell(QStringLiteral("Shell"), store.get());
    shell.WriteBool(QStringLiteral("QueryOnExit"), true);
    shell.WriteBool(QStringLiteral("SaveDesktopOnClose"), true);
    TMainFormOptions o;
    o.Store = store.get();
    o.Registry = &registry;
    o.Questions = &answers;
    form = std::make_unique<TMainForm>(o);
    form->show();
    answers.answer = mrNo;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(answers.asked.last(), QStringLiteral("Вы действительно хотите завершить работу?"));
    // No desktop opened or saved: nothing is saved.
    answers.answer = mrYes;
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(TConfig(QStringLiteral("MDI\\Desktops"), store.get()).GetKeyNames().isEmpty());
}

// "Модули" is the menu of the plug-in commands: with none it is a disabled item, never an
// empty menu; a plug-in registered later makes it a menu at the next rebuild.
TEST_F(MainFormFixture, ModulesRootIsDisabledUntilAPluginCommandExists)
{
    RegisterShellStructure(registry);
    form->RebuildMenu();
    QAction* root = form->FindMenuItem(MenuPath({QStringLiteral("Модули")}));
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->isEnabled());
    EXPECT_FALSE(root->menu());

    RegisterTerminalKind(registry, kinds::Chat, [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { return nullptr; });
    form->RebuildMenu();
    QMenu* modules = form->FindMenu({QStringLiteral("Модули")});
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->actions().size(), 1);
    EXPECT_EQ(modules->actions()[0]->text(), QStringLiteral("Чат"));
    int roots = 0;
    for (QAction* a : form->menuBar()->actions())
        roots += StripAmpersands(a->text()) == QStringLiteral("Модули");
    EXPECT_EQ(roots, 1);
}

// One event log at a time: its command is off while the window is open, on again after.
TEST_F(MainFormFixture, EventLogCommandIsDisabledWhileItsWindowIsOpen)
{
    const TTerminalContext context;   // no data module: the window shows no lines
    RegisterEventsKind(registry, context);
    form->RebuildMenu();
    const QString path = MenuPath({QStringLiteral("Справочники"), QStringLiteral("Лог событий")});
    QAction* item = form->FindMenuItem(path);
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_EQ(form->Hosts().ByCreation().size(), 1);
    item->trigger();   // a second click before the menu is rebuilt opens nothing either
    EXPECT_EQ(form->Hosts().ByCreation().size(), 1);
    QCoreApplication::processEvents();   // the queued rebuild
    EXPECT_FALSE(form->FindMenuItem(path)->isEnabled());

    form->CloseAll();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form->Hosts().ByCreation().isEmpty();
    }, 5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->FindMenuItem(path)->isEnabled());
}

// The server's clock: asked at once and on every tick of its timer, an answer of one row shown;
// the interval never falls between 1 and 29 seconds, and 0 stops the polling.
TEST(EventLog, ServerTimeAndItsPollingInterval)
{
    struct TFakeTimer : IDispatchTimer {
        void Start(int ms) override { interval = ms, active = true; }
        void Stop() override { active = false; }
        bool Active() const override { return active; }
        int interval = 0;
        bool active = false;
    };
    TFakeTimer* timer = nullptr;
    int asked = 0;
    TEventsServices s;
    s.MakeTimer = [&] {
        auto t = std::make_unique<TFakeTimer>();
        timer = t.get();
        return std::unique_ptr<IDispatchTimer>(std::move(t));
    };
    s.Send = [&](const QString& query, const QString& params) {
        EXPECT_EQ(query, "GetTime");
        EXPECT_EQ(params, "");
        ++asked;
    };
    const TTerminalContext context;
    TFormEvents events(context, nullptr, s);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(events.ServerTime()->text(), "00:00:00");
    ASSERT_TRUE(timer && timer->active);
    EXPECT_EQ(timer->interval, 60000);
    events.TimeArrived(session::TAnswerRows::Table({{"12:34:56"}}));
    EXPECT_EQ(events.ServerTime()->text(), "12:34:56");
    events.TimeArrived(session::TAnswerRows::Table({{"13:00:00"}, {"13:00:01"}}));
    EXPECT_EQ(events.ServerTime()->text(), "12:34:56");
    timer->OnTimeout();
    EXPECT_EQ(asked, 2);

    struct Case {
        int typed, shown, ms;
        bool polls;
    };
    for (const Case& c : std::vector<Case>{{1, 30, 30000, true}, {29, 30, 30000, true}, {30, 30, 30000, true},
                                           {45, 45, 45000, true}, {0, 0, 0, false}}) {
        events.Interval()->setValue(c.typed);
        EXPECT_EQ(events.Interval()->value(), c.shown) << c.typed;
        EXPECT_EQ(timer->active, c.polls) << c.typed;
        if (c.polls) {
            EXPECT_EQ(timer->interval, c.ms) << c.typed;
        }
    }
}

TEST_F(MainFormFixture, WindowsMenuMarksMinimisedAndMaximisedWindows)
{
    TMDIChild* a = open("Alpha");
    TMDIChild* b = open("Beta");
    open("Gamma");
    a->WindowWidget()->showMinimized();
    b->WindowWidget()->showMaximized();
    form->WindowMenuTexts();
    const QList<QAction*> items = form->WindowMenuItems();
    ASSERT_EQ(items.size(), 3);
    QStringList texts;
    QList<int> images;
    for (QAction* i : items) {
        texts << i->text();
        images << i->property("tessanImage").toInt();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("&1 Alpha"), QStringLiteral("&2 Beta"), QStringLiteral("&3 Gamma")}));
    EXPECT_EQ(images, (QList<int>{31, 32, 0}));
    EXPECT_FALSE(items[0]->icon().isNull());
    EXPECT_FALSE(items[1]->icon().isNull());
    EXPECT_TRUE(items[2]->icon().isNull());
}

TEST_F(MainFormFixture, PrinterChoiceIsOfferedAndSaysWhenThereIsNoPrinter)
{
    QAction* item = form->FindMenuItem(MenuPath({QStringLiteral("Файл"), QStringLiteral("Выбор принтера...")}));
    ASSERT_TRUE(item);
    form.reset();
    TMainFormOptions o;
    o.Store = store.get();
    o.Registry = &registry;
    o.Questions = &answers;
    o.PrinterNames = [] { return QStringList(); };
    form = std::make_unique<TMainForm>(o);
    form->ChoosePrinter();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_TRUE(answers.asked[0].contains(QStringLiteral("не найдено ни одного принтера")));
}

// The window's own Ctrl+S (the orders window's export) runs while the focus is in it; the
// desktop's Ctrl+S runs elsewhere. Two commands on one key would block each other.
TEST_F(MainFormFixture, FocusedWindowsCtrlSWinsOverTheDesktopSave)
{
    TMDIChild* a = open("Alpha");
    auto* edit = new QLineEdit(a->Frame());
    int exported = 0;
    auto* own = new QAction(QStringLiteral("Экспорт в файл..."), a->Frame());
    own->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    own->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    a->Frame()->addAction(own);
    QObject::connect(own, &QAction::triggered, [&] { ++exported; });
    edit->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    edit->setFocus();
    form->UpdateSaveShortcut();   // as on the focus change
    QAction* save = form->FindMenuItem(MenuPath({QStringLiteral("Файл"), QStringLiteral("Рабочий стол"),
                                                 QStringLiteral("Сохранить")}));
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->shortcut().isEmpty());
    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(exported, 1);

    edit->clearFocus();
    form->setFocus();
    form->UpdateSaveShortcut();
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
}

// The state stays in the permanent part of the status bar: a menu's hover text does not
// erase it, and it follows readiness and the loss of the link.
TEST_F(MainFormFixture, StatusLineKeepsTheConnectionState)
{
    TDataModuleOptions o;
    o.Store = store.get();
    o.LogDir = dir.filePath(QStringLiteral("log"));
    o.Registry = &registry;
    TMainDataModule module(o);
    form->SetDataModule(&module);
    EXPECT_EQ(form->StateText(), QStringLiteral("Нет связи с сервером"));
    module.ServerName = QStringLiteral("Demo");
    module.DataReady = true;
    module.TradingOpen = true;
    emit module.DataReadyBroadcast();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->StateText(), QStringLiteral("Готов. Demo, торги открыты"));
    QStatusTipEvent hover(QStringLiteral("Открыть окно заявок"));
    QApplication::sendEvent(form.get(), &hover);
    EXPECT_EQ(form->statusBar()->currentMessage(), QStringLiteral("Открыть окно заявок"));
    EXPECT_EQ(form->StateText(), QStringLiteral("Готов. Demo, торги открыты"));
    EXPECT_TRUE(form->findChild<QLabel*>(QStringLiteral("StateLabel"))->isVisible());

    module.DataReady = false;   // what the disconnection leaves
    emit module.DataReadyBroadcast();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->StateText(), QStringLiteral("Отбой связи"));
    form->SetDataModule(nullptr);
}

// Titles are the windows' own: the program's title goes to message boxes, never onto every
// window's title (Qt appends an application display name to each, and to the main window's
// "title - [child]" while a child is maximised).
TEST_F(MainFormFixture, TitlesAreNotSuffixedWithTheProductTitle)
{
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_EQ(ApplicationTitle(), kProductTitle);
}

// One web address for the suite, from the settings or built in; without a browser the user
// is told, with the address.
TEST_F(MainFormFixture, WebItemsOpenTheSuitesAddressesOrSayNoBrowserStarted)
{
    QList<QUrl> opened;
    bool browser = true;
    form.reset();
    TMainFormOptions o;
    o.Store = store.get();
    o.Registry = &registry;
    o.Questions = &answers;
    o.OpenUrl = [&](const QUrl& u) {
        opened << u;
        return browser;
    };
    form = std::make_unique<TMainForm>(o);
    form->ShellStart({});
    QAction* web = form->FindMenuItem(MenuPath({QStringLiteral("&?"), QStringLiteral("Тессан на Web...")}));
    ASSERT_TRUE(web);
    web->trigger();
    store->setValue(QStringLiteral("webSiteUrl"), QStringLiteral("https://broker.example/tessan/"));
    web->trigger();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toString(), kDefaultWebSite);
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://broker.example/tessan/"));
    EXPECT_TRUE(answers.asked.isEmpty());

    browser = false;
    web->trigger();
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0], NoBrowserText(QStringLiteral("https://broker.example/tessan/")));
}

TEST(ChangePassword, EntriesAreCheckedInOrder)
{
    struct Case {
        const char* fresh;
        const char* confirm;
        const char* problem;
    };
    for (const Case& k : {Case{"12345", "12345", "Минимальная длинна пароля 6 символов!"},
                          Case{"123456", "123457", "Новый пароль и его подтверждение не совпадают!"},
                          Case{"12345", "54321", "Минимальная длинна пароля 6 символов!"},
                          Case{"123456", "123456", ""}})
        EXPECT_EQ(CheckNewPassword(QString::fromUtf8(k.fresh), QString::fromUtf8(k.confirm)), QString::fromUtf8(k.problem))
            << k.fresh;
}

// ---------------------------------------------------------------- the whole terminal

// qterm's parts against the demo server through GateAuto: the progress window during the
// load, the main window when ready, the password change examined. Pictures of both windows
// go to the build folder (terminal-*.png) for a look.
TEST(Terminal, LoadsWithItsProgressWindowAndShowsTheServersRefusalOfAPassword)
{
    testsupport::TDemoTerminal t;
    {
        ASSERT_TRUE(t.Prepare()) << t.Error().toStdString();
        TShellRegistry& registry = t.Registry;
        RegisterShellStructure(registry);
        RegisterEventsKind(registry, t.Context);
        testsupport::TRecordingQuestions& answers = t.Questions;
        TMainDataModule& module = *t.Module;
        TMainFormOptions fo;
        fo.Store = t.Store.get();
        fo.Registry = &registry;
        fo.Questions = &answers;
        TMainForm form(fo);
        form.resize(1000, 640);
        form.show();
        form.SetDataModule(&module);
        form.ShellStart({});
        QImage progressPicture;
        QObject::connect(&module, &TMainDataModule::ProgressAdvanced, [&](int pos, int, const QString&) {
            if (pos == 13)
                progressPicture = form.Progress()->grab().toImage();
        });
        module.Start();
        ASSERT_TRUE(waitUntil([&] { return module.DataReady; }, 30000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(form.Progress()->isVisible());
        EXPECT_EQ(form.Progress()->PercentText(), QStringLiteral("100%"));
        EXPECT_FALSE(progressPicture.isNull());
        // The module tells of readiness before it marks itself ready: the state still says so.
        EXPECT_TRUE(form.StateText().startsWith(QStringLiteral("Готов. "))) << form.StateText().toStdString();

        // The event log window through its menu command.
        TShellMenuInfo* eventsCommand = registry.FindMenu(MenuPath({QStringLiteral("Справочники"), QStringLiteral("Лог событий")}));
        ASSERT_TRUE(eventsCommand);
        ASSERT_TRUE(OpenByMenu(registry, form, eventsCommand->Path, {}));
        ASSERT_EQ(form.Hosts().ByCreation().size(), 1);
        // It shows the log of the module the context carries.
        const auto* lines = form.Hosts().ByCreation()[0]->Frame()->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(lines);
        EXPECT_TRUE(lines->toPlainText().contains(module.LogLines.last()));
        // ... and the server's clock, asked at once.
        auto* events = qobject_cast<TFormEvents*>(form.Hosts().ByCreation()[0]->Frame());
        ASSERT_TRUE(events);
        ASSERT_TRUE(waitUntil([&] { return events->ServerTime()->text() != QStringLiteral("00:00:00"); }, 10000));
        EXPECT_TRUE(QTime::fromString(events->ServerTime()->text(), QStringLiteral("hh:mm:ss")).isValid());
        QCoreApplication::processEvents();
        const QString dir = QStringLiteral(TESSAN_BUILD_DIR);
        EXPECT_TRUE(progressPicture.save(dir + QStringLiteral("/terminal-progress.png")));
        EXPECT_TRUE(form.grab().save(dir + QStringLiteral("/terminal-main.png")));

        // A wrong current password: the server's message is shown as it stands.
        bool answered = false;
        QObject::connect(&module, &TMainDataModule::PasswordChangeAnswered, [&] { answered = true; });
        module.ChangePassword(QStringLiteral("wrong"), QStringLiteral("new-password"));
        ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
        ASSERT_FALSE(answers.asked.isEmpty());
        EXPECT_EQ(answers.asked.last(), QStringLiteral("Неверно указан текущий пароль"));
        form.CloseAll();
    }
    EXPECT_TRUE(t.Stop());
}
