#pragma once
// TBrokerSession: how a client program talks to GateAuto. Each connected instance owns one
// BrokerSession object in GateAuto, and therefore one window identifier; it forwards the
// session's members and turns its events into calls of the handlers below.
//
// Events arrive on the thread of the client's event loop, one at a time. OnData and
// OnCommonData carry the whole packet, so the accessors are answered here, without a round
// trip, while the handler runs; outside a handler they return 0, empty text or -1.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace wire {
class TDataQuery;
}
namespace bus {
class TBusError;
}

#include "session/AnswerRows.h"

namespace session {

// What is done with the answer to one query.
using TAnswerHandler = std::function<void(const TAnswerRows& answer)>;

// A member failed: the text of the automation error.
class TSessionError : public std::runtime_error {
public:
    explicit TSessionError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// The text of a call made while no session could be had.
inline constexpr const char* kNotConnectedText =
    "DefaultInterface is NULL. Component is not connected to Server. You must call 'Connect' or 'ConnectTo' "
    "before this operation";

// The text of a call made while the session waits for the connection manager to come back.
inline constexpr const char* kReconnectingText =
    "Нет связи с диспетчером соединений GateAuto: связь восстанавливается. Повторите действие после входа в "
    "систему.";

// What the session library asks of the program it runs in, in place of a window of its own:
// the terminal answers through its question box; a program without one has the text logged.
class ISessionQuestions {
public:
    virtual ~ISessionQuestions() = default;
    // Connecting failed (the variant that tells, once per process): shows the caption and the
    // message and returns once the user has read them.
    virtual void ConnectFailed(const QString& caption, const QString& message) = 0;
};

class TBrokerSession : public QObject {
    Q_OBJECT
public:
    enum class ConnectKind { RunningOrNew };

    explicit TBrokerSession(QObject* parent = nullptr);
    ~TBrokerSession() override;

    // ---- published properties
    // Connect as soon as the component is set up (on the next pass of the event loop).
    bool AutoConnect() const { return autoConnect_; }
    void setAutoConnect(bool on);
    ConnectKind connectKind() const { return ConnectKind::RunningOrNew; }
    // The variant of the terminal and the chat: a failed connect is told, once per process,
    // through the program's questions (setQuestions; logged without them) before the error
    // goes on to the caller.
    bool ShowNotRegisteredMessage() const { return showNotRegistered_; }
    void setShowNotRegisteredMessage(bool on) { showNotRegistered_ = on; }

    // ---- published events (Sender is the component); a missing handler is skipped
    std::function<void(TBrokerSession*)> OnLogin;
    std::function<void(TBrokerSession*)> OnDisconnect;
    std::function<void(TBrokerSession*, int totalCount, int readCount)> OnProcess;
    std::function<void(TBrokerSession*)> OnData;
    std::function<void(TBrokerSession*)> OnCommonData;

    // ---- connection
    // Creates the session in GateAuto (starting it when nothing answers) and connects the
    // events. Throws TSessionError with a text for the user.
    void Connect();
    // Disconnects the events and releases the session (which ends it in GateAuto).
    void Disconnect();
    bool Connected() const { return windowId_ != 0; }
    // The connection to GateAuto was lost and the session waits to be created again in the
    // next one (its members fail meanwhile with kReconnectingText).
    bool Reconnecting() const { return waiting_; }
    // The session's window identifier in GateAuto; 0 when not connected.
    int windowId() const { return windowId_; }

    // ---- IBrokerSession (each connects on demand)
    void Query(const QString& queryName, const QString& param = QString());
    int QueryEncode(const QString& queryName, const QString& param, const QString& key, int mode);
    // The same, with what to do with this query's answer: the server answers a session's
    // queries in the order they were sent, so the next answer that carries this query name is
    // handed to `done` (instead of OnData), inside the delivery, where the session's accessors
    // and a metadata parser read it too. Packets that answer no waiting query (pushes of a
    // subscription, change batches) still go to OnData. A disconnection drops the queries that
    // wait: their answers will not come.
    void Query(const QString& queryName, const QString& param, TAnswerHandler done);
    int QueryEncode(const QString& queryName, const QString& param, const QString& key, int mode,
                    TAnswerHandler done);
    // How many queries wait for their answers.
    int PendingAnswers() const { return int(pending_.size()); }
    void LoginReady();
    bool Visible();
    void setVisible(bool visible);

