#include "gateauto/ProxyTunnel.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

namespace gateauto {
namespace {

constexpr char kSocksVersion = 0x05;
// The version of the user name and password exchange. Some proxies answer it with the SOCKS
// version instead; both are taken.
constexpr char kSocksAuthVersion = 0x01;

// The target host as an IPv4 address, when it is written as one (four dotted decimals).
bool dottedIPv4(const QString& host, quint32& address)
{
    static const QRegularExpression re(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    if (!re.match(host).hasMatch())
        return false;
    QHostAddress a;
    if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    address = a.toIPv4Address();
    return true;
}

void appendPort(QByteArray& b, int port)
{
    b.append(static_cast<char>((port >> 8) & 0xFF));
    b.append(static_cast<char>(port & 0xFF));
}

}  // namespace

QString TProxyNegotiation::check(int proxyType, const TProxyTarget& target)
{
    const QString host = target.host.trimmed();
    if (host.isEmpty() || target.port <= 0 || target.port > 65535)
        return QStringLiteral("Не верный адрес сервера");
    if (proxyType == 2) {
        quint32 ip = 0;
        if (!dottedIPv4(host, ip) && host.toUtf8().size() > 255)
            return QStringLiteral("Имя сервера длиннее 255 байт: SOCKS 5 прокси его не примет");
        if (target.user.toUtf8().size() > 255 || target.password.toUtf8().size() > 255)
            return QStringLiteral("Имя или пароль прокси длиннее 255 байт");
    }
    return {};
}

QByteArray TProxyNegotiation::httpsRequest(const TProxyTarget& target)
{
    QByteArray b = "CONNECT ";
    b += target.host.trimmed().toUtf8();
    b += ':';
    b += QByteArray::number(target.port);
    b += " HTTP/1.1\r\n";
    b += "Proxy-Authorization: Basic ";
    b += (target.user + QLatin1Char(':') + target.password).toUtf8().toBase64();
    b += "\r\n\r\n";
    return b;
}

QByteArray TProxyNegotiation::socksGreeting()
{
    // Version 5, three methods: no authentication, user name and password, and 0xFF.
    return QByteArray("\x05\x03\x00\x02\xFF", 5);
}

QByteArray TProxyNegotiation::socksAuthentication(const TProxyTarget& target)
{
    const QByteArray user = target.user.toUtf8();
    const QByteArray pass = target.password.toUtf8();
    QByteArray b;
    b.append('\x01');
    b.append(static_cast<char>(user.size()));
    b += user;
    b.append(static_cast<char>(pass.size()));
    b += pass;
    return b;
}

QByteArray TProxyNegotiation::socksConnect(const TProxyTarget& target)
{
    const QString host = target.host.trimmed();
    QByteArray b;
    b.append(kSocksVersion);
    b.append('\x01');  // CONNECT
    b.append('\x00');
    quint32 ip = 0;
    if (dottedIPv4(host, ip)) {
        b.append('\x01');
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(static_cast<char>((ip >> shift) & 0xFF));
    } else {
        const QByteArray name = host.toUtf8();
        b.append('\x03');
        b.append(static_cast<char>(name.size()));
        b += name;
    }
    appendPort(b, target.port);
    return b;
}

QByteArray TProxyNegotiation::start(int proxyType, const TProxyTarget& target)
{
    target_ = target;
    credentialsRefused_ = false;
    problem_.clear();
    if (proxyType == 1) {
        state_ = 11;
        return httpsRequest(target_);
    }
    state_ = 21;
    return socksGreeting();
}

TProxyNegotiation::Step TProxyNegotiation::tooLong()
{
    problem_ = QStringLiteral("Ответ прокси сервера длиннее %1 байт: это не HTTPS прокси или он неисправен. "
                              "Проверьте адрес и тип прокси в настройках")
                   .arg(kMaxHttpReply);
    return Step::Refused;
}

TProxyNegotiation::Step TProxyNegotiation::wrongVersion(char got, char wanted)
{
    problem_ = QStringLiteral("Прокси сервер ответил не по протоколу SOCKS 5 (версия %1 вместо %2). "
                              "Проверьте адрес и тип прокси в настройках")
                   .arg(static_cast<unsigned char>(got))
                   .arg(static_cast<unsigned char>(wanted));
    return Step::Refused;
}

TProxyNegotiation::Step TProxyNegotiation::httpReply(QByteArray& in)
{
    // The reply head (status line, header lines and the empty line) is held to the limit
    // however it arrives: in pieces, or in one read with the server's bytes after it.
    const int lineEnd = in.indexOf("\r\n");
    if (lineEnd < 0)
        return in.size() > kMaxHttpReply ? tooLong() : Step::Wait;
    if (lineEnd + 2 > kMaxHttpReply)
        return tooLong();
    const QList<QByteArray> words = in.left(lineEnd).simplified().split(' ');
    if (words.size() < 2 || words.at(1) != "200") {
        credentialsRefused_ = words.size() >= 2 && words.at(1) == "407";
        return Step::Refused;
    }
    // The tunnel opens after the header lines; the server's bytes may follow them at once.
    const int headEnd = in.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return in.size() > kMaxHttpReply ? tooLong() : Step::Wait;
    if (headEnd + 4 > kMaxHttpReply)
        return tooLong();
    in.remove(0, headEnd + 4);
    state_ = 0;
    return Step::Open;
}

TProxyNegotiation::Step TProxyNegotiation::feed(QByteArray& in, QByteArray& out)
{
    out.clear();
    switch (state_) {
    case 11:
        return httpReply(in);
    case 21: {  // method choice: version, method
        if (in.size() < 2)
            return Step::Wait;
        if (in.at(0) != kSocksVersion)
            return wrongVersion(in.at(0), kSocksVersion);
        const auto method = static_cast<unsigned char>(in.at(1));
        in.remove(0, 2);
        if (method == 0x00) {
            out = socksConnect(target_);
            state_ = 23;
            return Step::Send;
        }
        if (method == 0x02) {
            out = socksAuthentication(target_);
            state_ = 22;
            return Step::Send;
        }
        return Step::Refused;
    }
    case 22: {  // authentication: version, status
        if (in.size() < 2)
            return Step::Wait;
        if (in.at(0) != kSocksAuthVersion && in.at(0) != kSocksVersion)
            return wrongVersion(in.at(0), kSocksAuthVersion);
        const bool ok = in.at(1) == 0;
        in.remove(0, 2);
        if (!ok) {
            credentialsRefused_ = true;
            return Step::Refused;
        }
        out = socksConnect(target_);
        state_ = 23;
        return Step::Send;
    }
    case 23: {  // version, reply, reserved, address type, bound address, bound port
        if (in.size() < 2)
            return Step::Wait;
        if (in.at(0) != kSocksVersion)
            return wrongVersion(in.at(0), kSocksVersion);
        if (in.at(1) != 0)
            return Step::Refused;
        if (in.size() < 5)
            return Step::Wait;
        int length = 0;
        switch (static_cast<unsigned char>(in.at(3))) {
        case 0x01: length = 4 + 4 + 2; break;
        case 0x03: length = 4 + 1 + static_cast<unsigned char>(in.at(4)) + 2; break;
        case 0x04: length = 4 + 16 + 2; break;
        default: return Step::Refused;  // no SOCKS 5 reply
        }
        if (in.size() < length)
            return Step::Wait;
        in.remove(0, length);
        state_ = 0;
        return Step::Open;
    }
    default:
        return Step::Refused;
    }
}

// ---------------------------------------------------------------- on the socket

void TProxyTunnel::start(QTcpSocket& socket, int proxyType, const TProxyTarget& target)
{
    socket.write(negotiation_.start(proxyType, target));
}

ProxyStep TProxyTunnel::onReadyRead(QTcpSocket& socket)
{
    // Look at what has come without taking it: only the reply is taken, the server's bytes
    // that may follow it in the same segment stay for the link.
    for (;;) {
        QByteArray in = socket.peek(socket.bytesAvailable());
        const qsizetype before = in.size();
        QByteArray out;
        const TProxyNegotiation::Step step = negotiation_.feed(in, out);
        socket.skip(before - in.size());
        switch (step) {
        case TProxyNegotiation::Step::Wait:
            return ProxyStep::Waiting;
        case TProxyNegotiation::Step::Refused:
            return ProxyStep::Refused;
        case TProxyNegotiation::Step::Open:
            return ProxyStep::Open;
        case TProxyNegotiation::Step::Send:
            socket.write(out);
            if (socket.bytesAvailable() == 0)
                return ProxyStep::Waiting;
            break;  // a pipelining proxy: the next reply is already here
        }
    }
}

// ---------------------------------------------------------------- system settings

namespace {

// "http://user:secret@proxy.example:3128/" -> "proxy.example:3128". Credentials are dropped.
QString proxyAddress(const QString& value)
{
    QString v = value.trimmed();
    if (v.isEmpty())
        return {};
    if (!v.contains(QStringLiteral("://")))
        v.prepend(QStringLiteral("http://"));
    const QUrl url(v);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QString out = url.host();
    if (url.port() > 0)
        out += QLatin1Char(':') + QString::number(url.port());
    return out;
}

QString envValue(const QProcessEnvironment& env, const QString& lower)
{
    const QString v = env.value(lower);
    return v.isEmpty() ? env.value(lower.toUpper()) : v;
}

}  // namespace

QString systemProxyText(const QString& httpProxy, const QString& httpsProxy)
{
    QStringList parts;
    const QString http = proxyAddress(httpProxy);
    const QString https = proxyAddress(httpsProxy);
    if (!http.isEmpty())
        parts << QStringLiteral("http=") + http;
    if (!https.isEmpty())
        parts << QStringLiteral("https=") + https;  // last, so that it wins
    return parts.join(QLatin1Char(';'));
}

QString systemProxyText()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return systemProxyText(envValue(env, QStringLiteral("http_proxy")), envValue(env, QStringLiteral("https_proxy")));
}

bool splitProxyText(const QString& text, QString& host, QString& port)
{
    static const QRegularExpression separators(QStringLiteral("[:;=,]"));
    const QStringList words = text.split(separators);
    if (words.size() == 2) {
        host = words.at(0);
        port = words.at(1);
        return true;
    }
    bool found = false;
    for (int i = 0; i + 2 < words.size(); ++i) {
        const QString w = words.at(i).trimmed();
        if (w.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
            w.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
            host = words.at(i + 1);
            port = words.at(i + 2);
            found = true;
        }
    }
    return found;
}

}  // namespace gateauto
