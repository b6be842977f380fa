/*
 * Drives the link to the trading server and answers its system commands. connectRoutine settles
 * the login, password and crypto key, picks the server or the proxy address and opens a fresh
 * QTcpSocket. onSocketConnected either starts the proxy tunnel, whose reply onSocketReadyRead
 * feeds until it opens or refuses, or calls linkEstablished, which sends Hello. Received bytes go
 * to rx_, whose complete packets arrive in packetComplete: window 1 holds system commands (Hello,
 * which answers with the encrypted login; Login; Message; Ping), and other windows go to the
 * sessions. Every failure ends in disconnectHandler or onSocketError, which share closeHandled_ so
 * that one socket is handled once, then set the status and decide whether to reconnect, move to
 * the next listed server or count down.
 */
#include "gateauto/LinkController.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTcpSocket>

#include "cipherauto/ICipherAutoObject.h"
#include "gateauto/ProxyTunnel.h"
#include "protocol/Crypto.h"
#include "wire/WireLog.h"

namespace gateauto {
namespace {

// Status-line texts.
const char* const kNeedLogin = "Укажите Имя входа!";
const char* const kMakeConnection = "Установите соединение с сервером!";
const char* const kConnecting = "Соединение...";
const char* const kBadServerAddress = "Не верный адрес сервера";
const char* const kBadProxyAddress = "Неверый адрес прокси сервера";
const char* const kEstablished = "Соединение установлено";
const char* const kLoggedIn = "Произведен успешный вход в систему";
const char* const kDropped = "Соединение разорвано";
const char* const kProxySilent = "Прокси не отвечает";
const char* const kProxyRefused = "Получен отказ от прокси сервера";
const char* const kProxyAuth = "Ошибка авторизации на прокси";
const char* const kProxyNoTarget = "Прокси не может установить соединение";
const char* const kCannotConnect = "Невозможно установить соединение";
const char* const kUnavailable = "Сервис недоступен";
// The %1 is the number of seconds left, filled in by onRetryTick.
const char* const kRetryIn = "До повторного соединения осталось %1 сек.";
const char* const kNoKey = "Нет ключа шифрования: соединение не установлено";

// The crypto library's return code for "no default key could be obtained".
constexpr int kNoDefaultKey = protocol::crypto::kResultNoDefaultKey;

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Lets the receiver read straight from the socket; the count returned is QTcpSocket::read's, with
// -1 on error.
class SocketSource : public wire::IByteSource {
public:
    explicit SocketSource(QTcpSocket& s) : s_(s) {}
    std::int64_t read(char* buffer, std::size_t max) override { return s_.read(buffer, static_cast<qint64>(max)); }

private:
    QTcpSocket& s_;
};

// Lets the send queue write straight into the socket's own buffer.
class SocketSink : public wire::IByteSink {
public:
    explicit SocketSink(QTcpSocket& s) : s_(s) {}
    std::int64_t write(const char* data, std::size_t size) override
    {
        return s_.write(data, static_cast<qint64>(size));
    }

private:
    QTcpSocket& s_;
};

// A 32-bit identity of this machine: derived from the machine id so that the id itself
// never leaves the machine.
QString machineSerial()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    // With no machine id there is no serial, and clientInformation then leaves out the
    // SerialNumber row.
    if (id.isEmpty())
        return {};
    // An HMAC-SHA256 of the id with a fixed text as the key; its first 4 bytes become 8 upper-case
    // hex digits.
    const QByteArray mac = QMessageAuthenticationCode::hash(id, QByteArrayLiteral("GateAuto.SerialNumber"),
                                                            QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(4).toHex()).toUpper();
}

// "major.minor.build" of the running kernel, the build taken modulo 65536.
QString kernelVersionNumber()
{
    // For "6.8.0-45-generic" this gives "6.8.0". For "5.15" the missing third group converts to 0,
    // giving "5.15.0". A build of 70000 becomes 4464. Text with no leading "n.n" gives "0.0.0".
    const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const auto m = re.match(QSysInfo::kernelVersion());
    if (!m.hasMatch())
        return QStringLiteral("0.0.0");
    const qulonglong build = m.captured(3).toULongLong() % 65536;
    return QStringLiteral("%1.%2.%3").arg(m.captured(1), m.captured(2)).arg(build);
}

}  // namespace

