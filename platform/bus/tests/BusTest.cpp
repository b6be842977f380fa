// The bus's framing, its private folder, a client that finds nothing to start, and peers of
// another user.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "bus/Bus.h"
#include "bus/BusMessage.h"
#include "testsupport/QtWait.h"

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

TEST(BusFrames, MemoryFollowsTheBytesThatArriveNotTheAnnouncedLength)
{
    // A peer that announces the longest message and sends only its head gets no room for it.
    {
        TFrameSplitter s;
        s.append(frameBytes(kMaxMessage, QByteArray(1, char(Kind::Post)) + QByteArray(10, '\0')));
        TBusMessage m;
        EXPECT_FALSE(s.next(m));
        EXPECT_LT(s.reserved(), qsizetype(1) << 20);
    }
    // A long message that does arrive, in pieces, comes out whole; the room kept never runs
    // far ahead of what has come.
    const std::string args(3u << 20, 'a');
    const QByteArray frame = encodeFrame(Kind::Event, 9, 2, 3, args);
    TFrameSplitter s;
    TBusMessage m;
    bool done = false;
    for (qsizetype at = 0; at < frame.size(); at += 50000) {
        const QByteArray piece = frame.mid(at, 50000);
        s.append(piece);
        done = s.next(m);
        if (!done) {
            const qsizetype arrived = at + piece.size();
            EXPECT_LE(s.reserved(), 2 * arrived + qsizetype(kReserveAhead) + 50000) << "after " << arrived;
        }
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(m.args.size(), qsizetype(args.size()));
    EXPECT_TRUE(s.empty());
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
    // Programs that serve nothing: one ends at once, one lingers; each notes every start.
    auto program = [&](const QString& name, const QByteArray& tail) {
        const QString path = programs.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho started >> \"$0.starts\"\n" + tail);
        f.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    };
    auto starts = [&](const QString& name) {
        QFile f(programs.filePath(name + QStringLiteral(".starts")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    program(QStringLiteral("Mute"), "exit 0\n");
    program(QStringLiteral("Slow"), "exec sleep 5\n");
    struct Case {
        const char* name;
        const char* text;
    };
    for (const Case& c : {Case{"Mute", "ended without answering"}, Case{"Slow", "did not answer within 0.3 s"}}) {
        SCOPED_TRACE(c.name);
        TBusClient client;
        const QString name = QString::fromLatin1(c.name);
        TServiceStart start{name, name, programs.path(), {QStringLiteral("--automation")}, 300};
        try {
            client.connectTo(start);
            ADD_FAILURE() << "connected";
        } catch (const TBusError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("was started"))) << e.text().toStdString();
            EXPECT_TRUE(e.text().contains(QString::fromLatin1(c.text))) << e.text().toStdString();
        }
        EXPECT_FALSE(client.isConnected());
        EXPECT_THROW(client.call(0, MemberCreate), TBusError);

        // In the background the same ends in connectFailed, one attempt at a time.
        QStringList failures;
        QObject::connect(&client, &TBusClient::connectFailed, [&](const QString& t) { failures << t; });
        const int before = starts(name);
        client.connectInBackground(start);
        client.connectInBackground(start);
        EXPECT_TRUE(client.isConnecting());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !client.isConnecting(); }, 3000));
        EXPECT_EQ(starts(name), before + 1);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].contains(QString::fromLatin1(c.text))) << failures[0].toStdString();
    }

    // A blocking connect while a background one waits for its program waits for that one
    // instead of starting a second, and both end together.
    TBusClient client;
    QStringList failures;
    QObject::connect(&client, &TBusClient::connectFailed, [&](const QString& t) { failures << t; });
    TServiceStart slow{QStringLiteral("Slow"), QStringLiteral("Slow"), programs.path(), {}, 1500};
    const int before = starts(QStringLiteral("Slow"));
    client.connectInBackground(slow);
    ASSERT_TRUE(testsupport::waitUntil([&] { return starts(QStringLiteral("Slow")) == before + 1; }, 3000));
    EXPECT_THROW(client.connectTo(slow), TBusError);
    EXPECT_FALSE(client.isConnecting());
    EXPECT_EQ(failures.size(), 1);
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(starts(QStringLiteral("Slow")), before + 1);

    // Two servers for one name: the second is told.
    struct Nothing : IBusService {
        void message(TBusConnection&, const TBusMessage&) override {}
        void connectionClosed(TBusConnection&) override {}
    } service;
    TBusServer one(service), two(service);
    ASSERT_TRUE(one.listen(QStringLiteral("Twice"))) << one.error().toStdString();
    EXPECT_FALSE(two.listen(QStringLiteral("Twice")));
    EXPECT_TRUE(two.alreadyServed());
    EXPECT_TRUE(two.error().contains(QStringLiteral("Twice уже работает у этого пользователя (процесс %1)").arg(::getpid())))
        << two.error().toStdString();
    // The socket itself is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath(QStringLiteral("Twice"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    qunsetenv("XDG_RUNTIME_DIR");
}

