/*
 * Exposes the hub's sessions on the automation bus. Each connection gets a Client record that maps
 * the window identifiers it created to a Sink, which turns that session's events into bus event
 * frames on the same connection. message handles Create and Release on the connection object and
 * passes every other object's message to sessionMessage. sessionMessage checks that the session
 * belongs to this client before calling TSession. A breach of the rules throws TBusError and costs
 * the client its connection, while a SessionError fails only the one call.
 */
#include "gateauto/SessionService.h"

#include "bus/BrokerSessionMembers.h"

namespace gateauto {

namespace bs = bus::brokersession;

// Sends a session's events to the client connection that holds it.
class TSessionService::Sink : public ISessionEvents {
public:
    // The window identifier becomes the event's bus object id. Hub identifiers start at 2, so the
    // unsigned cast keeps the value.
    Sink(bus::TBusConnection& c, std::int32_t window) : c_(c), window_(std::uint32_t(window)) {}

    void onLogin() override { c_.event(window_, bs::OnLogin); }
    void onDisconnect() override { c_.event(window_, bs::OnDisconnect); }
    void onProcess(int totalCount, int readCount) override
    {
        bus::TBusWriter w;
        // OnProcess carries total first, then read, as two 32-bit integers.
        w.i32(totalCount).i32(readCount);
        const QByteArray& a = w.data();
        c_.event(window_, bs::OnProcess, std::string_view(a.constData(), std::size_t(a.size())));
    }
    void onData(const wire::TDataQuery& packet) override { sendPacket(bs::OnData, packet); }
    void onCommonData(const wire::TDataQuery& packet) override { sendPacket(bs::OnCommonData, packet); }

private:
    void sendPacket(std::uint16_t event, const wire::TDataQuery& packet)
    {
        const std::string_view arrived = packet.arrivedText();
        // At kHandOverFrom bytes or more, only the head is built, sized for the arrived text. That
        // text is then sent as a second part, with keepAlive passed along, rather than copied into
        // one frame.
        if (arrived.size() >= bus::kHandOverFrom) {
            // A long packet goes on from where it arrived: only the bus head is written here.
            std::string head;
            bus::beginFrame(head, bus::Kind::Event, 0, window_, event);
            bus::finishFrameHead(head, arrived.size());
            c_.sendFrameParts(head, arrived, packet.keepAlive());
            return;
        }
        std::string frame;
        bus::beginFrame(frame, bus::Kind::Event, 0, window_, event);
        // Smaller packets are written into a single frame after the head. The reserve covers the
        // body plus 64 bytes so that write does not regrow the string.
        frame.reserve(frame.size() + packet.bodyLength() + 64);
        packet.write(frame);
        bus::finishFrame(frame);
        c_.sendFrame(frame);
    }

