// TForm1 on the offscreen platform: its pages and texts, when each setting is written, the
// tray, the exit question, the server messages, sounds, help and statistics. Dialogs are
// replaced by a recorder, so nothing blocks. With GATEAUTO_SHOTS set to a folder, every page
// and dialog is also saved there as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include "GateApp.h"
#include "platform/QtTexts.h"
#include "GateWindow.h"
#include "testsupport/QtWait.h"

using namespace gateauto;
using testsupport::waitUntil;

namespace {

// The recorder behind every test: askPassword always accepts with "pw", confirm records the
// question and returns answer, and showServerMessage records the text and then runs duringMessage,
// which lets a test act while a "modal" message is on screen.
struct Dialogs : IGateDialogs {
    QStringList questions, errors, shown;
    bool answer = false;
    std::function<void()> duringMessage;
    bool askPassword(QWidget*, QString& p) override
    {
        p = QStringLiteral("pw");
        return true;
    }
    void showServerMessage(QWidget*, const QString& text) override
    {
        shown << text;
        if (duringMessage)
            duringMessage();
    }
    bool confirm(QWidget*, const QString& q) override
    {
        questions << q;
        return answer;
    }
    void showError(QWidget*, const QString& t) override { errors << t; }
};

// Finds a widget by objectName. A missing one is recorded as a failure without aborting and comes
// back null, so the caller's next use of it crashes the test.
template <class W>
W* child(QWidget* w, const char* name)
{
    W* c = w->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Types into a field and leaves it.
void typeAndLeave(QLineEdit* e, const QString& text)
{
    // Focus goes to the field first so that the window sees it as the field being left.
    // editingFinished is then emitted directly instead of moving focus, because the offscreen
    // platform gives no dependable focus changes.
    e->setFocus();
    e->setText(text);
    emit e->editingFinished();
}

class Form : public ::testing::Test {
protected:
    // Each test gets empty INI files in its own temporary folder, so settings.load yields the
    // defaults of a fresh user.
    void SetUp() override
    {
        store = std::make_unique<QSettings>(dir.filePath("gate.ini"), QSettings::IniFormat);
        sounds = std::make_unique<QSettings>(dir.filePath("sounds.ini"), QSettings::IniFormat);
        terminal = std::make_unique<QSettings>(dir.filePath("term.ini"), QSettings::IniFormat);
        settings.load(*store);
    }
    // The window is built once, on the first call. Later calls ignore the automation argument
    // until window.reset(). Its services read and write the fixture's fields, so a test steers the
    // window by changing counters or now.
    TForm1& form(bool automation = false)
    {
        if (!window) {
            TFormServices s;
            s.dialogs = &dialogs;
            s.counters = [this] { return counters; };
            // Like the window's reset button: open sessions stay, the other three counters become
            // zero.
            s.resetCounters = [this] { counters = {counters.openSessions, 0, 0, 0}; };
            s.clock = [this] { return now; };
            s.play = [this](const QString& f) { played << f; };
            s.openUrl = [this](const QUrl& u) {
                opened << u;
                return true;
            };
            s.soundSettings = sounds.get();
            s.terminalSettings = terminal.get();
            s.startedByAutomation = automation;
            // A tray icon needs a real system tray, but the tray menu is built either way, so the
            // menu tests still run.
            s.withTray = false;  // the offscreen platform has no tray; the menu is still there
            window = std::make_unique<TForm1>(settings, *store, s);
        }
        return *window;
    }
    // The store is synced and its file read again through a second QSettings, so the check sees
    // what reached the file and not the first object's cache.
    QVariant stored(const QString& key)
    {
        store->sync();
        return QSettings(store->fileName(), QSettings::IniFormat).value(key);
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> store, sounds, terminal;
    TGateSettings settings;
    Dialogs dialogs;
    TLinkCounters counters;
    qint64 now = 1000;
    QStringList played;
    QList<QUrl> opened;
    // Declared last, so it is destroyed first, before the settings and store it holds references
    // to.
    std::unique_ptr<TForm1> window;
};

}  // namespace

TEST_F(Form, PagesAndTextsOfAFreshUser)
{
    TForm1& f = form();
    EXPECT_EQ(f.windowTitle(), "Тессан. Диспетчер соединений");
    QStringList tabs;
    for (int i = 0; i < f.pages()->count(); ++i)
        tabs << f.pages()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Соединение", "Сервера", "Прокси", "Настройки", "Статистика", "О программе"}));
    // A fresh user's window opens on page 0, "Соединение".
    EXPECT_EQ(f.pages()->currentIndex(), 0);

    auto* connectButton = child<QPushButton>(&f, "connect");
    EXPECT_EQ(connectButton->text(), "Установить соединение");
    EXPECT_TRUE(connectButton->font().bold());
    EXPECT_TRUE(connectButton->isDefault());
    EXPECT_FALSE(child<QPushButton>(&f, "disconnect")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(&f, "ProxyType0")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&f, "ProxyPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QPushButton>(&f, "proxyAuto")->toolTip(), "Автоматически получить настройки прокси");

    // The options of a fresh user, as the boxes show them.
    QMap<QString, bool> boxes;
    for (QCheckBox* b : f.findChildren<QCheckBox*>())
        boxes[b->text()] = b->isChecked();
    const QMap<QString, bool> expected = {
        {"Использовать сервера из списка", false},
        {"Производить соединение при старте", true},
        {"Скрывать окно после соединения", true},
        {"Сохранять пароль в сессии", true},
        {"Восстанавливать соединение после разрыва", true},
        {"Производить попытки соединения каждые ", true},
        {"Открывать окно при ошибках соединения", true},
        {"Сжимать данные", true},
        {"Поверх других окон", true},
    };
    // The whole map is compared, so any box that is missing, extra or ticked differently fails.
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(child<QSpinBox>(&f, "TimeReconnect")->value(), 10);
    // Matches the ticked "Поверх других окон" box above.
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);

    QStringList menu;
    for (QAction* a : f.trayMenu()->actions())
        if (!a->isSeparator())
            menu << a->text();
    // Separators are skipped, so only the four items and their order are checked.
    EXPECT_EQ(menu, (QStringList{"Показать окно", "Скрыть окно", "Установить соединение", "Завершить работу"}));
    EXPECT_EQ(f.trayMenu()->defaultAction()->text(), "Показать окно");
}

TEST_F(Form, FieldsAreWrittenWhenLeftByTheirRules)
{
    TForm1& f = form();
    f.show();
    // Server list: letters store 0 and show 0; a negative port its absolute value.
    typeAndLeave(child<QLineEdit>(&f, "Server2"), "backup.example");
    typeAndLeave(child<QLineEdit>(&f, "Server2Port"), "abc");
    typeAndLeave(child<QLineEdit>(&f, "Server3Port"), "-4001");
    // Each field shows the stored value again after it is left: "abc" becomes 0, "-4001" becomes
    // 4001.
    EXPECT_EQ(child<QLineEdit>(&f, "Server2Port")->text(), "0");
    EXPECT_EQ(child<QLineEdit>(&f, "Server3Port")->text(), "4001");
    EXPECT_EQ(stored("Server/Server2").toString(), "backup.example");
    EXPECT_EQ(stored("Server/Server2Port").toInt(), 0);
    EXPECT_EQ(stored("Server/Server3Port").toInt(), 4001);

    // The address port must be a number: an error, and the stored value stays.
    typeAndLeave(child<QLineEdit>(&f, "HostPort"), "4001");
    typeAndLeave(child<QLineEdit>(&f, "HostPort"), "4oo1");
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("4oo1"));
    EXPECT_EQ(stored("Server/HostPort").toInt(), 4001);
    EXPECT_EQ(settings.hostPort, 4001);

    // Proxy: all of it when any field is left; the password stays out of the file.
    child<QRadioButton>(&f, "ProxyType2")->click();
    typeAndLeave(child<QLineEdit>(&f, "ProxyHost"), "socks.example");
    typeAndLeave(child<QLineEdit>(&f, "ProxyPort"), "1080");
    typeAndLeave(child<QLineEdit>(&f, "ProxyPass"), "proxy-secret");
    EXPECT_EQ(stored("Server/ProxyType").toInt(), 2);
    EXPECT_EQ(stored("Server/ProxyPort").toInt(), 1080);
    EXPECT_EQ(settings.proxyPass, "proxy-secret");
    // An invalid value means the key is absent from the file; the password exists only in memory.
    EXPECT_FALSE(stored("Server/ProxyPass").isValid());

    // "<- Авто" fills the fields; they are stored when one is left.
    f.readSystemProxy("http=p1:8080;https=p2:8443");
    EXPECT_EQ(child<QLineEdit>(&f, "ProxyHost")->text(), "p2");
    EXPECT_EQ(settings.proxyHost, "socks.example");
    emit child<QLineEdit>(&f, "ProxyHost")->editingFinished();
    EXPECT_EQ(stored("Server/ProxyHost").toString(), "p2");
    EXPECT_EQ(stored("Server/ProxyPort").toInt(), 8443);

    // Options on click; auto-reconnect off takes the countdown with it.
    child<QCheckBox>(&f, "AutoReconnect")->click();
    EXPECT_EQ(stored("Setup/AutoReconnect").toInt(), 0);
    EXPECT_FALSE(child<QCheckBox>(&f, "TimeReconnectRetry")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(&f, "TimeReconnect")->isEnabled());
    child<QCheckBox>(&f, "WindowStayOnTop")->click();
    EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(stored("Setup/WindowStayOnTop").toInt(), 0);

    // The countdown: written on every change, spin buttons in tens within 1 to 999.
    auto* spin = child<QSpinBox>(&f, "TimeReconnect");
    // One step up from 10 gives 20. From 995 a step clamps to 999, and from 5 a step down clamps
    // to 1, the value stored last.
    spin->stepBy(1);
    EXPECT_EQ(stored("Setup/TimeReconnect").toInt(), 20);
    spin->setValue(995);
    spin->stepBy(1);
    EXPECT_EQ(spin->value(), 999);
    spin->setValue(5);
    spin->stepBy(-1);
    EXPECT_EQ(spin->value(), 1);
    EXPECT_EQ(stored("Setup/TimeReconnect").toInt(), 1);
}

TEST_F(Form, AddressGivenForThisRunIsShownAndNeverStored)
{
    TForm1& f = form();
    f.show();
    auto* host = child<QLineEdit>(&f, "HostAddr");
    auto* port = child<QLineEdit>(&f, "HostPort");
    auto* login = child<QLineEdit>(&f, "LoginName");
    // A client sets the address, port and login name for this run (SET_HOST, SET_PORT, SET_USER).
    settings.hostAddr = QStringLiteral("10.1.2.3");
    settings.hostPort = 17201;
    settings.loginName = QStringLiteral("robot");
    // The window records what it put in each field. Leaving a field with that same text counts as
    // not typed.
    f.showAddress();
    EXPECT_EQ(host->text(), "10.1.2.3");
    EXPECT_EQ(port->text(), "17201");
    EXPECT_EQ(login->text(), "robot");
    // Passing through the fields stores nothing.
    for (QLineEdit* e : {host, port, login}) {
        e->setFocus();
        emit e->editingFinished();
    }
    f.saveAtExit();
    for (const char* key : {"Server/HostAddr", "Server/HostPort", "Server/LoginName"})
        EXPECT_FALSE(stored(QString::fromLatin1(key)).isValid()) << key;
    // What the user types is stored, that field alone; the others keep their run values.
    typeAndLeave(port, "4001");
    EXPECT_EQ(stored("Server/HostPort").toInt(), 4001);
    EXPECT_FALSE(stored("Server/HostAddr").isValid());
    EXPECT_FALSE(stored("Server/LoginName").isValid());
    EXPECT_EQ(settings.hostAddr, "10.1.2.3");
    EXPECT_EQ(settings.loginName, "robot");
}

TEST_F(Form, ARefusedProxyPasswordOpensTheProxyPageAtThePassword)
{
    TForm1& f = form();
    f.hide();
    // The window is hidden first, so the call has to show it, switch to page 2 ("Прокси") and give
    // the password field focus.
    f.proxyPasswordNeeded();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.pages()->currentIndex(), 2);
    EXPECT_EQ(f.statusLabel()->text(), QString::fromUtf8(kProxyPasswordNeeded));
    // Focus arrives through the event loop, so the check polls for up to 3000 ms.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == child<QLineEdit>(&f, "ProxyPass"); }, 3000));
}

