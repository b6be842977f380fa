/*
 * Provides a test client that talks to a server on the local host over a QTcpSocket, plus helpers
 * that build command packets from NUL-terminated name/value rows and read an answer's DATA
 * section. Outgoing packets pass through sendScramble_ before being written. Incoming bytes go
 * unchanged to receive_, which was given this object as its event sink, and a copy goes through
 * copyScramble_ into the unscrambled log. Finished packets are queued in packets_, except window-1
 * SYS_Ping, which is counted and optionally answered. The wait methods run the Qt event loop until
 * a queued packet matches, so hello must set helloId before sendEncoded or sendLogin use it.
 */
#include "TestClient.h"

#include <QCoreApplication>
#include <QTest>

#include "cipherengine/CipherEngine.h"

namespace servertest {

void ensureApp()
{
    // Only the first call creates the application. The argument storage is static because
    // QCoreApplication keeps references to argc and argv for its whole life.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "server_tests";
        static char* argv[] = {name, nullptr};
        // The object is never deleted, so it lasts until the test program ends.
        new QCoreApplication(argc, argv);
    }
}

// A NUL closes both the name and the value, so pairRow("Cmd", "Ping") gives "Cmd\0Ping\0" (9
// bytes). Appending several results forms one row of alternating names and values.
std::string pairRow(std::string_view name, std::string_view value)
{
    std::string row;
    row.append(name).push_back('\0');
    row.append(value).push_back('\0');
    return row;
}

wire::TDataQuery command(std::int32_t window, std::string_view cmd)
{
    wire::TDataQuery p(window);
    p.addSection("CMD");
    p.addRow(pairRow("Cmd", cmd));
    return p;
}

// All pairs share a single PARAM row: {{"a","1"},{"b","2"}} becomes "a\0" "1\0" "b\0" "2\0".
wire::TDataQuery execIfd(std::int32_t window, const Params& params, std::string_view name)
{
    wire::TDataQuery p = command(window, name);
    p.addSection("PARAM");
    std::string row;
    for (const auto& [n, v] : params)
        row += pairRow(n, v);
    p.addRow(row);
    return p;
}

std::vector<std::string> dataRow(const wire::TDataQuery& p, int row)
{
    std::vector<std::string> out;
    for (int k = 0; k < p.columns("DATA"); ++k)
        out.emplace_back(p.value("DATA", row, k));
    return out;
}

std::vector<std::string> dataColumn(const wire::TDataQuery& p, int column)
{
    std::vector<std::string> out;
    for (int i = 0; i < p.rows("DATA"); ++i)
        out.emplace_back(p.value("DATA", i, column));
    return out;
}

TestClient::TestClient(std::string key) : key_(std::move(key)), receive_(*this)
{
    ensureApp();
    // The copy for the log and the bytes given to receive_ are kept apart, and copyScramble_ sees
    // every chunk in arrival order.
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
        QByteArray data = socket_.readAll();
        std::string copy(data.constData(), static_cast<std::size_t>(data.size()));
        copyScramble_.apply(copy.data(), copy.size());
        unscrambled += copy;
        receive_.feed(data.constData(), static_cast<std::size_t>(data.size()));
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
}

TestClient::~TestClient()
{
    socket_.abort();
}

bool TestClient::connectTo(quint16 port)
{
    socket_.connectToHost(QHostAddress::LocalHost, port);
    // Returns false when no connection forms within 5 s. qWaitFor runs the event loop meanwhile,
    // so the socket can make progress.
    return QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 5000);
}

void TestClient::send(const wire::TDataQuery& packet)
{
    std::string text = packet.text();
    sendScramble_.apply(text.data(), text.size());
    socket_.write(text.data(), static_cast<qint64>(text.size()));
}

void TestClient::packetComplete(std::unique_ptr<wire::TDataQuery> packet)
{
    // Pings are taken here and never queued, even when autoPingReply is off, so waits on window 1
    // do not see them. The reply copies the first two columns of every PARAM row.
    if (packet->windowId() == 1 && packet->findValue("CMD", "Cmd", 1) == "SYS_Ping") {
        ++pingsSeen;
        if (autoPingReply) {
            wire::TDataQuery reply = command(1, "SYS_PingReplay");
            reply.addSection("PARAM");
            for (int i = 0; i < packet->rows("PARAM"); ++i)
                reply.addRow(pairRow(packet->value("PARAM", i, 0), packet->value("PARAM", i, 1)));
            send(reply);
        }
        return;
    }
    packets_.push_back(std::move(packet));
}

