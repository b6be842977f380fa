#pragma once
// A small client for the server tests, built from the wire library the way GateAuto uses
// it: QTcpSocket, scramble on the way out, the receive path (frames and packet reader) on
// the way in, and the built-in cipher engine for encoded packets.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTcpSocket>

#include "protocol/Catalogue.h"
#include "wire/DataQuery.h"
#include "wire/FrameLayer.h"

namespace servertest {

// The Qt application object the sockets need (made once per test program).
void ensureApp();

// Rows name\0value\0 from a list of pairs.
std::string pairRow(std::string_view name, std::string_view value);
wire::TDataQuery command(std::int32_t window, std::string_view cmd);

using Params = std::vector<std::pair<std::string, std::string>>;
// A command with one PARAM row of alternating names and values, as ExecIFD takes them.
wire::TDataQuery execIfd(std::int32_t window, const Params& params, std::string_view name = "ExecIFD");
// One row, or one column, of an answer's DATA section.
std::vector<std::string> dataRow(const wire::TDataQuery& p, int row);
std::vector<std::string> dataColumn(const wire::TDataQuery& p, int column);

class TestClient : public wire::IReceiveEvents {
public:
    explicit TestClient(std::string key);
    ~TestClient() override;

    bool connectTo(quint16 port);
    void send(const wire::TDataQuery& packet);

    // Hello with Frame / Compression rows, without waiting for the answer.
    void sendHello(bool frame = true, bool compression = false);
    // Hello with Frame / Compression rows; returns the HelloID of SYS_Hello ("" on time-out).
    std::string hello(bool frame = true, bool compression = false);
    // ENCODEPACKET around `inner` with the given HandShake and EncodePacketID.
    void sendEncoded(const wire::TDataQuery& inner, const std::string& handShake, std::int64_t encodeId);
    // ENCODEPACKET with this link's HelloID and the next EncodePacketID.
    void sendEncoded(const wire::TDataQuery& inner) { sendEncoded(inner, helloId, nextEncodeId++); }
    // The login packet (UserLoginEncode) with optional SAVED rows, encoded and sent.
    void sendLogin(const std::string& name, const std::string& password,
                   const std::vector<std::pair<std::string, std::string>>& saved = {});
    // Greeting and login; returns the answer on window 1 (SYS_Login or SYS_Message), or null.
    std::unique_ptr<wire::TDataQuery> greetAndLogin(const std::string& name, const std::string& password,
                                                    bool frame = true, bool compression = false);

    // Waits for the first received packet that matches, removes it and returns it.
    std::unique_ptr<wire::TDataQuery> waitFor(const std::function<bool(const wire::TDataQuery&)>& match,
                                              int timeoutMs = 5000);
    std::unique_ptr<wire::TDataQuery> waitSystem(std::string_view cmd, int timeoutMs = 5000);
    std::unique_ptr<wire::TDataQuery> waitWindow(std::int32_t window, int timeoutMs = 5000);
    bool waitClosed(int timeoutMs = 5000);
    // Packets received for a window and not yet taken.
    int pending(std::int32_t window) const;
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState && !closed_; }

    bool autoPingReply = true;
    int pingsSeen = 0;
    std::string helloId;
    std::int64_t nextEncodeId = 0;
    std::string unscrambled;  // everything received, unscrambled, frames included
    wire::FrameMode frameMode() const { return receive_.mode(); }

private:
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> packet) override;
    void receiveFailed(std::string_view message) override { failure_ = std::string(message); }
    void linkClosed() override { closed_ = true; }

    std::string key_;
    QTcpSocket socket_;
    wire::TReceivePath receive_;
    wire::TScrambler sendScramble_;
    wire::TScrambler copyScramble_;
    std::deque<std::unique_ptr<wire::TDataQuery>> packets_;
    bool closed_ = false;
    std::string failure_;
};

}  // namespace servertest