TEST_F(Form, ExitSavesTheFocusedFieldPositionAndPage)
{
    {
        TForm1& f = form();
        f.show();
        f.activateWindow();
        f.move(123, 77);
        // Pages are switched before the last one is set, so the stored page must be the one
        // current at exit, 3.
        f.pages()->setCurrentIndex(4);
        f.pages()->setCurrentIndex(0);
        auto* login = child<QLineEdit>(&f, "LoginName");
        login->setFocus();
        // The text is typed but never left. saveAtExit runs the focused field's leave handler, and
        // that is how "ivanov" reaches the file.
        login->setText("ivanov");  // typed, not left
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == login; }, 3000));
        f.pages()->setCurrentIndex(3);
        login->setFocus();  // still in the field when the program ends
        waitUntil([&] { return QApplication::focusWidget() == login; }, 3000);
        f.saveAtExit();
    }
    EXPECT_EQ(stored("Server/LoginName").toString(), "ivanov");
    EXPECT_EQ(stored("Form/ActivePage").toInt(), 3);
    EXPECT_TRUE(stored("Form/Form.Left").isValid());
    EXPECT_TRUE(stored("Form/Form.Top").isValid());
    // The next start opens on the first page, where it was.
    window.reset();
    settings.load(*store);
    TForm1& again = form();
    EXPECT_EQ(again.pages()->currentIndex(), 0);
    EXPECT_EQ(again.pos().x(), stored("Form/Form.Left").toInt());
}

