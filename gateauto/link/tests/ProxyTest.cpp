// Proxy tunnels: the negotiation byte for byte, a scripted proxy for the refusals, and real
// proxies (dante and microsocks for SOCKS 5, tinyproxy for HTTP CONNECT) between the link and
// the demo trading server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

#include "LinkTestSupport.h"
#include "cipherauto/CipherAutoLoader.h"
#include "gateauto/GateLog.h"
#include "gateauto/LinkController.h"
#include "gateauto/ProxyTunnel.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"

using namespace gateauto;
using testsupport::waitUntil;
using Step = TProxyNegotiation::Step;

namespace {

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

TProxyTarget target(const QString& host, int port, const QString& user = {}, const QString& pass = {})
{
    return TProxyTarget{host, port, user, pass};
}

}  // namespace

// ---------------------------------------------------------------- the messages

TEST(ProxyBytes, Messages)
{
    EXPECT_EQ(TProxyNegotiation::socksGreeting(), bytes({0x05, 0x03, 0x00, 0x02, 0xFF}));
    EXPECT_EQ(TProxyNegotiation::socksAuthentication(target("h", 1, "ivan", "пароль")),
              bytes({0x01, 4}) + "ivan" + bytes({12}) + QString("пароль").toUtf8());
    EXPECT_EQ(TProxyNegotiation::socksAuthentication(target("h", 1)), bytes({0x01, 0, 0}));
    // Dotted addresses go in the 4-byte form, anything else as a host name; ports high byte first.
    EXPECT_EQ(TProxyNegotiation::socksConnect(target(" 10.1.2.254 ", 8001)),
              bytes({0x05, 0x01, 0x00, 0x01, 10, 1, 2, 254, 0x1F, 0x41}));
    EXPECT_EQ(TProxyNegotiation::socksConnect(target("trade.example", 443)),
              bytes({0x05, 0x01, 0x00, 0x03, 13}) + "trade.example" + bytes({0x01, 0xBB}));
    EXPECT_EQ(TProxyNegotiation::socksConnect(target("10.1.2.999", 1)),
              bytes({0x05, 0x01, 0x00, 0x03, 10}) + "10.1.2.999" + bytes({0x00, 0x01}));
    // The authorization line goes even without credentials.
    EXPECT_EQ(TProxyNegotiation::httpsRequest(target("trade.example", 4001, "u", "p")),
              QByteArray("CONNECT trade.example:4001 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\n"));
    EXPECT_EQ(TProxyNegotiation::httpsRequest(target("10.0.0.1", 80)),
              QByteArray("CONNECT 10.0.0.1:80 HTTP/1.1\r\nProxy-Authorization: Basic Og==\r\n\r\n"));
}

TEST(ProxyBytes, TargetsThatCannotBeAskedFor)
{
    const QString longName(256, QLatin1Char('a'));
    EXPECT_TRUE(TProxyNegotiation::check(2, target("trade.example", 4001, "u", "p")).isEmpty());
    EXPECT_TRUE(TProxyNegotiation::check(1, target(longName, 4001, longName, longName)).isEmpty());
    EXPECT_FALSE(TProxyNegotiation::check(2, target(longName, 4001)).isEmpty());
    EXPECT_FALSE(TProxyNegotiation::check(2, target("h", 4001, longName)).isEmpty());
    EXPECT_FALSE(TProxyNegotiation::check(2, target("h", 4001, "u", longName)).isEmpty());
    EXPECT_FALSE(TProxyNegotiation::check(1, target(" ", 4001)).isEmpty());
    EXPECT_FALSE(TProxyNegotiation::check(1, target("h", 0)).isEmpty());
    EXPECT_FALSE(TProxyNegotiation::check(2, target("h", 65536)).isEmpty());
}

// ---------------------------------------------------------------- the state machine

// One conversation: the proxy's replies in turn, and what the negotiation sends or decides.
struct Exchange {
    QByteArray reply;
    Step step;
    QByteArray sent;  // for Step::Send
    int state;        // after the reply
};

struct Conversation {
    const char* name;
    int proxyType;
    TProxyTarget target;
    QList<Exchange> exchanges;
    QByteArray left = {};  // bytes after the last reply, left for the link
};

