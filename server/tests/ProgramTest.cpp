// The tessan-server program itself: its output line, administration switches and faults.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

#include "TestClient.h"

using namespace servertest;

namespace {

// Runs the server binary for one test, and kills it on destruction if it still runs, waiting up to
// 5 s.
struct Program {
    explicit Program(QStringList args)
    {
        ensureApp();
        // Every start gets --hash-iterations 1000 appended after the caller's switches.
        args << "--hash-iterations" << "1000";
        proc.start(QStringLiteral(TESSAN_SERVER_BIN), args);
    }
    ~Program()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Waits for the one line the program prints once it listens; 0 when it does not come.
    quint16 port()
    {
        // Standard output is gathered until a newline arrives or the process ends, for at most 10
        // s.
        QString out;
        (void)QTest::qWaitFor([&] {
            out += QString::fromUtf8(proc.readAllStandardOutput());
            return out.contains('\n') || proc.state() == QProcess::NotRunning;
        }, 10000);
        static const QRegularExpression line("^listening on 127\\.0\\.0\\.1:(\\d+)\\n$");
        auto m = line.match(out);
        EXPECT_TRUE(m.hasMatch()) << out.toStdString() << proc.readAllStandardError().toStdString();
        return m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
    }
    QProcess proc;
};

// The permission bits of the path, masked with 0777, or 0 when stat fails, so a missing file never
// compares equal to 0600.
unsigned mode(const QString& path)
{
    struct stat st{};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The file's whole content, or an empty string when it cannot be opened.
std::string readKey(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Runs the binary to its end with the given standard input. The input channel is closed so that a
// read of a password from stdin sees its end. A 20 s timeout gives -100 and an abnormal exit gives
// -101, so neither can be mistaken for the program's own exit code.
int runToEnd(const QStringList& args, const QByteArray& input = {}, QString* errors = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(TESSAN_SERVER_BIN), QStringList(args) << "--hash-iterations" << "1000");
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(20000))
        return -100;
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -101;
}

// A file with these bytes and mode.
QString fileWith(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes, mode_t mode)
{
    // The chmod after writing sets exactly the mode asked, whatever mode the file was created
    // with.
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

TEST(Program, ListensCreatesTheKeyAndLetsTheDemoUserIn)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/k/tessan-server.key";
    Program p({"--port", "0", "--db", ":memory:", "--key-file", key, "--ping-interval", "0.05"});
    quint16 port = p.port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(mode(key), 0600u);
    TestClient c(readKey(key));
    ASSERT_TRUE(c.connectTo(port));
    auto login = c.greetAndLogin("demo", "demo");  // the default demo password
    ASSERT_TRUE(login);
    EXPECT_EQ(login->findValue("CMD", "Cmd", 1), "SYS_Login");
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.pingsSeen >= 2; }, 5000));
}

// The administration switches run the program to its end. A password comes from a file, from
// stdin, or from stdin named by "-". Adding an existing user, setting the password of an unknown
// one and port 70000, which is above 65535, must all exit non-zero. The database must end up with
// mode 0600.
TEST(Program, UsersAddedFromTheCommandLineCanLogIn)
{
    QTemporaryDir dir;
    const QString db = dir.path() + "/db.sqlite";
    const QString key = dir.path() + "/tessan-server.key";
    const QString mariaFile = fileWith(dir, "maria.pw", "maria-pass\n", 0600);
    EXPECT_EQ(runToEnd({"--db", db, "--add-user", "maria", "--password-file", mariaFile}), 0);
    EXPECT_EQ(runToEnd({"--db", db, "--add-user", "oleg"}, "oleg-pass\n"), 0);
    EXPECT_EQ(runToEnd({"--db", db, "--set-password", "demo", "--password-file", "-"}, "fresh-demo\n"), 0);
    EXPECT_NE(runToEnd({"--db", db, "--add-user", "maria", "--password-file", mariaFile}), 0);
    EXPECT_NE(runToEnd({"--db", db, "--set-password", "nobody"}, "x\n"), 0);
    EXPECT_NE(runToEnd({"--port", "70000"}), 0);
    EXPECT_EQ(mode(db), 0600u);

    // Without --key-file the key is read from tessan-server.key in the database's directory, and
    // it must hold 56 bytes.
    Program p({"--port", "0", "--db", db});  // the key file goes beside the database
    quint16 port = p.port();
    ASSERT_NE(port, 0);
    const std::string k = readKey(key);
    ASSERT_EQ(k.size(), 56u);
    // A fresh client for each user, so that each login stands on its own link.
    for (auto [name, pass] : {std::pair{"maria", "maria-pass"}, {"oleg", "oleg-pass"}, {"demo", "fresh-demo"}}) {
        TestClient c(k);
        ASSERT_TRUE(c.connectTo(port));
        auto login = c.greetAndLogin(name, pass);
        ASSERT_TRUE(login);
        EXPECT_EQ(login->findValue("CMD", "Cmd", 1), "SYS_Login") << name;
    }
}

