#pragma once
// External order requests: another program of the same user (a quote screen, a robot) asks
// the terminal to open the new-order dialog prefilled (mode 0) or the order book of a
// security (mode 1). The request comes over a local socket that only this user can reach,
// as one typed record that is checked field by field; nothing in it is trusted further. The
// user still presses Buy or Sell and confirms. docs/terminal-core.md gives the record format.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "termorders/OrderEntry.h"

class QLocalServer;
class QLocalSocket;

namespace termorders {

// The record: one line of UTF-8 JSON, at most kMaxRecordBytes bytes before its "\n", e.g.
// {"mode":0,"code":"SBER","market":"MICEX","price":250.5,"quantity":10}
struct TExtOrderRecord {
    static constexpr int kMaxRecordBytes = 1024;
    static constexpr int kMaxCodeLength = 32;
    static constexpr int kMaxMarketLength = 16;
    static constexpr double kMaxPrice = 1e12;
    static constexpr double kMaxQuantity = 1e9;

    // The request, or nothing with the reason in error.
    static std::optional<TExtOrderRequest> Parse(const QByteArray& line, QString* error = nullptr);
};

// The socket's name in the private per-user bus folder.
inline const QString kExtOrderService = QStringLiteral("TessanExtOrder");

// The listening end. Each connection sends one record and gets one line back: "OK" (the
// request is being handled), "IGNORED" (the terminal is not ready for it: trading closed,
// not ready, the dialog already open) or "ERROR <reason>".
class TExtOrderChannel : public QObject {
    Q_OBJECT
public:
    // Returns true when the request will be handled. Called from the socket's event; it
    // must not block (a dialog is shown after it has returned).
    using Handler = std::function<bool(const TExtOrderRequest&)>;

    explicit TExtOrderChannel(Handler handler, QObject* parent = nullptr);
    ~TExtOrderChannel() override;

    // Listens at path (default: kExtOrderService in the bus folder) with mode 0600. False,
    // with Error() set, when another terminal of this user serves it or it cannot be made.
    bool Listen(const QString& path = {});
    QString Path() const { return path_; }
    QString Error() const { return error_; }
    // Diagnostic lines (refused peers, bad records).
    void SetLogger(std::function<void(const QString&, int)> log) { log_ = std::move(log); }
    // How long a connection may take to send its record.
    void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* s);
    void finish(QLocalSocket* s, const QByteArray& reply);
    void log(const QString& text, int level = 1) { if (log_) log_(text, level); }

    Handler handler_;
    QLocalServer* server_ = nullptr;
    QString path_;
    QString error_;
    std::function<void(const QString&, int)> log_;
    int readTimeoutMs_ = 5000;
};

}  // namespace termorders
