/*
 * Implements the automation bus on Unix-domain sockets. busDirectoryIn picks and secures the
 * private folder, socketPath names a socket in it, and acceptingPid probes whether anybody answers
 * there. TBusServer takes a lock file beside the socket before it replaces a stale socket, accepts
 * only peers of its own uid, and wraps each in a TBusConnection that splits frames, hands Calls
 * and Posts to the IBusService and queues two-part frames in order. TBusClient connects, starting
 * the server program when nobody answers; pump() sorts incoming frames into answers by serial and
 * queued events, which deliver() passes to the handler only outside a call.
 */
#include "bus/Bus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <map>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <pwd.h>
#include <cstdio>
#include <unistd.h>

namespace bus {
namespace {

// Reads errno, so it must run right after the failing system call, before anything else can change
// errno.
QString sysError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes `dir` (mode 0700) when missing and checks that it is a real folder of this user,
// closed to everybody else. Throws TBusError otherwise; `taken` tells whether something that
// is not ours stands in its place (another user's folder, a link, a file).
void ensurePrivateDir(const QByteArray& dir, bool* taken = nullptr)
{
    const QString name = QString::fromLocal8Bit(dir);
    if (taken)
        *taken = false;
    // EEXIST is accepted because the folder may already be there; whatever exists is checked
    // below.
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        throw TBusError(QStringLiteral("Не удаётся создать папку шины автоматизации %1: %2").arg(name, sysError()));
    struct stat st {};
    // lstat rather than stat: a symbolic link in the folder's place is seen as a link and refused
    // instead of being followed.
    if (::lstat(dir.constData(), &st) != 0)
        throw TBusError(QStringLiteral("Не удаётся проверить папку шины автоматизации %1: %2").arg(name, sysError()));
    // taken is set only here, where something exists but is not our folder; a failing mkdir or
    // lstat leaves it false, so the caller rethrows those errors.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (taken)
            *taken = true;
        throw TBusError(S_ISDIR(st.st_mode)
                            ? QStringLiteral("Папка шины автоматизации %1 принадлежит другому пользователю").arg(name)
                            : QStringLiteral("На месте папки шины автоматизации %1 стоит не папка").arg(name));
    }
    // Group or other permission bits on our own folder are cleared rather than refused; only a
    // failing chmod throws.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.constData(), 0700) != 0)
        throw TBusError(QStringLiteral("Папка шины автоматизации %1 открыта другим пользователям и не закрывается: %2")
                            .arg(name, sysError()));
}

// The pid of the process that accepts connections on the Unix-domain socket `path`; 0 when
// nobody does (no file, or a file left behind by a server that ended without removing it).
long acceptingPid(const QByteArray& path)
{
    sockaddr_un a {};
    // The zeroed sockaddr keeps a terminating NUL only when the path is shorter than sun_path; a
    // longer path counts as nobody answering.
    if (path.size() >= qsizetype(sizeof a.sun_path))
        return 0;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.constData(), std::size_t(path.size()));
    long pid = 0;
    // connect succeeds only while a process listens; a socket file left behind refuses the
    // connection and the result stays 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        struct ucred cred {};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the listener's pid; when it cannot be read, 1 still reports that
        // somebody answers, since callers test for nonzero.
        pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0 ? long(cred.pid) : 1;
    }
    ::close(fd);
    return pid;
}

