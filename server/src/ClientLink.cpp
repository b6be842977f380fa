/*
 * A server connection's state machine: incoming bytes are unscrambled, buffered and parsed into
 * packets by a reader that reports back to the link, and finished packets wait in a backlog that
 * is drained in batches. Window 1 carries the greeting, the encrypted login, ping replies and
 * window notices; higher windows carry queries, which are dispatched only after login. Login needs
 * a Hello first, whose HelloID and a rising EncodePacketID must come back inside the decrypted
 * packet; the password check may then be delayed by the throttle and run asynchronously while
 * later packets are held. Output passes through framing and optional compression, then scrambling,
 * to the transport, with caps on unsent bytes before and after login, and tick drives the login
 * timeout, delayed logins and pings.
 */
#include "server/ClientLink.h"

#include <QLoggingCategory>

#include <chrono>
#include <cstring>

#include "cipherengine/CipherEngine.h"
#include "server/LinkGuards.h"
#include "server/Security.h"
#include "wire/Protocol.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcLink, "tessan.server.link")

constexpr std::int32_t kSystemWindow = 1;

using wire::pairRow;

// CMD section with its Cmd row on window 1; rows the caller adds later land in CMD unless it opens
// another section.
wire::TDataQuery sysPacket(std::string_view cmd)
{
    wire::TDataQuery p(kSystemWindow);
    p.addSection("CMD");
    p.addRow(pairRow("Cmd", cmd));
    return p;
}

