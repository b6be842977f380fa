#include "server/TradingServer.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <algorithm>
#include <deque>
#include <map>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/LinkGuards.h"

#include <sys/socket.h>

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcServer, "tessan.server")
}

// One accepted socket: the transport of its link. It applies the answer delay and the
// drop-after-bytes switch, and deletes itself once the socket is gone.
class TConnection : public QObject, public ILinkTransport {
public:
    TConnection(TTradingServer& server, QTcpSocket* socket)
        : QObject(&server),
          server_(server),
          socket_(socket),
          link_(server.core_, *this,
                (socket->peerAddress().toString() + ":" + QString::number(socket->peerPort())).toStdString(),
                server.nowMs())
    {
        takenAt_ = server.nowMs();
        socket_->setParent(this);
        // Qt stops reading from the system when this much waits unread, so a link that is not
        // read from (see readable) holds the peer back instead of filling the memory.
        socket_->setReadBufferSize(256 << 10);
        connect(socket_, &QTcpSocket::readyRead, this, &TConnection::readable);
        connect(socket_, &QTcpSocket::bytesWritten, this, &TConnection::taken);
        connect(socket_, &QTcpSocket::disconnected, this, &TConnection::gone);
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError && server_.logs("socket error"))
                qCInfo(lcServer).noquote() << QString::fromStdString(link_.peer()) << "socket error:"
                                           << socket_->errorString();
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                gone();
        });
    }

    // Leaves the server's list only here, on the next turn of the event loop after the socket
    // is gone: a link dropped while the server walks its links (a push) stays in the list,
    // closed, until the walk is over.
    ~TConnection() override { server_.remove(this); }

    TClientLink& link() { return link_; }

    void write(std::string bytes) override
    {
        if (closing_)
            return;
        const int delay = server_.core_.options.delayMs;
        if (delay > 0) {
            delayedBytes_ += bytes.size();
            delayed_.push_back(std::move(bytes));
            QTimer::singleShot(delay, this, [this] {
                if (delayed_.empty())
                    return;
                std::string b = std::move(delayed_.front());
                delayed_.pop_front();
                delayedBytes_ -= b.size();
                put(b);
                if (delayed_.empty() && closeAfterDelay_)
                    finish();
            });
        } else {
            put(bytes);
        }
    }

    void close() override
    {
        if (!delayed_.empty()) {
            closeAfterDelay_ = true;
            return;
        }
        finish();
    }

    void abort() override
    {
        if (gone_)
            return;
        const std::size_t held = unsent();
        closing_ = true;
        delayed_.clear();
        delayedBytes_ = 0;
        socket_->abort();  // the write buffer goes with it
        if (held >= (1u << 20))
            server_.heapToTrim_ = true;
        gone();
    }

    std::size_t unsent() const override
    {
        return delayedBytes_ + static_cast<std::size_t>(std::max<qint64>(0, socket_->bytesToWrite()));
    }

    std::int64_t takenAt() const override { return takenAt_; }

    void resumeLater() override
    {
        if (scheduled_ || gone_)
            return;
        scheduled_ = true;
        QMetaObject::invokeMethod(this, [this] {
            scheduled_ = false;
            if (gone_ || held_)
                return;
            link_.drain(server_.nowMs());
            if (!link_.backlogged())
                readable();
        }, Qt::QueuedConnection);
    }

    void readable()
    {
        // Not while packets of this link wait or its peer is behind: what is not read stays
        // in the socket, and TCP holds the peer back.
        if (held_ || link_.backlogged())
            return;
        const QByteArray data = socket_->readAll();
        if (!data.isEmpty())
            link_.receive(data.constData(), static_cast<std::size_t>(data.size()), server_.nowMs());
    }

    void gone()
    {
        if (gone_)
            return;
        gone_ = true;
        if (server_.logs("disconnected"))
            qCInfo(lcServer).noquote() << QString::fromStdString(link_.peer()) << "disconnected after" << sent_
                                       << "bytes sent";
        deleteLater();
    }

