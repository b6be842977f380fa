#pragma once
// One client connection's protocol, without a socket: scramble both ways, packet reading,
// greeting, encoded login, ping, system notices, dispatch of queries, frames and
// compression on the way out, and the fault injection switches. The owner feeds it the
// bytes read from the socket and writes out what it hands to its transport.

#include <chrono>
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
#include "wire/WireLog.h"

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

    // Limits that keep one peer from taking what the others need (0 = no limit).
    // A logged-in link with more than this unsent is not read from until its peer has taken
    // half of it; if the peer takes nothing for sendStallMs meanwhile, the link is dropped at
    // once, its memory with it: the peer does not read.
    std::size_t maxUnsentBytes = 4 << 20;
    std::int64_t sendStallMs = 5000;
    // Before login a link gets a greeting and a login, both small: a packet, the packets held
    // while the login is checked, and the unsent bytes each stay within this.
    std::size_t preLoginBytes = 64 << 10;
    int maxConnections = 1000;           // links of every kind; a connection over it is closed at once
    int maxUnauthenticated = 200;        // links not logged in
    int maxUnauthenticatedPerAddress = 20;
    int loginFreeFailures = 3;           // failed logins per address or name before delays start
    std::int64_t loginDelayMaxMs = 30000;
    int loginThreads = 0;                // password checks in parallel; 0 = by the number of cores
    std::int64_t closeGraceMs = 5000;    // a link closed after a message is cut off after this
    std::int64_t acceptPauseMs = 250;    // out of descriptors: accepting pauses this long
    int logBurst = 20;                   // log lines of one kind per period; the rest are counted
    std::int64_t logPeriodMs = 10000;
};

class IPasswordVerifier;
class TLoginThrottle;
class TLogLimiter;

// What a link shares with the other links of the server.
struct TServerCore {
    TServerStore& store;
    const TQueryDispatcher& dispatcher;
    TServerOptions options;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // Set by the server; a link without them checks passwords at once on its own thread,
    // delays no login and writes every log line.
    IPasswordVerifier* verifier = nullptr;
    TLoginThrottle* throttle = nullptr;
    TLogLimiter* log = nullptr;
    std::function<std::int64_t()> elapsedMs = {};  // the links' clock, for results that come later
};

// Where a link's bytes go. Bytes are handed over already scrambled, in order.
class ILinkTransport {
public:
    virtual ~ILinkTransport() = default;
    virtual void write(std::string bytes) = 0;
    // Close once everything written so far has gone out.
    virtual void close() = 0;
    // Close now, dropping whatever is unsent.
    virtual void abort() = 0;
    // Bytes written and not yet taken by the peer's side of the connection.
    virtual std::size_t unsent() const = 0;
    // When the peer's side last took bytes, or when bytes began to wait (the link's clock).
    virtual std::int64_t takenAt() const = 0;
    // The link has packets left that it did not handle in this turn: call drain() on a later
    // turn of the event loop, and read again once it has none.
    virtual void resumeLater() = 0;
};

class TClientLink : public wire::IPacketSink, public wire::IWireLog, public IQueryHost {
public:
    // A client packet (a query or a login) larger than this ends the link.
    static constexpr std::size_t kMaxClientPacket = 8 << 20;

    TClientLink(TServerCore& core, ILinkTransport& transport, std::string peer, std::int64_t nowMs);
    ~TClientLink() override;

    // Packets handled in one go, and the time they may take; the rest wait for the next
    // turn of the event loop, so that one busy peer does not hold up the others.
    static constexpr int kBatch = 64;
    static constexpr std::chrono::milliseconds kBatchTime{5};

    // Scrambled bytes from the client.
    void receive(const char* data, std::size_t size, std::int64_t nowMs);
    // Handles packets that arrived and wait: at most kBatch, none while the login is checked
    // or while the peer has more than its cap unsent.
    void drain(std::int64_t nowMs);
    // Packets wait: the owner should not read more until they are handled.
    bool backlogged() const { return !backlog_.empty() && !closed_; }
    // Timer: sends pings when due, drops a peer that stopped answering or never logged in.
    void tick(std::int64_t nowMs);

    // Sends a packet (frames and compression as the greeting asked).
    void send(const wire::TDataQuery& packet);
    // SYS_Message; with disconnect the link closes once it has gone out.
    void sendMessage(const std::string& text, bool disconnect);
    // Ends the link at once, dropping what is unsent.
    void drop(const std::string& reason);

    bool closed() const { return closed_; }
    bool loggedIn() const { return user_.has_value(); }
    // A login is being checked or waits for its turn after failed ones.
    bool loginPending() const { return pendingLogin_ != nullptr; }
    std::int64_t connectedAt() const { return connectedAt_; }
    // The peer's IP address (the peer without its port).
    const std::string& address() const { return address_; }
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
    // IWireLog: the packet reader reports malformed packets here (before login only).
    bool enabled(int level) const override;
    void line(int level, std::string_view text) override;

    // Before login: the next packet's length from its header, so that the reader is handed
    // one packet at a time and bytes outside a packet are seen. 1 found, 0 wait, -1 malformed.
    int scanHeader(std::string& why);
    void loginArrived(std::unique_ptr<wire::TDataQuery> inner);
    void checkLogin();
    void loginChecked(const TPasswordCheck& check, bool passwordOk);
    bool logs(const char* kind) const;
    std::int64_t nowMs() const;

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
    // With the message sent: once it has gone out (the server cuts a link that does not
    // take it off within its grace time).
    void closeLink(const std::string& reason);

    void writeRaw(std::string bytes);
    // The peer does not take what it is sent (see TServerOptions::maxUnsentBytes).
    bool peerStalled();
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
    std::size_t packetLeft_ = 0;   // before login: bytes of the packet being read still to come
    bool malformed_ = false;
    std::string address_;

    std::int64_t connectedAt_;
    std::int64_t now_;
    bool closed_ = false;
    bool greeted_ = false;
    bool framed_ = false;
    bool compression_ = false;
    std::string helloId_;
    std::int64_t lastEncodeId_ = -1;
    std::optional<TUser> user_;

    // The login being checked, the time it may be checked when it waits after failures
    // (-1: under way), and what arrived meanwhile, handled once it is done.
    std::unique_ptr<wire::TDataQuery> pendingLogin_;
    std::int64_t loginAt_ = -1;
    bool checkRunning_ = false;
    std::string loginName_;
    std::deque<std::unique_ptr<wire::TDataQuery>> backlog_;
    std::size_t heldBytes_ = 0;
    std::shared_ptr<char> alive_ = std::make_shared<char>();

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
