/*
 * Keeps the bus id of one remote chat object, with 0 meaning none. The client's connected signal
 * makes the object and its disconnected signal clears the id. Create either makes it at once or
 * starts a background connect that the connected handler finishes. Show connects and waits first,
 * then makes the object and calls Show on it. The destructor releases a live id.
 */
#include "ChatObject.h"

#include "bus/ChatMembers.h"

TBusChatObject::TBusChatObject()
{
    connect(&client_, &bus::TBusClient::connected, this, [this] {
        try {
            makeObject();
        } catch (const std::exception&) {
            // Not made now: the next login or the menu tries again.
        }
    });
    // The chat program went away: a new one is made when it is asked for.
    connect(&client_, &bus::TBusClient::disconnected, this, [this] { object_ = 0; });
}

TBusChatObject::~TBusChatObject()
{
    if (object_ && client_.isConnected()) {
        bus::TBusWriter w;
        w.u32(object_);
        client_.post(bus::kConnectionObject, bus::MemberRelease, w.take());
    }
}

bus::TServiceStart TBusChatObject::start() const
{
    bus::TServiceStart s;
    s.service = QString::fromLatin1(bus::chat::kService);
    s.program = QString::fromLatin1(bus::chat::kService);
    s.arguments = {QString::fromLatin1(bus::chat::kAutomationSwitch)};
    return s;
}

void TBusChatObject::makeObject()
{
    // Both the connected handler and Show reach here, so an existing id stops a second create.
    if (object_)
        return;
    bus::TBusWriter w;
    w.text(QString::fromLatin1(bus::chat::kClass));
    const QByteArray reply = client_.call(bus::kConnectionObject, bus::MemberCreate, w.take(), 10000);
    bus::TBusReader r(reply);
    // The id comes from the reply; Created() counts any non-zero value as made.
    object_ = r.u32();
}

void TBusChatObject::Create()
{
    if (object_)
        return;
    if (client_.isConnected())
        makeObject();
    else
        client_.connectInBackground(start());
}

void TBusChatObject::Show()
{
    if (!client_.isConnected())
        client_.connectTo(start());
    makeObject();
    client_.call(object_, bus::chat::Show, {}, 10000);
}
