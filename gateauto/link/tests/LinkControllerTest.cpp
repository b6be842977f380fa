// The link against the real demo trading server on loopback, and the branches a server
// cannot reach against nothing at all.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include "LinkTestSupport.h"
#include "gateauto/SessionHub.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"
#include "wire/WireLog.h"

using namespace gateauto;
using testsupport::waitUntil;
using linktest::View;
using linktest::cryptoObject;

namespace {

struct Log : wire::IWireLog {
    QStringList lines;
    bool enabled(int) const override { return true; }
    void line(int, std::string_view t) override { lines << QString::fromUtf8(t.data(), int(t.size())); }
};

// A loopback port where nothing listens.
int deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("TESSAN_HOME", home.path().toUtf8());  // CipherAuto.ini lands there
        store = std::make_unique<QSettings>(home.filePath(QStringLiteral("gate.ini")), QSettings::IniFormat);
        settings.hostAddr = QStringLiteral("127.0.0.1");
        settings.loginName = QStringLiteral("demo");
        settings.afterLoginHide = true;
    }

    // Starts the server and a controller pointed at it.
    void startServer(const QStringList& args = {})
    {
        ASSERT_TRUE(server.start(args)) << server.error().toStdString();
        settings.hostPort = server.port();
    }

    TLinkController& link()
    {
        if (!controller) {
            controller = std::make_unique<TLinkController>(settings, *store, cryptoObject(), view, &log);
            if (server.port())
                controller->setStandingKey(server.key());
        }
        return *controller;
    }

    bool waitStatus(const QString& s, int ms = 10000)
    {
        return waitUntil([&] { return view.statuses.contains(s); }, ms);
    }

    QTemporaryDir home;
    std::unique_ptr<QSettings> store;
    TGateSettings settings;
    View view;
    Log log;
    testsupport::ServerProcess server;
    std::unique_ptr<TLinkController> controller;
};

}  // namespace

TEST_F(Link, GreetsLogsInKeepsSavedValuesAndCountsEncodedPackets)
{
    startServer();
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); })) << view.statuses.join(" | ").toStdString()
                                                                << server.output().toStdString();
    EXPECT_EQ(view.statuses.first(), QStringLiteral("Соединение..."));
    EXPECT_TRUE(view.statuses.contains(QStringLiteral("Соединение установлено")));
    EXPECT_EQ(view.statuses.last(), QStringLiteral("Произведен успешный вход в систему"));
    EXPECT_EQ(view.tray, TrayState::LoggedIn);
    EXPECT_TRUE(view.disconnectEnabled);
    EXPECT_EQ(view.hides, 1);
    EXPECT_TRUE(link().windowReleaseSupported());
    EXPECT_FALSE(link().helloId().isEmpty());
    EXPECT_EQ(link().encodePacketId(), 1);  // the login was packet 0

    // The server's SAVED values are kept in the settings and go back with the next login.
    EXPECT_FALSE(settings.saved.isEmpty());
    store->sync();
    QSettings reread(store->fileName(), QSettings::IniFormat);
    reread.beginGroup(QStringLiteral("Saved"));
    EXPECT_EQ(reread.childKeys().size(), settings.saved.size());

    // The user's disconnect: no sound, no reconnection, the connect button back.
    link().manualDisconnect();
    ASSERT_TRUE(waitStatus(QStringLiteral("Соединение разорвано")));
    EXPECT_TRUE(view.sounds.isEmpty());
    EXPECT_FALSE(link().linkWanted());
    EXPECT_TRUE(view.connectEnabled);
    EXPECT_EQ(view.passwordAsks, 1);

    // Connecting again reuses the session password and logs in with the Saved values.
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); }));
    EXPECT_EQ(view.passwordAsks, 1);
    EXPECT_EQ(link().encodePacketId(), 1);  // counted per link
}

TEST_F(Link, ASessionOpenedWhileTheLinkIsDownHearsOnlyTheRealLogin)
{
    startServer();
    TControllerHubLink hubLink(link(), settings);
    TSessionHub hub(hubLink, nullptr, &log);
    link().setSessions(&hub);
    struct Sink : ISessionEvents {
        int logins = 0, answers = 0;
        void onLogin() override { ++logins; }
        void onDisconnect() override {}
        void onProcess(int, int) override {}
        void onData(const wire::TDataQuery&) override { ++answers; }
        void onCommonData(const wire::TDataQuery&) override {}
    } sink;
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); })) << view.statuses.join(" | ").toStdString();
    link().manualDisconnect();
    ASSERT_TRUE(waitStatus(QStringLiteral("Соединение разорвано")));
    EXPECT_FALSE(link().isLoggedIn());
    EXPECT_FALSE(link().isConnected());

    // Opened during the outage: no login to announce, and what it asks for is refused aloud.
    TSession& s = hub.createSession();
    s.advise(&sink);
    s.LoginReady();
    EXPECT_EQ(sink.logins, 0);
    try {
        s.QueryEncode("ExecIFD", std::string("chto\0" "2001\0", 10), "", 1);
        ADD_FAILURE() << "an encoded query went out without a login";
    } catch (const SessionError& e) {
        EXPECT_EQ(std::string(e.what()), TSession::notLoggedInText("ExecIFD"));
    }
    log.lines.clear();
    s.Query("SpisokIFD", std::string("chto=1414\0", 10));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("session=%1: ").arg(s.windowId()) +
                                   QString::fromStdString(TSession::notLoggedInText("SpisokIFD"))))
        << log.lines.join(" | ").toStdString();

    // The real login reaches it, and then its queries are answered.
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return sink.logins == 1; }));
    s.Query("SpisokIFD", std::string("chto=1414\0", 10));
    EXPECT_TRUE(waitUntil([&] { return sink.answers == 1; }));
    link().setSessions(nullptr);
}

