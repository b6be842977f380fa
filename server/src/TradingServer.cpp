#include "server/TradingServer.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <deque>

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
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &TConnection::readable);
        connect(socket_, &QTcpSocket::disconnected, this, &TConnection::gone);
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                qCInfo(lcServer).noquote() << QString::fromStdString(link_.peer()) << "socket error:"
                                           << socket_->errorString();
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                gone();
        });
    }

    TClientLink& link() { return link_; }

    void write(std::string bytes) override
    {
        if (closing_)
            return;
        const int delay = server_.core_.options.delayMs;
        if (delay > 0) {
            delayed_.push_back(std::move(bytes));
            QTimer::singleShot(delay, this, [this] {
                if (delayed_.empty())
                    return;
                std::string b = std::move(delayed_.front());
                delayed_.pop_front();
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

    void readable()
    {
        const QByteArray data = socket_->readAll();
        if (!data.isEmpty())
            link_.receive(data.constData(), static_cast<std::size_t>(data.size()), server_.nowMs());
    }

    void gone()
    {
        if (gone_)
            return;
        gone_ = true;
        qCInfo(lcServer).noquote() << QString::fromStdString(link_.peer()) << "disconnected after" << sent_
                                   << "bytes sent";
        server_.remove(this);
        deleteLater();
    }

private:
    void put(const std::string& bytes)
    {
        if (closing_ || socket_->state() != QAbstractSocket::ConnectedState)
            return;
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
        // Writes what is buffered, then closes; `disconnected` follows.
        socket_->disconnectFromHost();
    }

    TTradingServer& server_;
    QTcpSocket* socket_;
    TClientLink link_;
    std::deque<std::string> delayed_;
    std::int64_t sent_ = 0;
    bool closing_ = false;
    bool closeAfterDelay_ = false;
    bool gone_ = false;
};

TTradingServer::TTradingServer(TServerStore& store, const TQueryDispatcher& dispatcher, TServerOptions options,
                               QObject* parent)
    : QObject(parent), core_{store, dispatcher, std::move(options)}, listener_(new QTcpServer(this))
{
    clock_.start();
    connect(listener_, &QTcpServer::newConnection, this, &TTradingServer::accept);
    // The timer's step is a tenth of the shortest period, so pings and time-outs are late
    // by at most that much.
    std::int64_t shortest = INT64_MAX;
    for (std::int64_t v : {core_.options.pingIntervalMs, core_.options.pingTimeoutMs})
        if (v > 0)
            shortest = std::min(shortest, v);
    timer_.setInterval(static_cast<int>(std::clamp<std::int64_t>(shortest / 10, 5, 1000)));
    connect(&timer_, &QTimer::timeout, this, &TTradingServer::tick);
}

TTradingServer::~TTradingServer() = default;

bool TTradingServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!listener_->listen(address, port)) {
        if (error)
            *error = listener_->errorString();
        return false;
    }
    timer_.start();
    return true;
}

QHostAddress TTradingServer::address() const
{
    return listener_->serverAddress();
}

quint16 TTradingServer::port() const
{
    return listener_->serverPort();
}

int TTradingServer::loggedInCount() const
{
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](TConnection* c) { return c->link().loggedIn(); }));
}

void TTradingServer::accept()
{
    while (QTcpSocket* s = listener_->nextPendingConnection()) {
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // answers go out at once
        auto* c = new TConnection(*this, s);
        connections_.push_back(c);
        qCInfo(lcServer).noquote() << "connection from" << QString::fromStdString(c->link().peer());
        if (s->bytesAvailable() > 0)
            c->readable();
    }
}

void TTradingServer::tick()
{
    const std::int64_t now = nowMs();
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