TEST_F(Form, ClosingHidesAndExitAsksOnlyWhenStartedByAutomation)
{
    {
        // Built as started by automation, so requestExit must ask first.
        TForm1& f = form(true);
        int exits = 0;
        QObject::connect(&f, &TForm1::exitRequested, [&] { ++exits; });
        f.show();
        // Closing only hides the window; exitRequested is not emitted.
        f.close();
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(exits, 0);

        dialogs.answer = false;
        // Answering No returns false and emits nothing; Yes then returns true and emits once.
        EXPECT_FALSE(f.requestExit());
        ASSERT_EQ(dialogs.questions.size(), 1);
        EXPECT_EQ(dialogs.questions[0], "Программа \"Тессан. Диспетчер соединений\" была запущена как компонент "
                                        "другого приложения! Вы уверены, что хотите завершить работу?");
        EXPECT_EQ(exits, 0);
        dialogs.answer = true;
        EXPECT_TRUE(f.requestExit());
        EXPECT_EQ(exits, 1);
    }
    // A new window without automation: requestExit ends at once, with no question.
    window.reset();
    dialogs.questions.clear();
    int exits = 0;
    QObject::connect(&form(false), &TForm1::exitRequested, [&] { ++exits; });
    EXPECT_TRUE(form().requestExit());
    EXPECT_TRUE(dialogs.questions.isEmpty());
    EXPECT_EQ(exits, 1);
}