TEST(ProxyNegotiation, Conversations)
{
    const TProxyTarget ip = target("127.0.0.1", 4001, "ivan", "secret");
    const QByteArray connectIp = bytes({0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, 0x0F, 0xA1});
    const QByteArray auth = bytes({0x01, 4}) + "ivan" + bytes({6}) + "secret";
    const QByteArray okIpv4 = bytes({0x05, 0x00, 0x00, 0x01, 1, 2, 3, 4, 0x10, 0x00});
    const QList<Conversation> cases = {
        {"socks without authentication", 2, ip,
         {{bytes({0x05, 0x00}), Step::Send, connectIp, 23}, {okIpv4, Step::Open, {}, 0}}},
        {"socks with user and password", 2, ip,
         {{bytes({0x05, 0x02}), Step::Send, auth, 22},
          {bytes({0x01, 0x00}), Step::Send, connectIp, 23},
          {okIpv4 + "\x01server", Step::Open, {}, 0}},
         "\x01server"},
        {"socks reply with a host name", 2, target("srv.example", 1),
         {{bytes({0x05, 0x00}), Step::Send, bytes({5, 1, 0, 3, 11}) + "srv.example" + bytes({0, 1}), 23},
          {bytes({5, 0, 0, 3, 3}) + "abc" + bytes({0, 80}), Step::Open, {}, 0}}},
        {"socks reply with an IPv6 address", 2, ip,
         {{bytes({0x05, 0x00}), Step::Send, connectIp, 23},
          {bytes({5, 0, 0, 4}) + QByteArray(16, '\0') + bytes({0, 80}) + "tail", Step::Open, {}, 0}},
         "tail"},
        {"socks no acceptable method", 2, ip, {{bytes({0x05, 0xFF}), Step::Refused, {}, 21}}},
        {"socks unknown method", 2, ip, {{bytes({0x05, 0x01}), Step::Refused, {}, 21}}},
        {"socks authentication failed", 2, ip,
         {{bytes({0x05, 0x02}), Step::Send, auth, 22}, {bytes({0x01, 0x01}), Step::Refused, {}, 22}}},
        {"socks cannot reach the server", 2, ip,
         {{bytes({0x05, 0x00}), Step::Send, connectIp, 23},
          {bytes({0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0}), Step::Refused, {}, 23}}},
        {"socks reply of an unknown address type", 2, ip,
         {{bytes({0x05, 0x00}), Step::Send, connectIp, 23}, {bytes({5, 0, 0, 9, 0}), Step::Refused, {}, 23}}},
        {"https 200 of any version and reason", 1, ip,
         {{"HTTP/1.0 200 Connection established\r\n\r\n", Step::Open, {}, 0}}},
        {"https 200 with headers and the server's first bytes", 1, ip,
         {{"HTTP/1.1  200 OK\r\nProxy-Agent: x\r\n\r\n\x01\x02", Step::Open, {}, 0}},
         "\x01\x02"},
        {"https 407", 1, ip,
         {{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", Step::Refused, {}, 11}}},
        {"https 2000 is not 200", 1, ip, {{"HTTP/1.1 2000 OK\r\n\r\n", Step::Refused, {}, 11}}},
        {"https garbage", 1, ip, {{"SSH-2.0-OpenSSH\r\n", Step::Refused, {}, 11}}},
    };
    for (const Conversation& c : cases) {
        SCOPED_TRACE(c.name);
        TProxyNegotiation n;
        const QByteArray first = n.start(c.proxyType, c.target);
        EXPECT_EQ(first, c.proxyType == 1 ? TProxyNegotiation::httpsRequest(c.target)
                                          : TProxyNegotiation::socksGreeting());
        EXPECT_EQ(n.state(), c.proxyType == 1 ? 11 : 21);
        QByteArray in;
        for (const Exchange& e : c.exchanges) {
            in += e.reply;
            QByteArray out;
            ASSERT_EQ(n.feed(in, out), e.step);
            if (e.step == Step::Send)
                EXPECT_EQ(out, e.sent);
            EXPECT_EQ(n.state(), e.state);
        }
        if (c.exchanges.last().step == Step::Open)
            EXPECT_EQ(in, c.left);
    }
}

TEST(ProxyNegotiation, RepliesSplitAcrossReadsWaitForTheRest)
{
    // Each reply arrives one byte at a time: nothing is decided on a part of a reply.
    struct Case { int type; QList<QByteArray> replies; };
    const QList<Case> cases = {
        {2, {bytes({0x05, 0x02}), bytes({0x01, 0x00}), bytes({5, 0, 0, 3, 2}) + "ab" + bytes({0, 1})}},
        {1, {"HTTP/1.1 200 Connection established\r\nVia: 1.1 p\r\n\r\n"}},
    };
    for (const Case& c : cases) {
        TProxyNegotiation n;
        n.start(c.type, target("127.0.0.1", 4001, "u", "p"));
        QByteArray in;
        Step last = Step::Wait;
        for (const QByteArray& reply : c.replies) {
            for (int i = 0; i < reply.size(); ++i) {
                in.append(reply.at(i));
                QByteArray out;
                last = n.feed(in, out);
                if (i + 1 < reply.size())
                    ASSERT_EQ(last, Step::Wait) << c.type << " byte " << i;
            }
        }
        EXPECT_EQ(last, Step::Open);
        EXPECT_TRUE(in.isEmpty());
    }
    // A proxy that never ends its reply head is not waited for without limit.
    TProxyNegotiation n;
    n.start(1, target("h", 1));
    QByteArray in = "HTTP/1.1 200 OK\r\n" + QByteArray(TProxyNegotiation::kMaxHttpReply, 'x');
    QByteArray out;
    EXPECT_EQ(n.feed(in, out), Step::Refused);
}

TEST(ProxyNegotiation, TheReplyHeadLimitHoldsHoweverTheHeadArrives)
{
    // A head of exactly the limit opens; one byte more refuses, whether it comes whole (with
    // the server's first bytes after it) or in pieces.
    const QByteArray start = "HTTP/1.1 200 OK\r\nVia: ";
    const QByteArray end = "\r\n\r\n";
    for (const int extra : {0, 1}) {
        const QByteArray head = start + QByteArray(TProxyNegotiation::kMaxHttpReply - start.size() - end.size() + extra, 'v') + end;
        for (const int piece : {int(head.size()) + 2, 1000}) {
            SCOPED_TRACE(testing::Message() << "head of " << head.size() << " bytes in pieces of " << piece);
            const QByteArray reply = head + "\x01\x02";
            TProxyNegotiation n;
            n.start(1, target("h", 1));
            QByteArray in;
            Step step = Step::Wait;
            for (int at = 0; at < reply.size() && step == Step::Wait; at += piece) {
                in += reply.mid(at, piece);
                QByteArray out;
                step = n.feed(in, out);
            }
            EXPECT_EQ(step, extra ? Step::Refused : Step::Open);
            EXPECT_EQ(n.problem().isEmpty(), !extra) << n.problem().toStdString();
            if (!extra)
                EXPECT_EQ(in, "\x01\x02");
        }
    }
    // A status line over the limit, whole.
    TProxyNegotiation n;
    n.start(1, target("h", 1));
    QByteArray in = "HTTP/1.1 200 " + QByteArray(TProxyNegotiation::kMaxHttpReply, 'k') + "\r\n\r\n";
    QByteArray out;
    EXPECT_EQ(n.feed(in, out), Step::Refused);
}

TEST(ProxyNegotiation, RepliesOfAnotherVersionAreRefusedWithTheReason)
{
    const QByteArray okIpv4 = bytes({0x05, 0x00, 0x00, 0x01, 1, 2, 3, 4, 0x10, 0x00});
    struct Case {
        const char* name;
        QList<QByteArray> replies;  // the last one is answered by `step`
        Step step;
        int state;
        QString problem;
    };
    const QString socks4 = QStringLiteral("Прокси сервер ответил не по протоколу SOCKS 5 (версия 4 вместо 5). "
                                          "Проверьте адрес и тип прокси в настройках");
    const QList<Case> cases = {
        {"method choice of SOCKS 4", {bytes({0x04, 0x00})}, Step::Refused, 21, socks4},
        {"authentication reply of version 2", {bytes({0x05, 0x02}), bytes({0x02, 0x00})}, Step::Refused, 22,
         QStringLiteral("Прокси сервер ответил не по протоколу SOCKS 5 (версия 2 вместо 1). "
                        "Проверьте адрес и тип прокси в настройках")},
        {"authentication reply with the SOCKS version is taken", {bytes({0x05, 0x02}), bytes({0x05, 0x00})},
         Step::Send, 23, {}},
        {"connect reply of SOCKS 4 granting", {bytes({0x05, 0x00}), bytes({0x00, 0x5A, 0x10, 0, 1, 2, 3, 4, 0, 0})},
         Step::Refused, 23,
         QStringLiteral("Прокси сервер ответил не по протоколу SOCKS 5 (версия 0 вместо 5). "
                        "Проверьте адрес и тип прокси в настройках")},
        {"connect reply of version 4 that looks like success", {bytes({0x05, 0x00}), bytes({4}) + okIpv4.mid(1)},
         Step::Refused, 23, socks4},
        {"a refusal in the protocol's words has no problem", {bytes({0x05, 0xFF})}, Step::Refused, 21, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProxyNegotiation n;
        n.start(2, target("127.0.0.1", 4001, "ivan", "secret"));
        QByteArray in;
        Step step = Step::Wait;
        for (const QByteArray& r : c.replies) {
            in += r;
            QByteArray out;
            step = n.feed(in, out);
        }
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(n.state(), c.state);
        EXPECT_EQ(n.problem(), c.problem);
    }
}

// ---------------------------------------------------------------- system proxy settings

TEST(SystemProxy, EnvironmentAndSplitting)
{
    EXPECT_EQ(systemProxyText("http://user:secret@proxy.example:3128/", ""), "http=proxy.example:3128");
    EXPECT_EQ(systemProxyText("p1:8080", "https://p2.example:8443"), "http=p1:8080;https=p2.example:8443");
    EXPECT_EQ(systemProxyText("", ""), "");

    struct Case { QString text; bool found; QString host; QString port; };
    const QList<Case> cases = {
        {"proxy.example:3128", true, "proxy.example", "3128"},
        {"http=p1:8080;https=p2:8443", true, "p2", "8443"},   // the HTTPS entry comes last
        {"https=p2:8443;http=p1:8080", true, "p1", "8080"},   // the HTTP entry comes last
        {"ftp=f:21;HTTP=p1:81,socks=s:1080", true, "p1", "81"},
        {"ftp=f:21;socks=s:1080", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        QString host, port;
        EXPECT_EQ(splitProxyText(c.text, host, port), c.found) << c.text.toStdString();
        EXPECT_EQ(host, c.host) << c.text.toStdString();
        EXPECT_EQ(port, c.port) << c.text.toStdString();
    }
}

// ---------------------------------------------------------------- through the link

namespace {

using linktest::View;
using linktest::cryptoObject;

// A proxy that answers each thing it receives with the next reply of its script and keeps
// what it was sent; after the script it says nothing more.
class ScriptedProxy : public QObject {
public:
    explicit ScriptedProxy(QList<QByteArray> script) : script_(std::move(script))
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server_.nextPendingConnection();
            ++connections;
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                received += s->readAll();
                if (next_ < script_.size())
                    s->write(script_.at(next_++));
            });
        });
    }
    int port() const { return server_.serverPort(); }
    QByteArray received;
    int connections = 0;

private:
    QTcpServer server_;
    QList<QByteArray> script_;
    int next_ = 0;
};

class ProxyLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("TESSAN_HOME", home.path().toUtf8());
        store = std::make_unique<QSettings>(home.filePath(QStringLiteral("gate.ini")), QSettings::IniFormat);
        settings.hostAddr = QStringLiteral("127.0.0.1");
        settings.hostPort = 4001;
        settings.loginName = QStringLiteral("demo");
    }
    TLinkController& link()
    {
        if (!controller) {
            controller = std::make_unique<TLinkController>(settings, *store, cryptoObject(), view, log.get());
            controller->setPresetKey(server.port() ? server.key() : std::string(56, 'k'));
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
    std::unique_ptr<TGateLog> log;
    testsupport::ServerProcess server;
    std::unique_ptr<TLinkController> controller;
};

}  // namespace

