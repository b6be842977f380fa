#include "server/ClientLink.h"

#include <QLoggingCategory>

#include <cstring>

#include "cipherengine/CipherEngine.h"
#include "server/Security.h"
#include "wire/Protocol.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcLink, "tessan.server.link")

constexpr std::int32_t kSystemWindow = 1;

using wire::pairRow;

wire::TDataQuery sysPacket(std::string_view cmd)
{
    wire::TDataQuery p(kSystemWindow);
    p.addSection("CMD");
    p.addRow(pairRow("Cmd", cmd));
    return p;
}

QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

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
    std::size_t a = header.find(';'), b = header.find(';', a + 1), c = header.find(';', b + 1);
    std::int64_t length = 0;
    if (a != 0 || b == std::string_view::npos || c == std::string_view::npos
        || !parseDecimal(header.substr(b + 1, c - b - 1), length, static_cast<std::int64_t>(plain.size()))) {
        why = "bad packet header";
        return nullptr;
    }
    std::size_t end = nul + 1 + static_cast<std::size_t>(length);
    if (end > plain.size()) {
        why = "the packet is longer than the decrypted text";
        return nullptr;
    }
    InnerSink sink;
    wire::TPacketReader reader(sink);
    std::size_t pos = 0;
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

}  // namespace

TClientLink::TClientLink(TServerCore& core, ILinkTransport& transport, std::string peer, std::int64_t nowMs)
    : core_(core),
      transport_(transport),
      peer_(std::move(peer)),
      reader_(*this),
      connectedAt_(nowMs),
      now_(nowMs)
{
}

// ---------------------------------------------------------------- input

void TClientLink::receive(const char* data, std::size_t size, std::int64_t nowMs)
{
    if (closed_ || size == 0)
        return;
    now_ = nowMs;
    char* p = incoming_.prepare(size);
    std::memcpy(p, data, size);
    inScramble_.apply(p, size);
    incoming_.commit(size);
    sincePacket_ += size;
    for (;;) {
        std::size_t n = reader_.read(incoming_.data(), incoming_.size());
        if (n == 0)
            break;
        incoming_.consume(n);
    }
    if (!completed_.empty())
        sincePacket_ = incoming_.size();
    auto done = std::move(completed_);
    completed_.clear();
    for (auto& packet : done) {
        if (closed_)
            break;
        process(*packet);
    }
    if (!closed_ && sincePacket_ > kMaxClientPacket)
        closeLink("a client packet larger than " + std::to_string(kMaxClientPacket) + " bytes");
}

void TClientLink::packetComplete(std::unique_ptr<wire::TDataQuery> packet)
{
    completed_.push_back(std::move(packet));
}

void TClientLink::process(const wire::TDataQuery& packet)
{
    const std::int32_t window = packet.windowId();
    if (window == kSystemWindow) {
        systemPacket(packet);
    } else if (window >= 2) {
        if (!loggedIn()) {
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
        if (innerCmd != "UserLoginEncode") {
            refuse("encoded " + std::string(innerCmd) + " on the system window", "Ожидался пакет входа в систему");
            return;
        }
        if (loggedIn()) {
            qCWarning(lcLink).noquote() << q(peer_) << "second login on one link ignored";
            sendMessage("Вход в систему уже выполнен", false);
            return;
        }
        login(*inner);
    } else if (cmd == "SYS_PingReplay") {
        pingReply(packet);
    } else if (cmd == "SYS_WinNotFound" || cmd == "SYS_WinFree") {
        windowGone(cmd, packet);
    } else {
        qCInfo(lcLink).noquote() << q(peer_) << "unknown system command" << q(cmd) << "ignored";
    }
}

void TClientLink::sessionPacket(const wire::TDataQuery& packet)
{
    const std::string_view cmd = packet.findValue("CMD", "Cmd", 1);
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
        request = TQueryRequest::fromEncoded(*inner, packet.windowId());
    } else {
        request = TQueryRequest::fromPlain(packet);
    }
    TQueryContext ctx{core_.store, *user_, request, *this, core_.clock()};
    core_.dispatcher.dispatch(ctx);
}

// ---------------------------------------------------------------- greeting and login

void TClientLink::hello(const wire::TDataQuery& packet)
{
    if (loggedIn()) {
        qCWarning(lcLink).noquote() << q(peer_) << "greeting after login ignored";
        return;
    }
    framed_ = packet.findValue("CMD", "Frame", 1) == "1";
    compression_ = framed_ && packet.findValue("CMD", "Compression", 1) == "1";
    helloId_ = randomHex(16);
    greeted_ = true;
    qCInfo(lcLink).noquote() << q(peer_) << "greeting: version" << q(packet.findValue("CMD", "Ver", 1))
                             << (framed_ ? (compression_ ? "frames, compressed" : "frames") : "raw packet text");
    wire::TDataQuery answer = sysPacket("SYS_Hello");
    answer.addRow(pairRow("HelloID", helloId_));
    send(answer);
}

