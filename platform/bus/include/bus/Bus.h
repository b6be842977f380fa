#pragma once
// The automation bus: how one program of the suite serves objects to the others on the same
// machine and user. A server listens on a Unix-domain socket named after the program in a
// private per-user folder; a client process keeps one connection per server and carries every
// object of that server over it. Calls with results are synchronous; everything else is
// one-way and ordered. docs/bus.md describes the messages.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

#include "bus/BusMessage.h"

class QLocalServer;
class QLocalSocket;

namespace bus {

// The private per-user folder of the bus: $XDG_RUNTIME_DIR/tessan, else /tmp/tessan-<uid>;
// when another user has taken that name (a folder of theirs, a link, a file), ~/.cache/tessan-bus,
// which nobody else can make first; the program then says so once on stderr.
// Created with mode 0700 when missing; an existing one must be a real folder owned by this
// user and closed to others. Throws TBusError with the reason otherwise.
QString busDirectory();
// The same choice for given places (XDG_RUNTIME_DIR, the shared temporary folder, the home
// folder); `notice` gets the line that says where the bus went when it left the shared folder.
QString busDirectoryIn(const QByteArray& runtime, const QByteArray& tmp, const QByteArray& home, QString* notice);
// The process that answers on a service's socket, 0 when nobody does.
long serverPid(const QString& service);
// The socket of a service ("GateAuto") in that folder.
QString socketPath(const QString& service);
// The uid of the process at the other end of a connected Unix-domain socket; -1 when unknown.
long peerUid(qintptr fd);

class TBusServer;

// One client's connection, seen from the server.
class TBusConnection : public QObject {
    Q_OBJECT
public:
    TBusConnection(TBusServer& server, QLocalSocket* socket);
    ~TBusConnection() override;

    // Answers the Call with this serial.
    void reply(std::uint32_t serial, const QByteArray& args = {});
    void replyError(std::uint32_t serial, const QString& text);
    // An event of an object; `args` are written as they are.
    void event(std::uint32_t object, std::uint16_t member, std::string_view args = {});
    void sendFrame(const QByteArray& frame) { sendFrame(frame.constData(), frame.size()); }
    void sendFrame(const std::string& frame) { sendFrame(frame.data(), qint64(frame.size())); }
    void sendFrame(const char* data, qint64 size);
    // A frame of two parts: `head` (copied) and `tail`, which is written from where it lies and
    // which `keep` holds alive until it has gone out. For long messages: the kernel takes the
    // bytes straight from the caller's buffer. Frames keep their order with every other frame.
    void sendFrameParts(std::string_view head, std::string_view tail, std::shared_ptr<const void> keep);
    // Ends the connection (a peer that broke the rules).
    void drop(const QString& reason);
    bool isOpen() const { return open_; }
    quint64 id() const { return id_; }

private:
    friend class TBusServer;
    void onReadyRead();
    void onDisconnected();
    void pumpParts();

    TBusServer& server_;
    QLocalSocket* socket_;
    // Frames waiting behind a two-part frame, in order; each is written from `bytes`, which
    // `owned` or `keep` holds alive.
    struct Outgoing {
        QByteArray owned;
        std::string_view bytes;
        std::shared_ptr<const void> keep;
        std::size_t done = 0;
    };
    std::deque<Outgoing> outgoing_;
    bool largeBuffer_ = false;
    TFrameSplitter splitter_;
    quint64 id_;
    bool open_ = true;
    bool closing_ = false;
};

// What a server program does with the messages of its connections.
class IBusService {
public:
    virtual ~IBusService() = default;
    virtual void connectionOpened(TBusConnection& connection) { (void)connection; }
    // A Call or a Post. A Call must be answered (reply or replyError), now or later.
    virtual void message(TBusConnection& connection, const TBusMessage& message) = 0;
    // The client went away or was dropped; the connection is deleted afterwards.
    virtual void connectionClosed(TBusConnection& connection) = 0;
};

class TBusServer : public QObject {
    Q_OBJECT
public:
    explicit TBusServer(IBusService& service, QObject* parent = nullptr);
    ~TBusServer() override;