TEST_F(ProxyLink, RefusalsSetTheirStatusAndOnlySomeTryAgain)
{
    // Every case with the countdown on: `retries` says whether the reconnect decision ran;
    // `needsPassword` that the user was asked for the proxy password instead.
    struct Case {
        const char* name;
        int type;
        QList<QByteArray> script;
        QString status;
        bool retries;
        QByteArray sent;  // everything the proxy received
        bool needsPassword = false;
    };
    const QByteArray connectIp = bytes({0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, 0x0F, 0xA1});
    const QByteArray greeting = TProxyNegotiation::socksGreeting();
    const QByteArray auth = bytes({0x01, 4}) + "ivan" + bytes({6}) + "secret";
    const QList<Case> cases = {
        {"https 407", 1, {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "Получен отказ от прокси сервера", false,
         "CONNECT 127.0.0.1:4001 HTTP/1.1\r\nProxy-Authorization: Basic aXZhbjpzZWNyZXQ=\r\n\r\n", true},
        {"https 403", 1, {"HTTP/1.1 403 Forbidden\r\n\r\n"}, "Получен отказ от прокси сервера", true,
         "CONNECT 127.0.0.1:4001 HTTP/1.1\r\nProxy-Authorization: Basic aXZhbjpzZWNyZXQ=\r\n\r\n"},
        {"socks no acceptable method", 2, {bytes({0x05, 0xFF})}, "Получен отказ от прокси сервера", false, greeting},
        {"socks bad password", 2, {bytes({0x05, 0x02}), bytes({0x01, 0x01})}, "Ошибка авторизации на прокси", false,
         greeting + auth, true},
        {"socks cannot reach the server", 2, {bytes({0x05, 0x00}), bytes({0x05, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0})},
         "Прокси не может установить соединение", true, greeting + connectIp},
        {"socks 4 proxy", 2, {bytes({0x00, 0x5B})},
         "Прокси сервер ответил не по протоколу SOCKS 5 (версия 0 вместо 5). Проверьте адрес и тип прокси в настройках",
         false, greeting},
        {"silent https proxy", 1, {}, "Прокси не отвечает", true,
         "CONNECT 127.0.0.1:4001 HTTP/1.1\r\nProxy-Authorization: Basic aXZhbjpzZWNyZXQ=\r\n\r\n"},
        {"silent socks proxy", 2, {}, "Прокси не отвечает", true, greeting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.script);
        settings.proxyType = c.type;
        settings.proxyHost = QStringLiteral("127.0.0.1");
        settings.proxyPort = proxy.port();
        settings.proxyUser = QStringLiteral("ivan");
        settings.proxyPass = QStringLiteral("secret");
        view = View();
        controller.reset();
        link().setProxyDeadline(300);
        link().manualConnect();
        ASSERT_TRUE(waitStatus(c.status)) << view.statuses.join(" | ").toStdString();
        EXPECT_EQ(proxy.received, c.sent);
        EXPECT_FALSE(link().isConnected());
        EXPECT_EQ(link().retryRunning(), c.retries);
        EXPECT_EQ(view.proxyPasswordAsks, c.needsPassword ? 1 : 0);
        EXPECT_GE(view.popUps, 1);  // the user sees why
        link().shutdown();
    }
}

// ---------------------------------------------------------------- real proxies

namespace {

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// A proxy program of the system on a loopback port, in the foreground, with its own
// configuration in a temporary folder.
class ProxyProcess {
public:
    ~ProxyProcess()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    // Empty when started; else why not (a missing program starts with "missing").
    QString start(const QString& program, const QStringList& args, const QByteArray& config = {})
    {
        const QString path = QStandardPaths::findExecutable(
            program, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
        if (path.isEmpty())
            return QStringLiteral("missing ") + program;
        QStringList a = args;
        if (!config.isEmpty()) {
            QFile f(dir_.filePath(QStringLiteral("proxy.conf")));
            if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size())
                return QStringLiteral("cannot write the configuration");
            f.close();
            a.replaceInStrings(QStringLiteral("@CONF@"), f.fileName());
        }
        a.replaceInStrings(QStringLiteral("@DIR@"), dir_.path());
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(path, a);
        if (!proc_.waitForStarted(5000))
            return proc_.errorString();
        // Ready when it takes connections.
        const bool up = waitUntil([&] {
            if (proc_.state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            return probe.waitForConnected(100);
        }, 10000);
        if (!up || proc_.state() == QProcess::NotRunning)
            return program + QStringLiteral(" did not start: ") + QString::fromLocal8Bit(proc_.readAll());
        return {};
    }
    QString dir() const { return dir_.path(); }
    QByteArray output() { return proc_.readAll(); }
    int port = freePort();

private:
    QTemporaryDir dir_;
    QProcess proc_;
};

QByteArray danteConfig(int port)
{
    QByteArray c = "logoutput: stderr\n"
                   "internal: 127.0.0.1 port = " + QByteArray::number(port) + "\n"
                   "external: 127.0.0.1\n"
                   "clientmethod: none\n"
                   "socksmethod: none\n";
    if (::getuid() == 0)
        c += "user.privileged: root\nuser.unprivileged: nobody\n";
    c += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
    return c;
}

QByteArray tinyproxyConfig(int port, const QByteArray& user, const QByteArray& pass)
{
    QByteArray c = "Port " + QByteArray::number(port) + "\n"
                   "Listen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\nLogLevel Info\n";
    if (!user.isEmpty())
        c += "BasicAuth " + user + " " + pass + "\n";
    if (::getuid() == 0)
        c += "User nobody\nGroup nogroup\n";  // it refuses to keep running as root
    return c;
}

}  // namespace

TEST_F(ProxyLink, LogsInThroughRealProxies)
{
    struct Case {
        const char* name;
        QString program;
        QStringList args;
        int type;
        QByteArray config;  // written to @CONF@, with the port filled in below
        QString user, pass;
    };
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    settings.hostPort = server.port();

    const QList<Case> cases = {
        {"dante, SOCKS 5 without authentication", "danted", {"-f", "@CONF@", "-N", "1", "-p", "@DIR@/d.pid"}, 2,
         "dante", "", ""},
        {"microsocks, SOCKS 5 with user and password", "microsocks", {"-i", "127.0.0.1", "-u", "ivan", "-P", "s3cr:t"},
         2, "", "ivan", "s3cr:t"},
        {"tinyproxy, CONNECT without authentication", "tinyproxy", {"-d", "-c", "@CONF@"}, 1, "tinyproxy", "", ""},
        {"tinyproxy, CONNECT with Basic authorization", "tinyproxy", {"-d", "-c", "@CONF@"}, 1, "tinyproxy",
         "ivan", "s3cret"},
    };
    QStringList skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyProcess proxy;
        QStringList args = c.args;
        if (c.program == QLatin1String("microsocks"))
            args << "-p" << QString::number(proxy.port);
        QByteArray config;
        if (c.config == "dante")
            config = danteConfig(proxy.port);
        else if (c.config == "tinyproxy")
            config = tinyproxyConfig(proxy.port, c.user.toUtf8(), c.pass.toUtf8());
        const QString problem = proxy.start(c.program, args, config);
        if (problem.startsWith(QLatin1String("missing "))) {
            skipped << problem;
            continue;
        }
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

        // Trace level, to show that no password reaches the log at any level.
        QTemporaryDir logDir;
        log = std::make_unique<TGateLog>(logDir.path(), wire::LogTrace);
        settings.proxyType = c.type;
        settings.proxyHost = QStringLiteral("127.0.0.1");
        settings.proxyPort = proxy.port;
        settings.proxyUser = c.user;
        settings.proxyPass = c.pass;
        view = View();
        controller.reset();
        link().manualConnect();
        ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); }, 15000))
            << view.statuses.join(" | ").toStdString() << "\n"
            << proxy.output().toStdString();
        EXPECT_EQ(view.statuses.last(), QStringLiteral("Произведен успешный вход в систему"));
        EXPECT_EQ(link().proxyState(), 0);

        link().manualDisconnect();
        ASSERT_TRUE(waitStatus(QStringLiteral("Соединение разорвано")));
        controller.reset();
        QFile logFile(log->path());
        if (logFile.open(QIODevice::ReadOnly)) {
            const QByteArray all = logFile.readAll();
            if (!c.pass.isEmpty())
                EXPECT_FALSE(all.contains(c.pass.toUtf8()));
        }
        log.reset();
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << "proxy programs not installed (see packages.txt): " << skipped.join(", ").toStdString();
}