TLinkController::TLinkController(TGateSettings& settings, QSettings& store, cipherauto::ICipherAutoObject& crypto,
                                 ILinkView& view, wire::IWireLog* log, QObject* parent)
    : QObject(parent), settings_(settings), store_(store), crypto_(crypto), view_(view), log_(log),
      rx_(*this, log)
{
    // Ticks once a second to count down the retry delay in onRetryTick.
    retryTimer_.setInterval(1000);
    connect(&retryTimer_, &QTimer::timeout, this, &TLinkController::onRetryTick);
    // A single 30-second deadline for the proxy's reply, started in onSocketConnected and stopped
    // on any reply or close.
    proxyTimer_.setInterval(30000);
    proxyTimer_.setSingleShot(true);
    connect(&proxyTimer_, &QTimer::timeout, this, &TLinkController::onProxyDeadline);
    ownTunnel_ = std::make_unique<TProxyTunnel>();
    tunnel_ = ownTunnel_.get();
}

void TLinkController::setProxyTunnel(IProxyTunnel* tunnel)
{
    // Null falls back to the controller's own tunnel. Only the pointer is kept, so a given tunnel
    // has to outlive its use here.
    tunnel_ = tunnel ? tunnel : ownTunnel_.get();
}

TLinkController::~TLinkController()
{
    if (socket_) {
        // Signals are cut before abort so that the close does not call back into a controller
        // being destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
}

template <class F>
void TLinkController::guarded(F&& f)
{
    // Only std::exception is caught; its text is shown through the view, and the handler stops at
    // the throw.
    try {
        f();
    } catch (const std::exception& e) {
        view_.showError(QString::fromUtf8(e.what()));
    }
}

void TLinkController::setStatus(const QString& s)
{
    status_ = s;
    view_.setStatus(s);
    emit statusChanged(s);
}

void TLinkController::log(int level, const QString& s)
{
    if (log_ && log_->enabled(level))
        log_->line(level, utf8(s));
}

QStringList TLinkController::takeServerMessages()
{
    QStringList out;
    // Swapping hands over every queued message and leaves the queue empty.
    out.swap(messages_);
    return out;
}

void TLinkController::resetStatistics()
{
    rx_.resetStatistics();
    tx_.resetStatistics();
}

// ---------------------------------------------------------------- commands

void TLinkController::postConnect()
{
    // Queued so that connectRoutine runs on a later turn of the event loop and not inside the
    // caller, which may be one of the old socket's own signal handlers.
    QMetaObject::invokeMethod(this, &TLinkController::connectRoutine, Qt::QueuedConnection);
}

void TLinkController::manualConnect()
{
    // Clearing tried_ lets the server list be walked again from its first entry.
    tried_.fill(false);
    postConnect();
}

void TLinkController::manualDisconnect()
{
    // userDisconnect_ keeps disconnectHandler from playing the disconnect sound, and linkWanted_
    // false stops any reconnect.
    userDisconnect_ = true;
    linkWanted_ = false;
    dropSocket();
}

void TLinkController::shutdown()
{
    shuttingDown_ = true;
    linkWanted_ = false;
    retryTimer_.stop();
    dropSocket();
    // The crypto library is finished only after the socket is gone.
    guarded([&] { crypto_.ExecCommand(protocol::crypto::kFinish); });
}

void TLinkController::dropSocket()
{
    if (!socket_)
        return;
    const auto state = socket_->state();
    if (state == QAbstractSocket::UnconnectedState)
        return;
    // A socket still looking up or connecting emits no disconnect on abort, so the handler is
    // called directly here.
    const bool reachedPeer = state == QAbstractSocket::ConnectedState;
    socket_->abort();  // a connected socket reports the close, which runs the disconnect handler
    if (!reachedPeer)
        disconnectHandler();
}

void TLinkController::queuePacket(std::unique_ptr<wire::TDataQuery> packet)
{
    // Out at once: a posted flush would cost a wake-up of the event loop (two system calls)
    // on every query's way to the server.
    tx_.enqueue(std::move(packet));
    flushSend();
}

void TLinkController::flushSend()
{
    // Nothing goes out before linkEstablished sets connected_; packets stay in tx_ until then.
    if (!socket_ || !connected_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    SocketSink sink(*socket_);
    tx_.flush(sink);
    socket_->flush();  // out now rather than on the next turn of the event loop
}

// Encrypts and signs a packet's text, followed by a NUL, the HandShake id from SYS_Hello and the
// running EncodePacketID. It wraps the result in an ENCODEPACKET packet for the same window. The
// id grows only after a successful encryption and restarts at 0 on each new link. A failure throws
// EncodeError, which guarded shows to the user.
std::unique_ptr<wire::TDataQuery> TLinkController::encodePacket(const wire::TDataQuery& packet)
{
    std::string plain = packet.text();
    plain.push_back('\0');
    plain += wire::pairRow("HandShake", utf8(helloId_));
    plain += wire::pairRow("EncodePacketID", std::to_string(encodePacketId_));
    std::string encoded;
    const int rc = crypto_.Text2CryptAndSign(plain, encoded, 1);
    if (rc != 0)
        throw EncodeError("Can not encode packet! Error=" + std::to_string(rc));
    ++encodePacketId_;
    auto out = std::make_unique<wire::TDataQuery>(packet.windowId());
    out->addSection("CMD");
    out->addPair("Cmd", "ENCODEPACKET");
    out->addSection("PARAM");
    out->addPair("ENCODEPARAM", encoded);
    return out;
}

// ---------------------------------------------------------------- connect routine

void TLinkController::connectRoutine()
{
    guarded([&] {
        const QString login = settings_.loginName.trimmed();
        if (login.isEmpty()) {
            setStatus(QString::fromUtf8(kNeedLogin));
            view_.popUpOnError();
            return;
        }
        // Cleared on every call, even one that returns early, so a server picked by
        // chooseNextServer counts as used once a connect routine runs.
        serverChosen_ = false;
        if (connectInProgress_)
            return;
        connectInProgress_ = true;
        // Clears connectInProgress_ on every return path, including an exception leaving through
        // guarded.
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{connectInProgress_};
        retryTimer_.stop();

        // A preset password wins. Otherwise the session password is kept only when
        // saveSessionPassword is set, and if none is left the user is asked; cancelling stops the
        // attempt.
        if (!presetPassword_.isEmpty()) {
            password_ = presetPassword_;
        } else {
            if (!settings_.saveSessionPassword)
                password_.clear();
            if (password_.isEmpty()) {
                QString typed;
                if (!view_.askPassword(typed)) {
                    setStatus(QString::fromUtf8(kMakeConnection));
                    return;
                }
                password_ = typed;
            }
        }

        // The key is set and the crypto started only once, until a server Disconnect message
        // clears cryptoReady_. A preset key is used once, after which standingKey_ is used. When
        // kStart finds no default key, the attempt stops only if the view's cryptoKeyMissing
        // returns true.
        if (!cryptoReady_) {
            // The key text holds bytes, one per character (key files are binary).
            crypto_.ExecCommand(protocol::crypto::kSetDefaultKey,
                                cipherauto::AutoValue(presetKey_.empty() ? standingKey_ : presetKey_));
            presetKey_.clear();
            if (crypto_.ExecCommand(protocol::crypto::kStart) == kNoDefaultKey && view_.cryptoKeyMissing()) {
                view_.setConnectEnabled(true);
                setStatus(QString::fromUtf8(kNoKey));
                return;
            }
            cryptoReady_ = true;
        }

        loggedIn_ = false;
        connected_ = false;
        linkWanted_ = true;
        view_.setConnectEnabled(false);
        setStatus(QString::fromUtf8(kConnecting));

        QString host;
        int port = 0;
        // Type 1 is the HTTPS proxy (state 10) and type 2 is SOCKS 5 (state 20); any other value
        // connects to the server directly.
        if (settings_.proxyType == 1 || settings_.proxyType == 2) {
            host = settings_.proxyHost.trimmed();
            port = settings_.proxyPort;
            proxyState_ = settings_.proxyType == 1 ? 10 : 20;
        } else {
            host = settings_.hostAddr.trimmed();
            port = settings_.hostPort;
            proxyState_ = 0;
        }
        const bool viaProxy = proxyState_ != 0;
        if (host.isEmpty() || port <= 0 || port > 65535) {
            view_.popUpOnError();
            view_.setConnectEnabled(true);
            setStatus(QString::fromUtf8(viaProxy ? kBadProxyAddress : kBadServerAddress));
            return;
        }
        if (viaProxy) {
            // The tunnel's target must be something the proxy can be asked for.
            const QString problem = TProxyNegotiation::check(settings_.proxyType, proxyTarget());
            if (!problem.isEmpty()) {
                view_.popUpOnError();
                view_.setConnectEnabled(true);
                setStatus(problem);
                return;
            }
        }

        // The old socket is cut from its signals and aborted before it is replaced, so its close
        // cannot reach the new attempt's handlers.
        if (socket_) {
            socket_->disconnect(this);
            socket_->abort();
            socket_.release()->deleteLater();  // may be inside one of its own signals
        }
        socket_ = std::make_unique<QTcpSocket>();
        // Per-attempt flags that disconnectHandler reads to choose the status; without this reset
        // one attempt's refusal would colour the next.
        closeHandled_ = false;
        proxySilent_ = false;
        proxyAuthRefused_ = false;
        proxyProblem_.clear();
        proxyTimer_.stop();
        connect(socket_.get(), &QTcpSocket::connected, this, &TLinkController::onSocketConnected);
        connect(socket_.get(), &QTcpSocket::readyRead, this, &TLinkController::onSocketReadyRead);
        connect(socket_.get(), &QTcpSocket::bytesWritten, this, &TLinkController::onSocketBytesWritten);
        connect(socket_.get(), &QTcpSocket::disconnected, this, &TLinkController::onSocketDisconnected);
        connect(socket_.get(), &QTcpSocket::errorOccurred, this, &TLinkController::onSocketError);
        // Asynchronous: the outcome arrives as connected, or as errorOccurred when the host cannot
        // be reached.
        socket_->connectToHost(host, static_cast<quint16>(port));
    });
}

// ---------------------------------------------------------------- socket notifications

void TLinkController::onSocketConnected()
{
    // Queries and answers are small and latency counts: no Nagle delay on the link.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    guarded([&] {
        // The tunnel moves the state on (for example 10 to 11 once CONNECT is sent), and the
        // controller mirrors it so that the failure status can be chosen from it.
        if (proxyState_ == 10 || proxyState_ == 20) {
            // Proxy bytes go out as they are: the scramble starts with the link proper.
            proxyTimer_.start();
            tunnel_->start(*socket_, settings_.proxyType, proxyTarget());
            proxyState_ = tunnel_->state();
            return;
        }
        linkEstablished();
    });
}