    // Takes the service's socket in the bus folder, replacing a socket file that nobody
    // answers on. False, with error() set, when another process of this user serves it
    // already (alreadyServed()) or the socket cannot be made. A process that holds the name
    // without answering yet (starting or ending) is waited for up to `waitMs`.
    bool listen(const QString& service, int waitMs = 3000);
    bool alreadyServed() const { return alreadyServed_; }
    // Stops taking new connections and frees the name for another process; the connections
    // already open go on.
    void stopListening();
    bool isListening() const;
    QString error() const { return error_; }
    int connectionCount() const { return int(connections_.size()); }
    // Diagnostic lines (refused peers, broken frames).
    void setLogger(std::function<void(const QString&)> log) { log_ = std::move(log); }

signals:
    void connectionsChanged();

private:
    friend class TBusConnection;
    void onNewConnection();
    void closed(TBusConnection* c);
    void log(const QString& s) { if (log_) log_(s); }

    IBusService& service_;
    QLocalServer* server_ = nullptr;
    int lockFd_ = -1;
    QString path_;
    QString error_;
    bool alreadyServed_ = false;
    std::vector<TBusConnection*> connections_;
    std::function<void(const QString&)> log_;
    quint64 nextId_ = 1;
};

// How a client reaches a server program that may not run yet.
struct TServiceStart {
    QString service;          // socket name, e.g. "GateAuto"
    QString program;          // program file name, started from programDir when nothing answers
    QString programDir;       // empty: the folder of the running program
    QStringList arguments;    // the automation switch and nothing from outside
    int deadlineMs = 20000;   // how long to keep trying after starting it
};

// The client end: one connection to one server program.
class TBusClient : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const TBusMessage&)>;

    explicit TBusClient(QObject* parent = nullptr);
    ~TBusClient() override;

    // Connects, starting the program when nothing answers; throws TBusError with a text for
    // the user when the server cannot be reached before the deadline. A program that another
    // connect of this client started and that has not answered yet is waited for, not
    // started a second time.
    void connectTo(const TServiceStart& start);
    // The same without blocking: the attempt runs on the event loop and ends with connected()
    // or connectFailed(). Asking again while one runs changes nothing.
    void connectInBackground(const TServiceStart& start);
    bool isConnecting() const { return background_; }
    bool isConnected() const;
    void disconnectFromServer();

    // A synchronous call: waits for the answer. Events that arrive meanwhile are delivered
    // after the call has returned, in order. Throws TBusError with the server's text.
    QByteArray call(std::uint32_t object, std::uint16_t member, const QByteArray& args = {}, int timeoutMs = 60000);
    // A one-way call, delivered after everything sent before it.
    void post(std::uint32_t object, std::uint16_t member, const QByteArray& args = {});

    // Receives every event (object, member, arguments).
    void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

    // The process-wide connection to a service, made on first use.
    static TBusClient& shared(const TServiceStart& start);

signals:
    // The connection ended (the server went away, or broke the rules of the bus).
    void disconnected();
    // A connection was made (by either kind of connect).
    void connected();
    // A background connect gave up, with the text for the user.
    void connectFailed(const QString& text);

private:
    void onReadyRead();
    // Starts the server program detached; throws TBusError when it cannot be started.
    void startServer(const TServiceStart& start, const QString& path);
    // The program started last has ended (it will never answer).
    bool startedServerEnded() const;
    QString notAnsweringText() const;
    void backgroundStep();
    void giveUp(const QString& text);
    void dropSocket();
    // Moves whatever is readable into the queue of events and the answers; false when the
    // connection broke.
    bool pump();
    void deliver();
    bool tryConnect(const QString& path);
    void lost(const QString& why);

    QLocalSocket* socket_ = nullptr;
    TFrameSplitter splitter_;
    std::deque<TBusMessage> events_;
    QHash<std::uint32_t, TBusMessage> answers_;
    std::uint32_t nextSerial_ = 1;
    int inCall_ = 0;
    bool delivering_ = false;
    bool deliverPosted_ = false;
    QString lostReason_;
    quint64 generation_ = 0;  // of the connection; a late notice of an old one is ignored
    EventHandler handler_;

    // The server program started and not answering yet.
    bool startPending_ = false;
    QDeadlineTimer startDeadline_;
    qint64 startedPid_ = 0;
    QString startedProgram_;
    QString startedService_;
    int startedDeadlineMs_ = 0;
    // The background connect.
    bool background_ = false;
    TServiceStart backgroundStart_;
};

}  // namespace bus
