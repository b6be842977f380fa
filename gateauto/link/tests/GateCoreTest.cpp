// GateAuto's widget-free pieces: settings and the rules of the window's fields, the
// diagnostic log file, the statistics figures and where the proxy password is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateauto/GateLog.h"
#include "gateauto/GateSettings.h"
#include "gateauto/GateStatistics.h"
#include "gateauto/SecretStore.h"
#include "wire/DataQuery.h"
#include "wire/PacketReader.h"

using namespace gateauto;

// ---------------------------------------------------------------- settings

TEST(GateSettings, FreshUserGetsTheDefaultsAndWrongTypesReadAsDefaults)
{
    QTemporaryDir dir;
    QSettings fresh(dir.filePath("fresh.ini"), QSettings::IniFormat);
    TGateSettings s;
    s.windowStayOnTop = s.autoReconnect = false;  // load must put the defaults back
    s.load(fresh);
    EXPECT_TRUE(s.windowStayOnTop);
    EXPECT_TRUE(s.afterLoginHide);
    EXPECT_TRUE(s.saveSessionPassword);
    EXPECT_TRUE(s.autoReconnect);
    EXPECT_TRUE(s.timeReconnectRetry);
    EXPECT_EQ(s.timeReconnect, 10);
    EXPECT_TRUE(s.connectAfterStart);
    EXPECT_FALSE(s.useServersList);
    EXPECT_TRUE(s.popUpOnError);
    EXPECT_TRUE(s.compressionEnable);
    EXPECT_EQ(s.proxyType, 0);
    EXPECT_EQ(s.hostPort, 0);
    EXPECT_TRUE(s.hostAddr.isEmpty());

    QSettings bad(dir.filePath("bad.ini"), QSettings::IniFormat);
    bad.setValue("Setup/AutoReconnect", "yes please");
    bad.setValue("Setup/TimeReconnect", "ten");
    bad.setValue("Setup/UseServersList", 1);
    bad.setValue("Server/HostPort", "x");
    s.load(bad);
    EXPECT_TRUE(s.autoReconnect);
    EXPECT_EQ(s.timeReconnect, 10);
    EXPECT_TRUE(s.useServersList);
    EXPECT_EQ(s.hostPort, 0);
}

TEST(GateSettings, ProxyPasswordNeverReachesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gate.ini");
    {
        QSettings f(path, QSettings::IniFormat);
        TGateSettings s;
        s.proxyType = 2;
        s.proxyUser = "ivan";
        s.proxyPass = "p@ss-word";
        s.saveProxy(f);
        s.saveAddress(f);
        s.saveSetup(f);
        s.saveServerList(f);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("ProxyUser=ivan"));
    EXPECT_FALSE(text.contains("p@ss-word"));
    EXPECT_FALSE(text.contains("ProxyPass"));
}

TEST(GateSettings, KeyringlessStoreKeepsThePasswordInMemoryAndMovesAnOldOneOutOfTheFile)
{
    QTemporaryDir dir;
    QSettings f(dir.filePath("gate.ini"), QSettings::IniFormat);
    TSecretStore noKeyring(dir.filePath("no-such-secret-tool"));
    f.setValue("Server/ProxyPass", "typed-long-ago");
    f.sync();
    EXPECT_EQ(noKeyring.load(f), "typed-long-ago");  // still usable this run
    f.sync();
    EXPECT_FALSE(f.contains("Server/ProxyPass"));
    QFile raw(f.fileName());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("typed-long-ago"));
    EXPECT_EQ(noKeyring.load(f), "");  // a later run starts without it
    EXPECT_FALSE(noKeyring.store("x"));
}

