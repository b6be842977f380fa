// The whole chain on this machine: the demo trading server on loopback, GateAuto started on
// demand from the build's program folder, this process and bsquery as two client processes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

#include "bus/Bus.h"
#include "protocol/Catalogue.h"
#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"

using session::TBrokerSession;
using session::TMetadataParser;
using session::TSessionError;
using testsupport::waitUntil;

namespace {

// The GateAuto processes of this test's bus folder (tests running beside it start their own).
QSet<QString> gatePids()
{
    QSet<QString> pids;
    // Canonical paths are compared, since /proc/<pid>/exe links to the running program's file.
    const QString program = QFileInfo(QStringLiteral(TESSAN_BIN "/GateAuto")).canonicalFilePath();
    // A GateAuto belongs to this test when its environment holds exactly this XDG_RUNTIME_DIR
    // entry, the bus folder that SetUp chose.
    const QByteArray ours = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != program)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // environ holds NUL-separated NAME=value entries; processes whose file cannot be opened
        // are skipped.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(ours))
            pids.insert(pid);
    }
    return pids;
}

// Returns true while something accepts connections on GateAuto's bus socket, waiting at most 500
// ms.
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

// Each test gets its own home with run and config folders, and the bus, config and TESSAN_HOME
// point there. It then starts the demo server, so GateAuto processes of other tests are neither
// found nor reused.
class Gate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("run"));
        // The runtime folder is made owner-only, as XDG runtime folders are required to be.
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir(home.path()).mkpath(QStringLiteral("config"));
        qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("TESSAN_HOME", home.path().toUtf8());
        // Sessions start GateAuto on demand from this folder.
        TBrokerSession::setServerProgramDir(QStringLiteral(TESSAN_BIN));
        ASSERT_TRUE(server.start(serverArguments())) << server.error().toStdString();
    }
    virtual QStringList serverArguments() const { return {}; }
    void TearDown() override
    {
        // Each test must end with no GateAuto answering: releasing the last session should end it
        // within 15 seconds, and otherwise the failure carries its log.
        if (!waitUntil([] { return !gateAnswers(); }, 15000))
            ADD_FAILURE() << "GateAuto still runs: " << gateLog().toStdString();
    }
    QString gateLog()
    {
        // GateAuto's log lies beside its socket, with .log appended.
        QFile f(bus::socketPath(QStringLiteral("GateAuto")) + QStringLiteral(".log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Gives GateAuto the address, user, key and password, then says the handlers are in place.
    void logIn(TBrokerSession& s)
    {
        // Every setting call answers 0. The host, port, user, key file and password match the demo
        // server started in SetUp.
        EXPECT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kSetHost), QStringLiteral("127.0.0.1"), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kSetPort), QString::number(server.port()), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kSetUser), QStringLiteral("demo"), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kSetKey), server.keyFile(), {}, 1), 0);
        EXPECT_EQ(s.QueryEncode(QString::fromLatin1(protocol::hub::kSetPassword), QStringLiteral("demo"), {}, 1), 0);
        // The first LoginReady after these settings is what lets a GateAuto started by a client
        // log in.
        s.LoginReady();
    }

    QTemporaryDir home;
    testsupport::ServerProcess server;
};

// The server sends its trading-state notice to everybody on window 0 five times a second.
class GateCommon : public Gate {
protected:
    QStringList serverArguments() const override
    {
        // The interval is in seconds: 0.2 gives five notices a second.
        return {QStringLiteral("--broadcast-interval"), QStringLiteral("0.2")};
    }
};

// A client process of its own: bsquery with these arguments after the login options.
struct OtherClient {
    QProcess p;
    OtherClient(const QStringList& args)
    {
        p.setProgram(QStringLiteral(TESSAN_BIN "/bsquery"));
        p.setArguments(args);
        p.start();
    }
    ~OtherClient()
    {
        p.kill();
        p.waitForFinished();
    }
    // Waits until its output holds this pattern; returns the match.
    QRegularExpressionMatch waitFor(const QString& pattern, int timeoutMs = 20000)
    {
        // The output is gathered across polls, so a pattern split between reads still matches.
        const QRegularExpression re(pattern);
        QRegularExpressionMatch m;
        waitUntil([&] {
            p.waitForReadyRead(10);
            out += p.readAllStandardOutput();
            m = re.match(QString::fromUtf8(out));
            // The wait also ends when the process exits; m then has no match.
            return m.hasMatch() || p.state() == QProcess::NotRunning;
        }, timeoutMs);
        return m;
    }
    QByteArray out;
};

}  // namespace

