#pragma once
// GateAuto's one link to the trading server: connecting (straight or through a proxy tunnel),
// the greeting and the encoded login, the system commands on window 1, and what happens when
// the link fails: the next server of the list, an immediate reconnection or a countdown.
//
// Widget-free: the window, tray and dialogs are reached through ILinkView, the client
// sessions through ILinkSessions, the crypto library through its object. Everything runs on
// the thread that owns the controller, driven by the socket's signals, one timer and queued
// calls that stand for the window's private messages (connect, send, show messages).

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <memory>
#include <stdexcept>

#include "gateauto/GateSettings.h"
#include "wire/FrameLayer.h"

class QTcpSocket;
class QSettings;

namespace cipherauto {
class ICipherAutoObject;
}
namespace wire {
class IWireLog;
}

namespace gateauto {

// The program version sent in the greeting and shown in the window.
inline constexpr const char* kGateVersion = "5.83";

enum class TrayState { NotConnected, Connected, LoggedIn };
enum class GateSound { ServerMessage, Disconnect };

// What the link needs from the window, the tray and the dialogs.
class ILinkView {
public:
    virtual ~ILinkView() = default;
    virtual void setStatus(const QString& text) = 0;
    // The pop-up on error: show the window (or bring it to the front) when the option is on.
    virtual void popUpOnError() = 0;
    // The password dialog; false when cancelled.
    virtual bool askPassword(QString& password) = 0;
    virtual void setConnectEnabled(bool enabled) = 0;
    virtual void setDisconnectEnabled(bool enabled) = 0;
    virtual void setTrayState(TrayState state) = 0;
    virtual void hideWindow() = 0;
    // A list entry was copied into the address and port fields.
    virtual void addressChanged(const QString& host, int port) = 0;
    // Messages from the server wait in TLinkController::takeServerMessages().
    virtual void showServerMessages() = 0;
    virtual void playSound(GateSound sound) = 0;
    // An error escaped an event handler: shown in a message box.
    virtual void showError(const QString& text) = 0;
    // The crypto library has no key (its key-file dialog was cancelled or cannot be shown).
    // True when the view has told the user and the connection attempt ends here; false to go
    // on regardless, as the window does (the login then fails to encode, with its message).
    virtual bool cryptoKeyMissing() { return false; }
    // The proxy refused the user name and password: the view asks for the proxy password, or
    // says how to give it. Nothing retries meanwhile.
    virtual void proxyPasswordNeeded() {}
};

// What the link tells the client sessions (the session hub).
class ILinkSessions {
public:
    virtual ~ILinkSessions() = default;
    // A packet for a window other than 1 (0 = common data, 2 and up = sessions).
    virtual void linkPacket(std::unique_ptr<wire::TDataQuery> packet) = 0;
    // Reading progress of a packet, for the session that owns its window.
    virtual void linkProgress(const wire::TDataQuery& packet, int readCount, int totalCount) = 0;
    // Login: tell every open session not yet told, newest first.
    virtual void linkLoggedIn() = 0;
    // A logged-in link dropped: tell every session that was told of the login, newest first.
    virtual void linkDisconnected() = 0;
};

// Where a proxy tunnel leads and who asks for it.
struct TProxyTarget {
    QString host;       // the trading server: dotted IPv4 address or host name
    int port = 0;
    QString user;       // proxy credentials
    QString password;
};

enum class ProxyStep { Waiting, Open, Refused };

// A proxy tunnel negotiated on the socket before the link to the server proper exists.
// state() is the proxy state (10, 11 HTTPS; 20 to 23 SOCKS 5; 0 once open).
class IProxyTunnel {
public:
    virtual ~IProxyTunnel() = default;
    // The socket reached the proxy: send the first message.
    virtual void start(QTcpSocket& socket, int proxyType, const TProxyTarget& target) = 0;
    // The socket has bytes during negotiation. On Open the bytes after the proxy's reply are
    // still in the socket; on Refused the caller closes the socket.
    virtual ProxyStep onReadyRead(QTcpSocket& socket) = 0;
    virtual int state() const = 0;
    // After Refused: the proxy turned down the user name and password (HTTP 407, a failed
    // SOCKS 5 authentication), which only the right password changes.
    virtual bool credentialsRefused() const { return false; }
    // After Refused: what was wrong with a reply that broke the protocol, for the user;
    // empty when the proxy said no in its protocol's words.
    virtual QString problem() const { return {}; }
};

// Encoding a packet failed: "Can not encode packet! Error=" and the code.
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLinkController : public QObject, private wire::IReceiveEvents {
    Q_OBJECT
public:
    TLinkController(TGateSettings& settings, QSettings& store, cipherauto::ICipherAutoObject& crypto,
                    ILinkView& view, wire::IWireLog* log = nullptr, QObject* parent = nullptr);
    ~TLinkController() override;

    void setSessions(ILinkSessions* sessions) { sessions_ = sessions; }
    // The tunnel used for proxies; the controller has its own until given another.
    void setProxyTunnel(IProxyTunnel* tunnel);

    // ---- commands
    // Posts the connect message (handled once the current work is done).
    void postConnect();
    // The connect button or tray item: forget which list entries were tried, then connect.
    void manualConnect();
    // The disconnect button: close without reconnecting.
    void manualDisconnect();
    // Program end: close without reconnecting, tell the crypto library to finish.
    void shutdown();

    // Queues a packet for the server and posts the send message when the queue was empty.
    void queuePacket(std::unique_ptr<wire::TDataQuery> packet);
    // Encodes a packet for the server (throws EncodeError); the result keeps its window.
    std::unique_ptr<wire::TDataQuery> encodePacket(const wire::TDataQuery& packet);

    // Values set by clients through their sessions.
    void setPresetPassword(const QString& password) { presetPassword_ = password; }
    // The key is bytes, handed to the crypto library as they are, at its next initialisation.
    void setPresetKey(std::string key) { presetKey_ = std::move(key); }
    // A key the program was started with (a key file on its command line): handed over at
    // every initialisation that has no preset key, so a server-forced disconnect does not
    // send the user looking for the key file again.
    void setStandingKey(std::string key) { standingKey_ = std::move(key); }

    // ---- state
    bool linkWanted() const { return linkWanted_; }
    bool isConnected() const { return connected_; }
    bool isLoggedIn() const { return loggedIn_; }
    bool windowReleaseSupported() const { return winFree_; }
    const QString& helloId() const { return helloId_; }
    int encodePacketId() const { return encodePacketId_; }
    int proxyState() const { return proxyState_; }
    bool serverTried(int index) const { return tried_[static_cast<std::size_t>(index)]; }
    int retrySecondsLeft() const { return retryLeft_; }
    bool retryRunning() const { return retryTimer_.isActive(); }
    bool hasPassword() const { return !password_.isEmpty(); }
    QStringList takeServerMessages();
    const QString& status() const { return status_; }

    // Statistics of the link.
    std::uint32_t bytesSent() const { return tx_.bytesSent(); }
    std::uint32_t bytesReceived() const { return rx_.bytesReceived(); }
    std::int64_t compressionSavings() const { return rx_.compressionSavings(); }
    void resetStatistics();

    // The retry countdown's period; tests shorten it.
    void setRetryInterval(int ms) { retryTimer_.setInterval(ms); }
    // How long a proxy may take to open the tunnel once reached (30 s); tests shorten it.
    void setProxyDeadline(int ms) { proxyTimer_.setInterval(ms); }

    // The client information of the login packet (PARAM rows), for this machine.
    static QList<QPair<QString, QString>> clientInformation(const QString& hostName, const QString& localAddress,
                                                            int proxyType);

public slots:
    // The connect routine (the connect message).
    void connectRoutine();
    // One second of the retry countdown.
    void onRetryTick();
    // Flushes the send queue (the send message).
    void flushSend();

signals:
    void statusChanged(const QString& text);
    void loggedIn();
    void linkDown();

private:
    // wire::IReceiveEvents
    void packetProgress(const wire::TDataQuery& packet, int readCount, int totalCount) override;
    void packetComplete(std::unique_ptr<wire::TDataQuery> packet) override;
    void receiveFailed(std::string_view message) override;
    void linkClosed() override;

    void onSocketConnected();
    void onSocketReadyRead();
    void onSocketBytesWritten();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onProxyDeadline();

    void linkEstablished();
    void systemPacket(const wire::TDataQuery& packet);
    void onHello(const wire::TDataQuery& packet);
    void onLogin(const wire::TDataQuery& packet);
    void onMessage(const wire::TDataQuery& packet);
    void onPing(const wire::TDataQuery& packet);
    void disconnectHandler();
    // `droppedAfterLogin`: the link that ended had logged in.
    void reconnectDecision(bool droppedAfterLogin);
    bool chooseNextServer();
    void setStatus(const QString& text);
    void log(int level, const QString& text);
    template <class F> void guarded(F&& f);
    void dropSocket();
    TProxyTarget proxyTarget() const;

    TGateSettings& settings_;
    QSettings& store_;
    cipherauto::ICipherAutoObject& crypto_;
    ILinkView& view_;
    wire::IWireLog* log_;
    ILinkSessions* sessions_ = nullptr;
    IProxyTunnel* tunnel_ = nullptr;
    std::unique_ptr<IProxyTunnel> ownTunnel_;

    std::unique_ptr<QTcpSocket> socket_;
    wire::TReceivePath rx_;
    wire::TSendPath tx_;
    QTimer retryTimer_;
    QTimer proxyTimer_;
    bool proxySilent_ = false;  // the proxy missed its deadline
    bool proxyAuthRefused_ = false;  // the proxy turned down the credentials
    QString proxyProblem_;           // the proxy's reply broke its protocol: what was wrong

    bool linkWanted_ = false;
    bool connected_ = false;
    bool loggedIn_ = false;
    bool connectInProgress_ = false;
    bool userDisconnect_ = false;
    bool shuttingDown_ = false;
    int proxyState_ = 0;
    QString password_;
    QString presetPassword_;
    std::string presetKey_;
    std::string standingKey_;
    bool cryptoReady_ = false;
    QString helloId_;
    int encodePacketId_ = 0;
    bool winFree_ = false;
    std::array<bool, 6> tried_{};
    bool serverChosen_ = false;
    int retryLeft_ = 0;
    QStringList messages_;
    QString status_;
    bool closeHandled_ = true;  // the failure of the current socket has been handled
};

}  // namespace gateauto
