/*
 * Drives one test connection to the server over a raw loopback socket, with no Qt event loop.
 * Outgoing bytes pass through the out_ scrambler and a non-blocking send loop with a 5 s limit.
 * Incoming bytes go through pump: they are descrambled by in_, gathered in buffer_ and cut into
 * packets by reader_, which hands each finished packet to packetComplete, and from there to the
 * got_ queue. next drains that queue for one window and answers pings on the way. hello must run
 * before sendLogin, because it stores the helloId_ that the encoded login carries, and peerClosed_
 * stops all later sends and reads once set.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestClient.h"
#include "cipherengine/CipherEngine.h"

namespace servertest {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Milliseconds elapsed on the monotonic clock, so deadlines are not moved by wall-clock changes.
std::int64_t msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

RawClient::RawClient(std::string key) : key_(std::move(key)), reader_(*this) {}

RawClient::~RawClient()
{
    close();
}

bool RawClient::connectTo(int port, int rcvBuf)
{
    // A blocking socket, unlike the one from connectNoWait; sendBytes and pump still pass
    // MSG_DONTWAIT per call.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // Set before connect so that the small buffer already limits what the server can push to a
    // client that does not read.
    if (rcvBuf > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    return true;
}

bool RawClient::connectNoWait(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in a = loopback(port);
    // On a non-blocking socket EINPROGRESS means the handshake is still running, so it counts as
    // success; the first sendBytes then waits for writability through poll.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close();
        return false;
    }
    return true;
}

void RawClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Safe to call twice, and sets fd_ to -1 so send and pump return false afterwards; peerClosed_
    // is left as it was.
    fd_ = -1;
}

bool RawClient::send(const wire::TDataQuery& packet)
{
    return sendBytes(packet.text());
}

bool RawClient::sendBytes(std::string bytes, bool scramble)
{
    if (fd_ < 0 || peerClosed_)
        return false;
    // Scrambles the by-value copy in place, so the caller's string is untouched; with scramble
    // false the bytes go out exactly as given.
    if (scramble)
        out_.apply(bytes.data(), bytes.size());
    std::size_t pos = 0;
    const auto start = std::chrono::steady_clock::now();
    while (pos < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and
        // MSG_DONTWAIT lets the loop keep its own deadline.
        ssize_t n = ::send(fd_, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pos += static_cast<std::size_t>(n);
            continue;
        }
        // A full send buffer waits up to 50 ms for POLLOUT and retries; once 5000 ms have passed
        // since the first attempt it gives up without marking the peer closed.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (msSince(start) > 5000)
                return false;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte send or any other error is taken as the link being gone, and it blocks all
        // further sends and pumps.
        peerClosed_ = true;
        return false;
    }
    return true;
}

bool RawClient::pump(int timeoutMs)
{
    if (fd_ < 0 || peerClosed_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // A time-out or a poll error returns false with nothing read and peerClosed_ unchanged.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // A spurious wake-up counts as progress, so callers loop again rather than treating it as a
    // close.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // recv returning 0 is EOF, and a negative value here is a hard error such as a reset; either
    // ends the link.
    if (n <= 0) {
        peerClosed_ = true;
        return false;
    }
    // Descrambles before buffering, so in_ sees each received byte once, in arrival order.
    in_.apply(buf, static_cast<std::size_t>(n));
    buffer_.append(buf, static_cast<std::size_t>(n));
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
        // read returns how many bytes made up complete packets, and 0 when only part of a packet
        // is there; the rest stays at the front of buffer_ for the next pump.
        std::size_t used = reader_.read(buffer_.data() + pos, buffer_.size() - pos);
        if (!used)
            break;
        pos += used;
    }
    buffer_.erase(0, pos);
    return true;
}

std::unique_ptr<wire::TDataQuery> RawClient::next(std::int32_t window, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        while (!got_.empty()) {
            std::unique_ptr<wire::TDataQuery> p = std::move(got_.front());
            got_.pop_front();
            // Server pings on window 1 are answered by echoing each PARAM pair back in a
            // SYS_PingReplay. The ping itself is never returned, even to a caller waiting on
            // window 1.
            if (p->windowId() == 1 && p->findValue("CMD", "Cmd", 1) == "SYS_Ping") {
                wire::TDataQuery reply = command(1, "SYS_PingReplay");
                reply.addSection("PARAM");
                for (int i = 0; i < p->rows("PARAM"); ++i)
                    reply.addRow(pairRow(p->value("PARAM", i, 0), p->value("PARAM", i, 1)));
                send(reply);
                continue;
            }
            // Packets on any other window are discarded here, not kept for later calls.
            if (p->windowId() == window)
                return p;
        }
        // The time left is worked out again on each pass. With timeoutMs 5000 and 4980 ms already
        // spent, pump waits at most 20 ms.
        const std::int64_t left = timeoutMs - msSince(start);
        // A pump that fails while the peer is still open (a time-out or a poll error) loops back,
        // and the remaining-time check then ends it.
        if (left <= 0 || (!pump(static_cast<int>(left)) && peerClosed_))
            return nullptr;
    }
}

std::string RawClient::hello(int timeoutMs)
{
    wire::TDataQuery p = command(1, "Hello");
    p.addRow(pairRow("Ver", "5.83"));
    if (!send(p))
        return {};
    auto answer = next(1, timeoutMs);
    // helloId_ is stored even when empty, and sendLogin sends whatever it holds.
    helloId_ = answer ? std::string(answer->findValue("CMD", "HelloID", 1)) : std::string();
    return helloId_;
}

void RawClient::sendLogin(const std::string& name, const std::string& password)
{
    wire::TDataQuery login = command(1, "UserLoginEncode");
    login.addRow(pairRow("Name", name));
    login.addRow(pairRow("Pass", password));
    // The inner login text is followed by a NUL and then the HandShake and EncodePacketID pairs,
    // outside the packet's own text. encodeId_ starts at 0 and is incremented after each use.
    std::string plain = login.text();
    plain.push_back('\0');
    plain += pairRow("HandShake", helloId_);
    plain += pairRow("EncodePacketID", std::to_string(encodeId_++));
    std::string encoded;
    // Encrypted with the key given to the constructor, then carried as a single ENCODEPARAM pair
    // of an ENCODEPACKET command.
    cipherengine::encrypt(plain, key_, encoded);
    wire::TDataQuery outer = command(1, "ENCODEPACKET");
    outer.addSection("PARAM");
    outer.addRow(pairRow("ENCODEPARAM", encoded));
    // The send result is ignored; login finds out about a failure because next returns null.
    send(outer);
}

bool RawClient::login(const std::string& name, const std::string& password, int timeoutMs)
{
    // Without a HelloID the encoded login is never sent.
    if (hello(timeoutMs).empty())
        return false;
    sendLogin(name, password);
    auto answer = next(1, timeoutMs);
    return answer && answer->findValue("CMD", "Cmd", 1) == "SYS_Login";
}

bool RawClient::waitClosed(int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!peerClosed_) {
        const std::int64_t left = timeoutMs - msSince(start);
        if (left <= 0)
            return false;
        // pump's result is not checked; only peerClosed_ or the deadline ends the loop.
        pump(static_cast<int>(left));
        // Packets read while waiting are thrown away unparsed, so pings are not answered here.
        got_.clear();
    }
    return true;
}

}  // namespace servertest