    bus::TBusConnection& c_;
    std::uint32_t window_;
};

TSessionService::TSessionService(TSessionHub& hub, std::function<void(const QString&)> log)
    : hub_(hub), log_(std::move(log))
{
}

// Deleting the Client records destroys their Sinks. The hub's sessions are not released and no
// free-window packets are sent.
TSessionService::~TSessionService()
{
    // GateAuto is ending: its sessions go with it, without telling anybody.
    for (Client* c : std::as_const(clients_))
        delete c;
}

int TSessionService::sessionCount() const
{
    int n = 0;
    for (const Client* c : clients_)
        n += int(c->sessions.size());
    return n;
}

void TSessionService::connectionOpened(bus::TBusConnection& connection)
{
    // Each connection id gets its own empty Client; message ignores connections without one.
    clients_.insert(connection.id(), new Client);
}

void TSessionService::connectionClosed(bus::TBusConnection& connection)
{
    // take removes the record before its sessions are released. The loop ends because release
    // removes each id from order, which needs order and sessions to hold the same ids; create and
    // release keep them together.
    Client* client = clients_.take(connection.id());
    if (!client)
        return;
    // Exactly as if the client had released each session, the newest first.
    while (!client->order.empty())
        release(*client, client->order.back());
    delete client;
}

void TSessionService::release(Client& client, std::int32_t windowId)
{
    auto it = client.sessions.find(windowId);
    if (it == client.sessions.end())
        return;
    // Unadvising before the Sink is destroyed leaves the hub no pointer to it. The moved-out Sink
    // lives until after releaseSession returns.
    client.order.erase(std::remove(client.order.begin(), client.order.end(), windowId), client.order.end());
    if (TSession* s = hub_.find(windowId))
        s->unadvise();
    std::unique_ptr<Sink> sink = std::move(it->second);
    client.sessions.erase(it);
    hub_.releaseSession(windowId);
}

void TSessionService::message(bus::TBusConnection& c, const bus::TBusMessage& m)
{
    Client* client = clients_.value(c.id());
    if (!client)
        return;
    try {
        if (m.object == bus::kConnectionObject) {
            bus::TBusReader r(m.args);
            if (m.member == bus::MemberCreate && m.kind == bus::Kind::Call) {
                const QString cls = r.text();
                // Only the BrokerSession class can be created. Another name fails the call but
                // keeps the connection.
                if (cls != QLatin1String(bs::kClass)) {
                    c.replyError(m.serial, QStringLiteral("GateAuto serves no class named %1").arg(cls));
                    return;
                }
                TSession& s = hub_.createSession();
                // createSession may already have announced the login. With no sink attached yet,
                // that login waits as pending until the client posts LoginReady.
                client->sessions.emplace(s.windowId(), std::make_unique<Sink>(c, s.windowId()));
                client->order.push_back(s.windowId());
                bus::TBusWriter w;
                w.u32(std::uint32_t(s.windowId()));
                // The reply carries the new window identifier, which the client then uses as the
                // object of its session messages.
                c.reply(m.serial, w.take());
                return;
            }
            if (m.member == bus::MemberRelease && m.kind == bus::Kind::Post) {
                const auto id = std::int32_t(r.u32());
                // Releasing a session the client does not hold drops the connection, and with it
                // every session the client holds.
                if (!client->sessions.count(id))
                    throw bus::TBusError(QStringLiteral("release of session %1, which this client does not hold").arg(id));
                release(*client, id);
                return;
            }
            throw bus::TBusError(QStringLiteral("unknown connection member %1").arg(m.member));
        }
        sessionMessage(c, *client, m);
    } catch (const SessionError& e) {
        // For a one-way post no reply is possible, so the error goes to the log if one was given.
        if (m.kind == bus::Kind::Call)
            c.replyError(m.serial, QString::fromUtf8(e.what()));
        else if (log_)
            log_(QStringLiteral("session %1: %2").arg(m.object).arg(QString::fromUtf8(e.what())));
    } catch (const bus::TBusError& e) {
        // A client that breaks the rules of the class loses its connection (and its sessions).
        if (m.kind == bus::Kind::Call)
            c.replyError(m.serial, e.text());
        // The connection is dropped after the error reply too, for calls and posts alike.
        c.drop(e.text());
    }
}

void TSessionService::sessionMessage(bus::TBusConnection& c, Client& client, const bus::TBusMessage& m)
{
    const auto id = std::int32_t(m.object);
    auto it = client.sessions.find(id);
    // The hub is searched only for ids this client holds, so a client cannot reach another
    // client's sessions.
    TSession* s = it == client.sessions.end() ? nullptr : hub_.find(id);
    if (!s)
        throw bus::TBusError(QStringLiteral("session %1 is not held by this client").arg(id));
    bus::TBusReader r(m.args);
    const bool call = m.kind == bus::Kind::Call;
    // Each member is accepted in one kind only, except Visible, where a call reads and a post
    // sets. The wrong kind breaks out to the TBusError below.
    switch (m.member) {
    case bs::Query:
        if (!call) {
            const std::string_view name = r.bytesView();
            const std::string_view param = r.bytesView();
            s->Query(name, param);
            return;
        }
        break;
    case bs::LoginReady:
        if (!call) {
            s->LoginReady();
            return;
        }
        break;
    case bs::Visible:
        if (call) {
            bus::TBusWriter w;
            w.boolean(s->Visible());
            c.reply(m.serial, w.take());
        } else {
            s->setVisible(r.boolean());
        }
        return;
    case bs::QueryEncode:
        if (call) {
            const std::string_view name = r.bytesView();
            const std::string_view param = r.bytesView();
            const std::string_view key = r.bytesView();
            const int mode = r.i32();
            const int ret = s->QueryEncode(name, param, key, mode);
            bus::TBusWriter w;
            w.i32(ret);
            c.reply(m.serial, w.take());
            return;
        }
        break;
    case bs::Advise:
        if (!call) {
            // The Sink made at creation is attached. Advising does not deliver a pending login;
            // LoginReady does.
            s->advise(it->second.get());
            return;
        }
        break;
    case bs::Unadvise:
        if (!call) {
            s->unadvise();
            return;
        }
        break;
    default:
        break;
    }
    throw bus::TBusError(QStringLiteral("session member %1 cannot be used as a %2")
                             .arg(m.member)
                             .arg(call ? QStringLiteral("call") : QStringLiteral("one-way call")));
}

}  // namespace gateauto