// Both ends refuse a peer of another user. As root the test runs the other side for real in a
// child process that becomes `nobody`; the folder and socket are opened up so that it can reach
// them, which is exactly what the checks of the peer's uid are for.
TEST(BusPeers, APeerOfAnotherUserIsRefusedByBothEnds)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::getuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and a user nobody to run a peer of another user";
    const uid_t other = nobody->pw_uid;
    const gid_t otherGroup = nobody->pw_gid;
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0711);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString dir = busDirectory();
    const QByteArray open = QFile::encodeName(dir);

    // A stranger connects to our server: the server drops it before the service hears of it.
    struct Counting : IBusService {
        int opened = 0;
        void connectionOpened(TBusConnection&) override { ++opened; }
        void message(TBusConnection&, const TBusMessage&) override {}
        void connectionClosed(TBusConnection&) override {}
    } service;
    TBusServer server(service);
    QStringList log;
    server.setLogger([&](const QString& s) { log << s; });
    ASSERT_TRUE(server.listen(QStringLiteral("Guarded"))) << server.error().toStdString();
    const QByteArray socketFile = QFile::encodeName(socketPath(QStringLiteral("Guarded")));
    ::chmod(open.constData(), 0777);
    ::chmod(socketFile.constData(), 0777);
    const QByteArray create = encodeFrame(Kind::Call, 1, 0, MemberCreate, std::string_view("\x0d\0\0\0BrokerSession", 17));
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on: this is a copy of a threaded process.
        if (::setgid(otherGroup) != 0 || ::setuid(other) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketFile.constData(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ::_exit(11);
        ::send(fd, create.constData(), std::size_t(create.size()), MSG_NOSIGNAL);
        char b;
        ::_exit(::recv(fd, &b, 1, 0) <= 0 ? 0 : 12);  // closed without an answer
    }
    ASSERT_GT(child, 0);
    int status = -1;
    EXPECT_TRUE(testsupport::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(service.opened, 0);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("uid %1 refused").arg(other))) << log.join('\n').toStdString();
    server.stopListening();

    // Our client finds a server of another user at the service's place: it refuses it.
    const QByteArray foreignPath = QFile::encodeName(socketPath(QStringLiteral("Foreign")));
    ::chmod(open.constData(), 0777);  // finding the path closed the folder again
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t foreign = ::fork();
    if (foreign == 0) {
        if (::setgid(otherGroup) != 0 || ::setuid(other) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, foreignPath.constData(), sizeof a.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
            ::_exit(11);
        ::write(ready[1], "r", 1);
        const int peer = ::accept(fd, nullptr, nullptr);  // held until the test ends this process
        char b;
        ::recv(peer, &b, 1, 0);
        ::_exit(0);
    }
    ASSERT_GT(foreign, 0);
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    TBusClient client;
    TServiceStart start{QStringLiteral("Foreign"), QStringLiteral("Foreign"), runtime.path(), {}, 300};
    try {
        client.connectTo(start);
        ADD_FAILURE() << "connected to a server of another user";
    } catch (const TBusError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("runs as another user (uid %1)").arg(other))) << e.text().toStdString();
    }
    EXPECT_FALSE(client.isConnected());
    ::kill(foreign, SIGKILL);
    ::waitpid(foreign, nullptr, 0);
    qunsetenv("XDG_RUNTIME_DIR");
}

// A long event written from the sender's own buffer goes out whole and in its place among the
// frames sent before and after it, however slowly the kernel takes it; the buffer is let go
// once it has gone.
TEST(BusConnection, AFrameInTwoPartsKeepsItsPlaceAmongTheOthers)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    auto big = std::make_shared<std::string>(6 << 20, '\0');
    for (std::size_t i = 0; i < big->size(); ++i)
        (*big)[i] = char(i * 13 % 253);
    const std::weak_ptr<std::string> watch = big;
    struct Sender : IBusService {
        std::shared_ptr<std::string> big;
        void message(TBusConnection& c, const TBusMessage&) override
        {
            c.event(1, 1, "before");
            std::string head;
            beginFrame(head, Kind::Event, 0, 2, 2);
            finishFrameHead(head, big->size());
            const std::string_view tail = *big;
            c.sendFrameParts(head, tail, std::move(big));
            c.event(3, 3, "after");
            c.sendFrame(encodeFrame(Kind::Event, 0, 4, 4, "last"));
        }
        void connectionClosed(TBusConnection&) override {}
    } service;
    service.big = std::move(big);
    TBusServer server(service);
    ASSERT_TRUE(server.listen(QStringLiteral("Parts"))) << server.error().toStdString();
    TBusClient client;
    client.connectTo(TServiceStart{QStringLiteral("Parts"), QStringLiteral("Parts"), {}, {}, 1000});
    std::vector<TBusMessage> got;
    client.setEventHandler([&](const TBusMessage& m) { got.push_back(m); });
    client.post(7, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return got.size() == 4; }, 20000)) << got.size();
    EXPECT_EQ(got[0].object, 1u);
    EXPECT_EQ(got[0].args, QByteArray("before"));
    EXPECT_EQ(got[1].object, 2u);
    EXPECT_EQ(got[1].member, 2);
    ASSERT_EQ(got[1].args.size(), qsizetype(6 << 20));
    bool same = true;
    for (qsizetype i = 0; i < got[1].args.size() && same; ++i)
        same = got[1].args[i] == char(std::size_t(i) * 13 % 253);
    EXPECT_TRUE(same);
    EXPECT_EQ(got[2].args, QByteArray("after"));
    EXPECT_EQ(got[3].object, 4u);
    EXPECT_EQ(got[3].args, QByteArray("last"));
    EXPECT_TRUE(watch.expired());
    qunsetenv("XDG_RUNTIME_DIR");
}