void TLinkController::linkEstablished()
{
    // Each new link starts with a fresh receiver, send queue and packet counter; helloId_ stays
    // empty until SYS_Hello arrives.
    rx_.reset();
    tx_.reset();
    helloId_.clear();
    encodePacketId_ = 0;
    connected_ = true;
    setStatus(QString::fromUtf8(kEstablished));
    view_.setTrayState(TrayState::Connected);
    view_.setDisconnectEnabled(true);

    auto hello = std::make_unique<wire::TDataQuery>(1);
    hello->addSection("CMD");
    hello->addParameters("Cmd=Hello");
    cipherauto::AutoValue info;
    crypto_.ExecCommand(protocol::crypto::kDescribe, {}, {}, {}, &info);
    const QString lines = QString::fromUtf8(cipherauto::autoText(info).c_str());
    // Each line of the crypto description becomes one parameter with any CR removed, so
    // "A=1\r\nB=2" adds "A=1" and "B=2".
    for (QString line : lines.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        hello->addParameters(utf8(line));
    }
    hello->addParameters(std::string("Ver=") + kGateVersion);
    hello->addParameters("Frame=1");
    hello->addParameters(settings_.compressionEnable ? "Compression=1" : "Compression=0");
    queuePacket(std::move(hello));
}

void TLinkController::onSocketReadyRead()
{
    guarded([&] {
        // While the tunnel is not open, received bytes belong to the proxy's reply; on Waiting the
        // deadline keeps running.
        if (!connected_ && proxyState_ != 0) {
            const ProxyStep step = tunnel_->onReadyRead(*socket_);
            proxyState_ = tunnel_->state();
            if (step == ProxyStep::Waiting)
                return;
            proxyTimer_.stop();
            if (step == ProxyStep::Refused) {
                proxyAuthRefused_ = tunnel_->credentialsRefused();
                proxyProblem_ = tunnel_->problem();
                if (!proxyProblem_.isEmpty())
                    log(wire::LogProblem, proxyProblem_);
                // proxyState_ is left as the refusal found it, so disconnectHandler can name the
                // failing step.
                socket_->abort();  // the disconnect handler reads the state the refusal came in
                return;
            }
            // Bytes after the proxy's reply are the server's; when some are already waiting,
            // control falls through and rx_ reads them at once.
            proxyState_ = 0;
            linkEstablished();
            if (socket_->bytesAvailable() == 0)
                return;
        }
        if (!connected_)
            return;
        SocketSource source(*socket_);
        rx_.onReadyRead(source);
    });
}

