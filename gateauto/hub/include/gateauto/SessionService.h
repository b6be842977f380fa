#pragma once
// GateAuto.BrokerSession on the automation bus: each client connection creates, uses and
// releases sessions of the hub; the sessions' events go back on the same connection, and a
// connection that ends releases every session it still holds.

#include <QHash>

#include <functional>
#include <map>
#include <memory>

#include "bus/Bus.h"
#include "gateauto/SessionHub.h"

namespace gateauto {

class TSessionService : public bus::IBusService {
public:
    explicit TSessionService(TSessionHub& hub, std::function<void(const QString&)> log = {});
    ~TSessionService() override;

    void connectionOpened(bus::TBusConnection& connection) override;
    void message(bus::TBusConnection& connection, const bus::TBusMessage& message) override;
    void connectionClosed(bus::TBusConnection& connection) override;

    // Sessions held by all connections.
    int sessionCount() const;

private:
    class Sink;
    struct Client {
        // window identifier -> the sink that sends its events on this connection
        std::map<std::int32_t, std::unique_ptr<Sink>> sessions;
        std::vector<std::int32_t> order;  // creation order
    };
    void sessionMessage(bus::TBusConnection& c, Client& client, const bus::TBusMessage& m);
    void release(Client& client, std::int32_t windowId);

    TSessionHub& hub_;
    std::function<void(const QString&)> log_;
    QHash<quint64, Client*> clients_;
};

}  // namespace gateauto
