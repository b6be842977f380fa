#pragma once
// The chat's four sessions with GateAuto, joined to a TChatCore: the counterparts session
// follows the login and the disconnection, the others bring their answers (the messages
// session also the pushed messages). No widgets.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "chat/ChatCore.h"
#include "session/BrokerSession.h"

class QSettings;

namespace chat {

// The connection manager's server and login, as the chat's identity of the user.
QString GateIdentity(QSettings& gateSettings);

class TChatLink : public QObject {
    Q_OBJECT
public:
    // `settings`: the terminal's per-user settings (the chat's values); `gateSettings`: the
    // connection manager's (the identity); both default to the real ones when null.
    TChatLink(QSettings* settings = nullptr, QSettings* gateSettings = nullptr, QObject* parent = nullptr);
    ~TChatLink() override;

    TChatCore& Core() { return *core_; }
    // Reads the settings and asks GateAuto for its login state (the sessions attach to it).
    // Throws session::TSessionError when GateAuto cannot be had.
    void Start();
    // Writes the chat's values to the settings.
    void SaveSettings();
    // Applies the check interval to the timer (after the set-up panel changed it).
    void ApplyIntervals();
    // Runs the connected-users check now (the check timer's tick).
    void CheckTick();

    session::TBrokerSession SesChat, SesGetMsg, SesPutMsg, SesCheckActive;

    // The check timer; tests drive CheckTick themselves.
    QTimer& CheckTimer() { return checkTimer_; }

protected:
    // Sends on the channel's session.
    virtual void send(TChannel channel, const QString& query, const QString& params);

private:
    std::unique_ptr<QSettings> ownSettings_, ownGateSettings_;
    QSettings* settings_;
    QSettings* gateSettings_;
    std::unique_ptr<TChatCore> core_;
    QTimer checkTimer_;
};

}  // namespace chat