void TLinkController::onSocketBytesWritten()
{
    // Keeps the queue moving as the socket's buffer drains, while packets or bytes are still
    // pending.
    if (connected_ && tx_.pendingBytes() + tx_.queuedPackets() > 0)
        guarded([&] { flushSend(); });
}

void TLinkController::onProxyDeadline()
{
    // A proxy that takes the connection and then says nothing would hold the link for ever.
    if (!socket_ || connected_ || proxyState_ == 0)
        return;
    proxySilent_ = true;
    socket_->abort();
}

TProxyTarget TLinkController::proxyTarget() const
{
    // The tunnel targets the server's address, and the proxy credentials travel with it.
    return TProxyTarget{settings_.hostAddr.trimmed(), settings_.hostPort, settings_.proxyUser, settings_.proxyPass};
}

void TLinkController::onSocketDisconnected()
{
    proxyTimer_.stop();
    rx_.onClosed();  // at once, or when the receive pass that is running ends
}

void TLinkController::onSocketError(QAbstractSocket::SocketError error)
{
    // A peer close is left to onSocketDisconnected.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;  // an ordinary close: the disconnect notification follows
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        // A failure of a link that was up is a drop of that link, told to the sessions.
        socket_->abort();
        return;
    }
    // A socket that never connected emits no disconnect, so its failure is handled here, once,
    // through the same closeHandled_ flag as disconnectHandler.
    if (closeHandled_)
        return;
    closeHandled_ = true;
    guarded([&] {
        setStatus(QString::fromUtf8(kUnavailable));
        view_.setConnectEnabled(true);
        if (socket_)
            socket_->abort();
        const bool wasLoggedIn = loggedIn_;
        connected_ = false;
        loggedIn_ = false;
        reconnectDecision(wasLoggedIn);
    });
}

