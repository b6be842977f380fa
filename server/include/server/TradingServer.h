#pragma once
// The listening side: accepts TCP connections, gives each one a TClientLink, drives the
// links' timers, and delivers pushes to subscribed windows or to everyone on window 0.
// Everything runs on the thread that owns the object, driven by Qt signals.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include "server/ClientLink.h"

class QTcpServer;
class QTcpSocket;

namespace server {

class TConnection;

class TTradingServer : public QObject {
    Q_OBJECT
public:
    TTradingServer(TServerStore& store, const TQueryDispatcher& dispatcher, TServerOptions options,
                   QObject* parent = nullptr);
    ~TTradingServer() override;

    // Starts listening; port 0 takes any free port. On failure returns false with the reason.
    bool listen(const QHostAddress& address, quint16 port, QString* error = nullptr);
    QHostAddress address() const;
    quint16 port() const;

    int connectionCount() const { return static_cast<int>(connections_.size()); }
    int loggedInCount() const;

    // A push for one topic: every logged-in link of the given user (or of every user) gets
    // the packet made for each of its windows subscribed to the topic.
    using PacketMaker = std::function<wire::TDataQuery(std::int32_t window)>;
    int push(const std::string& topic, const PacketMaker& make, std::optional<std::int64_t> userId = std::nullopt);
    // Common data on window 0 for every logged-in link.
    int broadcast(const wire::TDataQuery& packet);

    TServerCore& core() { return core_; }

signals:
    void connectionClosed();

private:
    void accept();
    void tick();
    void remove(TConnection* c);
    std::int64_t nowMs() const { return clock_.elapsed(); }

    TServerCore core_;
    QTcpServer* listener_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::vector<TConnection*> connections_;

    friend class TConnection;
};

}  // namespace server
