#pragma once
// A client on a plain blocking socket, without Qt: for threads that attack the server or
// measure it beside the test's event loop. It speaks raw packet text (greeting without
// frames), scrambled both ways, and reads the server's packets with the wire library.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "wire/DataQuery.h"
#include "wire/FrameLayer.h"
#include "wire/PacketReader.h"

namespace servertest {

class RawClient : public wire::IPacketSink {
public:
    explicit RawClient(std::string key = {});
    ~RawClient() override;
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to 127.0.0.1:port; a receive buffer of rcvBuf bytes when given (a client
    // that means not to read keeps it small).
    bool connectTo(int port, int rcvBuf = 0);
    // Starts a connection without waiting for it (floods); the socket is non-blocking.
    bool connectNoWait(int port);
    void close();
    int fd() const { return fd_; }

    // False once the server has closed the link (or a send cannot be completed in 5 s).
    bool send(const wire::TDataQuery& packet);
    bool sendBytes(std::string bytes, bool scramble = true);

    // The next packet on the window (others are dropped; pings answered), or null on time-out
    // or close.
    std::unique_ptr<wire::TDataQuery> next(std::int32_t window, int timeoutMs);
    // Greeting without frames; the HelloID, empty on failure.
    std::string hello(int timeoutMs = 5000);
    void sendLogin(const std::string& name, const std::string& password);
    // Greeting and login; true on SYS_Login.
    bool login(const std::string& name, const std::string& password, int timeoutMs = 30000);
    // Waits until the server ends the link (EOF or reset); false on time-out.
    bool waitClosed(int timeoutMs);
    bool peerClosed() const { return peerClosed_; }

private:
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> packet) override { got_.push_back(std::move(packet)); }
    // Reads what is there within the time; false on close or time-out with nothing read.
    bool pump(int timeoutMs);

    std::string key_;
    int fd_ = -1;
    wire::TScrambler out_, in_;
    wire::TPacketReader reader_;
    std::string buffer_;
    std::deque<std::unique_ptr<wire::TDataQuery>> got_;
    std::string helloId_;
    std::int64_t encodeId_ = 0;
    bool peerClosed_ = false;
};

}  // namespace servertest
