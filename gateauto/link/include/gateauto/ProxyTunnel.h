#pragma once
// Tunnels to the trading server through a proxy: an HTTPS proxy (HTTP CONNECT with Basic
// authorization) or a SOCKS 5 proxy (RFC 1928, user name and password by RFC 1929).
//
// TProxyNegotiation is the state machine alone, bytes in and bytes out, with no socket, so
// that every byte can be checked; TProxyTunnel drives it on the link's socket. The states are
// the link's proxy state: 10 connecting to an HTTPS proxy, 11 CONNECT sent; 20 connecting to
// a SOCKS 5 proxy, 21 greeting sent, 22 authentication sent, 23 connect request sent; 0 once
// the tunnel is open.

#include <QByteArray>
#include <QString>

#include "gateauto/LinkController.h"

namespace gateauto {

class TProxyNegotiation {
public:
    enum class Step {
        Wait,     // the reply is not complete yet
        Send,     // `out` holds the next message
        Open,     // the tunnel is open; the bytes after the reply belong to the server
        Refused,  // the proxy said no (or said something that is no reply): close the link
    };

    // Texts of what cannot be sent at all (SOCKS 5 fields longer than 255 bytes, a port out
    // of range); empty when the target can be negotiated.
    static QString check(int proxyType, const TProxyTarget& target);

    // The socket reached the proxy (state 10 or 20): returns the first message.
    QByteArray start(int proxyType, const TProxyTarget& target);
    // Takes the bytes of the proxy's reply from the front of `in` (only those: anything after
    // a complete reply stays there); `out` receives the next message on Step::Send.
    Step feed(QByteArray& in, QByteArray& out);
    int state() const { return state_; }
    // The last refusal was of the credentials: HTTP 407, or a failed SOCKS 5 authentication.
    bool credentialsRefused() const { return credentialsRefused_; }
    // After Refused: why the reply was no reply of the protocol (a wrong version, a head over
    // the limit); empty when the proxy refused in the protocol's own words.
    const QString& problem() const { return problem_; }

    // The messages, byte for byte.
    static QByteArray httpsRequest(const TProxyTarget& target);
    static QByteArray socksGreeting();
    static QByteArray socksAuthentication(const TProxyTarget& target);
    static QByteArray socksConnect(const TProxyTarget& target);

    // Longest HTTP reply head (status line to the empty line) accepted; a longer one refuses.
    static constexpr int kMaxHttpReply = 16384;

private:
    Step httpReply(QByteArray& in);
    Step tooLong();
    Step wrongVersion(char got, char wanted);
    TProxyTarget target_;
    int state_ = 0;
    bool credentialsRefused_ = false;
    QString problem_;
};

// The state machine on the link's socket.
class TProxyTunnel : public IProxyTunnel {
public:
    void start(QTcpSocket& socket, int proxyType, const TProxyTarget& target) override;
    ProxyStep onReadyRead(QTcpSocket& socket) override;
    int state() const override { return negotiation_.state(); }
    bool credentialsRefused() const override { return negotiation_.credentialsRefused(); }
    QString problem() const override { return negotiation_.problem(); }

private:
    TProxyNegotiation negotiation_;
};

// The system proxy as the text that splitProxyText() reads: "http=host:port;https=host:port"
// from http_proxy and https_proxy (either letter case), each address stripped of its scheme,
// credentials and path. Empty when neither is set.
QString systemProxyText();
QString systemProxyText(const QString& httpProxy, const QString& httpsProxy);

// Splits a proxy setting into words at ':', ';', '=' and ','. Two words are host and port;
// with more, each word "HTTP" or "HTTPS" (any case) takes the next two as host and port, the
// last such entry winning. False when nothing was found.
bool splitProxyText(const QString& text, QString& host, QString& port);

}  // namespace gateauto
