#pragma once
// Logging a session in to the demo server through GateAuto, and waiting for GateAuto to end.
#include <QString>

#include "session/BrokerSession.h"
#include "testsupport/ServerProcess.h"

namespace testsupport {

// Hands GateAuto, through `s`, the address of `server` and the login, key file and password
// to use there. Returns 0, or the code of the first setting GateAuto refused (the rest are
// then not sent).
int pointGateAt(session::TBrokerSession& s, const ServerProcess& server,
                const QString& user = QStringLiteral("demo"), const QString& password = QStringLiteral("demo"));

// pointGateAt with the demo user, then waits until `s` is told of the login; false when the
// settings were refused or no login came within the deadline. `s`'s OnLogin is left unset.
bool logInThroughGate(session::TBrokerSession& s, const ServerProcess& server, int timeoutMs);

// Asks GateAuto through `s` for its login state and waits until `s` is told of the login;
// false when none came within the deadline. `s`'s OnLogin is left unset.
bool waitForLogin(session::TBrokerSession& s, int timeoutMs);

// Whether a GateAuto answers on this environment's bus socket.
bool gateAnswers();
// Waits until GateAuto has gone (the last session of it closed); false when it still runs.
bool waitGateGone(int timeoutMs = 15000);

}  // namespace testsupport