// Writes a frame straight to the socket while nothing is queued before it, and queues in the
// socket only what the kernel does not take. A frame written through the socket's own buffer
// waits for the next turn of the event loop, and under GLib's loop arming and disarming the
// write notifier wakes that loop twice: most of what a small post costs.
void writeNow(QLocalSocket& socket, const QByteArray& frame)
{
    qint64 done = 0;
    // Sends directly only while the socket's own buffer is empty, so bytes queued earlier are
    // never overtaken; MSG_DONTWAIT keeps it from blocking and MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE.
    if (socket.bytesToWrite() == 0 && socket.state() == QLocalSocket::ConnectedState) {
        const ssize_t n = ::send(int(socket.socketDescriptor()), frame.constData(), std::size_t(frame.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done = n;
        // On an error the socket's own write below meets it and reports it as it always does.
    }
    // For a 100-byte frame of which send took 60, the last 40 bytes go through socket.write from
    // offset 60; after a failed send, done stays 0 and the whole frame goes through write.
    if (done < frame.size())
        socket.write(frame.constData() + done, frame.size() - done);
}

}  // namespace

QString busDirectoryIn(const QByteArray& runtime, const QByteArray& tmp, const QByteArray& home, QString* notice)
{
    if (notice)
        notice->clear();
    // XDG_RUNTIME_DIR is used only when absolute and an existing folder owned by this user; errors
    // in making its tessan subfolder propagate without the fallbacks below.
    if (runtime.startsWith('/')) {
        struct stat st {};
        if (::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            const QByteArray dir = runtime + "/tessan";
            ensurePrivateDir(dir);
            return QString::fromLocal8Bit(dir);
        }
    }
    // With uid 1000 and tmp "/tmp" this gives "/tmp/tessan-1000".
    const QByteArray shared = tmp + "/tessan-" + QByteArray::number(qulonglong(::getuid()));
    bool taken = false;
    try {
        ensurePrivateDir(shared, &taken);
        return QString::fromLocal8Bit(shared);
    } catch (const TBusError& e) {
        // Only a name taken by something not ours leads on to the home folder; failures of mkdir,
        // lstat or chmod are rethrown unchanged.
        if (!taken)
            throw;
    }
    // Anybody may make a name in /tmp before us; nobody but us may make one in our home.
    struct stat st {};
    // The home folder must be absolute, a folder owned by this user and not writable by group or
    // others (mask 022), so nobody else can create .cache/tessan-bus in it first.
    if (!home.startsWith('/') || ::stat(home.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 022) != 0)
        throw TBusError(QStringLiteral("Папка %1 занята другим пользователем, а домашняя папка %2 не годится для шины "
                                       "автоматизации. Задайте XDG_RUNTIME_DIR (папку, доступную только вам) или "
                                       "удалите %1")
                            .arg(QString::fromLocal8Bit(shared), QString::fromLocal8Bit(home)));
    const QByteArray cache = home + "/.cache";
    // An existing .cache is accepted as it is; ensurePrivateDir then checks tessan-bus itself.
    if (::mkdir(cache.constData(), 0700) != 0 && errno != EEXIST)
        throw TBusError(QStringLiteral("Не удаётся создать папку %1: %2").arg(QString::fromLocal8Bit(cache), sysError()));
    const QByteArray own = cache + "/tessan-bus";
    ensurePrivateDir(own);
    // The notice is filled only on this fallback path; every other path leaves it cleared.
    if (notice)
        *notice = QStringLiteral("Папка %1 занята другим пользователем; шина автоматизации работает в папке %2")
                      .arg(QString::fromLocal8Bit(shared), QString::fromLocal8Bit(own));
    return QString::fromLocal8Bit(own);
}

QString busDirectory()
{
    // HOME wins; the password entry is consulted only when HOME is empty or unset.
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid()))
            home = pw->pw_dir;
    }
    QString notice;
    const QString dir = busDirectoryIn(qgetenv("XDG_RUNTIME_DIR"), "/tmp", home, &notice);
    // Said once per program and folder, on its diagnostic output.
    static QString told;
    // socketPath calls this on every use, so the last folder the notice was printed for is
    // remembered and the line is printed again only for a different folder.
    if (!notice.isEmpty() && told != dir) {
        told = dir;
        std::fprintf(stderr, "%s\n", notice.toLocal8Bit().constData());
    }
    return dir;
}

long serverPid(const QString& service)
{
    // A TBusError from busDirectory, thrown while making the path, passes through to the caller.
    return acceptingPid(QFile::encodeName(socketPath(service)));
}

QString socketPath(const QString& service)
{
    // Every call reruns busDirectory, so the folder is created and checked each time a path is
    // made.
    return busDirectory() + QLatin1Char('/') + service;
}