    int SectionRows(const QString& section);
    int SectionColumns(const QString& section);
    QString SectionValue(const QString& section, int rIndex, int cIndex);
    int ParamRows() { return SectionRows(QStringLiteral("PARAM")); }
    int ParamColumns() { return SectionColumns(QStringLiteral("PARAM")); }
    QString ParamValue(int rIndex, int cIndex) { return SectionValue(QStringLiteral("PARAM"), rIndex, cIndex); }
    int DataRows() { return SectionRows(QStringLiteral("DATA")); }
    int DataColumns() { return SectionColumns(QStringLiteral("DATA")); }
    QString DataValue(int rIndex, int cIndex) { return SectionValue(QStringLiteral("DATA"), rIndex, cIndex); }
    QString FindSectionValue(const QString& section, const QString& valueName, int vIndex = 1);
    int IndexSectionValue(const QString& section, const QString& valueName);
    QString FindParamValue(const QString& valueName, int vIndex = 1)
    {
        return FindSectionValue(QStringLiteral("PARAM"), valueName, vIndex);
    }
    int IndexParamValue(const QString& valueName) { return IndexSectionValue(QStringLiteral("PARAM"), valueName); }
    QString FindDataValue(const QString& valueName, int vIndex = 1)
    {
        return FindSectionValue(QStringLiteral("DATA"), valueName, vIndex);
    }
    int IndexDataValue(const QString& valueName) { return IndexSectionValue(QStringLiteral("DATA"), valueName); }
    QString SectionName(int sIndex);
    // The raw text of DATA row rIndex, every value with its NUL terminator.
    QByteArray DataArray(int rIndex);

    // The cIndex-th value of DATA row rIndex through the row cache: a row is fetched once
    // per event however many of its values are read. Empty when the row is shorter.
    QString DataArrayValue(int rIndex, int cIndex);
    // The same value as bytes, exactly as they stand in the packet (binary cells).
    QByteArray DataArrayBytes(int rIndex, int cIndex);
    // The packet of the event being delivered, its rows shared rather than copied (in place,
    // as they arrived); the handle keeps the packet alive. No rows outside a handler.
    TAnswerRows Answer();

    // How many times the row cache fetched a row (for diagnostics and tests).
    quint64 rowFetches() const { return rowFetches_; }

    // ---- process-wide set-up
    // The folder GateAuto is started from when it does not run; default: this program's folder.
    static void setServerProgramDir(const QString& dir);
    // How long a connect keeps trying after starting GateAuto.
    static void setStartDeadline(int ms);
    // The system beep of a failed handler (a BEL on stderr unless the program sets its own;
    // tests count them).
    static void setBeep(std::function<void()> beep);
    // Where the library's questions go (not owned; null: logged).
    static void setQuestions(ISessionQuestions* questions);
    static ISessionQuestions* questions();

private:
    friend class TSessionEvents;
    void ensureConnected();
    void ensureReadable();
    QString memberErrorText(const bus::TBusError& e) const;
    void dispatch(int event, const QByteArray& args);
    std::string_view cachedRowValue(int rIndex, int cIndex);

    bool autoConnect_ = false;
    bool showNotRegistered_ = false;
    int windowId_ = 0;
    quint64 order_ = 0;           // creation order in this process
    bool waiting_ = false;        // waits for the connection manager to come back
    bool loginReadySaid_ = false; // said LoginReady since its Connect
    // The packet of the event being delivered; none outside a handler.
    std::shared_ptr<const wire::TDataQuery> current_;
    // The bytes that packet's rows lie in.
    std::shared_ptr<const QByteArray> currentBytes_;
    // Queries waiting for their answers, oldest first: the query name and its handler.
    std::deque<std::pair<QString, TAnswerHandler>> pending_;
    int cachedRow_ = -1;
    // The values of the cached row, split once when it is fetched.
    std::vector<std::string_view> cachedValues_;
    quint64 rowFetches_ = 0;
};

}  // namespace session