TEST_F(Form, TrayAnimatesUntilLogin)
{
    TForm1& f = form();
    // A 5 ms interval makes the frame change quickly enough for the wait below.
    f.trayTimer().setInterval(5);
    f.setTrayState(TrayState::NotConnected);
    EXPECT_FALSE(f.trayConnectedSet());
    const int start = f.trayFrameIndex();
    // While not connected, the timer keeps moving the frame index.
    ASSERT_TRUE(waitUntil([&] { return f.trayFrameIndex() != start; }, 3000));
    f.setTrayState(TrayState::Connected);
    EXPECT_TRUE(f.trayConnectedSet());
    EXPECT_TRUE(f.trayTimer().isActive());
    // Logged in stops the animation but keeps the connected icon set.
    f.setTrayState(TrayState::LoggedIn);
    EXPECT_FALSE(f.trayTimer().isActive());
    EXPECT_TRUE(f.trayConnectedSet());
    // The four frames differ from one another.
    const QImage frames[] = {trayFrame(false, 0).toImage(), trayFrame(false, 1).toImage(),
                             trayFrame(true, 0).toImage(), trayFrame(true, 1).toImage()};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(frames[i], frames[j]) << i << " " << j;

    // The connect item follows the connect button.
    f.setConnectEnabled(false);
    // Index 2 of actions(), separators included, is expected to be the connect item, disabled
    // together with the button.
    EXPECT_FALSE(f.trayMenu()->actions().at(2)->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&f, "connect")->isEnabled());
}

TEST_F(Form, ServerMessagesOneAfterAnotherOldestFirst)
{
    TForm1& f = form();
    QStringList queue = {"первое", "второе"};
    // Each take swaps the queue out, so it returns every waiting message and leaves the queue
    // empty.
    f.setMessageSource([&] {
        QStringList out;
        out.swap(queue);
        return out;
    });
    // A message that comes while the first is on screen, and the show message that comes
    // with it: the running loop shows it, the second show adds nothing.
    dialogs.duringMessage = [&] {
        if (dialogs.shown.size() == 1) {
            queue << "третье";
            f.showServerMessages();
        }
    };
    f.showServerMessages();
    EXPECT_EQ(dialogs.shown, (QStringList{"первое", "второе", "третье"}));
    // The queue is empty now, so another call adds nothing.
    f.showServerMessages();
    EXPECT_EQ(dialogs.shown.size(), 3);
}