TEST_F(Gate, TwoClientProcessesSeveralSessionsAndGateAutoStartedOnDemandEndsWithTheLast)
{
    // Nothing may answer before the first Connect, so the GateAuto found later was started by it.
    ASSERT_FALSE(gateAnswers());
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>();
    a->s.Connect();  // starts GateAuto
    b->s.Connect();
    // A fresh GateAuto gives its first sessions windows 2 and 3.
    EXPECT_EQ(a->s.windowId(), 2);
    EXPECT_EQ(b->s.windowId(), 3);
    EXPECT_EQ(a->s.QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), {}, {}, 1), 1);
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
    EXPECT_EQ(late.s.QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), {}, {}, 1), 1);
    // One event-loop pass gives a login notice time to arrive if it were sent without LoginReady.
    QCoreApplication::processEvents();
    EXPECT_EQ(late.logins, 0);
    late.s.LoginReady();
    ASSERT_TRUE(waitUntil([&] { return late.logins == 1; }));

    // The metadata parser against the server's account list: cached, then asked for without
    // the description, and still typed.
    TMetadataParser md(&late.s);
    // Each row is read as name/level. The lower-case name checks that lookup ignores case, and -1
    // is the default shown when the level cannot be read.
    QStringList names;
    late.s.OnData = [&](TBrokerSession* me) {
        md.LoadMetadata();
        for (int r = 0; r < me->DataRows(); ++r)
            names << md.AsString(QStringLiteral("acc_name"), r) + QLatin1Char('/') +
                         QString::number(md.AsInteger(QStringLiteral("ACC_LEVEL"), r, -1));
    };
    // The first SendQuery has nothing cached and asks for the full description; the second finds
    // SpisokIFD.1414 cached and asks without it, and yet gives the same typed rows.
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
        // bsquery's session is window 5, after the 2, 3 and 4 held by a, b and late.
        return other.peek(4096).contains("== answer (window 5)");
    })) << other.readAllStandardError().toStdString();
    // It is killed while still waiting for pushes; GateAuto must release its session without
    // disturbing the others.
    other.kill();
    other.waitForFinished();

    // The others go on.
    a->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1414") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return a->answers.size() == 2; }));

    // GateAuto was started by a client: it ends with the last session released.
    late.s.Disconnect();
    a.reset();
    EXPECT_TRUE(gateAnswers());
    // Releasing b, the last session, ends GateAuto, which TearDown checks.
    b.reset();
}

TEST_F(Gate, GateAutoKilledUnderAClientIsADisconnectionAndTheNextOneLogsTheSessionsInAgain)
{
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>();
    a->s.Connect();  // starts GateAuto
    b->s.Connect();
    logIn(a->s);
    b->s.LoginReady();
    ASSERT_TRUE(waitUntil([&] { return a->logins == 1 && b->logins == 1; })) << gateLog().toStdString();
    const QSet<QString> first = gatePids();
    // Only the GateAuto that a's Connect started runs for this bus.
    ASSERT_EQ(first.size(), 1);

    // While the sessions wait, a member fails with a clear error, and a session opened then
    // waits with them.
    QString refused;
    std::unique_ptr<Client> late;
    // This runs once the kill is noticed. A member called now throws TSessionError with the
    // reconnecting text, and a session created now waits with the others for the next GateAuto.
    a->s.OnDisconnect = [&](TBrokerSession* me) {
        ++a->disconnects;
        EXPECT_TRUE(me->Reconnecting());
        try {
            me->QueryEncode(QStringLiteral("ExecIFD"), QStringLiteral("chto") + QChar(0) + QStringLiteral("2001") + QChar(0),
                            {}, 1);
        } catch (const TSessionError& e) {
            refused = e.text();
        }
        late = std::make_unique<Client>();
        late->s.Connect();
        late->s.LoginReady();
    };
    // SIGKILL lets GateAuto release nothing, so clients see only a lost connection.
    ASSERT_EQ(::kill(first.begin()->toInt(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return a->disconnects == 1 && b->disconnects == 1; }));
    EXPECT_EQ(refused, QString::fromUtf8(session::kReconnectingText));

    // A new GateAuto, handed what the first one was given, logs every session in again.
    ASSERT_TRUE(waitUntil([&] { return a->logins == 2 && b->logins == 2 && late && late->logins == 1; }, 30000))
        << gateLog().toStdString();
    // A different set of pids shows that the GateAuto is a new one.
    EXPECT_NE(gatePids(), first);
    EXPECT_TRUE(a->s.Connected() && b->s.Connected() && late->s.Connected());
    QSet<int> windows{a->s.windowId(), b->s.windowId(), late->s.windowId()};
    // The three sessions hold distinct windows in the new GateAuto.
    EXPECT_EQ(windows.size(), 3);
    a->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1414") + QChar(0));
    late->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1413") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return a->answers.size() == 1 && late->answers.size() == 1; }));
    EXPECT_TRUE(a->answers[0].startsWith(QStringLiteral("chto=1414 rows="))) << a->answers[0].toStdString();
    EXPECT_EQ(a->s.QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), {}, {}, 1), 1);

    // Released, the sessions end the GateAuto started for them.
    late.reset();
    a.reset();
    b.reset();
}

