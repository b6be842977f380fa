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
#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

#include "server/ClientLink.h"

class QSocketNotifier;
class QTcpSocket;

namespace server {

class TConnection;
class TPoolVerifier;
class TLoginThrottle;
class TLogLimiter;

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

    // Links in the list: a closed one leaves it on the next turn of the event loop.
    int connectionCount() const { return static_cast<int>(connections_.size()); }
    int loggedInCount() const;

    // A push for one topic: every logged-in link of the given user (or of every user) gets
    // the packet made for each of its windows subscribed to the topic.
    using PacketMaker = std::function<wire::TDataQuery(std::int32_t window)>;
    int push(const std::string& topic, const PacketMaker& make, std::optional<std::int64_t> userId = std::nullopt);
    // The users with a window subscribed to the topic on a logged-in link, in ascending order.
    std::vector<std::int64_t> usersWith(const std::string& topic) const;
    // Common data on window 0 for every logged-in link.
    int broadcast(const wire::TDataQuery& packet);

    TServerCore& core() { return core_; }

signals:
    void connectionClosed();

private:
    void accept();
    void acceptFailed(int error);
    // Why a new connection from this address is not taken (connection limits), or nothing.
    std::string refusal(const std::string& address) const;
    bool logs(const char* kind);
    void tick();
    void remove(TConnection* c);
    std::int64_t nowMs() const { return clock_.elapsed(); }

    TServerCore core_;
    int listenFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QHostAddress boundAddress_;
    quint16 boundPort_ = 0;
    QTimer timer_;
    QTimer acceptPause_;
    QElapsedTimer clock_;
    std::vector<TConnection*> connections_;
    std::unique_ptr<TPoolVerifier> verifier_;
    std::unique_ptr<TLoginThrottle> throttle_;
    std::unique_ptr<TLogLimiter> logLimit_;
    bool heapToTrim_ = false;

    friend class TConnection;
};

}  // namespace server
