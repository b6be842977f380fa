#include "session/BrokerSession.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "bus/Bus.h"
#include "bus/BrokerSessionMembers.h"
#include "platform/HeapTuning.h"
#include "protocol/Catalogue.h"
#include "wire/DataQuery.h"
#include "wire/PacketReader.h"

#include <memory>

namespace session {

namespace bs = bus::brokersession;

namespace {

QString g_programDir;
int g_startDeadline = 20000;
std::function<void()> g_beep;
ISessionQuestions* g_questions = nullptr;
bool g_notRegisteredShown = false;

void systemBeep()
{
    if (g_beep) {
        g_beep();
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

// The QueryEncode commands that set the connection manager up for this process.
bool isPreset(const QString& name)
{
    using namespace protocol::hub;
    static const QStringList names = {QString::fromLatin1(kSetHost), QString::fromLatin1(kSetPort),
                                      QString::fromLatin1(kSetUser), QString::fromLatin1(kSetKey),
                                      QString::fromLatin1(kSetPassword)};
    return names.contains(name);
}

}  // namespace

// The sessions of this process by window identifier, and the one connection they share.
//
// When that connection is lost (GateAuto ended or crashed), every session of the process is
// disconnected as by a dropped link: OnDisconnect, newest first. The sessions then wait while
// a connection manager is reached again in the background (started as on a first connect);
// each is created anew there (a new window identifier), its events connected, the values this
// process had handed over (SET_HOST ... SET_PASS) handed over again, and LoginReady said
// again for the sessions that had said it, so that they hear the next OnLogin as usual.
class TSessionEvents {
public:
    static TSessionEvents& instance()
    {
        static TSessionEvents e;
        return e;
    }
    TSessionEvents()
    {
        // Answers of many megabytes come through here; without this every one of them lands in
        // fresh pages, each faulted in on first touch (see platform/HeapTuning.h).
        tessan::keepHeapForLargePackets();
        if (QCoreApplication* app = QCoreApplication::instance())
            tessan::releaseIdleHeapEvery(app);
    }

    bus::TServiceStart serviceStart() const
    {
        bus::TServiceStart start;
        start.service = QString::fromLatin1(bs::kService);
        start.program = QString::fromLatin1(bs::kService);
        start.programDir = g_programDir;
        start.arguments = {QString::fromLatin1(bs::kAutomationSwitch)};
        start.deadlineMs = g_startDeadline;
        return start;
    }

    bus::TBusClient& client()
    {
        bus::TBusClient& c = bus::TBusClient::shared(serviceStart());
        if (&c != client_) {
            client_ = &c;
            c.setEventHandler([this](const bus::TBusMessage& m) { event(m); });
            QObject::connect(&c, &bus::TBusClient::disconnected, &c, [this] { lost(); });
            QObject::connect(&c, &bus::TBusClient::connected, &c, [this] { restore(); }, Qt::QueuedConnection);
            QObject::connect(&c, &bus::TBusClient::connectFailed, &c,
                             [this](const QString& why) { connectFailed(why); });
        }
        return c;
    }
    bus::TBusClient* current() const { return client_; }

    void add(int window, TBrokerSession* s) { sessions_.insert(window, s); }
    void remove(int window) { sessions_.remove(window); }

    // The connection manager is being reached again: sessions wait for it.
    bool reconnecting() const { return reconnecting_; }
    void wait(TBrokerSession* s)
    {
        s->waiting_ = true;
        waiting_.push_back(s);
    }
    void stopWaiting(TBrokerSession* s)
    {
        s->waiting_ = false;
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), s), waiting_.end());
    }