TEST_F(Form, SoundsHelpAndLinks)
{
    TForm1& f = form();
    f.playSound(GateSound::ServerMessage);
    f.playSound(GateSound::Disconnect);
    // The sounds file names neither sound yet, so playSound does not call play.
    EXPECT_TRUE(played.isEmpty());  // nothing named, nothing plays
    // Only the disconnect key is set, so of the next two calls only Disconnect plays.
    sounds->setValue("AppEvents/KorvelTessanDisconnect", "/usr/share/sounds/drop.wav");
    f.playSound(GateSound::ServerMessage);
    f.playSound(GateSound::Disconnect);
    EXPECT_EQ(played, QStringList{"/usr/share/sounds/drop.wav"});

    // The button uses the default help base. After the terminal's helpBaseUrl is set, openHelp
    // uses that base with the same page query.
    child<QPushButton>(&f, "help")->click();
    terminal->setValue("helpBaseUrl", "https://help.broker.example/base/");
    f.openHelp();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].toString(), QString(kDefaultHelpBase) + "?connect_to_tessan.htm");
    EXPECT_EQ(opened[1].toString(), "https://help.broker.example/base/?connect_to_tessan.htm");
    // The signal is emitted directly, the same as a click on the link, and the page is expected to
    // open unchanged.
    emit child<QLabel>(&f, "productLink")->linkActivated(kProductPage);
    EXPECT_EQ(opened.last().toString(), kProductPage);
}

TEST_F(Form, StatisticsPage)
{
    TForm1& f = form();
    // Three open sessions become the highest count; the counters then report 2 open.
    f.sessionsChanged(3);
    counters = {2, 1000, 9000, 3000};
    now = 5000;
    // The clock has moved from 1000 to 5000 ms. The expected 250 and 2250 are a quarter of 1000
    // and 9000.
    f.refreshStatistics();
    EXPECT_EQ(f.statisticsText(0), "2/3");
    EXPECT_EQ(f.statisticsText(1), "1000/9000");
    EXPECT_EQ(f.statisticsText(2), "25.0/3000");
    EXPECT_EQ(f.statisticsText(3), "250/2250");
    EXPECT_EQ(f.statisticsText(4), "250/2250");
    // The fixture's reset keeps 2 open sessions and zeroes the rest, and the highest count drops
    // to the current 2.
    child<QPushButton>(&f, "resetStatistics")->click();
    EXPECT_EQ(f.statisticsText(0), "2/2");
    EXPECT_EQ(f.statisticsText(1), "0/0");
    EXPECT_EQ(f.statisticsText(2), "0.0/0");
    EXPECT_EQ(f.statisticsText(3), "0/0");
    EXPECT_EQ(f.statisticsText(4), "0/0");
    // The page refreshes only while the window can be seen.
    EXPECT_FALSE(f.statisticsTimer().isActive());
    f.show();
    EXPECT_TRUE(f.statisticsTimer().isActive());
    f.hide();
    EXPECT_FALSE(f.statisticsTimer().isActive());
}

TEST_F(Form, EveryPageAndDialogDraws)
{
    // When GATEAUTO_SHOTS is empty the pages are only grabbed and checked for being non-null;
    // nothing is saved.
    const QString shots = qEnvironmentVariable("GATEAUTO_SHOTS");
    settings.hostAddr = "127.0.0.1";
    settings.hostPort = 4001;
    settings.loginName = "demo";
    TForm1& f = form();
    f.setStatus("Произведен успешный вход в систему");
    f.show();
    for (int i = 0; i < f.pages()->count(); ++i) {
        f.pages()->setCurrentIndex(i);
        const QPixmap p = f.grab();
        EXPECT_FALSE(p.isNull());
        if (!shots.isEmpty())
            p.save(shots + QStringLiteral("/page%1.png").arg(i + 1));
    }
    TPasswordDialog password;
    password.show();
    TServerMessageDialog message("Уважаемый клиент!\nТорги продлены до 19:00.");
    message.show();
    EXPECT_EQ(password.windowTitle(), "Ввод пароля");
    EXPECT_EQ(message.windowTitle(), "Тессан. Сообщение от торгового сервера.");
    EXPECT_EQ(password.field()->echoMode(), QLineEdit::Password);
    if (!shots.isEmpty()) {
        password.grab().save(shots + "/password.png");
        message.grab().save(shots + "/message.png");
        // A strip of four 36-pixel cells, each holding a 32-pixel icon with a 2-pixel margin: i of
        // 2 or more picks the connected set, and i % 2 picks the frame.
        QPixmap icons(4 * 36, 36);
        icons.fill(Qt::white);
        QPainter g(&icons);
        for (int i = 0; i < 4; ++i)
            g.drawPixmap(i * 36 + 2, 2, trayFrame(i >= 2, i % 2));
        g.end();
        icons.save(shots + "/tray.png");
        // The menu is popped up first so that it is laid out before it is grabbed.
        f.trayMenu()->popup(QPoint(0, 0));
        f.trayMenu()->grab().save(shots + "/traymenu.png");
    }
}

