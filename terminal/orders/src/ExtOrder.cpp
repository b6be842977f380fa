/*
 * Accepts order requests from other local processes of the same user over a local socket, one JSON
 * line per connection. Listen picks the socket path, backs off when another server already answers
 * there, and listens with user-only access. onNewConnection drops peers of another user and arms a
 * read timeout on each socket. onReadyRead takes one line, TExtOrderRecord::Parse turns it into a
 * TExtOrderRequest, and the handler decides on it. finish then writes a single reply line (OK,
 * IGNORED or ERROR with a reason) and disconnects. A "done" property on the socket makes finish
 * take effect once, so a late timeout or extra data does nothing.
 */
#include "termorders/ExtOrder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "bus/Bus.h"

namespace termorders {

namespace {

// Stores the reason only when the caller passed an error pointer, and always returns false, so a
// validator can end with return fail(...).
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// A text field: present, a string, within its length after trimming, no control characters.
bool textField(const QJsonObject& o, const char* name, int maxLength, QString& out, QString* error)
{
    // A missing key gives an undefined value, which is not a string, so both text fields are
    // required.
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString())
        return fail(error, QStringLiteral("%1 must be a string").arg(QLatin1String(name)));
    // The text is trimmed before the length check: "  AB " is stored as "AB" (length 2), and a
    // value of only spaces becomes empty and is refused.
    out = v.toString().trimmed();
    if (out.isEmpty() || out.size() > maxLength)
        return fail(error, QStringLiteral("%1 must hold 1 to %2 characters").arg(QLatin1String(name)).arg(maxLength));
    // Line and paragraph separators are not in the control or format categories, so they are
    // checked by value to keep the field on one line.
    for (QChar c : out)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == u'\u2028'
            || c == u'\u2029')
            return fail(error, QStringLiteral("%1 holds a control character").arg(QLatin1String(name)));
    return true;
}

// A number field, optional (0 when absent): finite, within 0..max, whole when asked.
bool numberField(const QJsonObject& o, const char* name, double max, bool whole, double& out, QString* error)
{
    // Zero is set first, so an absent field or a refused one leaves the output at 0.
    out = 0;
    const QJsonValue v = o.value(QLatin1String(name));
    // An absent number field is accepted as 0; only a present one is checked.
    if (v.isUndefined())
        return true;
    if (!v.isDouble())
        return fail(error, QStringLiteral("%1 must be a number").arg(QLatin1String(name)));
    out = v.toDouble();
    // NaN and infinity fail isfinite; the range is inclusive at both ends, 0 and max.
    if (!std::isfinite(out) || out < 0 || out > max)
        return fail(error, QStringLiteral("%1 is out of range").arg(QLatin1String(name)));
    // For a whole field 10.5 is refused because floor gives 10, while 10.0 passes.
    if (whole && out != std::floor(out))
        return fail(error, QStringLiteral("%1 must be a whole number").arg(QLatin1String(name)));
    return true;
}

}  // namespace

std::optional<TExtOrderRequest> TExtOrderRecord::Parse(const QByteArray& line, QString* error)
{
    // The size is checked before parsing, so an oversized record is never handed to the JSON
    // parser.
    if (line.size() > kMaxRecordBytes) {
        fail(error, QStringLiteral("record too long"));
        return std::nullopt;
    }
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &pe);
    // Valid JSON that is an array or a scalar is refused as well.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(error, QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // Any key outside these five refuses the whole record, and the message does not name the key.
    static const QStringList known = {QStringLiteral("mode"), QStringLiteral("code"), QStringLiteral("market"),
                                      QStringLiteral("price"), QStringLiteral("quantity")};
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key())) {
            fail(error, QStringLiteral("unknown field"));
            return std::nullopt;
        }
    TExtOrderRequest r;
    const QJsonValue mode = o.value(QLatin1String("mode"));
    // The mode is required and must be a JSON number equal to 0 or 1; 0.5, a string or true are
    // refused.
    if (!mode.isDouble() || (mode.toDouble() != 0 && mode.toDouble() != 1)) {
        fail(error, QStringLiteral("mode must be 0 or 1"));
        return std::nullopt;
    }
    r.Mode = int(mode.toDouble());
    // The checks run in this order and stop at the first failure, so the reported reason is the
    // first field that failed.
    if (!textField(o, "code", kMaxCodeLength, r.Code, error) || !textField(o, "market", kMaxMarketLength, r.Market, error)
        || !numberField(o, "price", kMaxPrice, false, r.Price, error)
        || !numberField(o, "quantity", kMaxQuantity, true, r.Quantity, error))
        return std::nullopt;
    return r;
}