namespace {

struct Nothing : IBusService {
    void message(TBusConnection&, const TBusMessage&) override {}
    void connectionClosed(TBusConnection&) override {}
};

// A socket file that nobody answers on, as a killed server leaves it.
void leaveStaleSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, name.constData(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo(path).exists());
}

}  // namespace

// What a server finds at its name after another one ended badly: a socket file that nobody
// answers on, a lock still held for a moment by a process that is ending, a lock held by a
// process that hangs.
TEST(BusServer, StaleNamesAreRecognisedAndTakenOver)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    Nothing service;
    const QString path = socketPath(QStringLiteral("Stale"));
    leaveStaleSocket(path);
    EXPECT_EQ(serverPid(QStringLiteral("Stale")), 0);
    {
        TBusServer server(service);
        ASSERT_TRUE(server.listen(QStringLiteral("Stale"), 0)) << server.error().toStdString();
        EXPECT_EQ(serverPid(QStringLiteral("Stale")), long(::getpid()));
    }
    leaveStaleSocket(path);

    // The previous holder is ending: its lock goes a moment later, and the name is taken then.
    const QByteArray lock = QFile::encodeName(path + QStringLiteral(".lock"));
    int held = ::open(lock.constData(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::thread ending([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(held);
    });
    {
        TBusServer server(service);
        EXPECT_TRUE(server.listen(QStringLiteral("Stale"), 5000)) << server.error().toStdString();
        EXPECT_EQ(serverPid(QStringLiteral("Stale")), long(::getpid()));
    }
    ending.join();

    // A holder that neither answers nor lets go: refused after the wait, saying what to do.
    held = ::open(lock.constData(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    TBusServer server(service);
    EXPECT_FALSE(server.listen(QStringLiteral("Stale"), 200));
    EXPECT_FALSE(server.alreadyServed());
    EXPECT_TRUE(server.error().contains(QStringLiteral("не отвечает"))) << server.error().toStdString();
    ::close(held);
    qunsetenv("XDG_RUNTIME_DIR");
}

// Another user took /tmp/tessan-<uid> before us: the bus goes to a folder in our home, which
// nobody else can make first, and says where.
TEST(BusFolder, AFolderTakenByAnotherUserIsLeftForOneInTheHome)
{
    QTemporaryDir tmp, home;
    const QByteArray tmpPath = QFile::encodeName(tmp.path()), homePath = QFile::encodeName(home.path());
    const QString shared = tmp.path() + QStringLiteral("/tessan-%1").arg(::getuid());
    QString notice;
    EXPECT_EQ(busDirectoryIn({}, tmpPath, homePath, &notice), shared);  // free: the usual place
    EXPECT_TRUE(notice.isEmpty());
    QDir(shared).removeRecursively();

    const passwd* nobody = ::getpwnam("nobody");
    if (::getuid() == 0 && nobody) {
        ASSERT_TRUE(QDir().mkdir(shared));
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
        QTemporaryDir theirs;
        ASSERT_TRUE(QFile::link(theirs.path(), shared));  // what a stranger can do without root
    }
    for (const QByteArray& runtime : {QByteArray(), QByteArray("relative"), QByteArray("/no/such/folder")}) {
        SCOPED_TRACE(runtime.constData());
        const QString dir = busDirectoryIn(runtime, tmpPath, homePath, &notice);
        EXPECT_EQ(dir, home.path() + QStringLiteral("/.cache/tessan-bus"));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_TRUE(notice.contains(shared) && notice.contains(dir)) << notice.toStdString();
    }
    // A home that others may write in is no better than /tmp: refused, saying what to do.
    ::chmod(homePath.constData(), 0777);
    try {
        busDirectoryIn({}, tmpPath, homePath, &notice);
        ADD_FAILURE() << "a folder in a home open to everybody";
    } catch (const TBusError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("XDG_RUNTIME_DIR"))) << e.text().toStdString();
    }
    ::chmod(homePath.constData(), 0700);
}