TEST_F(ProxyLink, DropOfATunnelAfterLoginReconnectsThroughTheProxy)
{
    ProxyProcess proxy;
    const QString problem = proxy.start(QStringLiteral("danted"),
                                        {"-f", "@CONF@", "-N", "1", "-p", "@DIR@/d.pid"}, danteConfig(proxy.port));
    if (problem.startsWith(QLatin1String("missing ")))
        GTEST_SKIP() << "dante-server is not installed (see packages.txt)";
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_TRUE(server.start({QStringLiteral("--drop-after-bytes"), QStringLiteral("400"),
                              QStringLiteral("--ping-interval"), QStringLiteral("1")}))
        << server.error().toStdString();
    settings.hostPort = server.port();
    settings.proxyType = 2;
    settings.proxyHost = QStringLiteral("127.0.0.1");
    settings.proxyPort = proxy.port;
    link().manualConnect();
    ASSERT_TRUE(waitUntil([&] { return link().isLoggedIn(); }, 15000)) << view.statuses.join(" | ").toStdString();
    ASSERT_TRUE(waitStatus(QStringLiteral("Соединение разорвано"), 15000));
    // Back through the proxy, logged in again, without the countdown.
    ASSERT_TRUE(waitUntil([&] { return view.statuses.count(QStringLiteral("Произведен успешный вход в систему")) >= 2; },
                          15000))
        << view.statuses.join(" | ").toStdString();
    EXPECT_FALSE(link().retryRunning());
}
