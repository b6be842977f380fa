/*
 * Serves bus messages for the chat class. Messages to the connection object create or release
 * objects, kept per connection id in objects_. Any other message must target an object the sending
 * connection holds, and Show then calls the show_ callback. Protocol errors reply to calls and
 * drop the connection. Each change in held objects, including a connection closing, fires
 * OnObjectsChanged.
 */
#include "ChatService.h"

#include "bus/ChatMembers.h"

namespace chat {

void TChatService::message(bus::TBusConnection& c, const bus::TBusMessage& m)
{
    try {
        bus::TBusReader r(m.args);
        if (m.object == bus::kConnectionObject) {
            if (m.member == bus::MemberCreate && m.kind == bus::Kind::Call) {
                const QString cls = r.text();
                if (cls != QLatin1String(bus::chat::kClass)) {
                    c.replyError(m.serial, QStringLiteral("TessanChatAuto serves no class named %1").arg(cls));
                    return;
                }
                // One counter serves all connections and starts at 1, so each Create gets a number
                // not handed out before.
                const std::uint32_t id = next_++;
                objects_[c.id()].append(id);
                bus::TBusWriter w;
                w.u32(id);
                c.reply(m.serial, w.take());
                if (OnObjectsChanged)
                    OnObjectsChanged();
                return;
            }
            if (m.member == bus::MemberRelease && m.kind == bus::Kind::Post) {
                // Release is a Post, so it gets no reply. Releasing an id the connection does not
                // hold is a protocol error and drops the connection.
                if (!objects_[c.id()].removeOne(r.u32()))
                    throw bus::TBusError(QStringLiteral("release of an object this client does not hold"));
                if (OnObjectsChanged)
                    OnObjectsChanged();
                return;
            }
            throw bus::TBusError(QStringLiteral("unknown connection member %1").arg(m.member));
        }
        if (!objects_.value(c.id()).contains(m.object))
            throw bus::TBusError(QStringLiteral("object %1 is not held by this client").arg(m.object));
        if (m.member == bus::chat::Show && m.kind == bus::Kind::Call) {
            // A failure inside show_ is only reported to the caller; unlike a TBusError, it keeps
            // the connection.
            try {
                show_();
                c.reply(m.serial);
            } catch (const std::exception& e) {
                c.replyError(m.serial, QString::fromUtf8(e.what()));
            }
            return;
        }
        throw bus::TBusError(QStringLiteral("unknown member %1 of Chat").arg(m.member));
    } catch (const bus::TBusError& e) {
        // Only a Call expects a reply, so a Post gets no error message, but both kinds are
        // dropped.
        if (m.kind == bus::Kind::Call)
            c.replyError(m.serial, e.text());
        c.drop(e.text());
    }
}

void TChatService::connectionClosed(bus::TBusConnection& c)
{
    objects_.remove(c.id());
    if (OnObjectsChanged)
        OnObjectsChanged();
}

// Sums the objects held across all connections; a connection with an empty list adds 0.
int TChatService::ObjectCount() const
{
    int n = 0;
    for (const auto& list : objects_)
        n += int(list.size());
    return n;
}

}  // namespace chat