TEST(PasswordFile, OnlyAnOwnerOnlyFileGivesItsFirstLine)
{
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes, QFileDevice::Permissions perms) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        f.setPermissions(perms);
        return f.fileName();
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    struct Case {
        QString path;
        bool ok;
        QString secret;
    } cases[] = {
        {write("good", "s3cret\r\nsecond line\n", owner), true, "s3cret"},
        {write("group", "s3cret\n", owner | QFileDevice::ReadGroup), false, {}},
        {write("world", "s3cret\n", owner | QFileDevice::ReadOther), false, {}},
        {write("empty", "\n", owner), false, {}},
        {dir.filePath("missing"), false, {}},
        {dir.path(), false, {}},  // a folder
    };
    for (const Case& c : cases) {
        QString secret, error;
        EXPECT_EQ(gateauto::readSecretFile(c.path, secret, error), c.ok) << c.path.toStdString();
        EXPECT_EQ(secret, c.secret);
        // The error is empty exactly when the read succeeds.
        EXPECT_EQ(error.isEmpty(), c.ok) << error.toStdString();
    }
}

// --save-settings: what a later start needs to log in by itself, the files only when they serve.
TEST(LoginSettings, StoredForLaterStartsOnlyWithFilesThatServe)
{
    QTemporaryDir dir;
    auto write = [&](const QString& name, QFileDevice::Permissions perms) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secret bytes of at least a line\n");
        f.close();
        f.setPermissions(perms);
        return f.fileName();
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSettings store(dir.filePath("gate.ini"), QSettings::IniFormat);
    gateauto::TGateOptions o;
    o.host = "127.0.0.1";
    o.port = 17320;
    o.login = "demo";
    // The key file is readable by others, so the whole save is refused: the error points to chmod
    // 600 and the store stays empty.
    o.keyFile = write("server.key", owner | QFileDevice::ReadOther);
    o.passwordFile = write("password", owner);
    QString report, error;
    EXPECT_FALSE(gateauto::saveLoginSettings(o, store, report, error));
    EXPECT_TRUE(error.contains("chmod 600")) << error.toStdString();
    EXPECT_TRUE(store.allKeys().isEmpty()) << "nothing stored on a refusal";

    // With owner-only rights on the key file as well, the same options succeed, and a fresh load
    // shows all five values.
    QFile::setPermissions(o.keyFile, owner);
    ASSERT_TRUE(gateauto::saveLoginSettings(o, store, report, error)) << error.toStdString();
    gateauto::TGateSettings s;
    s.load(store);
    EXPECT_EQ(s.hostAddr, "127.0.0.1");
    EXPECT_EQ(s.hostPort, 17320);
    EXPECT_EQ(s.loginName, "demo");
    EXPECT_EQ(s.keyFile, o.keyFile);
    EXPECT_EQ(s.passwordFile, o.passwordFile);
    EXPECT_TRUE(report.contains(o.keyFile)) << report.toStdString();
    QFile ini(store.fileName());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The file holds only the paths, never the contents of the files.
    EXPECT_FALSE(ini.readAll().contains("secret bytes")) << "paths, never the secrets";

    // Empty options store nothing and return false.
    EXPECT_FALSE(gateauto::saveLoginSettings(gateauto::TGateOptions{}, store, report, error));
}

TEST(QtTexts, MessageBoxButtonsSpeakRussian)
{
    // This needs the Qt translations package installed; without it, the assertion message names
    // the package.
    ASSERT_TRUE(tessan::installRussianQtTexts()) << "qt6-translations-l10n is not installed";
    QMessageBox box(QMessageBox::Question, "t", "?", QMessageBox::Yes | QMessageBox::No);
    // remove('&') strips the mnemonic marker, so the plain word is compared.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("Нет"));
}