private:
    // The peer's side took bytes: a link held back because its peer was behind is read again
    // once half of its cap has gone out.
    void taken()
    {
        takenAt_ = server_.nowMs();
        if (held_ && unsent() <= server_.core_.options.maxUnsentBytes / 2) {
            held_ = false;
            resumeLater();  // not from inside a write that may have brought us here
        }
    }

    void put(const std::string& bytes)
    {
        if (closing_ || socket_->state() != QAbstractSocket::ConnectedState)
            return;
        if (unsent() == 0)
            takenAt_ = server_.nowMs();  // the wait for the peer starts now
        const std::int64_t limit = server_.core_.options.dropAfterBytes;
        std::size_t n = bytes.size();
        bool drop = false;
        if (limit >= 0 && sent_ + static_cast<std::int64_t>(n) >= limit) {
            n = static_cast<std::size_t>(limit - sent_);
            drop = true;
        }
        if (n)
            writeNow(bytes.data(), n);
        sent_ += static_cast<std::int64_t>(n);
        const std::size_t cap = server_.core_.options.maxUnsentBytes;
        if (cap && !held_ && link_.loggedIn() && unsent() > cap)
            held_ = true;
        if (drop) {
            qCWarning(lcServer).noquote() << QString::fromStdString(link_.peer())
                                          << "fault injection: link dropped after" << sent_ << "bytes";
            finish();
        }
    }

    // Out now rather than on the next turn of the event loop, and straight to the kernel while
    // nothing waits in the socket's own buffer: the bytes of a long answer are not copied once
    // more on their way out. What the kernel does not take waits in the socket.
    void writeNow(const char* data, std::size_t n)
    {
        std::size_t done = 0;
        if (socket_->bytesToWrite() == 0) {
            const ssize_t w = ::send(int(socket_->socketDescriptor()), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0)
                done = std::size_t(w);
            // On an error the socket's own write below meets it and reports it as it always does.
        }
        if (done < n) {
            socket_->write(data + done, static_cast<qint64>(n - done));
            socket_->flush();
        }
    }

    void finish()
    {
        if (closing_)
            return;
        closing_ = true;
        // Writes what is buffered, then closes; `disconnected` follows. A peer that does not
        // take the last bytes off is cut off after the grace time.
        socket_->disconnectFromHost();
        const std::int64_t grace = server_.core_.options.closeGraceMs;
        if (!gone_ && grace > 0)
            QTimer::singleShot(static_cast<int>(std::min<std::int64_t>(grace, INT32_MAX)), this, [this] {
                if (!gone_) {
                    socket_->abort();
                    gone();
                }
            });
    }

    TTradingServer& server_;
    QTcpSocket* socket_;
    TClientLink link_;
    std::deque<std::string> delayed_;
    std::size_t delayedBytes_ = 0;
    std::int64_t takenAt_ = 0;
    bool held_ = false;  // not read from while the peer is behind
    bool scheduled_ = false;
    std::int64_t sent_ = 0;
    bool closing_ = false;
    bool closeAfterDelay_ = false;
    bool gone_ = false;
};

TTradingServer::TTradingServer(TServerStore& store, const TQueryDispatcher& dispatcher, TServerOptions options,
                               QObject* parent)
    : QObject(parent),
      core_{store, dispatcher, std::move(options)},
      verifier_(std::make_unique<TPoolVerifier>(
          core_.options.loginThreads > 0 ? core_.options.loginThreads : TPoolVerifier::defaultThreads())),
      throttle_(std::make_unique<TLoginThrottle>(core_.options.loginFreeFailures, core_.options.loginDelayMaxMs)),
      logLimit_(std::make_unique<TLogLimiter>(core_.options.logBurst, core_.options.logPeriodMs))
{
    clock_.start();
    core_.verifier = verifier_.get();
    core_.throttle = throttle_.get();
    core_.log = logLimit_.get();
    core_.elapsedMs = [this] { return nowMs(); };
    acceptPause_.setSingleShot(true);
    connect(&acceptPause_, &QTimer::timeout, this, [this] {
        if (notifier_)
            notifier_->setEnabled(true);
    });
    // The timer's step is a tenth of the shortest period, so pings and time-outs are late
    // by at most that much.
    std::int64_t shortest = INT64_MAX;
    for (std::int64_t v : {core_.options.pingIntervalMs, core_.options.pingTimeoutMs})
        if (v > 0)
            shortest = std::min(shortest, v);
    timer_.setInterval(static_cast<int>(std::clamp<std::int64_t>(shortest / 10, 5, 1000)));
    connect(&timer_, &QTimer::timeout, this, &TTradingServer::tick);
}

TTradingServer::~TTradingServer()
{
    // Links go first: a check still under way tells the throttle when its link ends.
    while (!connections_.empty())
        delete connections_.back();
    delete notifier_;
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool TTradingServer::logs(const char* kind)
{
    return logLimit_->allow(kind, nowMs());
}

// The listening socket is our own rather than QTcpServer's: when accept fails for lack of
// descriptors, QTcpServer takes it for a passing error and is called again at once, for ever.
bool TTradingServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    sockaddr_storage sa{};
    socklen_t len = 0;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a6->sin6_addr, &bytes, sizeof bytes);
        len = sizeof *a6;
    } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&sa);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        a4->sin_addr.s_addr = htonl(address.toIPv4Address());
        len = sizeof *a4;
    } else {
        if (error)
            *error = QStringLiteral("not an IPv4 or IPv6 address: ") + address.toString();
        return false;
    }
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail("socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), len) != 0)
        return fail("bind");
    if (::listen(listenFd_, 128) != 0)
        return fail("listen");
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    boundAddress_.setAddress(reinterpret_cast<sockaddr*>(&bound));
    boundPort_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    notifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &TTradingServer::accept);
    timer_.start();
    return true;
}

QHostAddress TTradingServer::address() const
{
    return boundAddress_;
}

quint16 TTradingServer::port() const
{
    return boundPort_;
}

