// Two users chatting through one demo server, each through a GateAuto of their own under a
// private home: "demo" runs the chat's core and sessions in this process; "anna" is a second
// process (bsquery with a home of its own, which starts its own GateAuto). A message to anna
// while she is away waits for her login; one sent while her chat is open reaches her at once;
// hers reaches demo's chat.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "chat/ChatLink.h"
#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"
#include "testsupport/TerminalHome.h"

using namespace testsupport;

namespace {

const QString kAnnaPassword = QStringLiteral("anna-secret");

// A home of its own for a second user's programs: bus folder, settings, files.
QProcessEnvironment otherHome(const QString& root)
{
    QDir(root).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("TESSAN_HOME"), root);
    return env;
}

struct TwoUsers : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && files.isValid());
        // The second user, added by the server's own switch before it serves.
        const QString db = files.filePath(QStringLiteral("server.sqlite"));
        const QString passwordFile = files.filePath(QStringLiteral("anna.pass"));
        QFile f(passwordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kAnnaPassword.toUtf8() + "\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcess add;
        add.start(ServerProcess::binDir() + QStringLiteral("/tessan-server"),
                  {QStringLiteral("--db"), db, QStringLiteral("--add-user"), QStringLiteral("anna"),
                   QStringLiteral("--password-file"), passwordFile});
        ASSERT_TRUE(add.waitForFinished(30000));
        ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
        ASSERT_TRUE(server.start({QStringLiteral("--db"), db, QStringLiteral("--still-market")})) << server.error().toStdString();
    }

    // bsquery as anna in her own home: the query, then `pushes` more packets.
    void startAnna(QProcess& p, const QStringList& query, int pushes = 0)
    {
        p.setProcessEnvironment(otherHome(files.filePath(QStringLiteral("anna"))));
        QStringList args = {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                            QString::number(server.port()), QStringLiteral("--user"), QStringLiteral("anna"),
                            QStringLiteral("--key-file"), server.keyFile(), QStringLiteral("--password-stdin"),
                            QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--pushes"),
                            QString::number(pushes)};
        p.start(ServerProcess::binDir() + QStringLiteral("/bsquery"), args + query);
        ASSERT_TRUE(p.waitForStarted(10000));
        p.write(kAnnaPassword.toUtf8() + "\n");
        p.closeWriteChannel();
    }

    TTerminalHome home;  // demo's: this process and its GateAuto
    QTemporaryDir files;
    ServerProcess server;
};

TEST_F(TwoUsers, MessagesGoBothWaysAndWaitForAUserWhoIsAway)
{
    QSettings settings(files.filePath(QStringLiteral("kalvo.ini")), QSettings::IniFormat);
    QSettings gate(files.filePath(QStringLiteral("gate.ini")), QSettings::IniFormat);
    chat::TChatLink demo(&settings, &gate);
    chat::TChatCore& core = demo.Core();
    ASSERT_EQ(pointGateAt(demo.SesChat, server, QStringLiteral("demo"), QStringLiteral("demo")), 0);
    demo.Start();
    ASSERT_TRUE(waitUntil([&] { return core.Loaded() && !core.CheckRunning(); }, 30000));
    EXPECT_EQ(core.OwnName(), "demo");
    ASSERT_EQ(core.Counterparts().size(), 1u);
    const chat::TCounterpart anna = core.Counterparts()[0];
    EXPECT_EQ(anna.Name, "anna");
    EXPECT_FALSE(anna.Connected);

    // Anna is away.
    core.SetSelected(0, true);
    ASSERT_EQ(core.Send(QStringLiteral("Пока тебя нет <b>Анна</b>")), chat::TChatCore::TSendResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return core.LastKnown() > 0; }, 10000));

    // She logs in: the history brings it; while her chat is open she counts as connected and the
    // next message reaches her at once.
    QProcess open;
    startAnna(open, {QStringLiteral("CHAT_INIT"), QStringLiteral("cli=") + core.OwnId()}, 1);
    QByteArray seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            seen += open.readAllStandardOutput();
            return seen.contains("Пока тебя нет <b>Анна</b>") || open.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(seen.contains("Пока тебя нет <b>Анна</b>")) << seen.toStdString() << open.readAllStandardError().toStdString();
    demo.CheckTick();
    ASSERT_TRUE(waitUntil([&] { return !core.CheckRunning(); }, 10000));
    EXPECT_TRUE(core.ConnectedIds().contains(anna.Id));
    EXPECT_TRUE(core.Counterparts()[0].Connected);

    core.Send(QStringLiteral("А теперь сразу"));
    ASSERT_TRUE(waitUntil([&] { return open.state() == QProcess::NotRunning; }, 30000));
    seen += open.readAllStandardOutput();
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    EXPECT_TRUE(seen.contains("А теперь сразу")) << seen.toStdString();

    // Her answer reaches demo's chat, under her name.
    QProcess reply;
    startAnna(reply, {QStringLiteral("CHAT_PUT_MESSAGE"), QStringLiteral("to=") + core.OwnId(),
                      QStringLiteral("msg=Привет, demo"), QStringLiteral("first=0")});
    ASSERT_TRUE(waitUntil([&] { return !core.Entries().empty() && core.Entries()[0].Text == "Привет, demo"; }, 60000))
        << reply.readAllStandardError().toStdString();
    EXPECT_TRUE(core.Entries()[0].Header.endsWith(QStringLiteral("   anna")));
    EXPECT_GT(core.LastKnown(), 0);
    ASSERT_TRUE(waitUntil([&] { return reply.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(reply.exitCode(), 0);
}

}  // namespace