TEST_F(Gate, WithoutADisplayTheOneShotQueryStartsAGateAutoWithoutAWindow)
{
    // No display at all, and a display that cannot be opened.
    for (const char* display : {"", ":7734"}) {
        // Labels failures with this pass's display value.
        SCOPED_TRACE(display);
        QProcess q;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Every display setting is removed; the second pass then sets a display that does not
        // exist.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (*display)
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        q.setProcessEnvironment(env);
        q.start(QStringLiteral(TESSAN_BIN "/bsquery"),
                {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                 QString::number(server.port()), QStringLiteral("--user"), QStringLiteral("demo"),
                 QStringLiteral("--key-file"), server.keyFile(), QStringLiteral("--password-stdin"),
                 QStringLiteral("SpisokIFD"), QStringLiteral("chto=1414")});
        // The password comes from standard input, which is closed after it so that bsquery sees
        // its end.
        q.write("demo\n");
        q.closeWriteChannel();
        ASSERT_TRUE(q.waitForFinished(40000));
        const QByteArray out = q.readAllStandardOutput();
        EXPECT_EQ(q.exitCode(), 0) << q.readAllStandardError().toStdString() << gateLog().toStdString();
        // The one-shot query's session is the first of its new GateAuto, hence window 2.
        EXPECT_TRUE(out.contains("== answer (window 2)")) << out.toStdString();
        // The log line counted appears once without a display and twice when a display is set but
        // cannot be opened.
        EXPECT_EQ(gateLog().count(QStringLiteral("работаю без окна")), *display ? 2 : 1) << gateLog().toStdString();
        // The GateAuto of this call ends with it, before the next one starts.
        ASSERT_TRUE(waitUntil([] { return !gateAnswers(); }, 15000));
    }
}

TEST_F(Gate, HeadlessGateAutoWithoutAKeySaysWhichAndEnds)
{
    QFile pass(home.filePath(QStringLiteral("pass")));
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    pass.write("demo\n");
    pass.close();
    // The password file is made owner-only before GateAuto starts and reads it.
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess g;
    g.start(QStringLiteral(TESSAN_BIN "/GateAuto"),
            {QStringLiteral("--headless"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
             QString::number(server.port()), QStringLiteral("--login"), QStringLiteral("demo"),
             QStringLiteral("--password-file"), pass.fileName()});
    // Without a key, a headless GateAuto has to end by itself; after 20 seconds it is killed so
    // the test cannot hang.
    const bool ended = g.waitForFinished(20000);
    if (!ended) {
        g.kill();
        g.waitForFinished();
    }
    const QString err = QString::fromUtf8(g.readAllStandardError());
    ASSERT_TRUE(ended) << "still running, waiting for a key nobody can give: " << err.toStdString();
    EXPECT_EQ(g.exitStatus(), QProcess::NormalExit);
    // A normal exit with a non-zero code, and a message the test looks for that also names
    // --key-file.
    EXPECT_NE(g.exitCode(), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("нет ключа шифрования")) && err.contains(QStringLiteral("--key-file")))
        << err.toStdString();
}