QString q(std::string_view s)
{
    // The length is passed explicitly, so views without a terminator and values with embedded NULs
    // convert whole.
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// Digits only, 1 to 18 of them, so the running value stays below 10^18 and cannot overflow int64
// before the max check; "0042" gives 42, while "", "-1" and " 5" fail, and on failure `out` may
// hold a partial value.
bool parseDecimal(std::string_view s, std::int64_t& out, std::int64_t max)
{
    if (s.empty() || s.size() > 18)
        return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return out <= max;
}

// Keeps only the first completed packet; progress reports are ignored.
struct InnerSink : wire::IPacketSink {
    std::unique_ptr<wire::TDataQuery> packet;
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override
    {
        if (!packet)
            packet = std::move(p);
    }
};

// The decrypted text of ENCODEPACKET: one packet text, then NUL HandShake NUL <HelloID> NUL
// EncodePacketID NUL <n> NUL. Returns the packet and leaves the trailer's values in `names`.
std::unique_ptr<wire::TDataQuery> splitInner(std::string_view plain, std::map<std::string, std::string>& trailer,
                                             std::string& why)
{
    // The text must begin with the packet marker, and the header's NUL must come within kMaxHeader
    // bytes.
    if (plain.empty() || plain[0] != wire::kPacketMarker) {
        why = "the decrypted text does not start with a packet";
        return nullptr;
    }
    std::size_t nul = plain.find('\0');
    if (nul == std::string_view::npos || nul > wire::TPacketReader::kMaxHeader) {
        why = "no packet header";
        return nullptr;
    }
    std::string_view header = plain.substr(1, nul - 1);
    // The header after the marker must start with ';', and the length is the field between the
    // second and third ';': ";3;120;x" gives a=0, b=2, c=6 and length "120", capped at the size of
    // the decrypted text.
    std::size_t a = header.find(';'), b = header.find(';', a + 1), c = header.find(';', b + 1);
    std::int64_t length = 0;
    if (a != 0 || b == std::string_view::npos || c == std::string_view::npos
        || !parseDecimal(header.substr(b + 1, c - b - 1), length, static_cast<std::int64_t>(plain.size()))) {
        why = "bad packet header";
        return nullptr;
    }
    // The packet spans the marker, header, NUL and `length` body bytes: a NUL at 9 and a length of
    // 120 give end 130.
    std::size_t end = nul + 1 + static_cast<std::size_t>(length);
    if (end > plain.size()) {
        why = "the packet is longer than the decrypted text";
        return nullptr;
    }
    InnerSink sink;
    wire::TPacketReader reader(sink);
    std::size_t pos = 0;
    // The reader is fed until it completes a packet or stops taking bytes; it must consume exactly
    // up to `end`, so a body that disagrees with its header is refused.
    while (pos < end && !sink.packet) {
        std::size_t n = reader.read(plain.data() + pos, end - pos);
        if (n == 0)
            break;
        pos += n;
    }
    if (!sink.packet || pos != end) {
        why = "the inner packet is incomplete";
        return nullptr;
    }
    std::string_view rest = plain.substr(end);
    if (rest.empty() || rest[0] != '\0') {
        why = "no HandShake after the packet";
        return nullptr;
    }
    // The rest is NUL-terminated values taken as key/value pairs; an odd count is refused, and
    // emplace keeps the first value of a repeated key.
    rest.remove_prefix(1);
    std::vector<std::string_view> values;
    while (!rest.empty()) {
        std::size_t z = rest.find('\0');
        if (z == std::string_view::npos) {
            why = "unterminated value after the packet";
            return nullptr;
        }
        values.push_back(rest.substr(0, z));
        rest.remove_prefix(z + 1);
    }
    if (values.size() % 2) {
        why = "odd number of values after the packet";
        return nullptr;
    }
    for (std::size_t i = 0; i < values.size(); i += 2)
        trailer.emplace(std::string(values[i]), std::string(values[i + 1]));
    return std::move(sink.packet);
}

// The address of a peer written "address:port".
std::string addressOf(const std::string& peer)
{
    // Cuts at the last colon, so "[::1]:5000" gives "[::1]"; a peer with no colon is used whole.
    const std::size_t colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

std::string lowerAscii(std::string s)
{
    // Only A-Z change; other bytes, including UTF-8 sequences, pass unchanged, so throttle keys
    // match regardless of ASCII case.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// The link is both the reader's packet sink and its log, which is how enabled and line below mark
// malformed input; connectedAt_ is the start of the login timeout.
TClientLink::TClientLink(TServerCore& core, ILinkTransport& transport, std::string peer, std::int64_t nowMs)
    : core_(core),
      transport_(transport),
      peer_(std::move(peer)),
      reader_(*this, this),
      address_(addressOf(peer_)),
      connectedAt_(nowMs),
      now_(nowMs)
{
}

// A throttle begin from checkLogin gets its end here when loginChecked never ran.
TClientLink::~TClientLink()
{
    // A check still under way when the peer leaves counts as a failure: leaving early must
    // not spare an attacker the delay.
    if (checkRunning_ && core_.throttle)
        core_.throttle->end(address_, loginName_, false, nowMs());
}

bool TClientLink::logs(const char* kind) const
{
    // Without a log limiter every kind is logged; otherwise the limiter decides per kind at now_.
    return !core_.log || core_.log->allow(kind, now_);
}

std::int64_t TClientLink::nowMs() const
{
    // Prefers the core's elapsed clock and falls back to the time last passed in.
    return core_.elapsedMs ? core_.elapsedMs() : now_;
}

// ---------------------------------------------------------------- input

void TClientLink::receive(const char* data, std::size_t size, std::int64_t nowMs)
{
    if (closed_ || size == 0)
        return;
    now_ = nowMs;
    // Bytes are unscrambled in place as they are appended, before the reader ever sees them.
    char* p = incoming_.prepare(size);
    std::memcpy(p, data, size);
    inScramble_.apply(p, size);
    incoming_.commit(size);
    // Counts bytes since the last completed packet; it is reset to what is still buffered once
    // packets complete.
    sincePacket_ += size;
    // Taken once, so the pre-login cap below applies to this whole call even if login completes
    // inside it.
    const bool early = !loggedIn();
    while (!closed_) {
        std::size_t limit = incoming_.size();
        // Before login the reader gets one packet at a time, so that garbage between packets
        // (which it would skip in silence) ends the link; after login it takes what is there.
        if (!loggedIn() || packetLeft_ > 0) {
            // At a packet boundary scanHeader returns 0 to wait for more bytes, -1 to drop, or 1
            // after setting packetLeft_; the read is then limited to the current packet.
            if (packetLeft_ == 0) {
                if (limit == 0)
                    break;
                std::string why;
                const int found = scanHeader(why);
                if (found == 0)
                    break;
                if (found < 0) {
                    drop("malformed packet before login: " + why);
                    return;
                }
            }
            limit = std::min(limit, packetLeft_);
        }
        const std::size_t n = reader_.read(incoming_.data(), limit);
        if (n == 0)
            break;
        incoming_.consume(n);
        if (packetLeft_ > 0)
            packetLeft_ -= std::min(packetLeft_, n);
        // Bytes read while a login check is pending; they count against the pre-login cap.
        if (pendingLogin_)
            heldBytes_ += n;
    }
    // Set by line() when the reader reports a problem before login.
    if (malformed_) {
        drop("malformed packet before login");
        return;
    }
    if (!completed_.empty())
        sincePacket_ = incoming_.size();
    for (auto& packet : completed_)
        backlog_.push_back(std::move(packet));
    completed_.clear();
    drain(nowMs);
    if (closed_)
        return;
    // With a cap of 4096, 5000 bytes without a completed packet, or 5000 held behind a pending
    // login, end the link; after login only kMaxClientPacket applies.
    const std::size_t earlyCap = core_.options.preLoginBytes;
    if (early && earlyCap && (sincePacket_ > earlyCap || heldBytes_ > earlyCap))
        drop("more than " + std::to_string(earlyCap) + " bytes before login");
    else if (sincePacket_ > kMaxClientPacket)
        drop("a client packet larger than " + std::to_string(kMaxClientPacket) + " bytes");
}

int TClientLink::scanHeader(std::string& why)
{
    const char* d = incoming_.data();
    const std::size_t size = incoming_.size();
    // Callers ensure at least one byte is buffered.
    if (d[0] != wire::kPacketMarker) {
        why = "bytes outside a packet";
        return -1;
    }
    // Looks for the header's NUL within kMaxHeader bytes after the marker; with fewer bytes
    // buffered and no NUL yet it waits.
    const std::size_t look = std::min(size, wire::TPacketReader::kMaxHeader + 1);
    const char* nul = static_cast<const char*>(std::memchr(d + 1, '\0', look - 1));
    if (!nul) {
        if (size <= wire::TPacketReader::kMaxHeader)
            return 0;
        why = "no end of the packet header";
        return -1;
    }
    // Window is the field between the first and second ';', length the next one; with no third ';'
    // the length runs to the header's end.
    const std::string_view header(d + 1, static_cast<std::size_t>(nul - d - 1));
    const std::size_t a = header.find(';');
    const std::size_t b = a == std::string_view::npos ? a : header.find(';', a + 1);
    const std::size_t c = b == std::string_view::npos ? b : header.find(';', b + 1);
    std::int64_t window = 0, length = 0;
    if (b == std::string_view::npos || !parseDecimal(header.substr(a + 1, b - a - 1), window, INT32_MAX)
        || !parseDecimal(header.substr(b + 1, c == std::string_view::npos ? c : c - b - 1), length, INT32_MAX)) {
        why = "bad packet header";
        return -1;
    }
    if (window < 1) {
        why = "packet on window " + std::to_string(window);
        return -1;
    }
    const std::size_t cap = core_.options.preLoginBytes;
    // Before login no packet may announce more than preLoginBytes.
    if (cap && static_cast<std::size_t>(length) > cap) {
        why = "a packet of " + std::to_string(length) + " bytes";
        return -1;
    }
    // Marker, header, NUL and body: a header ";2;50;" whose NUL is at offset 7 gives 7 + 1 + 50 =
    // 58 bytes.
    packetLeft_ = static_cast<std::size_t>(nul - d) + 1 + static_cast<std::size_t>(length);
    return 1;
}

bool TClientLink::enabled(int level) const
{
    // Only problems before login are reported, and they turn into malformed_; after login the
    // reader recovers from bad bytes without the link acting.
    return level == wire::LogProblem && !loggedIn();
}

void TClientLink::line(int level, std::string_view)
{
    if (level == wire::LogProblem && !loggedIn())
        malformed_ = true;
}

void TClientLink::packetComplete(std::unique_ptr<wire::TDataQuery> packet)
{
    // Packets finished during the reader's call are only collected here; receive moves them to the
    // backlog after the loop.
    completed_.push_back(std::move(packet));
}

void TClientLink::process(const wire::TDataQuery& packet)
{
    // Window 1 is system traffic, 2 and above are queries that need a login, and anything below 1
    // is logged and dropped.
    const std::int32_t window = packet.windowId();
    if (window == kSystemWindow) {
        systemPacket(packet);
    } else if (window >= 2) {
        if (!loggedIn()) {
            if (logs("query before login"))
                qCWarning(lcLink).noquote() << q(peer_) << "query on window" << window << "before login ignored";
            return;
        }
        sessionPacket(packet);
    } else {
        qCWarning(lcLink).noquote() << q(peer_) << "packet on window" << window << "ignored";
    }
}

void TClientLink::systemPacket(const wire::TDataQuery& packet)
{
    const std::string_view cmd = packet.findValue("CMD", "Cmd", 1);
    if (cmd == "Hello") {
        hello(packet);
    } else if (cmd == "ENCODEPACKET") {
        auto inner = decode(packet);
        if (!inner)
            return;
        std::string_view innerCmd = inner->findValue("CMD", "Cmd", 1);
        // Only an encoded login is accepted on window 1; anything else refuses and disconnects,
        // while a second login keeps the link open.
        if (innerCmd != "UserLoginEncode") {
            refuse("encoded " + std::string(innerCmd) + " on the system window", "Ожидался пакет входа в систему");
            return;
        }
        if (loggedIn()) {
            qCWarning(lcLink).noquote() << q(peer_) << "second login on one link ignored";
            sendMessage("Вход в систему уже выполнен", false);
            return;
        }
        loginArrived(std::move(inner));
    } else if (cmd == "SYS_PingReplay") {
        pingReply(packet);
    } else if (cmd == "SYS_WinNotFound" || cmd == "SYS_WinFree") {
        windowGone(cmd, packet);
    } else if (logs("unknown system command")) {
        qCInfo(lcLink).noquote() << q(peer_) << "unknown system command" << q(cmd) << "ignored";
    }
}

void TClientLink::sessionPacket(const wire::TDataQuery& packet)
{
    const std::string_view cmd = packet.findValue("CMD", "Cmd", 1);
    // A window notice is handled here and never reaches the dispatcher.
    if (cmd == "SYS_WinFree") {
        windowGone(cmd, packet);
        return;
    }
    TQueryRequest request;
    if (cmd == "ENCODEPACKET") {
        auto inner = decode(packet);
        if (!inner)
            return;
        if (inner->windowId() != packet.windowId())
            qCWarning(lcLink).noquote() << q(peer_) << "encoded packet for window" << inner->windowId()
                                        << "arrived on window" << packet.windowId() << "; answering on the latter";
        // An encoded query is answered on the window of the outer packet that carried it.
        request = TQueryRequest::fromEncoded(*inner, packet.windowId());
    } else {
        request = TQueryRequest::fromPlain(packet);
    }
    // user_ is set, since process routes here only after login.
    TQueryContext ctx{core_.store, *user_, request, *this, core_.clock()};
    core_.dispatcher.dispatch(ctx);
}

// ---------------------------------------------------------------- greeting and login

void TClientLink::hello(const wire::TDataQuery& packet)
{
    // The client chooses framing, and compression only counts with framing; each greeting draws a
    // new HelloID, so encoded packets built for an earlier greeting no longer match.
    if (loggedIn()) {
        qCWarning(lcLink).noquote() << q(peer_) << "greeting after login ignored";
        return;
    }
    framed_ = packet.findValue("CMD", "Frame", 1) == "1";
    compression_ = framed_ && packet.findValue("CMD", "Compression", 1) == "1";
    helloId_ = randomHex(16);
    greeted_ = true;
    if (logs("greeting"))
        qCInfo(lcLink).noquote() << q(peer_) << "greeting: version" << q(packet.findValue("CMD", "Ver", 1))
                             << (framed_ ? (compression_ ? "frames, compressed" : "frames") : "raw packet text");
    wire::TDataQuery answer = sysPacket("SYS_Hello");
    answer.addRow(pairRow("HelloID", helloId_));
    send(answer);
}

std::unique_ptr<wire::TDataQuery> TClientLink::decode(const wire::TDataQuery& packet)
{
    // Checks in order: ENCODEPARAM present, decryption with the server key, packet layout,
    // HandShake equal to this link's HelloID, and an EncodePacketID no larger than INT64_MAX / 2
    // above the last accepted one; each failure refuses and disconnects.
    const std::string_view encoded = packet.findValue("PARAM", "ENCODEPARAM", 1);
    if (encoded.empty()) {
        refuse("ENCODEPACKET without ENCODEPARAM", "Получен пустой зашифрованный пакет");
        return nullptr;
    }
    std::string plain;
    int rc = cipherengine::decrypt(encoded, core_.options.key, plain);
    if (rc != cipherengine::kOk) {
        refuse(std::string("cannot decrypt an encoded packet: ") + cipherengine::retCodeText(rc),
               "Не удалось расшифровать пакет: ключи шифрования сервера и клиента не совпадают");
        return nullptr;
    }
    std::map<std::string, std::string> trailer;
    std::string why;
    auto inner = splitInner(plain, trailer, why);
    if (!inner) {
        refuse("malformed encoded packet: " + why, "Получен повреждённый зашифрованный пакет");
        return nullptr;
    }
    auto hs = trailer.find("HandShake");
    if (!greeted_ || hs == trailer.end() || hs->second != helloId_) {
        refuse(greeted_ ? "HandShake does not match this link's HelloID" : "encoded packet before the greeting",
               "Зашифрованный пакет не относится к этому соединению");
        return nullptr;
    }
    auto idIt = trailer.find("EncodePacketID");
    std::int64_t id = -1;
    if (idIt == trailer.end() || !parseDecimal(idIt->second, id, INT64_MAX / 2)) {
        refuse("encoded packet without a valid EncodePacketID", "Получен повреждённый зашифрованный пакет");
        return nullptr;
    }
    // With 5 accepted last, 5 or 3 is refused and 6 is accepted and becomes the new last.
    if (id <= lastEncodeId_) {
        refuse("EncodePacketID " + std::to_string(id) + " replayed (last accepted " + std::to_string(lastEncodeId_) + ")",
               "Отклонён повторно переданный зашифрованный пакет");
        return nullptr;
    }
    lastEncodeId_ = id;
    return inner;
}

void TClientLink::loginArrived(std::unique_ptr<wire::TDataQuery> inner)
{
    // The lowercased name keys the throttle, and pendingLogin_ stops drain so later packets wait
    // until the check ends.
    loginName_ = lowerAscii(std::string(inner->findValue("CMD", "Name", 1)));
    pendingLogin_ = std::move(inner);
    heldBytes_ = 0;
    checkLogin();
}

// Looks the user up and hands the password to the verifier; when failed logins of this
// address or name ask for a pause, waits for it first (tick comes back here).
void TClientLink::checkLogin()
{
    const wire::TDataQuery& inner = *pendingLogin_;
    const std::string name(inner.findValue("CMD", "Name", 1));
    if (core_.throttle) {
        const std::int64_t now = nowMs();
        // When the throttle asks for a pause, loginAt_ records the time and tick calls back here;
        // the log line appears only on the first deferral.
        const std::int64_t at = core_.throttle->readyAt(address_, loginName_, now);
        if (at > now) {
            if (loginAt_ < 0 && logs("login held"))
                qCInfo(lcLink).noquote() << q(peer_) << "login of" << q(name) << "waits" << (at - now)
                                         << "ms after failed logins from this address or of this name";
            loginAt_ = at;
            return;
        }
        // begin here is matched by end in the catch below, in loginChecked, or in the destructor
        // while checkRunning_ is set.
        core_.throttle->begin(address_, loginName_, now);
    }
    loginAt_ = -1;
    checkRunning_ = true;
    TPasswordCheck check;
    try {
        // The store lookup uses the name as sent, not the lowercased one.
        check = core_.store.passwordCheck(name);
    } catch (const std::exception& e) {
        qCWarning(lcLink).noquote() << q(peer_) << "login check failed:" << e.what();
        checkRunning_ = false;
        if (core_.throttle)
            core_.throttle->end(address_, loginName_, false, nowMs());
        refuse("store failure at login", "Сервер не может проверить имя и пароль. Попробуйте позже");
        return;
    }
    std::string password(inner.findValue("CMD", "Pass", 1));
    // The hash is copied before check is moved into the callback.
    std::string hash = check.hash;
    // If the link is destroyed before an asynchronous verifier answers, the weak pointer has
    // expired and the result is ignored.
    std::weak_ptr<char> alive = alive_;
    auto done = [this, alive, check = std::move(check)](bool ok) {
        if (!alive.expired())
            loginChecked(check, ok);
    };
    if (core_.verifier)
        core_.verifier->verify(std::move(password), std::move(hash), std::move(done));
    else
        done(verifyPassword(password, hash));
}

void TClientLink::loginChecked(const TPasswordCheck& check, bool passwordOk)
{
    checkRunning_ = false;
    // Success needs a matching password, a known user and no block; the throttle hears the outcome
    // even when the link has already closed.
    const bool ok = passwordOk && check.user && !check.blocked;
    if (core_.throttle)
        core_.throttle->end(address_, loginName_, ok, nowMs());
    if (closed_)
        return;
    std::unique_ptr<wire::TDataQuery> inner = std::move(pendingLogin_);
    const std::string name(inner->findValue("CMD", "Name", 1));
    if (!ok) {
        // Queries queued behind a refused login are discarded unprocessed.
        backlog_.clear();
        refuse("login refused for user name \"" + name + "\"", "Неверное имя пользователя или пароль");
        return;
    }
    TLoginRecord rec;
    try {
        rec = core_.store.recordLogin(check.user->id, core_.clock());
    } catch (const std::exception& e) {
        qCWarning(lcLink).noquote() << q(peer_) << "login record failed:" << e.what();
        backlog_.clear();
        refuse("store failure at login", "Сервер не может проверить имя и пароль. Попробуйте позже");
        return;
    }
    if (int rows = inner->rows("SAVED"))
        qCInfo(lcLink).noquote() << q(peer_) << "client kept" << rows << "saved values; last login it knows:"
                                 << q(inner->findValue("SAVED", "LastLogin", 1));
    user_ = check.user;
    // Never limited: it takes a valid password to cause one.
    qCInfo(lcLink).noquote() << q(peer_) << "user" << q(user_->name) << "logged in, login" << rec.loginCount
                             << "host" << q(inner->findValue("PARAM", "Host", 1)) << "system"
                             << q(inner->findValue("PARAM", "ProductName", 1));

    wire::TDataQuery answer = sysPacket("SYS_Login");
    answer.addRow(pairRow("WinFree", "T"));
    answer.addSection("SAVED");
    answer.addRow(pairRow("LastLogin", rec.thisLogin));
    answer.addRow(pairRow("LoginCount", std::to_string(rec.loginCount)));
    send(answer);
    // The first ping is due one interval after the login.
    nextPingAt_ = now_ + core_.options.pingIntervalMs;
    afterLogin();
    // What arrived while the login was checked, in its order; then the owner reads again.
    heldBytes_ = 0;
    drain(nowMs());
    if (!closed_)
        transport_.resumeLater();
}

void TClientLink::drain(std::int64_t nowMs)
{
    // Stops when the backlog is empty, the link is closed or a login is pending; after kBatch
    // packets or kBatchTime it asks the transport to call again, and now_ never moves backwards.
    now_ = std::max(now_, nowMs);
    const std::size_t cap = core_.options.maxUnsentBytes;
    const auto start = std::chrono::steady_clock::now();
    for (int handled = 0; !backlog_.empty() && !closed_ && !pendingLogin_; ++handled) {
        if (loggedIn() && cap && transport_.unsent() > cap)
            return;  // the transport calls again once the peer has taken half
        if (handled == kBatch || std::chrono::steady_clock::now() - start > kBatchTime) {
            transport_.resumeLater();
            return;
        }
        std::unique_ptr<wire::TDataQuery> packet = std::move(backlog_.front());
        backlog_.pop_front();
        process(*packet);
    }
}

void TClientLink::afterLogin()
{
    // Each option writes damaged bytes once, after the login answer, through writeRaw rather than
    // send.
    if (core_.options.malformedAfterLogin) {
        // The header promises a 10-byte body; its row never ends inside it.
        static const char bad[] = "\x01;1;10;1\0:CMD 2\0abc";
        std::string text(bad, sizeof bad - 1);
        std::string out;
        if (framed_)
            wire::appendFrame(out, text, false);
        else
            out = text;
        qCWarning(lcLink).noquote() << q(peer_) << "fault injection: malformed packet sent";
        writeRaw(std::move(out));
    }
    if (core_.options.frameErrorAfterLogin) {
        if (framed_) {
            const char bad[] = {'\xFE', 0, 0, '\x40'};  // version bits set
            qCWarning(lcLink).noquote() << q(peer_) << "fault injection: frame with a bad version sent";
            writeRaw(std::string(bad, sizeof bad));
        } else {
            qCWarning(lcLink).noquote() << q(peer_) << "fault injection: no frame error on a link without frames";
        }
    }
}

// ---------------------------------------------------------------- ping and notices

void TClientLink::tick(std::int64_t nowMs)
{
    if (closed_)
        return;
    now_ = nowMs;
    const auto& o = core_.options;
    if (!loggedIn()) {
        // Before login: the link is dropped once pingTimeoutMs has passed since connecting, and
        // otherwise a deferred login is retried when its time comes.
        if (o.pingTimeoutMs > 0 && nowMs - connectedAt_ >= o.pingTimeoutMs)
            drop("no login within " + std::to_string(o.pingTimeoutMs) + " ms");
        else if (pendingLogin_ && loginAt_ >= 0 && this->nowMs() >= loginAt_)
            checkLogin();
        return;
    }
    if (peerStalled())
        return;
    // Only the oldest unanswered ping is timed.
    if (!pings_.empty() && o.pingTimeoutMs > 0 && nowMs - pings_.front().sentAt >= o.pingTimeoutMs) {
        drop("no ping reply within " + std::to_string(o.pingTimeoutMs) + " ms");
        return;
    }
    if (o.pingIntervalMs > 0 && nowMs >= nextPingAt_) {
        // Kept strictly rising: with a last value of 1000 and a clock reading 990 the ping carries
        // 1001; the text form is what a reply must match.
        std::int64_t value = std::max<std::int64_t>(core_.clock().toMSecsSinceEpoch(), lastPingValue_ + 1);
        lastPingValue_ = value;
        wire::TDataQuery ping = sysPacket("SYS_Ping");
        ping.addSection("PARAM");
        ping.addRow(pairRow("Time", std::to_string(value)));
        pings_.push_back({std::to_string(value), nowMs});
        nextPingAt_ = nowMs + o.pingIntervalMs;
        send(ping);
    }
}

void TClientLink::pingReply(const wire::TDataQuery& packet)
{
    const std::string_view time = packet.findValue("PARAM", "Time", 1);
    for (auto it = pings_.begin(); it != pings_.end(); ++it) {
        if (it->time == time) {
            // A reply removes its ping and every older one: with 1001, 1002 and 1003 pending, a
            // reply of 1002 leaves 1003.
            pings_.erase(pings_.begin(), it + 1);
            return;
        }
    }
    qCInfo(lcLink).noquote() << q(peer_) << "ping reply" << q(time) << "matches no ping";
}

void TClientLink::windowGone(std::string_view cmd, const wire::TDataQuery& packet)
{
    std::int64_t win = packet.windowId();
    std::string_view text = packet.findValue("CMD", "Win", 1);
    // An empty Win parameter means the packet's own window; a non-numeric one is logged and
    // ignored.
    if (!text.empty() && !parseDecimal(text, win, INT32_MAX)) {
        qCWarning(lcLink).noquote() << q(peer_) << q(cmd) << "with a bad window" << q(text);
        return;
    }
    std::size_t topics = 0;
    auto it = subscriptions_.find(static_cast<std::int32_t>(win));
    if (it != subscriptions_.end()) {
        topics = it->second.size();
        subscriptions_.erase(it);
    }
    qCInfo(lcLink).noquote() << q(peer_) << q(cmd) << "window" << win << "; subscriptions dropped:" << topics;
}

void TClientLink::subscribe(std::int32_t window, const std::string& topic)
{
    // The topic set ignores duplicate subscriptions.
    subscriptions_[window].insert(topic);
}

void TClientLink::unsubscribe(std::int32_t window, const std::string& topicPrefix)
{
    auto it = subscriptions_.find(window);
    if (it == subscriptions_.end())
        return;
    // Removes topics starting with the prefix; an empty prefix empties the set but keeps the
    // window's entry.
    for (auto t = it->second.begin(); t != it->second.end();)
        t = t->compare(0, topicPrefix.size(), topicPrefix) == 0 ? it->second.erase(t) : std::next(t);
}

std::vector<std::int32_t> TClientLink::windowsFor(const std::string& topic) const
{
    std::vector<std::int32_t> out;
    for (const auto& [window, topics] : subscriptions_)
        if (topics.count(topic))
            out.push_back(window);
    return out;
}

// ---------------------------------------------------------------- output

void TClientLink::reply(std::unique_ptr<wire::TDataQuery> packet)
{
    send(*packet);
}

void TClientLink::sendMessage(const std::string& text, bool disconnect)
{
    wire::TDataQuery p = sysPacket("SYS_Message");
    p.addRow(pairRow("Text", text));
    // Text and Disconnect go in the CMD section; with disconnect the link is closed after the
    // message is queued.
    p.addRow(pairRow("Disconnect", disconnect ? "T" : "F"));
    send(p);
    if (disconnect)
        closeLink("disconnect message sent");
}

void TClientLink::send(const wire::TDataQuery& packet)
{
    if (closed_)
        return;
    std::string text = packet.text();
    if (!framed_) {
        writeRaw(std::move(text));
        return;
    }
    // Compresses only from compressFrom bytes; chunks are frameChunk, capped at 60000 when
    // compressing or kFrameMaxPayload otherwise, so 40000 bytes at a chunk of 16384 make frames of
    // 16384, 16384 and 7232.
    const bool compress = compression_ && text.size() >= core_.options.compressFrom;
    const std::size_t chunk = std::min<std::size_t>(core_.options.frameChunk, compress ? 60000 : wire::kFrameMaxPayload);
    // One buffer of the right size, and the fastest compression: on a trading link the time
    // to the first byte counts for more than the last percent of the ratio.
    std::string out;
    out.reserve((compress ? text.size() / 2 : text.size()) + (text.size() / chunk + 1) * wire::kFrameHeaderShort);
    for (std::size_t pos = 0; pos < text.size(); pos += chunk)
        wire::appendFrame(out, std::string_view(text).substr(pos, chunk), compress, false, 1);
    writeRaw(std::move(out));
}

void TClientLink::replyRows(std::unique_ptr<wire::TDataQuery> head, const IRowSource& rows)
{
    if (closed_)
        return;
    // Renders the first row before the header because the DATA section header needs its terminator
    // count.
    const std::size_t n = rows.rowCount();
    std::string first;
    if (n > 0)
        rows.appendRow(0, first);
    std::string section;
    if (n > 0)
        wire::writeSectionHeader(section, "DATA", wire::countTerminators(first));
    // The packet header announces the whole body in advance, so rows.byteCount() must match what
    // appendRow later writes.
    const std::size_t body = head->bodyLength() + section.size() + rows.byteCount();
    const bool compress = framed_ && compression_ && body >= core_.options.compressFrom;
    // Text goes out in batches of a few frames: the first leave while later rows are made, and
    // no buffer ever holds the whole answer.
    const std::size_t batch = 4 * std::min<std::size_t>(core_.options.frameChunk, wire::kFrameMaxPayload);
    std::string text;
    text.reserve(batch + 4096);
    wire::writePacketHeader(text, head->windowId(), body);
    const std::size_t total = text.size() + body;
    std::size_t made = 0;
    head->writeBody(text);
    text += section;
    text += first;
    for (std::size_t r = 1; r < n && !closed_; ++r) {
        if (text.size() >= batch) {
            // made counts bytes produced: the batch size is added, and the unsent tail that
            // writeText keeps is subtracted again.
            made += text.size();
            writeText(text, compress, false);
            made -= text.size();
        }
        rows.appendRow(r, text);
    }
    made += text.size();
    writeText(text, compress, true);
    // A mismatch means the announced length was wrong, so the link is closed.
    if (made != total && !closed_)
        closeLink("an answer's rows took " + std::to_string(made) + " bytes where " + std::to_string(total) +
                  " were announced");  // the stream cannot be read past this point
}

void TClientLink::writeText(std::string& text, bool compress, bool all)
{
    if (closed_ || text.empty())
        return;
    // Without frames everything goes out at once and text restarts empty with reserved room.
    if (!framed_) {
        writeRaw(std::move(text));
        text = std::string();
        text.reserve(4 * wire::kFrameMaxPayload);
        return;
    }
    const std::size_t chunk = std::min<std::size_t>(core_.options.frameChunk, compress ? 60000 : wire::kFrameMaxPayload);
    // Unless `all` is set, only whole chunks go: 70000 bytes at a chunk of 16384 send four frames
    // (65536 bytes) and keep 4464 for the next call.
    const std::size_t whole = all ? text.size() : text.size() / chunk * chunk;
    std::string out;
    out.reserve((compress ? whole / 2 : whole) + (whole / chunk + 1) * wire::kFrameHeaderShort);
    for (std::size_t pos = 0; pos < whole; pos += chunk)
        wire::appendFrame(out, std::string_view(text).substr(pos, std::min(chunk, whole - pos)), compress, false, 1);
    text.erase(0, whole);
    writeRaw(std::move(out));
}

void TClientLink::writeRaw(std::string bytes)
{
    // Before login a peer gets a few small packets: one that has not taken them does not read,
    // and whatever more it asks for would only pile up here.
    const std::size_t early = core_.options.preLoginBytes;
    // Before login, unsent output above preLoginBytes drops the link.
    if (!loggedIn() && early && transport_.unsent() > early) {
        drop("the peer does not read: " + std::to_string(transport_.unsent()) + " bytes unsent before login");
        return;
    }
    if (peerStalled())
        return;
    // Scrambling is applied to every outgoing byte in the order it is written.
    outScramble_.apply(bytes.data(), bytes.size());
    transport_.write(std::move(bytes));
}

bool TClientLink::peerStalled()
{
    // After login a large answer may wait in the buffer while a reading peer takes it; only a
    // peer over the cap that has taken nothing for the stall time is dropped (the transport
    // stops reading its queries meanwhile, so it cannot make the pile grow).
    const std::size_t cap = core_.options.maxUnsentBytes;
    // The link is dropped only when unsent bytes exceed the cap and nothing has been taken for
    // sendStallMs: with a 1 MB cap, 2 MB unsent and 30 s idle against a 20 s limit, it is dropped,
    // and true tells the caller to write nothing.
    if (!loggedIn() || !cap)
        return false;
    const std::size_t unsent = transport_.unsent();
    if (unsent <= cap)
        return false;
    const std::int64_t idle = nowMs() - transport_.takenAt();
    if (idle < core_.options.sendStallMs)
        return false;
    drop("the peer does not read: " + std::to_string(unsent) + " bytes unsent, nothing taken for "
         + std::to_string(idle) + " ms");
    return true;
}

void TClientLink::refuse(const std::string& logReason, const std::string& message)
{
    // A refusal always ends the link after the message.
    if (logs("refused"))
        qCWarning(lcLink).noquote() << q(peer_) << "refused:" << q(logReason);
    sendMessage(message, true);
}

void TClientLink::closeLink(const std::string& reason)
{
    // closeLink keeps the backlog and closes the transport, while drop clears the backlog and
    // aborts it; closed_ makes each of them a no-op after the first call.
    if (closed_)
        return;
    closed_ = true;
    if (logs("closing"))
        qCInfo(lcLink).noquote() << q(peer_) << "closing:" << q(reason);
    transport_.close();
}

void TClientLink::drop(const std::string& reason)
{
    if (closed_)
        return;
    closed_ = true;
    backlog_.clear();
    if (logs("dropped"))
        qCInfo(lcLink).noquote() << q(peer_) << "dropped:" << q(reason);
    transport_.abort();
}

}  // namespace server