long peerUid(qintptr fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // A negative descriptor or failing getsockopt gives -1, which never equals a uid from getuid,
    // so an unknown peer is refused by both callers.
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return -1;
    return long(cred.uid);
}

// ---------------------------------------------------------------------------------------
// Server side

TBusConnection::TBusConnection(TBusServer& server, QLocalSocket* socket)
    : QObject(&server), server_(server), socket_(socket), id_(server.nextId_++)
{
    // The socket becomes a child of the connection and goes with it; the connection itself is a
    // child of the server.
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &TBusConnection::onReadyRead);
    // Queued, so closing runs from the event loop and not inside the socket's own emission.
    connect(socket_, &QLocalSocket::disconnected, this, &TBusConnection::onDisconnected, Qt::QueuedConnection);
    // bytesWritten resumes pumpParts once the socket has written a piece it was given.
    connect(socket_, &QLocalSocket::bytesWritten, this, &TBusConnection::pumpParts);
}

TBusConnection::~TBusConnection() = default;

void TBusConnection::reply(std::uint32_t serial, const QByteArray& args)
{
    // Reply frames carry object and member 0; only the serial ties them to their Call.
    sendFrame(encodeFrame(Kind::Reply, serial, 0, 0, std::string_view(args.constData(), std::size_t(args.size()))));
}

void TBusConnection::replyError(std::uint32_t serial, const QString& text)
{
    TBusWriter w;
    // The text goes as a length-prefixed UTF-8 run, which TBusClient::call reads back with
    // TBusReader::text.
    w.text(text);
    const QByteArray a = w.take();
    sendFrame(encodeFrame(Kind::Error, serial, 0, 0, std::string_view(a.constData(), std::size_t(a.size()))));
}

void TBusConnection::event(std::uint32_t object, std::uint16_t member, std::string_view args)
{
    // Events carry serial 0; the client sorts incoming frames by kind, not by serial.
    sendFrame(encodeFrame(Kind::Event, 0, object, member, args));
}

void TBusConnection::sendFrame(const char* data, qint64 size)
{
    // After drop or disconnect, frames are discarded without notice.
    if (!open_)
        return;
    // With nothing queued, the frame goes straight into the socket's buffer; otherwise it is
    // copied into owned and queued behind the two-part frame so the order holds.
    if (outgoing_.empty()) {
        socket_->write(data, size);
        return;
    }
    Outgoing o;
    o.owned = QByteArray(data, size);
    o.bytes = std::string_view(o.owned.constData(), std::size_t(o.owned.size()));
    outgoing_.push_back(std::move(o));
}

