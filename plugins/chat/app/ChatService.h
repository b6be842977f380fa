#pragma once
// TessanChatAuto.Chat on the bus: Create gives a client an object, Show brings the one chat
// window up, Release (or the client's going away) frees it.

#include <QHash>

#include <functional>

#include "bus/Bus.h"

namespace chat {

class TChatService : public bus::IBusService {
public:
    explicit TChatService(std::function<void()> show) : show_(std::move(show)) {}

    void message(bus::TBusConnection& connection, const bus::TBusMessage& message) override;
    void connectionClosed(bus::TBusConnection& connection) override;
    int ObjectCount() const;
    // Told when the number of objects changes.
    std::function<void()> OnObjectsChanged;

private:
    std::function<void()> show_;
    QHash<quint64, QList<std::uint32_t>> objects_;  // by connection
    std::uint32_t next_ = 1;
};

}  // namespace chat
