#pragma once
// One client connection's protocol, without a socket: scramble both ways, packet reading,
// greeting, encoded login, ping, system notices, dispatch of queries, frames and
// compression on the way out, and the fault injection switches. The owner feeds it the
// bytes read from the socket and writes out what it hands to its transport.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDateTime>

#include "server/Dispatch.h"
#include "server/ServerStore.h"
#include "wire/ByteBuffer.h"
#include "wire/DataQuery.h"
#include "wire/FrameLayer.h"
#include "wire/PacketReader.h"

namespace server {

struct TServerOptions {
    std::string key;                // the 56-byte key shared with GateAuto
    std::int64_t pingIntervalMs = 30000;
    std::int64_t pingTimeoutMs = 90000;   // also the time allowed from connecting to login
    std::size_t compressFrom = 1024;      // packets at least this long are compressed
    std::size_t frameChunk = 60000;       // packet text per frame (payload stays <= 65535)
    // Fault injection, for the connection manager's tests.
    std::int64_t dropAfterBytes = -1;     // close the link after this many bytes sent
    bool malformedAfterLogin = false;     // one malformed packet right after SYS_Login
    bool frameErrorAfterLogin = false;    // one frame with a bad version right after SYS_Login
    int delayMs = 0;                      // hold every answer this long
};

// What a link shares with the other links of the server.
struct TServerCore {
    TServerStore& store;
    const TQueryDispatcher& dispatcher;
    TServerOptions options;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
};

// Where a link's bytes go. Bytes are handed over already scrambled, in order.
class ILinkTransport {
public:
    virtual ~ILinkTransport() = default;
    virtual void write(std::string bytes) = 0;
    // Close once everything written so far has gone out.
    virtual void close() = 0;
};

class TClientLink : public wire::IPacketSink, public IQueryHost {
public:
    // A client packet (a query or a login) larger than this ends the link.
    static constexpr std::size_t kMaxClientPacket = 8 << 20;

    TClientLink(TServerCore& core, ILinkTransport& transport, std::string peer, std::int64_t nowMs);

    // Scrambled bytes from the client.
    void receive(const char* data, std::size_t size, std::int64_t nowMs);
    // Timer: sends pings when due, drops a peer that stopped answering or never logged in.
    void tick(std::int64_t nowMs);

    // Sends a packet (frames and compression as the greeting asked).
    void send(const wire::TDataQuery& packet);
    // SYS_Message; with disconnect the link closes once it has gone out.
    void sendMessage(const std::string& text, bool disconnect);

    bool closed() const { return closed_; }
    bool loggedIn() const { return user_.has_value(); }
    const std::optional<TUser>& user() const { return user_; }
    const std::string& helloId() const { return helloId_; }
    bool framed() const { return framed_; }
    bool compressed() const { return compression_; }
    const std::string& peer() const { return peer_; }
    // Windows of this link subscribed to a topic.
    std::vector<std::int32_t> windowsFor(const std::string& topic) const;

    // IQueryHost
    void reply(std::unique_ptr<wire::TDataQuery> packet) override;
    // Writes the answer while it makes the rows: frames leave in batches as the text grows.
    void replyRows(std::unique_ptr<wire::TDataQuery> head, const IRowSource& rows) override;
    void subscribe(std::int32_t window, const std::string& topic) override;
    void unsubscribe(std::int32_t window, const std::string& topicPrefix) override;

private:
    // IPacketSink
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> packet) override;

    void process(const wire::TDataQuery& packet);
    void systemPacket(const wire::TDataQuery& packet);
    void sessionPacket(const wire::TDataQuery& packet);
    void hello(const wire::TDataQuery& packet);
    void login(const wire::TDataQuery& inner);
    void pingReply(const wire::TDataQuery& packet);
    void windowGone(std::string_view cmd, const wire::TDataQuery& packet);
    // Decrypts ENCODEPACKET and checks HandShake and EncodePacketID; on failure sends the
    // reason to the client, closes the link and returns nothing.
    std::unique_ptr<wire::TDataQuery> decode(const wire::TDataQuery& packet);
    void refuse(const std::string& logReason, const std::string& message);
    void closeLink(const std::string& reason);
    void writeRaw(std::string bytes);
    // Cuts `text` into frames (compressed when asked) and writes them; with `all` false only
    // whole frames go and the rest stays in `text`.
    void writeText(std::string& text, bool compress, bool all);
    void afterLogin();

    TServerCore& core_;
    ILinkTransport& transport_;
    std::string peer_;
    wire::TScrambler inScramble_;
    wire::TScrambler outScramble_;
    wire::TPacketReader reader_;
    wire::ByteBuffer incoming_;
    std::vector<std::unique_ptr<wire::TDataQuery>> completed_;
    std::size_t sincePacket_ = 0;  // bytes received since the last complete packet

    std::int64_t connectedAt_;
    std::int64_t now_;
    bool closed_ = false;
    bool greeted_ = false;
    bool framed_ = false;
    bool compression_ = false;
    std::string helloId_;
    std::int64_t lastEncodeId_ = -1;
    std::optional<TUser> user_;

    struct Ping {
        std::string time;
        std::int64_t sentAt;
    };
    std::deque<Ping> pings_;
    std::int64_t nextPingAt_ = 0;
    std::int64_t lastPingValue_ = 0;

    std::map<std::int32_t, std::set<std::string>> subscriptions_;
};

}  // namespace server