// Passwords never stand on the command line, where every local user can read them, and a
// key or a password in a file others can read is refused; the refusal says what to do.
TEST(Program, SecretsComeFromOwnerOnlyFilesOrStdin)
{
    // Each refused start must exit with code 1, and its standard error must contain the hint given
    // in "says".
    QTemporaryDir dir;
    const QString db = dir.path() + "/db.sqlite";
    const QString open = fileWith(dir, "open.pw", "pass-word\n", 0644);
    const QString openKey = fileWith(dir, "open.key", QByteArray(56, 'k'), 0644);
    const struct {
        const char* what;
        QStringList args;
        QString says;
    } refused[] = {
        {"a password argument", {"--db", db, "--add-user", "anna", "--password", "pass-word"}, "--password-file"},
        {"a demo password argument", {"--db", db, "--demo-password", "pass-word"}, "--demo-password-file"},
        {"a password file others can read", {"--db", db, "--add-user", "anna", "--password-file", open}, "chmod 600"},
        {"a demo password file others can read", {"--db", db, "--demo-password-file", open}, "chmod 600"},
        {"a key file others can read", {"--port", "0", "--db", ":memory:", "--key-file", openKey}, "chmod 600"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        QString errors;
        EXPECT_EQ(runToEnd(c.args, {}, &errors), 1);
        EXPECT_TRUE(errors.contains(c.says)) << errors.toStdString();
    }

    // The demo password from a file, set at every start.
    const QString key = fileWith(dir, "server.key", QByteArray(56, 'k'), 0600);
    // The demo password file is set at start, so the demo user logs in with its content, without
    // the trailing newline.
    Program p({"--port", "0", "--db", db, "--key-file", key, "--demo-password-file",
               fileWith(dir, "demo.pw", "from-a-file\n", 0600)});
    const quint16 port = p.port();
    ASSERT_NE(port, 0);
    TestClient c(readKey(key));
    ASSERT_TRUE(c.connectTo(port));
    EXPECT_EQ(c.greetAndLogin("demo", "from-a-file")->findValue("CMD", "Cmd", 1), "SYS_Login");
}

// A log that grows from run to run says when the server started and when it stopped.
TEST(Program, LogsItsStartAndItsStopOnASignal)
{
    // Each signal gets a fresh server. After it, the process must exit normally with code 0, and
    // its standard error must name the start with the process id, the stop on the signal and the
    // final stop.
    QTemporaryDir dir;
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Program p({"--port", "0", "--db", ":memory:", "--key-file", dir.path() + "/k.key"});
        ASSERT_NE(p.port(), 0);
        const qint64 pid = p.proc.processId();
        ::kill(pid_t(pid), signal);
        ASSERT_TRUE(p.proc.waitForFinished(10000));
        EXPECT_EQ(p.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.proc.exitCode(), 0);
        const QString log = QString::fromUtf8(p.proc.readAllStandardError());
        EXPECT_TRUE(log.contains(QStringLiteral("started, process %1").arg(pid))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("stopping on signal"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("tessan.server.program: stopped"))) << log.toStdString();
    }
}

// --drop-after-bytes 30 must close the link after exactly 30 unscrambled bytes have reached the
// client. --delay-ms 300 must hold back the hello answer for at least 300 ms.
TEST(Program, FaultSwitches)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/tessan-server.key";
    {   // The link is closed after exactly N bytes.
        Program p({"--port", "0", "--db", ":memory:", "--key-file", key, "--drop-after-bytes", "30"});
        quint16 port = p.port();
        ASSERT_NE(port, 0);
        TestClient c(readKey(key));
        ASSERT_TRUE(c.connectTo(port));
        c.sendHello(false);
        EXPECT_TRUE(c.waitClosed());
        EXPECT_EQ(c.unscrambled.size(), 30u);
    }
    {   // Answers are held back.
        Program p({"--port", "0", "--db", ":memory:", "--key-file", key, "--delay-ms", "300"});
        quint16 port = p.port();
        ASSERT_NE(port, 0);
        TestClient c(readKey(key));
        ASSERT_TRUE(c.connectTo(port));
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(c.hello().empty());
        EXPECT_GE(t.elapsed(), 300);
    }
}

// Each market runs with a 20 ms tick. With a seed the book of security 2 has at least 20 rows and
// an SQLst push arrives on window 10 within 3 s. The still market has exactly 2 rows and pushes
// nothing within 400 ms.
TEST(Program, MarketSwitches)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/tessan-server.key";
    // Asks for the order book of bum 2 on window 10 and waits for the answer on that window.
    auto bookOf = [&](TestClient& c) {
        wire::TDataQuery q = command(10, protocol::query::kOrderBook);
        q.addSection("PARAM");
        q.addRow(pairRow("bum", "2"));
        c.send(q);
        return c.waitWindow(10);
    };
    // Bots at 50 steps a second: the book moves under its subscriber. A still market: the demo
    // orders alone, and nothing moves.
    const struct {
        const char* what;
        QStringList args;
        bool moves;
    } markets[] = {{"bots", {"--market-seed", "5"}, true}, {"still", {"--still-market"}, false}};
    for (const auto& m : markets) {
        SCOPED_TRACE(m.what);
        Program p(QStringList{"--port", "0", "--db", ":memory:", "--key-file", key, "--market-tick-ms", "20"} + m.args);
        quint16 port = p.port();
        ASSERT_NE(port, 0);
        TestClient c(readKey(key));
        ASSERT_TRUE(c.connectTo(port));
        ASSERT_EQ(c.greetAndLogin("demo", "demo")->findValue("CMD", "Cmd", 1), "SYS_Login");
        auto book = bookOf(c);
        ASSERT_TRUE(book);
        if (m.moves) {
            EXPECT_GE(book->rows("DATA"), 20);
            auto change = c.waitWindow(10, 3000);
            ASSERT_TRUE(change);
            EXPECT_EQ(change->findValue("CMD", "Cmd", 1), "SQLst");
        } else {
            EXPECT_EQ(book->rows("DATA"), 2);
            EXPECT_FALSE(c.waitWindow(10, 400));
        }
    }
    // A zero tick, a tick that is not a number and a negative seed must each stop the program with
    // exit code 1.
    for (const char* bad : {"--market-tick-ms=0", "--market-tick-ms=x", "--market-seed=-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(runToEnd({"--port", "0", "--db", ":memory:", "--key-file", key, bad}), 1);
    }
}

}  // namespace