    // A value handed to GateAuto, to be handed again to the next one.
    void rememberPreset(const QString& name, const QString& value)
    {
        for (auto& p : presets_)
            if (p.first == name) {
                p.second = value;
                return;
            }
        presets_.append({name, value});
    }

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
        std::vector<QPointer<TBrokerSession>> dropped;
        for (const QPointer<TBrokerSession>& s : std::as_const(sessions_))
            if (s)
                dropped.push_back(s);
        sessions_.clear();
        std::sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a->order_ < b->order_; });
        for (const QPointer<TBrokerSession>& s : dropped) {
            s->windowId_ = 0;
            wait(s);
        }
        if (waiting_.empty())
            return;  // nothing to bring back
        reconnecting_ = true;
        retryMs_ = kFirstRetryMs;
        for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
            if (*it && (*it)->waiting_)
                (*it)->dispatch(bs::OnDisconnect, QByteArray());
        reconnect();
    }

    void reconnect()
    {
        pruneWaiting();
        if (waiting_.empty()) {
            reconnecting_ = false;
            return;
        }
        if (client_ && client_->isConnected())
            restore();
        else if (client_)
            client_->connectInBackground(serviceStart());
    }

    void connectFailed(const QString& why)
    {
        if (!reconnecting_)
            return;
        qWarning("TBrokerSession: GateAuto cannot be reached again (%s); next attempt in %d s", qPrintable(why),
                 retryMs_ / 1000);
        QTimer::singleShot(retryMs_, client_.data(), [this] { reconnect(); });
        retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
    }

    void restore()
    {
        pruneWaiting();
        if (!reconnecting_ || !client_ || !client_->isConnected())
            return;
        std::vector<QPointer<TBrokerSession>> todo;
        todo.swap(waiting_);
        std::sort(todo.begin(), todo.end(), [](const auto& a, const auto& b) { return a->order_ < b->order_; });
        reconnecting_ = false;
        std::size_t done = 0;
        try {
            TBrokerSession* first = nullptr;
            for (; done < todo.size(); ++done) {
                TBrokerSession* s = todo[done];
                if (!s || !s->waiting_)
                    continue;
                const int window = create();
                s->waiting_ = false;
                s->windowId_ = window;
                add(window, s);
                client_->post(std::uint32_t(window), bs::Advise);
                if (!first)
                    first = s;
            }
            for (const auto& [name, value] : std::as_const(presets_)) {
                if (!first)
                    break;
                bus::TBusWriter w;
                w.bytes(utf8(name)).bytes(utf8(value)).bytes(QByteArray()).i32(1);
                client_->call(std::uint32_t(first->windowId_), bs::QueryEncode, w.take());
            }
            for (const QPointer<TBrokerSession>& s : todo)
                if (s && s->Connected() && s->loginReadySaid_)
                    client_->post(std::uint32_t(s->windowId_), bs::LoginReady);
        } catch (const bus::TBusError& e) {
            // Lost again on the way: the rest wait with the ones already back, which the
            // notice of the loss puts back in the queue.
            qWarning("TBrokerSession: GateAuto went away again while the sessions were restored: %s",
                     qPrintable(e.text()));
            for (; done < todo.size(); ++done)
                if (todo[done] && todo[done]->waiting_)
                    waiting_.push_back(todo[done]);
            reconnecting_ = true;
            if (client_)
                QTimer::singleShot(kFirstRetryMs, client_.data(), [this] { reconnect(); });
        }
    }

    int create()
    {
        bus::TBusWriter w;
        w.text(QString::fromLatin1(bs::kClass));
        const QByteArray r = client_->call(bus::kConnectionObject, bus::MemberCreate, w.data());
        bus::TBusReader rd(r);
        return int(rd.u32());
    }

    void pruneWaiting()
    {
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [](const QPointer<TBrokerSession>& s) { return !s || !s->waiting_; }),
                       waiting_.end());
    }

    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 30000;

    QPointer<bus::TBusClient> client_;
    QHash<int, QPointer<TBrokerSession>> sessions_;
    std::vector<QPointer<TBrokerSession>> waiting_;
    bool reconnecting_ = false;
    int retryMs_ = kFirstRetryMs;
    QList<QPair<QString, QString>> presets_;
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

