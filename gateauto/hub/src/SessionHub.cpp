/*
 * Implements the session hub. TSessionHub owns the TSession objects in creation order, gives each
 * a window identifier counting up from 2, and routes the link's login, disconnect, progress and
 * packet callbacks to each session's event sink. TSession turns a client's calls into CMD packets
 * queued on the link and answers several configuration queries locally. It reads the packet being
 * delivered through current_, which is set only while onData or onCommonData runs. Loops that call
 * sinks walk a newest-first snapshot of identifiers and look each one up again, because a handler
 * may release sessions, including its own.
 */
#include "gateauto/SessionHub.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "platform/SecretFile.h"
#include "protocol/Catalogue.h"
#include "wire/WireLog.h"

namespace gateauto {
namespace {

// A key file is a few dozen bytes; anything this large is not one.
constexpr qint64 kMaxKeyFile = 1 << 20;

using wire::pairRow;

QString qtext(std::string_view s)
{
    // The size is passed explicitly, so the view need not be NUL-terminated.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

std::string_view trimmed(std::string_view s)
{
    // Every byte up to 0x20 counts as blank, so tabs, CR and LF go too. The unsigned cast keeps
    // UTF-8 bytes (0x80 and up) from comparing as negative and being stripped. Example: "\t Cmd
    // \r\n" gives "Cmd", and an all-blank input ends with b == e and yields an empty view.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------------------
// TSession

std::unique_ptr<wire::TDataQuery> TSession::packetFor(std::string_view queryName) const
{
    // Blanks are trimmed before the NUL check. A NUL inside the name throws SessionError, so
    // nothing is queued.
    const std::string_view name = trimmed(queryName);
    if (name.find('\0') != std::string_view::npos)
        throw SessionError("The query name holds a NUL character");
    auto p = std::make_unique<wire::TDataQuery>(windowId_);
    p->addSection("CMD");
    p->addRow(pairRow("Cmd", name));
    return p;
}

std::string TSession::notLoggedInText(std::string_view queryName)
{
    // Serves both as the log line of Query and as the SessionError text of QueryEncode, quoting
    // the trimmed name.
    return "Нет связи с торговым сервером: запрос \"" + std::string(trimmed(queryName)) +
           "\" не отправлен. Повторите его после восстановления связи.";
}

void TSession::Query(std::string_view queryName, std::string_view param)
{
    if (!hub_.link_.isLoggedIn()) {
        // Before the login the link would drop it unsent (or send it ahead of the login):
        // say so rather than let it vanish. The client hears OnLogin when it may ask.
        hub_.log(wire::LogProblem, "session=" + std::to_string(windowId_) + ": " + notLoggedInText(queryName));
        return;
    }
    auto p = packetFor(queryName);
    // An empty param adds no PARAM section. Here it goes through addParameters, whereas
    // QueryEncode adds it with addRow.
    if (!param.empty()) {
        p->addSection("PARAM");
        p->addParameters(param);
    }
    hub_.link_.queuePacket(std::move(p));
}

int TSession::QueryEncode(std::string_view queryName, std::string_view param, std::string_view key, int mode)
{
    (void)key;  // the encoding step uses mode 1 and the crypto library's default keys
    (void)mode;
    // The names handled up to the login check are answered here and never sent, so they work
    // before login.
    if (queryName == protocol::hub::kCheckVersion)
        return 1;
    if (queryName == protocol::hub::kSetHost) {
        hub_.link_.setHost(qtext(param));
        return 0;
    }
    if (queryName == protocol::hub::kSetPort) {
        bool ok = false;
        // The text is trimmed before parsing. " 8080 " sets 8080, while "abc" or "70000" return -1
        // and leave the setting alone.
        const int port = qtext(param).trimmed().toInt(&ok);
        if (!ok || port < 0 || port > 65535)
            return -1;
        hub_.link_.setPort(port);
        return 0;
    }
    if (queryName == protocol::hub::kSetUser) {
        hub_.link_.setUser(qtext(param));
        return 0;
    }
    if (queryName == protocol::hub::kSetKey) {
        // Held to the rule of every key file: this user's, closed to everybody else.
        QByteArray content;
        QString error;
        // On refusal the reason is logged and the client gets -1 rather than an error. Accepted
        // bytes go to the link unchanged.
        if (!tessan::readSecretFile(qtext(param), QStringLiteral("Файл ключа"), content, error, kMaxKeyFile)) {
            hub_.log(2, ("SET_KEY refused: " + error).toStdString());
            return -1;
        }
        hub_.link_.setPresetKey(content.toStdString());
        return 0;
    }
    if (queryName == protocol::hub::kSetPassword) {
        hub_.link_.setPresetPassword(qtext(param));
        return 0;
    }
    // Unlike Query, a real query without a logged-in link throws, so the client's call fails with
    // notLoggedInText.
    if (!hub_.link_.isLoggedIn())
        throw SessionError(notLoggedInText(queryName));
    auto p = packetFor(queryName);
    if (!param.empty()) {
        p->addSection("PARAM");
        p->addRow(param);
    }
    std::unique_ptr<wire::TDataQuery> encoded;
    // EncodeError is rethrown as SessionError so its text reaches the client. Only the encoded
    // packet is queued; the plain one is dropped on return.
    try {
        encoded = hub_.link_.encodePacket(*p);
    } catch (const EncodeError& e) {
        throw SessionError(e.what());
    }
    hub_.link_.queuePacket(std::move(encoded));
    return 0;
}

void TSession::LoginReady()
{
    // A login that was announced while the session had no sink is delivered now. pending_ is
    // cleared first, so a repeated LoginReady does not repeat it. The hook runs on every call.
    if (sink_ && pending_) {
        pending_ = false;
        sink_->onLogin();
    }
    if (hub_.loginReadyHook_)
        hub_.loginReadyHook_();
}

bool TSession::Visible() const
{
    return hub_.window_ && hub_.window_->isVisible();
}

void TSession::setVisible(bool visible)
{
    if (!hub_.window_)
        return;
    // Asking for the state the window already has brings it to the front instead. Without a
    // window, Visible reports false and this does nothing.
    if (visible == hub_.window_->isVisible())
        hub_.window_->bringToFront();
    else
        hub_.window_->setVisible(visible);
}

int TSession::SectionRows(std::string_view section) const
{
    // current_ is non-null only while linkPacket runs onData or onCommonData. The views returned
    // by these accessors point into that packet and are not valid after the handler returns.
    return current_ ? current_->rows(section) : 0;
}

int TSession::SectionColumns(std::string_view section) const
{
    return current_ ? current_->columns(section) : 0;
}

std::string_view TSession::SectionValue(std::string_view section, int row, int column) const
{
    return current_ ? current_->value(section, row, column) : std::string_view();
}

std::string_view TSession::FindSectionValue(std::string_view section, std::string_view name, int vIndex) const
{
    return current_ ? current_->findValue(section, name, vIndex) : std::string_view();
}

int TSession::IndexSectionValue(std::string_view section, std::string_view name) const
{
    return current_ ? current_->indexOfValue(section, name) : -1;
}

std::string_view TSession::SectionName(int index) const
{
    return current_ ? current_->sectionName(index) : std::string_view();
}

std::string_view TSession::DataArray(int row) const
{
    return current_ ? current_->rawRow("DATA", row) : std::string_view();
}

// ---------------------------------------------------------------------------------------
// TSessionHub

TSessionHub::TSessionHub(IHubLink& link, IHubWindow* window, wire::IWireLog* log)
    : link_(link), window_(window), log_(log)
{
}

TSessionHub::~TSessionHub() = default;

void TSessionHub::log(int level, const std::string& text)
{
    if (log_ && log_->enabled(level))
        log_->line(level, text);
}

TSession& TSessionHub::createSession()
{
    // Identifiers count up from 2 and are not reused after release. linkPacket treats 0 as common
    // data and 1 as system traffic.
    sessions_.push_back(std::unique_ptr<TSession>(new TSession(*this, nextWindow_++)));
    TSession& s = *sessions_.back();
    // highest_ is the peak number open at once: create, create, release, create leaves it at 2.
    highest_ = std::max(highest_, openCount());
    // With no sink yet, the announcement only marks the session pending until LoginReady.
    if (link_.isLoggedIn())
        announceLogin(s);
    if (sessionsChanged_)
        sessionsChanged_();
    return s;
}

bool TSessionHub::releaseSession(std::int32_t windowId)
{
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const std::unique_ptr<TSession>& s) { return s->windowId() == windowId; });
    if (it == sessions_.end())
        return false;
    // Erasing destroys the TSession, so pointers obtained from find become invalid here.
    sessions_.erase(it);
    // The free-window packet is addressed to the released identifier and is sent only when the
    // link reports support for it.
    if (link_.windowReleaseSupported()) {
        auto p = std::make_unique<wire::TDataQuery>(windowId);
        p->addSection("CMD");
        p->addRow(pairRow("Cmd", "SYS_WinFree"));
        p->addRow(pairRow("Win", std::to_string(windowId)));
        link_.queuePacket(std::move(p));
    }
    if (sessionsChanged_)
        sessionsChanged_();
    return true;
}

TSession* TSessionHub::find(std::int32_t windowId) const
{
    for (const auto& s : sessions_)
        if (s->windowId() == windowId)
            return s.get();
    return nullptr;
}

std::vector<std::int32_t> TSessionHub::newestFirst() const
{
    std::vector<std::int32_t> ids;
    ids.reserve(sessions_.size());
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        ids.push_back((*it)->windowId());
    return ids;
}

void TSessionHub::announceLogin(TSession& s)
{
    // told_ keeps linkLoggedIn from repeating the announcement and tells linkDisconnected whom to
    // notify.
    s.told_ = true;
    if (s.sink_)
        s.sink_->onLogin();
    else
        s.pending_ = true;
}

void TSessionHub::linkLoggedIn()
{
    for (std::int32_t id : newestFirst()) {
        // Looked up again for each id because an onLogin handler may have released sessions.
        TSession* s = find(id);
        if (s && !s->told_)
            announceLogin(*s);
    }
}

void TSessionHub::linkDisconnected()
{
    for (std::int32_t id : newestFirst()) {
        TSession* s = find(id);
        // Only sessions that were told of the login hear the disconnect. Clearing told_ lets the
        // next linkLoggedIn announce again.
        if (!s || !s->told_)
            continue;
        s->told_ = false;
        if (s->sink_)
            s->sink_->onDisconnect();
    }
}

void TSessionHub::linkProgress(const wire::TDataQuery& packet, int readCount, int totalCount)
{
    if (packet.windowId() < 2)
        return;
    TSession* s = find(packet.windowId());
    // The link passes read, then total; the sink gets them swapped, as ISessionEvents declares.
    if (s && s->sink_)
        s->sink_->onProcess(totalCount, readCount);
}

void TSessionHub::linkPacket(std::unique_ptr<wire::TDataQuery> packet)
{
    const std::int32_t window = packet->windowId();
    if (log_ && log_->enabled(wire::LogTrace))
        log(wire::LogTrace, "processing session=" + std::to_string(window) + " obj=" +
                                std::to_string(packet->objectNumber()));
    if (window == 0) {
        // Common data goes to every session with a sink, newest first, and each one sees the same
        // packet as current.
        for (std::int32_t id : newestFirst()) {
            TSession* s = find(id);
            if (!s || !s->sink_)
                continue;
            s->current_ = packet.get();
            s->sink_->onCommonData(*packet);
            // The handler may have released this session, so current_ is cleared only if the
            // session still exists.
            if (TSession* still = find(id))
                still->current_ = nullptr;
        }
        return;
    }
    if (window == 1)
        return;  // system traffic never reaches the sessions
    TSession* s = find(window);
    if (!s) {
        // An unknown window is reported to the server on system window 1, and the packet is
        // dropped.
        auto notFound = std::make_unique<wire::TDataQuery>(1);
        notFound->addSection("CMD");
        notFound->addRow(pairRow("Cmd", "SYS_WinNotFound"));
        notFound->addRow(pairRow("Win", std::to_string(window)));
        link_.queuePacket(std::move(notFound));
        log(wire::LogTrace, "session=" + std::to_string(window) + " not found! packet drop!");
        return;
    }
    if (s->sink_) {
        s->current_ = packet.get();
        s->sink_->onData(*packet);
        // Looked up again because onData may have released the session. s is then null and the
        // trailing onProcess is skipped.
        s = find(window);
        if (s)
            s->current_ = nullptr;
    } else {
        log(wire::LogProblem, "Events for session=" + std::to_string(window) + " not assigned. Packet ignore!");
    }
    // After a packet, onProcess(0, 0) follows only if the session still exists and still has a
    // sink; an Unadvise inside onData removes the sink.
    if (s && s->sink_)
        s->sink_->onProcess(0, 0);
}

}  // namespace gateauto