TEST_F(Gate, NoProgramToStartGivesAClearError)
{
    // This folder holds no GateAuto program, so Connect can start nothing and throws.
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
        // A member of an unconnected session throws instead of returning a default.
        s.DataRows();
        FAIL() << "a member worked without a session";
    } catch (const TSessionError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("GateAuto"))) << e.text().toStdString();
    }
    // The program folder is static, so it is restored for later tests.
    TBrokerSession::setServerProgramDir(QStringLiteral(TESSAN_BIN));
}

TEST_F(GateCommon, CommonDataReachesEverySinkOfEveryClientNewestFirst)
{
    Client a, b, c;
    a.s.Connect();
    logIn(a.s);
    b.s.LoginReady();
    c.s.LoginReady();
    // seq -> windows in the order their OnCommonData ran
    std::map<int, std::vector<int>> seen;
    for (Client* x : {&a, &b, &c})
        x->s.OnCommonData = [&](TBrokerSession* me) {
            ASSERT_EQ(me->FindSectionValue(QStringLiteral("CMD"), QStringLiteral("Cmd")), QStringLiteral("TradingState"));
            seen[me->DataValue(0, 2).toInt()].push_back(me->windowId());
        };
    ASSERT_TRUE(waitUntil([&] { return a.logins == 1 && b.logins == 1 && c.logins == 1; })) << gateLog().toStdString();

    // A second client process hears the same notices.
    OtherClient other({QStringLiteral("--common"), QStringLiteral("--pushes"), QStringLiteral("1"),
                       QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("SQLtorg")});
    // bsquery's --common prints common data; its session follows the three held by a, b and c, so
    // it is window 5.
    EXPECT_TRUE(other.waitFor(QStringLiteral("== common data \\(window 5\\)\\n\\[CMD\\][^\\n]*\\nCmd\\tTradingState")).hasMatch())
        << other.out.toStdString();

    const std::vector<int> newestFirst{c.s.windowId(), b.s.windowId(), a.s.windowId()};
    // Waits until some notice has reached all three sessions; earlier ones may have reached fewer.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(seen.begin(), seen.end(), [&](auto& e) { return e.second.size() == 3; });
    }));
    // Every notice, whole or partial, must go to windows in falling order, newest first, with no
    // window twice.
    for (const auto& [seq, windows] : seen)
        EXPECT_TRUE(std::is_sorted(windows.rbegin(), windows.rend()) &&
                    std::adjacent_find(windows.begin(), windows.end()) == windows.end())
            << "notice " << seq << " went to " << ::testing::PrintToString(windows);
    const auto full = std::find_if(seen.begin(), seen.end(), [](auto& e) { return e.second.size() == 3; });
    EXPECT_EQ(full->second, newestFirst);
    // Answers still reach only their session while notices flow.
    a.s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1413") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return a.answers.size() == 1; }));
    // Only a, the session that asked, gets the answer.
    EXPECT_TRUE(b.answers.isEmpty() && c.answers.isEmpty());
}

TEST_F(Gate, AClientKilledInTheMiddleOfALargeAnswerReleasesItsSessionsAndTheOthersGoOn)
{
    Client a;
    a.s.Connect();
    logIn(a.s);
    ASSERT_TRUE(waitUntil([&] { return a.logins == 1; })) << gateLog().toStdString();

    // The other process asks for the largest test list and dies while it arrives.
    OtherClient other({QStringLiteral("--progress"), QStringLiteral("--timeout"), QStringLiteral("60"),
                       QStringLiteral("SpisokIFD"), QStringLiteral("chto=9901"), QStringLiteral("rows=100000")});
    // The large answer arrives in 20 parts, and the first progress line names the window to watch
    // for.
    const auto m = other.waitFor(QStringLiteral("progress \\d+/20 \\(window (\\d+)\\)"));
    ASSERT_TRUE(m.hasMatch()) << other.out.toStdString();
    const int window = m.captured(1).toInt();
    other.p.kill();
    other.p.waitForFinished();
    ASSERT_FALSE(other.out.contains("== answer")) << "the answer was complete before the kill";

    // GateAuto ended its session as a release: the server hears that the window is free.
    const QRegularExpression freed(QStringLiteral("SYS_WinFree\\W+window %1 ").arg(window));
    EXPECT_TRUE(waitUntil([&] {
        // The demo server's output records each window it frees; the release reaches it through
        // GateAuto.
        server.process().waitForReadyRead(10);
        return freed.match(QString::fromUtf8(server.output())).hasMatch();
    })) << server.output().toStdString();

    // The others go on, large answers included; each cell reads back as the server wrote it.
    int rows = -1;
    QString last;
    a.s.OnData = [&](TBrokerSession* me) {
        rows = me->DataRows();
        // This reads column 16 of the last row; the server fills cells as T<row>.<column>.
        last = me->DataArrayValue(rows - 1, 16);
    };
    a.s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=9901") + QChar(0) + QStringLiteral("rows=100000") + QChar(0));
    // Up to 30 seconds are allowed for all 100000 rows.
    ASSERT_TRUE(waitUntil([&] { return rows >= 0; }, 30000));
    EXPECT_EQ(rows, 100000);
    EXPECT_EQ(last, QStringLiteral("T99999.16"));
}