void TBusConnection::sendFrameParts(std::string_view head, std::string_view tail, std::shared_ptr<const void> keep)
{
    if (!open_)
        return;
    // The send buffer is raised once per connection, on its first two-part frame; the setsockopt
    // result is not checked, so a lower system cap just leaves a smaller buffer.
    if (!largeBuffer_) {
        // Long messages move in as few turns as the system allows: each turn waits for the
        // client to read, and a unix socket takes more only once half of its buffer is free.
        largeBuffer_ = true;
        const int bytes = 4 << 20;  // the system caps it at its own maximum
        ::setsockopt(int(socket_->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    Outgoing h;
    // The head is copied into owned; the tail is only referenced, kept alive by keep until its
    // entry is popped.
    h.owned = QByteArray(head.data(), qsizetype(head.size()));
    h.bytes = std::string_view(h.owned.constData(), std::size_t(h.owned.size()));
    outgoing_.push_back(std::move(h));
    Outgoing t;
    t.bytes = tail;
    t.keep = std::move(keep);
    outgoing_.push_back(std::move(t));
    // Starts writing at once; whatever the kernel does not take waits for bytesWritten.
    pumpParts();
}

// Writes waiting frames straight from their bytes while the kernel takes them and nothing waits
// in the socket's own buffer. When the kernel is full, a small piece goes through the socket:
// that arms the socket's write notifier, and its bytesWritten brings us back here.
void TBusConnection::pumpParts()
{
    // The loop stops while the socket's own buffer holds bytes, so a raw send never overtakes data
    // Qt has not written yet, neither frames from sendFrame nor the 4096-byte pieces below.
    while (open_ && !outgoing_.empty() && socket_->bytesToWrite() == 0 &&
           socket_->state() == QLocalSocket::ConnectedState) {
        Outgoing& o = outgoing_.front();
        const std::size_t left = o.bytes.size() - o.done;
        // Fully sent entries, including an empty tail, are removed here.
        if (left == 0) {
            outgoing_.pop_front();
            continue;
        }
        const ssize_t n = ::send(int(socket_->socketDescriptor()), o.bytes.data() + o.done, left,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            o.done += std::size_t(n);
            continue;
        }
        // An interrupted send is retried; EAGAIN and other errors fall through to the piece below.
        if (n < 0 && errno == EINTR)
            continue;
        // Full for now, or failing (the socket's own write meets the error and reports it).
        const std::size_t piece = std::min<std::size_t>(left, 4096);
        socket_->write(o.bytes.data() + o.done, qint64(piece));
        o.done += piece;
        // An entry stays at the front with done advanced unless this piece finished it.
        if (o.done == o.bytes.size())
            outgoing_.pop_front();
        return;
    }
}

void TBusConnection::drop(const QString& reason)
{
    if (!open_)
        return;
    server_.log(QStringLiteral("bus connection %1 dropped: %2").arg(id_).arg(reason));
    // open_ is cleared first so sending and the read loop stop; queued frames are discarded, the
    // socket aborted, and onDisconnected, which skips draining now, tells the server.
    open_ = false;
    outgoing_.clear();
    socket_->abort();
    onDisconnected();
}

void TBusConnection::onReadyRead()
{
    // closing_ means the server has already been told; later bytes are ignored.
    if (closing_)
        return;
    try {
        splitter_.append(socket_->readAll());
        TBusMessage m;
        // open_ is checked each turn because a service handler may drop the connection; the
        // messages still buffered are then not delivered.
        while (open_ && splitter_.next(m)) {
            // Clients may only send Call or Post; any other kind, like a broken frame from the
            // splitter, drops the connection through the catch.
            if (m.kind != Kind::Call && m.kind != Kind::Post)
                throw TBusError(QStringLiteral("a client sent a message of kind %1").arg(int(m.kind)));
            server_.service_.message(*this, m);
        }
    } catch (const TBusError& e) {
        drop(e.text());
    }
}

void TBusConnection::onDisconnected()
{
    if (closing_)
        return;
    // Whatever the client sent before it went away still counts, in order.
    if (open_ && socket_->bytesAvailable() > 0)
        onReadyRead();
    // Draining can itself drop the connection, which re-enters onDisconnected and sets closing_;
    // checking again keeps the server from being told twice.
    if (closing_)
        return;
    closing_ = true;
    open_ = false;
    // The server removes it, tells the service and schedules its deletion.
    server_.closed(this);
}

TBusServer::TBusServer(IBusService& service, QObject* parent) : QObject(parent), service_(service) {}

TBusServer::~TBusServer()
{
    // Connections still listed are marked closing and closed, so their later signals do nothing
    // and connectionClosed is never called; they are deleted as children of the server.
    stopListening();
    // The connections go with the server; the service hears of none of it any more.
    for (TBusConnection* c : connections_) {
        c->closing_ = true;
        c->open_ = false;
    }
}

bool TBusServer::listen(const QString& service, int waitMs)
{
    error_.clear();
    alreadyServed_ = false;
    try {
        // socketPath can throw from busDirectory; its text becomes error().
        path_ = socketPath(service);
    } catch (const TBusError& e) {
        error_ = e.text();
        return false;
    }
    const QByteArray socketFile = QFile::encodeName(path_);
    // The lock decides which process owns the name; only its owner may replace a stale socket
    // (a file that nobody answers on, left by a server that was killed).
    const QByteArray lockPath = QFile::encodeName(path_ + QStringLiteral(".lock"));
    // O_NOFOLLOW refuses a link at the lock's name. The file itself stays; ownership is the flock
    // on it, released when the descriptor is closed.
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error_ = QStringLiteral("Не удаётся открыть %1: %2").arg(QString::fromLocal8Bit(lockPath), sysError());
        return false;
    }
    // Closes the lock descriptor, so a process that finds the name served holds nothing.
    auto servedBy = [&](long pid) {
        alreadyServed_ = true;
        error_ = QStringLiteral("%1 уже работает у этого пользователя (процесс %2)").arg(service).arg(pid);
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    };
    // A holder of the lock that does not answer is starting or ending: it gets a moment.
    QDeadlineTimer deadline(waitMs);
    // Non-blocking flock is retried every 20 ms; an answering socket means the lock holder serves
    // the name, otherwise it waits to the deadline, roughly 150 tries for the default 3000 ms.
    while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (const long pid = acceptingPid(socketFile))
            return servedBy(pid);
        if (deadline.hasExpired()) {
            error_ = QStringLiteral("Имя %1 занято процессом, который не отвечает на шине автоматизации (%2). "
                                    "Завершите зависший процесс %1 и запустите программу снова")
                         .arg(service, path_);
            ::close(lockFd_);
            lockFd_ = -1;
            return false;
        }
        QThread::msleep(20);
    }
    // Somebody serving the name without the lock (a program of another version) keeps it.
    if (const long pid = acceptingPid(socketFile))
        return servedBy(pid);
    // Only now, with the lock held and nobody answering, is the leftover socket file removed.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    // The socket file is restricted to this user; onNewConnection also checks each peer's uid.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        error_ = QStringLiteral("Не удаётся открыть сокет %1: %2").arg(path_, server_->errorString());
        // stopListening deletes the server object and releases the lock so another process may
        // try.
        stopListening();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &TBusServer::onNewConnection);
    return true;
}

