// The whole chain on this machine: the demo trading server on loopback, GateAuto started on
// demand from the build's program folder, this process and bsquery as two client processes.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include "bus/Bus.h"
#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"

using session::TBrokerSession;
using session::TMetadataParser;
using session::TSessionError;
using testsupport::waitUntil;

namespace {

bool gateAnswers()
{
    QLocalSocket s;
    s.connectToServer(bus::socketPath(QStringLiteral("GateAuto")));
    return s.waitForConnected(500);
}

// Records what one session receives.
struct Client {
    TBrokerSession s;
    int logins = 0, disconnects = 0;
    QStringList answers;  // "chto=<echoed chto> rows=<n>"
    Client()
    {
        s.OnLogin = [this](TBrokerSession*) { ++logins; };
        s.OnDisconnect = [this](TBrokerSession*) { ++disconnects; };
        s.OnData = [this](TBrokerSession* me) {
            answers << QStringLiteral("chto=%1 rows=%2").arg(me->FindParamValue(QStringLiteral("chto"))).arg(me->DataRows());
        };
    }
};

class Gate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(home.path()).mkpath(QStringLiteral("config"));
        qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("TESSAN_HOME", home.path().toUtf8());
        TBrokerSession::setServerProgramDir(QStringLiteral(TESSAN_BIN));
        ASSERT_TRUE(server.start()) << server.error().toStdString();
    }
    void TearDown() override
    {
        if (!waitUntil([] { return !gateAnswers(); }, 15000))
            ADD_FAILURE() << "GateAuto still runs: " << gateLog().toStdString();
    }
    QString gateLog()
    {
        QFile f(bus::socketPath(QStringLiteral("GateAuto")) + QStringLiteral(".log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Gives GateAuto the address, user, key and password, then says the handlers are in place.
    void logIn(TBrokerSession& s)
    {
        EXPECT_EQ(s.QueryEncode(QStringLiteral("SET_HOST"), QStringLiteral("127.0.0.1"), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QStringLiteral("SET_PORT"), QString::number(server.port()), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QStringLiteral("SET_USER"), QStringLiteral("demo"), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QStringLiteral("SET_KEY"), server.keyFile(), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QStringLiteral("SET_PASS"), QStringLiteral("demo"), {}, 1), 0);
        s.LoginReady();
    }

    QTemporaryDir home;
    testsupport::ServerProcess server;
};

}  // namespace

TEST_F(Gate, TwoClientProcessesSeveralSessionsAndGateAutoStartedOnDemandEndsWithTheLast)
{
    ASSERT_FALSE(gateAnswers());
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>();
    a->s.Connect();  // starts GateAuto
    b->s.Connect();
    EXPECT_EQ(a->s.windowId(), 2);
    EXPECT_EQ(b->s.windowId(), 3);
    EXPECT_EQ(a->s.QueryEncode(QStringLiteral("CHECK_VERSION"), {}, {}, 1), 1);
    logIn(a->s);  // the first LoginReady lets the GateAuto we started connect
    b->s.LoginReady();
    ASSERT_TRUE(waitUntil([&] { return a->logins == 1 && b->logins == 1; })) << gateLog().toStdString();

    // Answers reach only the session that asked.
    a->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1414") + QChar(0));
    b->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1413") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return a->answers.size() == 1 && b->answers.size() == 1; }));
    EXPECT_TRUE(a->answers[0].startsWith(QStringLiteral("chto=1414 rows="))) << a->answers[0].toStdString();
    EXPECT_TRUE(b->answers[0].startsWith(QStringLiteral("chto=1413 rows="))) << b->answers[0].toStdString();

    // A session created after the login hears of it only when it says LoginReady.
    Client late;
    late.s.Connect();
    EXPECT_EQ(late.s.QueryEncode(QStringLiteral("CHECK_VERSION"), {}, {}, 1), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(late.logins, 0);
    late.s.LoginReady();
    ASSERT_TRUE(waitUntil([&] { return late.logins == 1; }));

    // The metadata parser against the server's account list: cached, then asked for without
    // the description, and still typed.
    TMetadataParser md(&late.s);
    QStringList names;
    late.s.OnData = [&](TBrokerSession* me) {
        md.LoadMetadata();
        for (int r = 0; r < me->DataRows(); ++r)
            names << md.AsString(QStringLiteral("acc_name"), r) + QLatin1Char('/') +
                         QString::number(md.AsInteger(QStringLiteral("ACC_LEVEL"), r, -1));
    };
    md.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1414"), QStringLiteral("chto=1414") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    ASSERT_TRUE(md.Loaded()) << "the demo server sent no description for 1414";
    const QStringList first = names;
    names.clear();
    md.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("1414"), QStringLiteral("chto=1414") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_EQ(names, first);
    EXPECT_FALSE(first[0].endsWith(QStringLiteral("/-1")));

    // A second client process with a session of its own, killed while it waits.
    QProcess other;
    other.setProgram(QStringLiteral(TESSAN_BIN "/bsquery"));
    other.setArguments({QStringLiteral("--pushes"), QStringLiteral("5"), QStringLiteral("--timeout"),
                        QStringLiteral("60"), QStringLiteral("SpisokIFD"), QStringLiteral("chto=1413")});
    other.start();
    ASSERT_TRUE(waitUntil([&] {
        other.waitForReadyRead(20);
        return other.peek(4096).contains("== answer (window 5)");
    })) << other.readAllStandardError().toStdString();
    other.kill();
    other.waitForFinished();

    // The others go on.
    a->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1414") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return a->answers.size() == 2; }));

    // GateAuto was started by a client: it ends with the last session released.
    late.s.Disconnect();
    a.reset();
    EXPECT_TRUE(gateAnswers());
    b.reset();
}

TEST_F(Gate, NoProgramToStartGivesAClearError)
{
    TBrokerSession::setServerProgramDir(home.path());
    TBrokerSession s;
    try {
        s.Connect();
        FAIL() << "connected to nothing";
    } catch (const TSessionError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("GateAuto does not answer and its program"))) << e.text().toStdString();
    }
    EXPECT_FALSE(s.Connected());
    try {
        s.DataRows();
        FAIL() << "a member worked without a session";
    } catch (const TSessionError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("GateAuto"))) << e.text().toStdString();
    }
    TBrokerSession::setServerProgramDir(QStringLiteral(TESSAN_BIN));
}
