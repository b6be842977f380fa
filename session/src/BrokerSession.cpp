#include "session/BrokerSession.h"

#include <QApplication>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

#include "bus/Bus.h"
#include "bus/BrokerSessionMembers.h"
#include "wire/DataQuery.h"
#include "wire/PacketReader.h"

namespace session {

namespace bs = bus::brokersession;

namespace {

QString g_programDir;
int g_startDeadline = 20000;
std::function<void()> g_beep;
bool g_notRegisteredShown = false;

void systemBeep()
{
    if (g_beep) {
        g_beep();
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::beep();
    } else {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

std::string_view view(const QByteArray& b)
{
    return {b.constData(), std::size_t(b.size())};
}

QString text(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// Reads one packet text back into a packet.
class TOnePacket : public wire::IPacketSink {
public:
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> packet) override { packet_ = std::move(packet); }
    std::unique_ptr<wire::TDataQuery> packet_;
};

std::unique_ptr<wire::TDataQuery> readPacket(std::string_view text)
{
    TOnePacket sink;
    wire::TPacketReader reader(sink);
    reader.read(text);
    return std::move(sink.packet_);
}

}  // namespace

// The sessions of this process by window identifier, and the one connection they share.
class TSessionEvents {
public:
    static TSessionEvents& instance()
    {
        static TSessionEvents e;
        return e;
    }

    bus::TBusClient& client()
    {
        bus::TServiceStart start;
        start.service = QString::fromLatin1(bs::kService);
        start.program = QString::fromLatin1(bs::kService);
        start.programDir = g_programDir;
        start.arguments = {QString::fromLatin1(bs::kAutomationSwitch)};
        start.deadlineMs = g_startDeadline;
        bus::TBusClient& c = bus::TBusClient::shared(start);
        if (&c != client_) {
            client_ = &c;
            c.setEventHandler([this](const bus::TBusMessage& m) { event(m); });
            QObject::connect(&c, &bus::TBusClient::disconnected, &c, [this] { lost(); });
        }
        return c;
    }
    bus::TBusClient* current() const { return client_; }

    void add(int window, TBrokerSession* s) { sessions_.insert(window, s); }
    void remove(int window) { sessions_.remove(window); }

private:
    void event(const bus::TBusMessage& m)
    {
        if (m.kind != bus::Kind::Event)
            return;
        QPointer<TBrokerSession> s = sessions_.value(int(m.object));
        if (s)
            s->dispatch(m.member, m.args);
    }
    void lost()
    {
        // GateAuto went away: every session of this process ended with it.
        const auto all = sessions_;
        sessions_.clear();
        for (const QPointer<TBrokerSession>& s : all)
            if (s)
                s->connectionLost();
    }

    bus::TBusClient* client_ = nullptr;
    QHash<int, QPointer<TBrokerSession>> sessions_;
};

void TBrokerSession::setServerProgramDir(const QString& dir)
{
    g_programDir = dir;
}

void TBrokerSession::setStartDeadline(int ms)
{
    g_startDeadline = ms;
}

void TBrokerSession::setBeep(std::function<void()> beep)
{
    g_beep = std::move(beep);
}

TBrokerSession::TBrokerSession(QObject* parent) : QObject(parent) {}

TBrokerSession::~TBrokerSession()
{
    try {
        Disconnect();
    } catch (...) {
        // The connection is gone already; so is the session.
    }
}

void TBrokerSession::setAutoConnect(bool on)
{
    autoConnect_ = on;
    if (on)
        QTimer::singleShot(0, this, [this] {
            if (!autoConnect_ || Connected())
                return;
            try {
                Connect();
            } catch (const TSessionError& e) {
                qWarning("TBrokerSession: %s", qPrintable(e.text()));
            }
        });
}

void TBrokerSession::Connect()
{
    if (Connected())
        return;
    try {
        TSessionEvents& events = TSessionEvents::instance();
        bus::TBusWriter w;
        w.text(QString::fromLatin1(bs::kClass));
        QByteArray r;
        try {
            r = events.client().call(bus::kConnectionObject, bus::MemberCreate, w.data());
        } catch (const bus::TBusError&) {
            // GateAuto went away since the last call and this process has not heard yet:
            // once more on a new connection (which starts GateAuto again when needed).
            if (events.current() && events.current()->isConnected())
                throw;
            r = events.client().call(bus::kConnectionObject, bus::MemberCreate, w.data());
        }
        bus::TBusClient& c = *events.current();
        bus::TBusReader rd(r);
        const int window = int(rd.u32());
        events.add(window, this);
        windowId_ = window;
        c.post(std::uint32_t(window), bs::Advise);
    } catch (const bus::TBusError& e) {
        if (showNotRegistered_ && !g_notRegisteredShown) {
            g_notRegisteredShown = true;
            if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
                QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                                QStringLiteral("Error message: ") + e.text() +
                                    QStringLiteral("\nВозможно библиотека GateAuto.exe не зарегистрирована!"));
                box.setWindowFlag(Qt::WindowStaysOnTopHint);
                box.exec();
            }
        }
        throw TSessionError(e.text());
    }
}

void TBrokerSession::Disconnect()
{
    if (!Connected())
        return;
    const int window = windowId_;
    windowId_ = 0;
    current_ = nullptr;
    cachedRow_ = -1;
    TSessionEvents& events = TSessionEvents::instance();
    events.remove(window);
    bus::TBusClient* c = events.current();
    if (c && c->isConnected()) {
        try {
            c->post(std::uint32_t(window), bs::Unadvise);
            c->post(bus::kConnectionObject, bus::MemberRelease, bus::TBusWriter().u32(std::uint32_t(window)).take());
        } catch (const bus::TBusError&) {
            // Lost meanwhile: GateAuto ends the session with the connection.
        }
    }
}

void TBrokerSession::connectionLost()
{
    windowId_ = 0;
}

void TBrokerSession::ensureConnected()
{
    if (!Connected())
        Connect();
    if (!Connected() || !TSessionEvents::instance().current())
        throw TSessionError(QString::fromLatin1(kNotConnectedText));
}

void TBrokerSession::dispatch(int event, const QByteArray& args)
{
    cachedRow_ = -1;
    std::unique_ptr<wire::TDataQuery> packet;
    int total = 0, read = 0;
    try {
        bus::TBusReader r(args);
        if (event == bs::OnProcess) {
            total = r.i32();
            read = r.i32();
        } else if (event == bs::OnData || event == bs::OnCommonData) {
            packet = readPacket(view(args));
            if (!packet)
                return;  // not a whole packet: nothing a handler could read
        }
    } catch (const bus::TBusError&) {
        return;
    }
    QPointer<TBrokerSession> self(this);
    current_ = packet.get();
    try {
        switch (event) {
        case bs::OnLogin:
            if (OnLogin) OnLogin(this);
            break;
        case bs::OnDisconnect:
            if (OnDisconnect) OnDisconnect(this);
            break;
        case bs::OnProcess:
            if (OnProcess) OnProcess(this, total, read);
            break;
        case bs::OnData:
            if (OnData) OnData(this);
            break;
        case bs::OnCommonData:
            if (OnCommonData) OnCommonData(this);
            break;
        default:
            break;
        }
    } catch (...) {
        systemBeep();
    }
    if (self) {
        current_ = nullptr;
        cachedRow_ = -1;
    }
}

void TBrokerSession::Query(const QString& queryName, const QString& param)
{
    ensureConnected();
    bus::TBusWriter w;
    w.bytes(utf8(queryName)).bytes(utf8(param));
    try {
        TSessionEvents::instance().current()->post(std::uint32_t(windowId_), bs::Query, w.take());
    } catch (const bus::TBusError& e) {
        throw TSessionError(e.text());
    }
}

int TBrokerSession::QueryEncode(const QString& queryName, const QString& param, const QString& key, int mode)
{
    ensureConnected();
    bus::TBusWriter w;
    w.bytes(utf8(queryName)).bytes(utf8(param)).bytes(utf8(key)).i32(mode);
    try {
        const QByteArray r = TSessionEvents::instance().current()->call(std::uint32_t(windowId_), bs::QueryEncode, w.take());
        bus::TBusReader rd(r);
        return rd.i32();
    } catch (const bus::TBusError& e) {
        throw TSessionError(e.text());
    }
}

void TBrokerSession::LoginReady()
{
    ensureConnected();
    try {
        TSessionEvents::instance().current()->post(std::uint32_t(windowId_), bs::LoginReady);
    } catch (const bus::TBusError& e) {
        throw TSessionError(e.text());
    }
}

bool TBrokerSession::Visible()
{
    ensureConnected();
    try {
        const QByteArray r = TSessionEvents::instance().current()->call(std::uint32_t(windowId_), bs::Visible);
        bus::TBusReader rd(r);
        return rd.boolean();
    } catch (const bus::TBusError& e) {
        throw TSessionError(e.text());
    }
}

void TBrokerSession::setVisible(bool visible)
{
    ensureConnected();
    try {
        TSessionEvents::instance().current()->post(std::uint32_t(windowId_), bs::Visible,
                                                   bus::TBusWriter().boolean(visible).take());
    } catch (const bus::TBusError& e) {
        throw TSessionError(e.text());
    }
}

int TBrokerSession::SectionRows(const QString& section)
{
    ensureConnected();
    return current_ ? current_->rows(view(utf8(section))) : 0;
}

int TBrokerSession::SectionColumns(const QString& section)
{
    ensureConnected();
    return current_ ? current_->columns(view(utf8(section))) : 0;
}

QString TBrokerSession::SectionValue(const QString& section, int rIndex, int cIndex)
{
    ensureConnected();
    return current_ ? text(current_->value(view(utf8(section)), rIndex, cIndex)) : QString();
}

QString TBrokerSession::FindSectionValue(const QString& section, const QString& valueName, int vIndex)
{
    ensureConnected();
    return current_ ? text(current_->findValue(view(utf8(section)), view(utf8(valueName)), vIndex)) : QString();
}

int TBrokerSession::IndexSectionValue(const QString& section, const QString& valueName)
{
    ensureConnected();
    return current_ ? current_->indexOfValue(view(utf8(section)), view(utf8(valueName))) : -1;
}

QString TBrokerSession::SectionName(int sIndex)
{
    ensureConnected();
    return current_ ? text(current_->sectionName(sIndex)) : QString();
}

QByteArray TBrokerSession::DataArray(int rIndex)
{
    ensureConnected();
    if (!current_)
        return {};
    const std::string_view row = current_->rawRow("DATA", rIndex);
    return QByteArray(row.data(), qsizetype(row.size()));
}

std::string_view TBrokerSession::cachedRowValue(int rIndex, int cIndex)
{
    ensureConnected();
    if (rIndex < 0)
        return {};  // no row; -1 also marks the cache empty, and its views may be of a packet gone
    if (rIndex != cachedRow_) {
        const std::string_view row = current_ ? current_->rawRow("DATA", rIndex) : std::string_view();
        wire::splitRow(row, cachedValues_);
        cachedRow_ = rIndex;
        ++rowFetches_;
    }
    return cIndex >= 0 && std::size_t(cIndex) < cachedValues_.size() ? cachedValues_[std::size_t(cIndex)]
                                                                      : std::string_view();
}

QString TBrokerSession::DataArrayValue(int rIndex, int cIndex)
{
    return text(cachedRowValue(rIndex, cIndex));
}

std::string_view TBrokerSession::DataRowView(int rIndex)
{
    ensureConnected();
    return current_ ? current_->rawRow("DATA", rIndex) : std::string_view();
}

QByteArray TBrokerSession::DataArrayBytes(int rIndex, int cIndex)
{
    const std::string_view v = cachedRowValue(rIndex, cIndex);
    return QByteArray(v.data(), qsizetype(v.size()));
}

}  // namespace session