// ---------------------------------------------------------------- receiving

void TLinkController::packetProgress(const wire::TDataQuery& packet, int readCount, int totalCount)
{
    // Window 1 carries system commands, which have no session to report progress to.
    if (sessions_ && packet.windowId() != 1)
        sessions_->linkProgress(packet, readCount, totalCount);
}

void TLinkController::packetComplete(std::unique_ptr<wire::TDataQuery> packet)
{
    guarded([&] {
        if (packet->windowId() == 1)
            systemPacket(*packet);
        else if (sessions_)
            sessions_->linkPacket(std::move(packet));
    });
}

void TLinkController::receiveFailed(std::string_view message)
{
    view_.showError(text(message));
    if (socket_)
        socket_->abort();  // the stream cannot be trusted any more: drop the link
}

void TLinkController::linkClosed()
{
    guarded([&] { disconnectHandler(); });
}

void TLinkController::systemPacket(const wire::TDataQuery& packet)
{
    // Unknown commands are only logged and do not break the link.
    const std::string_view cmd = packet.findValue("CMD", "Cmd", 1);
    if (cmd == "SYS_Hello")
        onHello(packet);
    else if (cmd == "SYS_Login")
        onLogin(packet);
    else if (cmd == "SYS_Message")
        onMessage(packet);
    else if (cmd == "SYS_Ping")
        onPing(packet);
    else if (cmd == "SYS_LineSpeed")
        (void)packet.findValue("CMD", "Value", 1);  // the line speed is not used
    else
        log(wire::LogTrace, QStringLiteral("Unknown command=\"%1\" packet ignore!").arg(text(cmd)));
}

QList<QPair<QString, QString>> TLinkController::clientInformation(const QString& hostName,
                                                                  const QString& localAddress, int proxyType)
{
    // The fields with no value on this platform are sent empty, and Version is sent as "Unknown".
    QList<QPair<QString, QString>> rows = {
        {QStringLiteral("Host"), hostName},
        {QStringLiteral("Addr"), localAddress},
        {QStringLiteral("VersionNumber"), kernelVersionNumber()},
        {QStringLiteral("ProductName"), QSysInfo::prettyProductName()},
        {QStringLiteral("Version"), QStringLiteral("Unknown")},
        {QStringLiteral("Proxy"), QString::number(proxyType)},
        {QStringLiteral("ProductId"), QString()},
        {QStringLiteral("RegisteredOwner"), QString()},
        {QStringLiteral("RegisteredOrganization"), QString()},
    };
    const QString serial = machineSerial();
    if (!serial.isEmpty())
        rows.append({QStringLiteral("SerialNumber"), serial});
    return rows;
}