std::unique_ptr<wire::TDataQuery> TClientLink::decode(const wire::TDataQuery& packet)
{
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
    if (id <= lastEncodeId_) {
        refuse("EncodePacketID " + std::to_string(id) + " replayed (last accepted " + std::to_string(lastEncodeId_) + ")",
               "Отклонён повторно переданный зашифрованный пакет");
        return nullptr;
    }
    lastEncodeId_ = id;
    return inner;
}

void TClientLink::login(const wire::TDataQuery& inner)
{
    const std::string name(inner.findValue("CMD", "Name", 1));
    const std::string pass(inner.findValue("CMD", "Pass", 1));
    std::optional<TUser> user;
    try {
        user = core_.store.authenticate(name, pass);
    } catch (const std::exception& e) {
        qCWarning(lcLink).noquote() << q(peer_) << "login check failed:" << e.what();
        refuse("store failure at login", "Сервер не может проверить имя и пароль. Попробуйте позже");
        return;
    }
    if (!user) {
        refuse("login refused for user name \"" + name + "\"", "Неверное имя пользователя или пароль");
        return;
    }
    if (int rows = inner.rows("SAVED"))
        qCInfo(lcLink).noquote() << q(peer_) << "client kept" << rows << "saved values; last login it knows:"
                                 << q(inner.findValue("SAVED", "LastLogin", 1));
    TLoginRecord rec = core_.store.recordLogin(user->id, core_.clock());
    user_ = user;
    qCInfo(lcLink).noquote() << q(peer_) << "user" << q(user->name) << "logged in, login" << rec.loginCount
                             << "host" << q(inner.findValue("PARAM", "Host", 1)) << "system"
                             << q(inner.findValue("PARAM", "ProductName", 1));

    wire::TDataQuery answer = sysPacket("SYS_Login");
    answer.addRow(pairRow("WinFree", "T"));
    answer.addSection("SAVED");
    answer.addRow(pairRow("LastLogin", rec.thisLogin));
    answer.addRow(pairRow("LoginCount", std::to_string(rec.loginCount)));
    send(answer);
    nextPingAt_ = now_ + core_.options.pingIntervalMs;
    afterLogin();
}

void TClientLink::afterLogin()
{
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
        if (o.pingTimeoutMs > 0 && nowMs - connectedAt_ >= o.pingTimeoutMs)
            closeLink("no login within " + std::to_string(o.pingTimeoutMs) + " ms");
        return;
    }
    if (!pings_.empty() && o.pingTimeoutMs > 0 && nowMs - pings_.front().sentAt >= o.pingTimeoutMs) {
        closeLink("no ping reply within " + std::to_string(o.pingTimeoutMs) + " ms");
        return;
    }
    if (o.pingIntervalMs > 0 && nowMs >= nextPingAt_) {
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
    subscriptions_[window].insert(topic);
}

void TClientLink::unsubscribe(std::int32_t window, const std::string& topicPrefix)
{
    auto it = subscriptions_.find(window);
    if (it == subscriptions_.end())
        return;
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
    const std::size_t n = rows.rowCount();
    std::string first;
    if (n > 0)
        rows.appendRow(0, first);
    std::string section;
    if (n > 0)
        wire::writeSectionHeader(section, "DATA", wire::countTerminators(first));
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
            made += text.size();
            writeText(text, compress, false);
            made -= text.size();
        }
        rows.appendRow(r, text);
    }
    made += text.size();
    writeText(text, compress, true);
    if (made != total && !closed_)
        closeLink("an answer's rows took " + std::to_string(made) + " bytes where " + std::to_string(total) +
                  " were announced");  // the stream cannot be read past this point
}

void TClientLink::writeText(std::string& text, bool compress, bool all)
{
    if (closed_ || text.empty())
        return;
    if (!framed_) {
        writeRaw(std::move(text));
        text = std::string();
        text.reserve(4 * wire::kFrameMaxPayload);
        return;
    }
    const std::size_t chunk = std::min<std::size_t>(core_.options.frameChunk, compress ? 60000 : wire::kFrameMaxPayload);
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
    outScramble_.apply(bytes.data(), bytes.size());
    transport_.write(std::move(bytes));
}

void TClientLink::refuse(const std::string& logReason, const std::string& message)
{
    qCWarning(lcLink).noquote() << q(peer_) << "refused:" << q(logReason);
    sendMessage(message, true);
}

void TClientLink::closeLink(const std::string& reason)
{
    if (closed_)
        return;
    closed_ = true;
    qCInfo(lcLink).noquote() << q(peer_) << "closing:" << q(reason);
    transport_.close();
}

}  // namespace server