TEST(FieldRules, PortsAndCountdown)
{
    struct PortCase { QString text; int list; bool address; int port; };
    const QList<PortCase> ports = {
        {"4001", 4001, true, 4001}, {" -4001 ", 4001, true, -4001}, {"abc", 0, false, 0},
        {"", 0, false, 0}, {"12ab", 0, false, 0}, {"99999", 0, true, 99999},
    };
    for (const PortCase& c : ports) {
        EXPECT_EQ(serverListPort(c.text), c.list) << c.text.toStdString();
        int port = 0;
        EXPECT_EQ(addressPort(c.text, port), c.address) << c.text.toStdString();
        if (c.address)
            EXPECT_EQ(port, c.port);
    }

    struct CountCase { QString text; int value; };
    for (const CountCase& c : QList<CountCase>{{"", 1}, {"   ", 1}, {"1 2", 12}, {"0", 1}, {"5000", 999},
                                               {"-3", 1}, {"x", 1}, {"999", 999}}) {
        EXPECT_EQ(countdownValue(c.text), c.value) << c.text.toStdString();
    }
    struct StepCase { int value; int steps; int result; };
    for (const StepCase& c : QList<StepCase>{{10, 1, 20}, {5, -1, 1}, {1, -1, 1}, {995, 1, 999}, {999, 1, 999},
                                             {999, -1, 989}, {500, 100, 999}, {500, -100, 1}}) {
        EXPECT_EQ(countdownStep(c.value, c.steps), c.result) << c.value << " " << c.steps;
    }
}