void TLinkController::onHello(const wire::TDataQuery& packet)
{
    // Kept for the HandShake row of every packet that encodePacket builds on this link.
    helloId_ = text(packet.findValue("CMD", "HelloID", 1));

    wire::TDataQuery login(1);
    login.addSection("CMD");
    login.addPair("Cmd", "UserLoginEncode");
    // Name and password are trimmed; PARAM carries the client information and SAVED carries the
    // values the server left earlier, all sent through encodePacket.
    login.addParameters("Name=" + utf8(settings_.loginName.trimmed()));
    login.addParameters("Pass=" + utf8(password_.trimmed()));
    login.addSection("PARAM");
    const QString local = socket_ ? socket_->localAddress().toString() : QString();
    for (const auto& [name, value] : clientInformation(QHostInfo::localHostName(), local, settings_.proxyType))
        login.addPair(utf8(name), utf8(value));
    if (!settings_.saved.isEmpty()) {
        login.addSection("SAVED");
        for (const auto& [name, value] : settings_.saved)
            login.addPair(utf8(name), utf8(value));
    }
    queuePacket(encodePacket(login));
}

void TLinkController::onLogin(const wire::TDataQuery& packet)
{
    setStatus(QString::fromUtf8(kLoggedIn));
    view_.setTrayState(TrayState::LoggedIn);
    loggedIn_ = true;
    // A successful login makes the whole server list available again for a later failure.
    tried_.fill(false);
    for (int r = 0; r < packet.rows("SAVED"); ++r) {
        const QString name = text(packet.value("SAVED", r, 0));
        // Each SAVED row holds the name in column 0 and the value in column 1; names that
        // keepSaved refuses are logged and skipped.
        if (!settings_.keepSaved(store_, name, text(packet.value("SAVED", r, 1))))
            log(wire::LogProblem, QStringLiteral("SAVED value with a bad name ignored: \"%1\"").arg(name));
    }
    // Only the exact text "T" sets winFree_.
    winFree_ = packet.findValue("CMD", "WinFree", 1) == "T";
    if (settings_.afterLoginHide)
        view_.hideWindow();
    if (sessions_)
        sessions_->linkLoggedIn();
    emit loggedIn();
}

void TLinkController::onMessage(const wire::TDataQuery& packet)
{
    messages_.append(text(packet.findValue("CMD", "Text", 1)));
    // The view is told on a later turn of the event loop, after this packet's handling has
    // finished.
    QMetaObject::invokeMethod(
        this, [this] { guarded([&] { view_.showServerMessages(); }); }, Qt::QueuedConnection);
    const std::string_view disconnect = packet.findValue("CMD", "Disconnect", 1);
    // A Disconnect value starting with 'T' ends the link for good: no reconnect, and the password
    // and crypto must be set up again on the next connect.
    if (!disconnect.empty() && disconnect.front() == 'T') {
        password_.clear();
        linkWanted_ = false;
        cryptoReady_ = false;
        dropSocket();
    } else {
        view_.playSound(GateSound::ServerMessage);
    }
}

void TLinkController::onPing(const wire::TDataQuery& packet)
{
    auto reply = std::make_unique<wire::TDataQuery>(1);
    reply->addSection("CMD");
    reply->addPair("Cmd", "SYS_PingReplay");
    reply->addSection("PARAM");
    // Every PARAM row is echoed back unchanged in the reply.
    for (int r = 0; r < packet.rows("PARAM"); ++r)
        reply->addPair(packet.value("PARAM", r, 0), packet.value("PARAM", r, 1));
    queuePacket(std::move(reply));
}

// ---------------------------------------------------------------- failures

