// The bus's framing, its private folder and a client that finds nothing to start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "bus/Bus.h"
#include "bus/BusMessage.h"

using namespace bus;

namespace {

QByteArray frameBytes(std::uint32_t length, const QByteArray& rest)
{
    QByteArray f(4, '\0');
    for (int i = 0; i < 4; ++i)
        f[i] = char((length >> (8 * i)) & 0xFF);
    return f + rest;
}

}  // namespace

TEST(BusFrames, MessagesSurviveAnySplitOfTheStream)
{
    QByteArray stream;
    TBusWriter w;
    w.text(QStringLiteral("BrokerSession")).i32(-5).bytes(std::string_view("a\0b", 3));
    stream += encodeFrame(Kind::Call, 7, 0, MemberCreate, std::string_view(w.data().constData(), std::size_t(w.data().size())));
    stream += encodeFrame(Kind::Event, 0, 3, 4, std::string_view(std::string(70000, 'x')));
    // Long enough to take over the receive buffer, with messages before and after it.
    std::string whole(kHandOverFrom + 12345, '\0');
    for (std::size_t i = 0; i < whole.size(); ++i)
        whole[i] = char(i * 7 % 251);
    stream += encodeFrame(Kind::Event, 0, 4, 4, whole);
    stream += encodeFrame(Kind::Post, 0, 3, 14, {});
    for (int cut = 0; cut <= stream.size(); cut += (cut < 40 ? 1 : 9973)) {
        TFrameSplitter s;
        std::vector<TBusMessage> got;
        TBusMessage m;
        s.append(stream.left(cut));
        while (s.next(m))
            got.push_back(m);
        s.append(stream.mid(cut));
        while (s.next(m))
            got.push_back(m);
        ASSERT_EQ(got.size(), 4u) << "cut at " << cut;
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(got[0].kind, Kind::Call);
        EXPECT_EQ(got[0].serial, 7u);
        TBusReader r(got[0].args);
        EXPECT_EQ(r.text(), QStringLiteral("BrokerSession"));
        EXPECT_EQ(r.i32(), -5);
        EXPECT_EQ(r.bytes(), QByteArray("a\0b", 3));
        EXPECT_TRUE(r.atEnd());
        EXPECT_THROW(r.u8(), TBusError);  // reading past the end
        EXPECT_EQ(got[1].args.size(), 70000);
        EXPECT_EQ(got[1].object, 3u);
        EXPECT_EQ(got[2].object, 4u);
        EXPECT_TRUE(got[2].args == QByteArray(whole.data(), qsizetype(whole.size()))) << "cut at " << cut;
        EXPECT_EQ(got[3].member, 14);
    }
}

TEST(BusFrames, BrokenFramesAreRefused)
{
    struct Case { const char* what; QByteArray bytes; };
    const QByteArray head(11, '\x01');
    const std::vector<Case> cases = {
        {"longer than allowed", frameBytes(kMaxMessage + 1, {})},
        {"shorter than a head", frameBytes(3, "abc")},
        {"unknown kind", frameBytes(11, QByteArray(1, '\x09') + QByteArray(10, '\0'))},
        {"kind zero", frameBytes(11, QByteArray(11, '\0'))},
    };
    for (const Case& c : cases) {
        TFrameSplitter s;
        s.append(c.bytes);
        TBusMessage m;
        EXPECT_THROW(s.next(m), TBusError) << c.what;
    }
    // A length field that claims more than a reader holds is arguments running short.
    TBusWriter w;
    w.u32(100);
    TBusReader r(w.data());
    EXPECT_THROW(r.bytes(), TBusError);
}

TEST(BusFolder, PrivateToTheUser)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString dir = busDirectory();
    EXPECT_EQ(dir, runtime.path() + QStringLiteral("/tessan"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Opened up by somebody: closed again.
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    busDirectory();
    ::lstat(QFile::encodeName(dir).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in its place is not followed.
    QTemporaryDir elsewhere;
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir));
    EXPECT_THROW(busDirectory(), TBusError);
    QFile::remove(dir);

    // A file in its place is no folder.
    QFile f(dir);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_THROW(busDirectory(), TBusError);
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(BusClient, ServerThatNeverAnswersEndsInATextAfterTheDeadline)
{
    QTemporaryDir runtime, programs;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A program that starts and ends without serving anything.
    const QString program = programs.filePath(QStringLiteral("Mute"));
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    TBusClient c;
    TServiceStart start{QStringLiteral("Mute"), QStringLiteral("Mute"), programs.path(), {QStringLiteral("--automation")}, 300};
    try {
        c.connectTo(start);
        FAIL() << "connected";
    } catch (const TBusError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("was started"))) << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("did not answer within 0.3 s"))) << e.text().toStdString();
    }
    EXPECT_FALSE(c.isConnected());
    EXPECT_THROW(c.call(0, MemberCreate), TBusError);

    // Two servers for one name: the second is told.
    struct Nothing : IBusService {
        void message(TBusConnection&, const TBusMessage&) override {}
        void connectionClosed(TBusConnection&) override {}
    } service;
    TBusServer one(service), two(service);
    ASSERT_TRUE(one.listen(QStringLiteral("Twice"))) << one.error().toStdString();
    EXPECT_FALSE(two.listen(QStringLiteral("Twice")));
    EXPECT_TRUE(two.error().contains(QStringLiteral("already served")));
    // The socket itself is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath(QStringLiteral("Twice"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    qunsetenv("XDG_RUNTIME_DIR");
}