TEST_F(Link, WrongPasswordIsToldByTheServerWhichEndsTheLinkForGood)
{
    startServer();
    view.password = QStringLiteral("not the password");
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return view.messageShows > 0; })) << view.statuses.join(" | ").toStdString();
    const QStringList messages = link().takeServerMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages[0].isEmpty());
    ASSERT_TRUE(waitStatus(QStringLiteral("Соединение разорвано")));
    EXPECT_FALSE(link().linkWanted());
    EXPECT_FALSE(link().hasPassword());
    EXPECT_FALSE(link().isLoggedIn());
    // Nothing reconnects on its own.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(link().retryRunning());
    EXPECT_EQ(view.statuses.count(QStringLiteral("Соединение...")), 1);

    // The next connect asks for the password again, unless a preset one exists.
    view.password = QStringLiteral("demo");
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); }));
    EXPECT_EQ(view.passwordAsks, 2);
}

TEST_F(Link, PresetPasswordWinsEvenWithoutKeepingPasswords)
{
    startServer();
    settings.saveSessionPassword = false;
    view.cancelPassword = true;
    link().setPresetPassword(QStringLiteral("demo"));
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); }));
    EXPECT_EQ(view.passwordAsks, 0);
}

TEST_F(Link, DropAfterLoginReconnectsAtOnceToTheSameAddress)
{
    // The server drops every link shortly after the login; with auto-reconnect the link
    // comes straight back, without the server list or the countdown.
    // Pings every second make the traffic that crosses the limit after the login.
    startServer({QStringLiteral("--drop-after-bytes"), QStringLiteral("400"), QStringLiteral("--ping-interval"),
                 QStringLiteral("1")});
    settings.useServersList = true;
    settings.servers[0] = {QStringLiteral("127.0.0.1"), deadPort()};
    int logins = 0;
    QObject::connect(&link(), &TLinkController::loggedIn, [&] { ++logins; });
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return logins >= 2; })) << view.statuses.join(" | ").toStdString();
    EXPECT_TRUE(view.addresses.isEmpty());
    EXPECT_FALSE(link().serverTried(0));
    EXPECT_TRUE(view.statuses.contains(QStringLiteral("Соединение разорвано")));
    EXPECT_TRUE(view.sounds.contains(GateSound::Disconnect));
    EXPECT_EQ(settings.hostPort, server.port());
}

TEST_F(Link, ServerListSkipsDeadServersThenCountsDownAndStartsAgainFromTheFirst)
{
    startServer();
    const int live = server.port();
    settings.hostPort = deadPort();
    settings.useServersList = true;
    settings.servers[0] = {QStringLiteral("127.0.0.1"), deadPort()};
    settings.servers[1] = {QStringLiteral("  "), 1};  // blank entries are skipped
    settings.servers[2] = {QStringLiteral("127.0.0.1"), live};
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); })) << view.statuses.join(" | ").toStdString();
    ASSERT_EQ(view.addresses.size(), 2);
    EXPECT_EQ(view.addresses[0].second, settings.servers[0].port);
    EXPECT_EQ(view.addresses[1].second, live);
    EXPECT_TRUE(view.statuses.contains(QStringLiteral("Сервис недоступен")));
    EXPECT_FALSE(link().serverTried(0));  // the login clears the tried flags

    // All dead: the list runs out, then the countdown, which starts the list over.
    link().manualDisconnect();
    ASSERT_TRUE(waitUntil([&] { return !link().isConnected(); }));
    settings.servers[2] = {QStringLiteral("127.0.0.1"), deadPort()};
    settings.hostPort = deadPort();  // the list had put the live server into the fields
    settings.timeReconnect = 3;
    link().setRetryInterval(10);
    view.addresses.clear();
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return view.addresses.size() >= 3; }));
    EXPECT_TRUE(view.statuses.contains(QStringLiteral("До повторного соединения осталось 2 сек.")));
    EXPECT_TRUE(view.statuses.contains(QStringLiteral("До повторного соединения осталось 1 сек.")));
    EXPECT_EQ(view.addresses[2].second, settings.servers[0].port);  // from Server1 again
    EXPECT_GE(view.popUps, 1);
}

