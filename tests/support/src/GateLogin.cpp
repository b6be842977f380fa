/*
 * Helpers that drive GateAuto through a broker session: pointGateAt sends host, port, user, key
 * file and password as settings, waitForLogin asks for a login and pumps events until the session
 * reports one, and gateAnswers and waitGateGone probe GateAuto's bus socket.
 */
#include "testsupport/GateLogin.h"

#include <QLocalSocket>

#include "bus/Bus.h"
#include "testsupport/QtWait.h"

namespace testsupport {

int pointGateAt(session::TBrokerSession& s, const ServerProcess& server, const QString& user,
                const QString& password)
{
    const std::pair<QString, QString> settings[] = {
        {QStringLiteral("SET_HOST"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("SET_PORT"), QString::number(server.port())},
        {QStringLiteral("SET_USER"), user},
        {QStringLiteral("SET_KEY"), server.keyFile()},
        {QStringLiteral("SET_PASS"), password},
    };
    // Settings are sent one at a time, and the first nonzero code stops the rest and is returned.
    for (const auto& [command, value] : settings)
        if (const int code = s.QueryEncode(command, value, {}, 1); code != 0)
            return code;
    return 0;
}

bool waitForLogin(session::TBrokerSession& s, int timeoutMs)
{
    int logins = 0;
    s.OnLogin = [&logins](session::TBrokerSession*) { ++logins; };
    // The handler counts into this frame: it goes on every way out, a thrown session error too.
    struct Unset {
        session::TBrokerSession& s;
        ~Unset() { s.OnLogin = nullptr; }
    } unset{s};
    // The handler is set before LoginReady, so a login reported while waiting is counted.
    s.LoginReady();
    return waitUntil([&] { return logins > 0; }, timeoutMs);
}

bool logInThroughGate(session::TBrokerSession& s, const ServerProcess& server, int timeoutMs)
{
    return pointGateAt(s, server) == 0 && waitForLogin(s, timeoutMs);
}

bool gateAnswers()
{
    QLocalSocket s;
    s.connectToServer(bus::socketPath(QStringLiteral("GateAuto")));
    // No connection within half a second counts as GateAuto not answering.
    return s.waitForConnected(500);
}

bool waitGateGone(int timeoutMs) { return waitUntil([] { return !gateAnswers(); }, timeoutMs); }

}  // namespace testsupport