int TTradingServer::loggedInCount() const
{
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [](TConnection* c) {
        return c->link().loggedIn() && !c->link().closed();
    }));
}

std::string TTradingServer::refusal(const std::string& address) const
{
    const auto& o = core_.options;
    if (o.maxConnections > 0 && connectionCount() >= o.maxConnections)
        return "the server has " + std::to_string(connectionCount()) + " connections";
    int early = 0, fromAddress = 0;
    for (TConnection* c : connections_) {
        const TClientLink& link = c->link();
        if (link.loggedIn() || link.closed())
            continue;
        ++early;
        fromAddress += link.address() == address;
    }
    if (o.maxUnauthenticated > 0 && early >= o.maxUnauthenticated)
        return std::to_string(early) + " connections are not logged in";
    if (o.maxUnauthenticatedPerAddress > 0 && fromAddress >= o.maxUnauthenticatedPerAddress)
        return std::to_string(fromAddress) + " connections from this address are not logged in";
    return {};
}

void TTradingServer::accept()
{
    // At most a batch per turn of the event loop: the notifier fires again for the rest.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                acceptFailed(errno);
            return;
        }
        auto* s = new QTcpSocket;
        if (!s->setSocketDescriptor(fd)) {
            ::close(fd);
            delete s;
            continue;
        }
        const std::string address = s->peerAddress().toString().toStdString();
        const std::string why = refusal(address);
        if (!why.empty()) {
            if (logs("connection refused"))
                qCWarning(lcServer).noquote() << "connection from" << QString::fromStdString(address)
                                              << "refused:" << QString::fromStdString(why);
            s->abort();
            delete s;
            continue;
        }
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // answers go out at once
        auto* c = new TConnection(*this, s);
        connections_.push_back(c);
        if (logs("connection"))
            qCInfo(lcServer).noquote() << "connection from" << QString::fromStdString(c->link().peer());
        if (s->bytesAvailable() > 0)
            c->readable();
    }
}

void TTradingServer::acceptFailed(int error)
{
    // Out of descriptors (or another resource): accepting again at once would fail again at
    // once. Pause, and make room by ending the link that has waited longest for its login.
    notifier_->setEnabled(false);
    TConnection* oldest = nullptr;
    for (TConnection* c : connections_) {
        const TClientLink& link = c->link();
        if (link.loggedIn() || link.closed() || link.loginPending())
            continue;
        if (!oldest || link.connectedAt() < oldest->link().connectedAt())
            oldest = c;
    }
    if (logs("accept failed"))
        qCWarning(lcServer).noquote() << "cannot accept a connection:" << std::strerror(error)
                                      << "; accepting again in" << core_.options.acceptPauseMs << "ms"
                                      << (oldest ? "; the oldest link without login is closed" : "");
    if (oldest)
        oldest->link().drop("the server is out of descriptors and this link waited longest for its login");
    acceptPause_.start(static_cast<int>(std::clamp<std::int64_t>(core_.options.acceptPauseMs, 1, 60000)));
}

void TTradingServer::tick()
{
    const std::int64_t now = nowMs();
    for (const auto& [kind, count] : logLimit_->takeSuppressed(now))
        qCInfo(lcServer).noquote() << QString::fromStdString(kind) << ":" << count << "similar lines suppressed in the last"
                                   << core_.options.logPeriodMs / 1000.0 << "s";
    if (heapToTrim_) {
        // A dropped link's buffers go back to the system now rather than at the next trim.
        heapToTrim_ = false;
        malloc_trim(0);
    }
    // A tick may close links; iterate over a copy.
    const auto all = connections_;
    for (TConnection* c : all) {
        QPointer<TConnection> guard(c);
        if (guard)
            c->link().tick(now);
    }
}

void TTradingServer::remove(TConnection* c)
{
    connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
    emit connectionClosed();
}

int TTradingServer::push(const std::string& topic, const PacketMaker& make, std::optional<std::int64_t> userId)
{
    int sent = 0;
    for (TConnection* c : connections_) {
        TClientLink& link = c->link();
        if (!link.loggedIn() || link.closed() || (userId && link.user()->id != *userId))
            continue;
        for (std::int32_t window : link.windowsFor(topic)) {
            wire::TDataQuery p = make(window);
            p.setWindowId(window);
            link.send(p);
            ++sent;
        }
    }
    return sent;
}

std::vector<std::int64_t> TTradingServer::usersWith(const std::string& topic) const
{
    std::vector<std::int64_t> out;
    for (TConnection* c : connections_) {
        const TClientLink& link = c->link();
        if (link.loggedIn() && !link.closed() && !link.windowsFor(topic).empty())
            out.push_back(link.user()->id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int TTradingServer::broadcast(const wire::TDataQuery& packet)
{
    wire::TDataQuery p = packet;
    p.setWindowId(0);
    int sent = 0;
    for (TConnection* c : connections_) {
        if (c->link().loggedIn() && !c->link().closed()) {
            c->link().send(p);
            ++sent;
        }
    }
    return sent;
}

}  // namespace server