void TBrokerSession::setQuestions(ISessionQuestions* questions)
{
    g_questions = questions;
}

ISessionQuestions* TBrokerSession::questions()
{
    return g_questions;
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
    if (Connected() || waiting_)
        return;
    static quint64 g_order = 0;
    if (order_ == 0)
        order_ = ++g_order;
    TSessionEvents& events = TSessionEvents::instance();
    if (events.reconnecting()) {
        // The connection manager is being reached again: this session comes with the others.
        events.wait(this);
        return;
    }
    try {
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
            const QString message = QStringLiteral("Error message: ") + e.text() +
                                    QStringLiteral("\nВозможно библиотека GateAuto.exe не зарегистрирована!");
            if (g_questions)
                g_questions->ConnectFailed(QStringLiteral("Error"), message);
            else
                qWarning("TBrokerSession: %s", qPrintable(message));
        }
        throw TSessionError(e.text());
    }
}

void TBrokerSession::Disconnect()
{
    if (waiting_)
        TSessionEvents::instance().stopWaiting(this);
    loginReadySaid_ = false;
    if (!Connected())
        return;
    const int window = windowId_;
    windowId_ = 0;
    current_.reset();
    currentBytes_.reset();
    cachedRow_ = -1;
    pending_.clear();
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

QString TBrokerSession::memberErrorText(const bus::TBusError& e) const
{
    // The connection broke under the call: the session is about to wait for the next
    // connection manager, and the user is told so rather than how the socket ended.
    const bus::TBusClient* c = TSessionEvents::instance().current();
    if (waiting_ || !c || !c->isConnected())
        return QString::fromUtf8(kReconnectingText);
    return e.text();
}

void TBrokerSession::ensureConnected()
{
    if (!Connected())
        Connect();
    if (waiting_)
        throw TSessionError(QString::fromUtf8(kReconnectingText));
    if (!Connected() || !TSessionEvents::instance().current())
        throw TSessionError(QString::fromLatin1(kNotConnectedText));
}

void TBrokerSession::ensureReadable()
{
    // While the session waits for the connection manager there is nothing to read, and
    // nothing to connect to either.
    if (!waiting_)
        ensureConnected();
}

void TBrokerSession::dispatch(int event, const QByteArray& args)
{
    cachedRow_ = -1;
    std::shared_ptr<const wire::TDataQuery> packet;
    std::shared_ptr<const QByteArray> bytes;
    int total = 0, read = 0;
    try {
        bus::TBusReader r(args);
        if (event == bs::OnProcess) {
            total = r.i32();
            read = r.i32();
        } else if (event == bs::OnData || event == bs::OnCommonData) {
            // The packet's rows stay where the bus message brought them: no copy of the answer.
            bytes = std::make_shared<const QByteArray>(args);
            packet = wire::readPacketInPlace(view(*bytes), bytes);
            if (!packet)
                return;  // not a whole packet: nothing a handler could read
        }
    } catch (const bus::TBusError&) {
        return;
    }
    QPointer<TBrokerSession> self(this);
    current_ = packet;
    currentBytes_ = bytes;
    // The answer to the oldest waiting query goes to that query's handler.
    TAnswerHandler done;
    if (event == bs::OnData && !pending_.empty() &&
        text(packet->findValue("CMD", "Cmd", 1)) == pending_.front().first) {
        done = std::move(pending_.front().second);
        pending_.pop_front();
    } else if (event == bs::OnDisconnect) {
        pending_.clear();
    }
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
            if (done)
                done(TAnswerRows::OfPacket(packet, bytes));
            else if (OnData)
                OnData(this);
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
        current_.reset();
        currentBytes_.reset();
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
        throw TSessionError(memberErrorText(e));
    }
}

void TBrokerSession::Query(const QString& queryName, const QString& param, TAnswerHandler done)
{
    Query(queryName, param);
    if (done)
        pending_.emplace_back(queryName.trimmed(), std::move(done));
}