TEST_F(Gate, MetadataReloadsOnResetCacheAndAfterAnAnswerWithoutHeader)
{
    Client a;
    a.s.Connect();
    logIn(a.s);
    ASSERT_TRUE(waitUntil([&] { return a.logins == 1; })) << gateLog().toStdString();

    TMetadataParser md(&a.s);
    struct Seen {
        bool askedHeaderOnly, gotFields, loaded;
        int fields, binary;
        QString date;
    };
    std::vector<Seen> seen;
    a.s.OnData = [&](TBrokerSession* me) {
        // LoadMetadata runs first on every answer, so each Seen records the cache state that this
        // answer left.
        md.LoadMetadata();
        // askedHeaderOnly reads the NoSendMetadata parameter echoed in the answer; gotFields shows
        // whether the fields section came with it.
        seen.push_back({me->FindParamValue(QStringLiteral("NoSendMetadata")) == QLatin1String("1"),
                        me->SectionRows(QStringLiteral("METADATA.FIELDS")) > 0, md.Loaded(), md.FieldCount(),
                        md.AsInteger(QStringLiteral("bin_4"), 1, 12345),
                        md.AsDateTime(QStringLiteral("DATE_3"), 0, {}).toString(QStringLiteral("dd.MM.yyyy"))});
    };
    auto ask = [&](const QString& extra) {
        const std::size_t before = seen.size();
        md.SendQuery(QStringLiteral("SpisokIFD"), QStringLiteral("9901"),
                     QStringLiteral("chto=9901") + QChar(0) + QStringLiteral("rows=2") + QChar(0) + extra);
        EXPECT_TRUE(waitUntil([&] { return seen.size() == before + 1; }));
        // An empty Seen is returned when no answer came, after the failed expectation.
        return seen.empty() ? Seen{} : seen.back();
    };
    struct Step {
        const char* what;
        QString extra;
        bool askedHeaderOnly, gotFields, loaded;
    };
    const QString reset = QStringLiteral("ResetCache=1") + QChar(0);
    const QString none = QStringLiteral("NoMetadata=1") + QChar(0);
    const std::vector<Step> steps = {
        {"first answer: the whole description", {}, false, true, true},
        {"cached: the header alone", {}, true, false, true},
        {"RESET_CACHE: reloaded from the fields that come with it", reset, true, true, true},
        {"still cached after the reset", {}, true, false, true},
        {"an answer without header clears the cache", none, true, false, false},
        {"so the next query asks for the whole description", {}, false, true, true},
    };
    // The steps run in order, and each depends on the cache the previous answer left.
    for (const Step& st : steps) {
        const Seen s = ask(st.extra);
        EXPECT_EQ(s.askedHeaderOnly, st.askedHeaderOnly) << st.what;
        EXPECT_EQ(s.gotFields, st.gotFields) << st.what;
        EXPECT_EQ(s.loaded, st.loaded) << st.what;
        if (st.loaded) {
            EXPECT_EQ(s.fields, 20) << st.what;
            EXPECT_EQ(s.binary, -11) << st.what;  // row 1, column 4: 1 * -7 - 4
            EXPECT_EQ(s.date, QStringLiteral("04.01.2020")) << st.what;
        }
    }
}