void TLinkController::disconnectHandler()
{
    // Runs once per socket; connectRoutine clears the flag for the next socket.
    if (closeHandled_)
        return;
    closeHandled_ = true;
    if (loggedIn_ && !userDisconnect_ && !shuttingDown_)
        view_.playSound(GateSound::Disconnect);
    userDisconnect_ = false;
    view_.setConnectEnabled(true);
    view_.setDisconnectEnabled(false);

    // A link that was up counts as dropped. A passed deadline counts as a silent proxy, and a
    // tunnel problem is shown in its own words. Otherwise the proxy state names the step that
    // failed: 10 or 20 no reply, 11 or 21 refused, 22 authentication, 23 no target. State 0 falls
    // back to kCannotConnect.
    const char* status = kCannotConnect;
    if (connected_) {
        status = kDropped;
    } else if (proxySilent_) {
        status = kProxySilent;
    } else if (!proxyProblem_.isEmpty()) {
        status = nullptr;
    } else {
        switch (proxyState_) {
        case 10: case 20: status = kProxySilent; break;
        case 11: case 21: status = kProxyRefused; break;
        case 22: status = kProxyAuth; break;
        case 23: status = kProxyNoTarget; break;
        default: break;
        }
    }
    setStatus(status ? QString::fromUtf8(status) : proxyProblem_);
    // The link is gone: nobody may be told of a login from now until the next SYS_Login.
    const bool wasLoggedIn = loggedIn_;
    connected_ = false;
    loggedIn_ = false;
    view_.setTrayState(TrayState::NotConnected);
    if (wasLoggedIn && sessions_)
        sessions_->linkDisconnected();
    emit linkDown();

    // A refusal or a failed authentication would only be repeated; a proxy that cannot reach
    // the server, one that stays silent, and a link that drops (with or without a tunnel)
    // are worth another attempt.
    const bool silent = proxySilent_;
    proxySilent_ = false;
    if (proxyAuthRefused_) {
        // Trying again with the same password would only be refused again (every 10 s, for
        // ever): the user has to give the proxy password first.
        proxyAuthRefused_ = false;
        view_.popUpOnError();
        view_.proxyPasswordNeeded();
        return;
    }
    // States 21, 22 and an unsilent 10 or 20 would fail the same way again, so they only pop up
    // the window.
    if (proxyState_ == 0 || proxyState_ == 11 || proxyState_ == 23 || silent)
        reconnectDecision(wasLoggedIn);
    else
        view_.popUpOnError();
}

void TLinkController::reconnectDecision(bool droppedAfterLogin)
{
    // After a manual disconnect, a shutdown or a server Disconnect message, the only action is to
    // pop up the window.
    if (!linkWanted_) {
        view_.popUpOnError();
        return;
    }
    if (droppedAfterLogin) {
        if (settings_.autoReconnect)
            postConnect();
        else
            view_.popUpOnError();
        return;
    }
    // Before any countdown, each unused entry of the server list is tried in turn.
    if (chooseNextServer()) {
        postConnect();
        return;
    }
    view_.popUpOnError();
    if (settings_.autoReconnect && settings_.timeReconnectRetry) {
        // A TimeReconnect of 0 or less counts down from 10.
        retryLeft_ = settings_.timeReconnect > 0 ? settings_.timeReconnect : 10;
        retryTimer_.start();
    }
}

// Picks the first entry with a non-empty host that has not been tried and writes it into the
// settings' address in memory only. For example, with entry 1 empty, entry 2 already tried and
// entry 3 set, entry 3 is chosen.
bool TLinkController::chooseNextServer()
{
    if (!settings_.useServersList)
        return false;
    // A server chosen and not yet used by a connect routine is still the one to try.
    if (serverChosen_)
        return true;
    for (std::size_t i = 0; i < settings_.servers.size(); ++i) {
        const TServerEntry& e = settings_.servers[i];
        if (e.host.trimmed().isEmpty() || tried_[i])
            continue;
        tried_[i] = true;
        settings_.hostAddr = e.host;
        settings_.hostPort = e.port;
        view_.addressChanged(e.host, e.port);
        serverChosen_ = true;
        return true;
    }
    return false;
}

void TLinkController::onRetryTick()
{
    guarded([&] {
        // Starting from 10, the status counts from 9 down to 1, and the tenth tick connects with
        // the whole server list available again.
        --retryLeft_;
        if (retryLeft_ > 0) {
            setStatus(QString::fromUtf8(kRetryIn).arg(retryLeft_));
            return;
        }
        retryTimer_.stop();
        tried_.fill(false);
        postConnect();
    });
}

}  // namespace gateauto