void TBusServer::stopListening()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    // Closing the descriptor releases the flock, letting another process take the name.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

bool TBusServer::isListening() const
{
    return server_ && server_->isListening();
}

void TBusServer::onNewConnection()
{
    // Takes every pending connection, since one signal can stand for several.
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* s = server_->nextPendingConnection();
        const long uid = peerUid(s->socketDescriptor());
        // Any uid other than this process's, including -1 for unknown, is refused and the socket
        // freed.
        if (uid != long(::getuid())) {
            log(QStringLiteral("bus connection of uid %1 refused").arg(uid));
            s->abort();
            s->deleteLater();
            continue;
        }
        auto* c = new TBusConnection(*this, s);
        connections_.push_back(c);
        // The service hears of the connection before any of its messages.
        service_.connectionOpened(*c);
        emit connectionsChanged();
        // Bytes that came with the connection.
        if (s->bytesAvailable() > 0)
            c->onReadyRead();
    }
}

void TBusServer::closed(TBusConnection* c)
{
    // Removed before the service is told, so connectionCount no longer includes it; deletion waits
    // for the event loop.
    connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
    service_.connectionClosed(*c);
    c->deleteLater();
    emit connectionsChanged();
}

// ---------------------------------------------------------------------------------------
// Client side

TBusClient::TBusClient(QObject* parent) : QObject(parent) {}