TEST_F(Gate, SingleUseGateAutoServesOnlyTheClientThatCreatedItsFirstSession)
{
    // The named event: GateAuto's next start consumes it.
    {
        QFile flag(bus::busDirectory() + QStringLiteral("/GateAutoNewInstance"));
        // Opening for writing creates the empty flag file.
        ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    }
    const QSet<QString> before = gatePids();
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>();
    a->s.Connect();  // starts the single-use GateAuto
    // Exactly one process is new after a's Connect.
    const QSet<QString> started = gatePids() - before;
    ASSERT_EQ(started.size(), 1);
    logIn(a->s);
    b->s.Connect();  // same process, same connection: the same GateAuto
    EXPECT_EQ(a->s.windowId(), 2);
    EXPECT_EQ(b->s.windowId(), 3);
    // Starting GateAuto removed the flag file.
    EXPECT_FALSE(QFile::exists(bus::busDirectory() + QStringLiteral("/GateAutoNewInstance")));
    ASSERT_TRUE(waitUntil([&] { return a->logins == 1; })) << gateLog().toStdString();

    // Another client process finds the name free and starts a GateAuto of its own: its first
    // session is window 2 again, logged in with what it hands over.
    OtherClient other({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                       QString::number(server.port()), QStringLiteral("--user"), QStringLiteral("demo"),
                       QStringLiteral("--key-file"), server.keyFile(), QStringLiteral("--password-stdin"),
                       QStringLiteral("SQLtorg")});
    other.p.write("demo\n");
    other.p.closeWriteChannel();
    // bsquery's own GateAuto gives its session window 2 rather than a window of the first
    // GateAuto.
    EXPECT_TRUE(other.waitFor(QStringLiteral("== answer \\(window 2\\)")).hasMatch())
        << other.out.toStdString() << other.p.readAllStandardError().toStdString();
    // waitForFinished is false for a process that has already finished.
    ASSERT_TRUE(other.p.state() == QProcess::NotRunning || other.p.waitForFinished(10000));
    EXPECT_EQ(other.p.exitCode(), 0);

    // The first GateAuto still serves its client, and ends with its last session (it no
    // longer answers on the socket, so look at the process).
    a->s.Query(QStringLiteral("SpisokIFD"), QStringLiteral("chto=1413") + QChar(0));
    ASSERT_TRUE(waitUntil([&] { return a->answers.size() == 1; }));
    a.reset();
    b.reset();
    const QString pid = *started.begin();
    // The process is gone once its /proc entry disappears.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/") + pid); }));
}

TEST_F(Gate, TheNotRegisteredMessageIsShownOncePerProcessAndOnlyWhenAskedFor)
{
    TBrokerSession::setServerProgramDir(home.path());  // nothing to start there
    // Records each failure box a session would show, as caption|message.
    struct Recorder : session::ISessionQuestions {
        QStringList& boxes;
        explicit Recorder(QStringList& b) : boxes(b) {}
        void ConnectFailed(const QString& caption, const QString& message) override
        {
            boxes << caption + QLatin1Char('|') + message;
        }
    };
    QStringList boxes;
    Recorder recorder(boxes);
    TBrokerSession::setQuestions(&recorder);
    struct Case {
        bool message;
        int boxesAfter;
    };
    // Without the option no box; the first failure with it shows one; later ones none.
    for (const Case& c : {Case{false, 0}, Case{true, 1}, Case{true, 1}, Case{false, 1}}) {
        TBrokerSession s;
        s.setShowNotRegisteredMessage(c.message);
        EXPECT_THROW(s.Connect(), TSessionError);  // the error goes on to the caller all the same
        EXPECT_EQ(boxes.size(), c.boxesAfter);
    }
    ASSERT_EQ(boxes.size(), 1);
    // The box carries the Error caption, the error text and one more line at the end.
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Error|Error message: GateAuto does not answer and its program")))
        << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("\nВозможно библиотека GateAuto.exe не зарегистрирована!")))
        << boxes[0].toStdString();
    // These settings are static, so they are reset for later tests.
    TBrokerSession::setQuestions(nullptr);
    TBrokerSession::setServerProgramDir(QStringLiteral(TESSAN_BIN));
}