// ---------------------------------------------------------------- channel

TExtOrderChannel::TExtOrderChannel(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

TExtOrderChannel::~TExtOrderChannel()
{
    // Only a server that is listening is closed; when Listen failed, server_ is null.
    if (server_ && server_->isListening()) {
        server_->close();   // removes the socket file
    }
}

bool TExtOrderChannel::Listen(const QString& path)
{
    try {
        // bus::socketPath may throw; the reason is kept in error_ for the caller to read.
        path_ = path.isEmpty() ? bus::socketPath(kExtOrderService) : path;
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
        return false;
    }
    // Another terminal of this user answers there: leave it be.
    {
        // If a connection succeeds within 200 ms, a live server owns the path; its socket file
        // must not be removed.
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(200)) {
            probe.abort();
            error_ = QStringLiteral("another terminal serves ") + path_;
            return false;
        }
    }
    // No one answered, so a leftover socket file is removed; otherwise listen would fail with the
    // address in use.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    // User-only access is set before listen, and the chmod below sets mode 0600 on the file once
    // it exists.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        error_ = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    ::chmod(QFile::encodeName(path_).constData(), 0600);
    // newConnection is connected only after a successful listen.
    connect(server_, &QLocalServer::newConnection, this, &TExtOrderChannel::onNewConnection);
    return true;
}

void TExtOrderChannel::onNewConnection()
{
    // Drains every pending connection, because one signal can stand for several.
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* s = server_->nextPendingConnection();
        // A peer whose uid differs from this process's is aborted at once, and its uid is logged.
        const long uid = bus::peerUid(s->socketDescriptor());
        if (uid != long(::getuid())) {
            log(QStringLiteral("Внешняя заявка: отказано соединению пользователя %1").arg(uid));
            s->abort();
            s->deleteLater();
            continue;
        }
        // The lambda keeps the socket pointer, so each connection is read on its own.
        connect(s, &QLocalSocket::readyRead, this, [this, s] { onReadyRead(s); });
        // The socket deletes itself on disconnect, and its timer is its child, so both go
        // together.
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        auto* t = new QTimer(s);
        t->setSingleShot(true);
        // The client has readTimeoutMs_ to send a full line; if the reply was already sent, finish
        // ignores the timeout.
        connect(t, &QTimer::timeout, s, [this, s] { finish(s, "ERROR timeout\n"); });
        t->start(readTimeoutMs_);
        // Bytes that arrived before readyRead was connected are read now, since no further signal
        // may come for them.
        if (s->bytesAvailable() > 0)
            onReadyRead(s);
    }
}

void TExtOrderChannel::onReadyRead(QLocalSocket* s)
{
    // After the reply is sent, later data on the socket is ignored.
    if (s->property("done").toBool())
        return;
    // Without a newline the data is left in the buffer, but a partial line longer than the record
    // limit is refused rather than kept growing.
    if (!s->canReadLine()) {
        if (s->bytesAvailable() > TExtOrderRecord::kMaxRecordBytes) {
            log(QStringLiteral("Внешняя заявка: слишком длинная запись"));
            finish(s, "ERROR record too long\n");
        }
        return;
    }
    // trimmed drops the line end and surrounding whitespace, and Parse's own size check then
    // applies to what remains.
    const QByteArray line = s->readLine(TExtOrderRecord::kMaxRecordBytes + 2).trimmed();
    QString why;
    const auto request = TExtOrderRecord::Parse(line, &why);
    if (!request) {
        log(QStringLiteral("Внешняя заявка отвергнута: ") + why);
        finish(s, "ERROR " + why.toUtf8() + "\n");
        return;
    }
    bool handled = false;
    try {
        // An empty handler counts as not handled; an exception is logged and the client gets
        // IGNORED.
        handled = handler_ && handler_(*request);
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! ExtOrder ") + QString::fromUtf8(e.what()));
    }
    finish(s, handled ? QByteArray("OK\n") : QByteArray("IGNORED\n"));
}

void TExtOrderChannel::finish(QLocalSocket* s, const QByteArray& reply)
{
    // Guards against a second reply, for example a timeout after a line was answered.
    if (s->property("done").toBool())
        return;
    s->setProperty("done", true);
    s->write(reply);
    s->flush();
    // The reply is written and flushed before disconnecting; QLocalSocket finishes pending writes
    // before it closes.
    s->disconnectFromServer();
}

}  // namespace termorders