TBusClient::~TBusClient()
{
    if (socket_) {
        // Signals are disconnected first, so the abort cannot reach lost() on a client being
        // destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

bool TBusClient::isConnected() const
{
    return socket_ && socket_->state() == QLocalSocket::ConnectedState;
}

bool TBusClient::tryConnect(const QString& path)
{
    auto* s = new QLocalSocket(this);
    s->connectToServer(path);
    // Each attempt blocks up to 2 s; a failed socket is deleted at once.
    if (!s->waitForConnected(2000)) {
        delete s;
        return false;
    }
    const long uid = peerUid(s->socketDescriptor());
    // A server of another uid is an error, not something to retry: it throws.
    if (uid != long(::getuid())) {
        s->abort();
        delete s;
        throw TBusError(QStringLiteral("The automation server at %1 runs as another user (uid %2); refused")
                            .arg(path)
                            .arg(uid));
    }
    socket_ = s;
    // A fresh splitter and answer table keep nothing of an earlier connection; queued events are
    // kept.
    splitter_ = TFrameSplitter();
    answers_.clear();
    connect(socket_, &QLocalSocket::readyRead, this, &TBusClient::onReadyRead);
    // Each connection captures its generation, so a queued disconnected notice of a replaced
    // socket compares unequal and is ignored.
    const quint64 generation = ++generation_;
    connect(socket_, &QLocalSocket::disconnected, this, [this, generation] {
            if (generation == generation_)
                lost(QStringLiteral("The automation server closed the connection"));
        }, Qt::QueuedConnection);
    lostReason_.clear();
    // Clears the pending start and the background flag; a background step already queued then
    // returns at once.
    startPending_ = false;
    background_ = false;
    emit connected();
    return true;
}

void TBusClient::dropSocket()
{
    if (!socket_)
        return;
    // Signals are disconnected before the abort so no lost() fires, and the socket is deleted
    // later rather than now.
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
}

void TBusClient::startServer(const TServiceStart& start, const QString& path)
{
    const QString dir = start.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : start.programDir;
    const QString program = QDir(dir).filePath(start.program);
    const QFileInfo fi(program);
    // A missing or non-executable program file ends the attempt with TBusError.
    if (!fi.isFile() || !fi.isExecutable())
        throw TBusError(QStringLiteral("%1 does not answer and its program %2 is missing").arg(start.service, program));
    QProcess p;
    p.setProgram(program);
    p.setArguments(start.arguments);
    p.setWorkingDirectory(dir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    // The started server's diagnostics land in the private bus folder, readable by this user only.
    const QByteArray logPath = QFile::encodeName(path + QStringLiteral(".log"));
    // Creating the log file first with mode 0600 means QProcess finds it existing and only appends
    // to it.
    const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (logFd >= 0)
        ::close(logFd);
    p.setStandardErrorFile(path + QStringLiteral(".log"), QIODevice::Append);
    qint64 pid = 0;
    // The pid from startDetached is what startedServerEnded later probes.
    if (!p.startDetached(&pid))
        throw TBusError(QStringLiteral("%1 does not answer and %2 cannot be started: %3")
                            .arg(start.service, program, p.errorString()));
    // Remembers the start, so later connects to the same service wait for this program instead of
    // starting another until the deadline passes.
    startPending_ = true;
    startDeadline_ = QDeadlineTimer(start.deadlineMs);
    startedPid_ = pid;
    startedProgram_ = program;
    startedService_ = start.service;
    startedDeadlineMs_ = start.deadlineMs;
}

bool TBusClient::startedServerEnded() const
{
    // The detached program is not our child: once it has ended it is gone, or a zombie until
    // whoever adopted it reaps it.
    if (startedPid_ <= 0)
        return false;
    // Signal 0 only tests existence: ESRCH means gone, and any other error counts as still
    // running.
    if (::kill(pid_t(startedPid_), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(startedPid_));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state field follows the last ')' of the command name after one space, as in "123 (prog)
    // Z", where 'Z' lies two past ')'; Z and X both mean the process has ended.
    const int end = line.lastIndexOf(')');
    return end > 0 && end + 2 < line.size() && (line.at(end + 2) == 'Z' || line.at(end + 2) == 'X');
}

QString TBusClient::notAnsweringText() const
{
    if (startedServerEnded())
        return QStringLiteral("%1 was started (%2) but ended without answering; its messages are in %3.log")
            .arg(startedService_, startedProgram_, socketPath(startedService_));
    return QStringLiteral("%1 was started (%2) but did not answer within %3 s")
        .arg(startedService_, startedProgram_)
        .arg(startedDeadlineMs_ / 1000.0);
}

void TBusClient::connectTo(const TServiceStart& start)
{
    if (isConnected())
        return;
    // An old socket that is no longer connected is reported through lost() first, so disconnected
    // is emitted before the new attempt.
    if (socket_)
        lost(QStringLiteral("The automation server closed the connection"));  // told before a new one
    dropSocket();
    const QString path = socketPath(start.service);
    if (tryConnect(path))
        return;
    // Starts a program unless one for this same service is pending within its deadline, so
    // overlapping connects share one start.
    if (!startPending_ || startedService_ != start.service || startDeadline_.hasExpired())
        startServer(start, path);
    // Each try blocks up to 2 s, then waits 20 ms; the loop ends at the deadline or once the
    // started program has ended.
    for (;;) {
        if (tryConnect(path))
            return;
        if (startDeadline_.hasExpired() || startedServerEnded())
            break;
        QThread::msleep(20);
    }
    const QString text = notAnsweringText();
    // giveUp clears the pending start so the next connect starts the program anew, and ends a
    // running background connect with connectFailed.
    giveUp(text);
    throw TBusError(text);
}

void TBusClient::giveUp(const QString& text)
{
    // The program started last will not answer: whoever waits for it stops waiting.
    startPending_ = false;
    if (background_) {
        background_ = false;
        emit connectFailed(text);
    }
}

void TBusClient::connectInBackground(const TServiceStart& start)
{
    // The newest start is stored even while an attempt runs, and the following steps use it.
    backgroundStart_ = start;
    if (background_)
        return;
    background_ = true;
    // Queued, so the first step runs from the event loop and not inside the caller.
    QMetaObject::invokeMethod(this, &TBusClient::backgroundStep, Qt::QueuedConnection);
}

void TBusClient::backgroundStep()
{
    // tryConnect clears background_, so steps still queued after a connect stop here.
    if (!background_)
        return;  // a blocking connect got there first
    try {
        if (isConnected()) {
            background_ = false;
            emit connected();
            return;
        }
        // Each step makes one attempt; tryConnect itself waits up to 2 s.
        dropSocket();
        const QString path = socketPath(backgroundStart_.service);
        if (tryConnect(path))
            return;
        // Unlike connectTo, a pending start whose deadline has passed is not started again here;
        // it ends the attempt with connectFailed.
        if (!startPending_ || startedService_ != backgroundStart_.service) {
            startServer(backgroundStart_, path);
        } else if (startDeadline_.hasExpired() || startedServerEnded()) {
            giveUp(notAnsweringText());
            return;
        }
        // Retries every 20 ms until connected or given up.
        QTimer::singleShot(20, this, &TBusClient::backgroundStep);
    } catch (const TBusError& e) {
        // Errors from socketPath, from a server of another user or from startServer end the
        // attempt.
        giveUp(e.text());
    }
}

void TBusClient::disconnectFromServer()
{
    if (!socket_)
        return;
    // Flushes and closes gracefully, waiting up to 1 s; unlike lost(), it neither reads what is
    // left nor emits disconnected.
    socket_->flush();
    socket_->disconnectFromServer();
    if (socket_->state() != QLocalSocket::UnconnectedState)
        socket_->waitForDisconnected(1000);
    socket_->disconnect(this);
    socket_->deleteLater();
    socket_ = nullptr;
}

void TBusClient::lost(const QString& why)
{
    if (!socket_)
        return;
    // Reads the last bytes first, so answers and events sent before the close are kept; the events
    // are delivered below.
    pump();
    // The first reason stays: a rule broken that pump recorded is not overwritten by the generic
    // text.
    if (lostReason_.isEmpty())
        lostReason_ = why;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
    deliver();
    emit disconnected();
}

bool TBusClient::pump()
{
    if (!socket_)
        return false;
    try {
        // readAll runs only when bytes are waiting; already buffered frames are still split below.
        if (socket_->bytesAvailable() > 0)
            splitter_.append(socket_->readAll());
        TBusMessage m;
        while (splitter_.next(m)) {
            // Answers are kept by serial; one whose caller has gone stays in answers_ until the
            // next connection clears it.
            if (m.kind == Kind::Reply || m.kind == Kind::Error)
                answers_.insert(m.serial, std::move(m));
            else if (m.kind == Kind::Event)
                events_.push_back(std::move(m));
            else
                throw TBusError(QStringLiteral("the automation server sent a message of kind %1").arg(int(m.kind)));
            // m was moved from, so it is reset before the splitter fills it again.
            m = TBusMessage();
        }
    } catch (const TBusError& e) {
        // A broken frame or a wrong kind aborts the socket and records the reason for call() and
        // lost().
        lostReason_ = e.text();
        socket_->abort();
        return false;
    }
    return true;
}

void TBusClient::onReadyRead()
{
    pump();
    // During a call, events wait; the call's end posts their delivery.
    if (!inCall_)
        deliver();
}

void TBusClient::deliver()
{
    // Cleared on every run, so the end of a later call may post delivery again.
    deliverPosted_ = false;
    // Returns when already delivering or inside a call; Reset clears delivering_ even when a
    // handler throws.
    if (delivering_ || inCall_)
        return;
    delivering_ = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{delivering_};
    // events_ is checked again each turn, so events queued while a handler runs are delivered in
    // the same run, in order.
    while (!events_.empty()) {
        TBusMessage m = std::move(events_.front());
        events_.pop_front();
        if (handler_)
            handler_(m);
    }
}

QByteArray TBusClient::call(std::uint32_t object, std::uint16_t member, const QByteArray& args, int timeoutMs)
{
    if (!isConnected())
        throw TBusError(lostReason_.isEmpty() ? QStringLiteral("Not connected to the automation server") : lostReason_);
    // Serials start at 1, one per call, and tie the answer to this call.
    const std::uint32_t serial = nextSerial_++;
    writeNow(*socket_, encodeFrame(Kind::Call, serial, object, member, std::string_view(args.constData(), std::size_t(args.size()))));
    // inCall_ counts nested calls, as a handler may call too; events wait until the outermost call
    // ends.
    ++inCall_;
    struct Leave {
        TBusClient* c;
        ~Leave()
        {
            // When the outermost call ends with events waiting, one queued deliver is posted;
            // deliverPosted_ keeps it from being posted twice.
            if (--c->inCall_ == 0 && !c->events_.empty() && !c->deliverPosted_) {
                c->deliverPosted_ = true;
                QMetaObject::invokeMethod(c, &TBusClient::deliver, Qt::QueuedConnection);
            }
        }
    } leave{this};
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The answer may already be there, pumped during an earlier wait.
        auto it = answers_.find(serial);
        if (it != answers_.end()) {
            TBusMessage m = std::move(it.value());
            answers_.erase(it);
            if (m.kind == Kind::Error) {
                TBusReader r(m.args);
                throw TBusError(r.text());
            }
            return std::move(m.args);
        }
        // Checked after the lookup, so an answer that arrived just before the close is still
        // returned.
        if (!socket_ || socket_->state() != QLocalSocket::ConnectedState)
            throw TBusError(lostReason_.isEmpty() ? QStringLiteral("The automation server closed the connection")
                                                  : lostReason_);
        if (deadline.hasExpired())
            throw TBusError(QStringLiteral("The automation server did not answer within %1 s").arg(timeoutMs / 1000.0));
        // Waits for the remaining time, at least 1 ms, so an expired deadline is caught on the
        // next turn.
        socket_->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        // A broken connection has set lostReason_ in pump.
        if (!pump())
            throw TBusError(lostReason_);
    }
}

void TBusClient::post(std::uint32_t object, std::uint16_t member, const QByteArray& args)
{
    if (!isConnected())
        throw TBusError(lostReason_.isEmpty() ? QStringLiteral("Not connected to the automation server") : lostReason_);
    // Nothing is awaited: the frame is written now or queued in order behind earlier ones.
    writeNow(*socket_, encodeFrame(Kind::Post, 0, object, member, std::string_view(args.constData(), std::size_t(args.size()))));
}

TBusClient& TBusClient::shared(const TServiceStart& start)
{
    // One client per service name; QPointer becomes null when that client is deleted, and a new
    // one is then made as a child of the application.
    static std::map<QString, QPointer<TBusClient>> clients;
    QPointer<TBusClient>& c = clients[start.service];
    if (!c)
        c = new TBusClient(QCoreApplication::instance());
    // Returns at once when connected; otherwise reconnects, possibly starting the program, and may
    // throw.
    c->connectTo(start);
    return *c;
}

}  // namespace bus