// ---------------------------------------------------------------- log

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(GateLog, LinesLevelsAndFormat)
{
    QTemporaryDir dir;
    TGateLog log(dir.path());
    EXPECT_EQ(log.path(), dir.filePath("gateauto_log.txt"));
    log.line(0, "trace, not written by default");
    log.line(1, "first");
    log.line(2, "Пакет поврежден");
    const QList<QByteArray> lines = readAll(log.path()).split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and what follows the last LF
    EXPECT_TRUE(lines[2].isEmpty());
    const QRegularExpression re(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d  \\d+ (.*)\\r$"));
    const auto m1 = re.match(QString::fromUtf8(lines[0]));
    const auto m2 = re.match(QString::fromUtf8(lines[1]));
    ASSERT_TRUE(m1.hasMatch()) << lines[0].toStdString();
    ASSERT_TRUE(m2.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(m1.captured(1), "first");
    EXPECT_EQ(m2.captured(1), "Пакет поврежден");

    log.setLowestLevel(0);
    log.line(0, "trace asked for");
    EXPECT_TRUE(readAll(log.path()).contains("trace asked for\r\n"));
}

TEST(GateLog, MissingFolderLogsNothingAndFailsNothing)
{
    QTemporaryDir dir;
    for (const QString& folder : {dir.filePath("no/such/folder"), QString()}) {
        TGateLog log(folder);
        int waits = 0;
        log.setRetryWait([&](int) { ++waits; });
        QStringList echoed;
        log.setEcho([&](int, std::string_view t) { echoed << QString::fromUtf8(t.data(), int(t.size())); });
        log.line(2, "into nowhere");
        EXPECT_EQ(log.lost(), 0);
        EXPECT_EQ(waits, 0);
        EXPECT_EQ(echoed, QStringList{"into nowhere"});  // the terminal still gets it
    }
    EXPECT_FALSE(QDir(dir.filePath("no")).exists());
}

TEST(GateLog, ABusyFileIsTriedOnceMoreThenTheEntryCountsAsLost)
{
    QTemporaryDir dir;
    TGateLog log(dir.path());
    log.line(1, "before");
    // Another writer holds the file.
    const int other = ::open(QFile::encodeName(log.path()).constData(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    QList<int> waits;
    log.setRetryWait([&](int ms) { waits << ms; });
    log.line(1, "lost one");
    log.line(1, "lost two");
    EXPECT_EQ(waits, (QList<int>{50, 50}));
    EXPECT_EQ(log.lost(), 2);

    // The other writer lets go during the pause: the second attempt writes.
    log.setRetryWait([&](int ms) {
        waits << ms;
        ::flock(other, LOCK_UN);
    });
    log.line(1, "after");
    EXPECT_EQ(waits.size(), 3);
    EXPECT_EQ(log.lost(), 0);
    ::close(other);

    const QByteArray text = readAll(log.path());
    EXPECT_FALSE(text.contains("lost one"));
    EXPECT_TRUE(text.endsWith(" after\r\nLost=2\r\n")) << text.toStdString();
    log.line(1, "next");
    EXPECT_FALSE(readAll(log.path()).endsWith("Lost=2\r\n"));
}

TEST(GateLog, AFileThatExistsButCannotBeOpenedIsTriedAgainAndCountedAsLost)
{
    QTemporaryDir dir;
    TGateLog log(dir.path());
    const QByteArray path = QFile::encodeName(log.path());
    // A pipe nobody reads: it exists and cannot be opened for writing (as root too); a file
    // closed to its writer is another such case where permissions apply.
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    QList<int> waits;
    log.setRetryWait([&](int ms) { waits << ms; });
    log.line(1, "lost one");
    if (::geteuid() != 0) {
        ::unlink(path.constData());
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0400);
        ASSERT_GE(fd, 0);
        ::close(fd);
        log.line(1, "lost two");
    }
    const int lost = ::geteuid() != 0 ? 2 : 1;
    EXPECT_EQ(log.lost(), lost);
    EXPECT_EQ(waits.size(), lost);
    ::unlink(path.constData());
    log.line(1, "back");
    const QByteArray text = readAll(log.path());
    EXPECT_TRUE(text.endsWith(" back\r\nLost=" + QByteArray::number(lost) + "\r\n")) << text.toStdString();
}

TEST(GateLog, RawTraceFileReceivesTheReadersTextAtTraceLevelOnly)
{
    struct Sink : wire::IPacketSink {
        int packets = 0;
        void packetProgress(const wire::TDataQuery&, int, int) override {}
        void packetComplete(std::unique_ptr<wire::TDataQuery>) override { ++packets; }
    } sink;
    wire::TDataQuery p(5);
    p.addSection("CMD");
    p.addParameters("Cmd=Hello");
    const std::string text = p.text();
    QTemporaryDir dir;
    TGateLog log(dir.path());
    EXPECT_EQ(log.rawPath(), dir.filePath("raw.txt"));
    wire::TPacketReader quiet(sink, &log);
    quiet.read(text);
    EXPECT_FALSE(QFile::exists(log.rawPath()));  // not at the information level

    log.setLowestLevel(0);
    wire::TPacketReader reader(sink, &log);
    reader.read(text);
    reader.read(text);
    EXPECT_EQ(sink.packets, 3);
    EXPECT_EQ(readAll(log.rawPath()), QByteArray::fromStdString(text + text));  // as it came, nothing added
}

// ---------------------------------------------------------------- statistics

TEST(GateStatistics, Figures)
{
    struct Case { std::uint32_t received; std::int64_t savings; const char* percent; };
    for (const Case& c : QList<Case>{{0, 0, "0.0"}, {100, 0, "0.0"}, {0, 50, "100.0"}, {300, 100, "25.0"},
                                     {2, 1, "33.3"}, {1, 2, "66.7"}, {4000000000u, 4000000000ll, "50.0"}}) {
        EXPECT_EQ(TGateStatistics::compressionPercent(c.received, c.savings), c.percent)
            << c.received << " " << c.savings;
    }

    TGateStatistics st(1000);
    st.noteSessions(3);  // three open for a moment between two refreshes
    TLinkCounters c{2, 0, 0, 0};
    TStatisticsTexts t = st.refresh(c, 1000);
    EXPECT_EQ(t.sessions, "2/3");
    EXPECT_EQ(t.data, "0/0");
    EXPECT_EQ(t.compression, "0.0/0");
    EXPECT_EQ(t.average, "0/0");  // no time has passed
    EXPECT_EQ(t.highest, "0/0");

    // 4.5 s later: averages over whole seconds, rounded; the first rate sample.
    c.sent = 1000;
    c.received = 9001;
    c.savings = 3000;
    t = st.refresh(c, 5500);
    EXPECT_TRUE(t.sessions.isEmpty());  // unchanged: left alone
    EXPECT_EQ(t.data, "1000/9001");
    EXPECT_EQ(t.compression, "25.0/3000");
    EXPECT_EQ(t.average, "250/2250");
    EXPECT_EQ(t.highest, "222/2000");   // 1000 and 9001 bytes over 4500 ms

    // Samples closer than 2 s do not count; a slower later sample keeps the highest.
    c.sent = 5000;
    t = st.refresh(c, 7000);
    EXPECT_TRUE(t.highest.isEmpty());
    c.sent = 5100;
    c.received = 9101;
    t = st.refresh(c, 10000);   // 4100 and 100 bytes over 4500 ms
    EXPECT_EQ(t.highest, "911/2000");
    EXPECT_EQ(st.highestSendRate(), 911u);

    // Reset: highest rates to 0 and the averages count from now.
    st.reset(20000, TLinkCounters{});
    t = st.refresh(TLinkCounters{1, 0, 0, 0}, 20000, true);
    EXPECT_EQ(t.average, "0/0");
    EXPECT_EQ(t.highest, "0/0");
    EXPECT_EQ(t.sessions, "1/1");
}