int TBrokerSession::QueryEncode(const QString& queryName, const QString& param, const QString& key, int mode,
                                TAnswerHandler done)
{
    const int ret = QueryEncode(queryName, param, key, mode);
    // 0: a packet went to the server (the connection manager's own commands answer otherwise).
    if (ret == 0 && done && !isPreset(queryName))
        pending_.emplace_back(queryName.trimmed(), std::move(done));
    return ret;
}

int TBrokerSession::QueryEncode(const QString& queryName, const QString& param, const QString& key, int mode)
{
    ensureConnected();
    bus::TBusWriter w;
    w.bytes(utf8(queryName)).bytes(utf8(param)).bytes(utf8(key)).i32(mode);
    try {
        const QByteArray r = TSessionEvents::instance().current()->call(std::uint32_t(windowId_), bs::QueryEncode, w.take());
        bus::TBusReader rd(r);
        const int ret = rd.i32();
        if (ret == 0 && isPreset(queryName))
            TSessionEvents::instance().rememberPreset(queryName, param);
        return ret;
    } catch (const bus::TBusError& e) {
        throw TSessionError(memberErrorText(e));
    }
}

void TBrokerSession::LoginReady()
{
    if (!Connected() && !waiting_)
        Connect();
    loginReadySaid_ = true;  // said again to the next connection manager, when there is one
    if (waiting_)
        return;
    ensureConnected();
    try {
        TSessionEvents::instance().current()->post(std::uint32_t(windowId_), bs::LoginReady);
    } catch (const bus::TBusError& e) {
        throw TSessionError(memberErrorText(e));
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
        throw TSessionError(memberErrorText(e));
    }
}

void TBrokerSession::setVisible(bool visible)
{
    ensureConnected();
    try {
        TSessionEvents::instance().current()->post(std::uint32_t(windowId_), bs::Visible,
                                                   bus::TBusWriter().boolean(visible).take());
    } catch (const bus::TBusError& e) {
        throw TSessionError(memberErrorText(e));
    }
}

int TBrokerSession::SectionRows(const QString& section)
{
    ensureReadable();
    return current_ ? current_->rows(view(utf8(section))) : 0;
}

int TBrokerSession::SectionColumns(const QString& section)
{
    ensureReadable();
    return current_ ? current_->columns(view(utf8(section))) : 0;
}

QString TBrokerSession::SectionValue(const QString& section, int rIndex, int cIndex)
{
    ensureReadable();
    return current_ ? text(current_->value(view(utf8(section)), rIndex, cIndex)) : QString();
}

QString TBrokerSession::FindSectionValue(const QString& section, const QString& valueName, int vIndex)
{
    ensureReadable();
    return current_ ? text(current_->findValue(view(utf8(section)), view(utf8(valueName)), vIndex)) : QString();
}

int TBrokerSession::IndexSectionValue(const QString& section, const QString& valueName)
{
    ensureReadable();
    return current_ ? current_->indexOfValue(view(utf8(section)), view(utf8(valueName))) : -1;
}

QString TBrokerSession::SectionName(int sIndex)
{
    ensureReadable();
    return current_ ? text(current_->sectionName(sIndex)) : QString();
}

QByteArray TBrokerSession::DataArray(int rIndex)
{
    ensureReadable();
    if (!current_)
        return {};
    const std::string_view row = current_->rawRow("DATA", rIndex);
    return QByteArray(row.data(), qsizetype(row.size()));
}

std::string_view TBrokerSession::cachedRowValue(int rIndex, int cIndex)
{
    ensureReadable();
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

TAnswerRows TBrokerSession::Answer()
{
    ensureReadable();
    return current_ ? TAnswerRows::OfPacket(current_, currentBytes_) : TAnswerRows();
}

QByteArray TBrokerSession::DataArrayBytes(int rIndex, int cIndex)
{
    const std::string_view v = cachedRowValue(rIndex, cIndex);
    return QByteArray(v.data(), qsizetype(v.size()));
}

}  // namespace session