void TestClient::sendHello(bool frame, bool compression)
{
    wire::TDataQuery p = command(1, "Hello");
    p.addParameters("KeyID=DEFAULT");
    p.addRow(pairRow("Ver", "5.83"));
    if (frame)
        p.addRow(pairRow("Frame", "1"));
    p.addRow(pairRow("Compression", compression ? "1" : "0"));
    send(p);
}

std::string TestClient::hello(bool frame, bool compression)
{
    sendHello(frame, compression);
    auto answer = waitSystem("SYS_Hello");
    // On time-out waitSystem returns null and helloId becomes empty, which greetAndLogin treats as
    // failure.
    helloId = answer ? std::string(answer->findValue("CMD", "HelloID", 1)) : std::string();
    return helloId;
}

void TestClient::sendEncoded(const wire::TDataQuery& inner, const std::string& handShake, std::int64_t encodeId)
{
    std::string plain = inner.text();
    // The plaintext is the inner packet's text, a NUL, then the HandShake and EncodePacketID rows,
    // encrypted with key_. It travels as the ENCODEPARAM value on the inner packet's window.
    plain.push_back('\0');
    plain += pairRow("HandShake", handShake);
    plain += pairRow("EncodePacketID", std::to_string(encodeId));
    std::string encoded;
    if (cipherengine::encrypt(plain, key_, encoded) != cipherengine::kOk)
        throw std::runtime_error("encryption failed");
    wire::TDataQuery outer = command(inner.windowId(), "ENCODEPACKET");
    outer.addSection("PARAM");
    outer.addRow(pairRow("ENCODEPARAM", encoded));
    send(outer);
}

void TestClient::sendLogin(const std::string& name, const std::string& password,
                           const std::vector<std::pair<std::string, std::string>>& saved)
{
    // Name and Pass follow the Cmd row inside CMD, before PARAM. Sending uses helloId and the next
    // EncodePacketID, so hello must have succeeded first.
    wire::TDataQuery login = command(1, "UserLoginEncode");
    login.addRow(pairRow("Name", name));
    login.addRow(pairRow("Pass", password));
    login.addSection("PARAM");
    login.addRow(pairRow("Host", "testhost"));
    login.addRow(pairRow("Addr", "127.0.0.1"));
    login.addRow(pairRow("Version", "Unknown"));
    if (!saved.empty()) {
        login.addSection("SAVED");
        for (const auto& [n, v] : saved)
            login.addRow(pairRow(n, v));
    }
    sendEncoded(login);
}

std::unique_ptr<wire::TDataQuery> TestClient::greetAndLogin(const std::string& name, const std::string& password,
                                                            bool frame, bool compression)
{
    if (hello(frame, compression).empty())
        return nullptr;
    sendLogin(name, password);
    // Whichever of SYS_Login or SYS_Message reaches window 1 first is returned.
    return waitFor([](const wire::TDataQuery& p) {
        auto cmd = p.findValue("CMD", "Cmd", 1);
        return p.windowId() == 1 && (cmd == "SYS_Login" || cmd == "SYS_Message");
    });
}

std::unique_ptr<wire::TDataQuery> TestClient::waitFor(const std::function<bool(const wire::TDataQuery&)>& match,
                                                      int timeoutMs)
{
    std::unique_ptr<wire::TDataQuery> found;
    (void)QTest::qWaitFor(
        [&] {
            // Every poll scans the queue from the oldest packet, so the oldest match is taken and
            // non-matching packets stay for later waits. The lambda returns right after erasing,
            // so the invalidated iterator is never used again. On time-out, found stays null.
            for (auto it = packets_.begin(); it != packets_.end(); ++it) {
                if (match(**it)) {
                    found = std::move(*it);
                    packets_.erase(it);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::unique_ptr<wire::TDataQuery> TestClient::waitSystem(std::string_view cmd, int timeoutMs)
{
    return waitFor([cmd](const wire::TDataQuery& p) { return p.windowId() == 1 && p.findValue("CMD", "Cmd", 1) == cmd; },
                   timeoutMs);
}

std::unique_ptr<wire::TDataQuery> TestClient::waitWindow(std::int32_t window, int timeoutMs)
{
    return waitFor([window](const wire::TDataQuery& p) { return p.windowId() == window; }, timeoutMs);
}

int TestClient::pending(std::int32_t window) const
{
    int n = 0;
    for (const auto& p : packets_)
        n += p->windowId() == window;
    return n;
}

bool TestClient::waitClosed(int timeoutMs)
{
    // closed_ is set by the disconnected signal or by linkClosed; a socket already in
    // UnconnectedState also counts as closed.
    return QTest::qWaitFor([&] { return closed_ || socket_.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

}  // namespace servertest