TEST_F(Link, FrameErrorIsShownAndDropsTheLink)
{
    startServer({QStringLiteral("--frame-error-after-login")});
    settings.autoReconnect = false;
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return !view.errors.isEmpty(); })) << view.statuses.join(" | ").toStdString();
    EXPECT_EQ(view.errors.first(), QStringLiteral("Bad frame version!"));
    ASSERT_TRUE(waitStatus(QStringLiteral("Соединение разорвано")));
    EXPECT_FALSE(link().isConnected());
    EXPECT_GE(view.popUps, 1);  // logged in, no auto-reconnect: the pop-up instead
}

TEST_F(Link, AnswersPingsSoTheServerKeepsTheLink)
{
    startServer({QStringLiteral("--ping-interval"), QStringLiteral("1"), QStringLiteral("--ping-timeout"),
                 QStringLiteral("2")});
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); }));
    const auto sentAtLogin = link().bytesSent();
    // Over several ping periods the link stays up and replies went out.
    waitUntil([] { return false; }, 3500);
    EXPECT_TRUE(link().isLoggedIn());
    EXPECT_GT(link().bytesSent(), sentAtLogin);
}

TEST_F(Link, ChecksBeforeConnecting)
{
    // No server at all: these branches end before any socket is opened.
    struct Case { QString login; QString host; int port; bool cancel; int proxy; QString status; };
    const QList<Case> cases = {
        {QStringLiteral("  "), QStringLiteral("127.0.0.1"), 1, false, 0, QStringLiteral("Укажите Имя входа!")},
        {QStringLiteral("demo"), QStringLiteral("127.0.0.1"), 1, true, 0, QStringLiteral("Установите соединение с сервером!")},
        {QStringLiteral("demo"), QStringLiteral(""), 1, false, 0, QStringLiteral("Не верный адрес сервера")},
        {QStringLiteral("demo"), QStringLiteral("127.0.0.1"), 0, false, 0, QStringLiteral("Не верный адрес сервера")},
        {QStringLiteral("demo"), QStringLiteral("127.0.0.1"), 70000, false, 0, QStringLiteral("Не верный адрес сервера")},
        {QStringLiteral("demo"), QStringLiteral("127.0.0.1"), 1, false, 1, QStringLiteral("Неверый адрес прокси сервера")},
    };
    for (const Case& c : cases) {
        View v;
        v.cancelPassword = c.cancel;
        TGateSettings s;
        s.loginName = c.login;
        s.hostAddr = c.host;
        s.hostPort = c.port;
        s.proxyType = c.proxy;
        s.proxyHost = c.host;
        s.proxyPort = 0;
        TLinkController l(s, *store, cryptoObject(), v);
        l.setPresetKey(std::string(56, 'k'));  // never the key-file dialog in a test
        l.connectRoutine();
        ASSERT_FALSE(v.statuses.isEmpty());
        EXPECT_EQ(v.statuses.last(), c.status);
        EXPECT_FALSE(l.isConnected());
        EXPECT_TRUE(v.connectEnabled);
    }
}

TEST(GateSettings, DefaultsOfAFreshMachineAndBadSavedNames)
{
    QTemporaryDir dir;
    QSettings s(dir.filePath(QStringLiteral("g.ini")), QSettings::IniFormat);
    TGateSettings g;
    g.load(s);
    EXPECT_TRUE(g.windowStayOnTop && g.autoReconnect && g.timeReconnectRetry && g.connectAfterStart &&
                g.popUpOnError && g.compressionEnable && g.saveSessionPassword && g.afterLoginHide);
    EXPECT_FALSE(g.useServersList);
    EXPECT_EQ(g.timeReconnect, 10);
    EXPECT_EQ(g.proxyType, 0);

    s.setValue(QStringLiteral("Setup/AutoReconnect"), QStringLiteral("not a number"));
    s.setValue(QStringLiteral("Setup/TimeReconnect"), 25);
    EXPECT_TRUE(g.keepSaved(s, QStringLiteral("LastLogin"), QStringLiteral("12.12.2026")));
    EXPECT_FALSE(g.keepSaved(s, QStringLiteral("../Server/HostAddr"), QStringLiteral("evil")));
    EXPECT_FALSE(g.keepSaved(s, QString(), QStringLiteral("x")));
    TGateSettings again;
    again.load(s);
    EXPECT_TRUE(again.autoReconnect);  // wrong type reads as the default
    EXPECT_EQ(again.timeReconnect, 25);
    ASSERT_EQ(again.saved.size(), 1);
    EXPECT_EQ(again.saved[0].first, QStringLiteral("LastLogin"));
}

TEST(GateLink, ClientInformationOfThisMachine)
{
    const auto rows = TLinkController::clientInformation(QStringLiteral("host1"), QStringLiteral("127.0.0.1"), 2);
    QStringList names;
    for (const auto& r : rows)
        names << r.first;
    EXPECT_EQ(names.mid(0, 9), (QStringList{"Host", "Addr", "VersionNumber", "ProductName", "Version", "Proxy",
                                            "ProductId", "RegisteredOwner", "RegisteredOrganization"}));
    EXPECT_EQ(rows[4].second, QStringLiteral("Unknown"));
    EXPECT_EQ(rows[5].second, QStringLiteral("2"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(rows[2].second).hasMatch());
    if (names.size() == 10) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(rows[9].second).hasMatch());
    }
}
