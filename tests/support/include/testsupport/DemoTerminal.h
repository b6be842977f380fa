#pragma once
// A terminal against the demo server, for the tests that need one logged in: a private home,
// the demo server, GateAuto pointed at it through an admin session, a registry of the test's
// own, the data module with a number format that reads the same anywhere (dot decimals,
// blank grouping), a question box that records, and the context and navigator that windows
// are handed.
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "termcore/Navigator.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termdata/TerminalContext.h"
#include "testsupport/RecordingQuestions.h"
#include "testsupport/ServerProcess.h"
#include "testsupport/TerminalHome.h"

namespace testsupport {

class TDemoTerminal {
public:
    TDemoTerminal();
    // Frees the module and the admin session; GateAuto then ends with its last session.
    ~TDemoTerminal();
    TDemoTerminal(const TDemoTerminal&) = delete;
    TDemoTerminal& operator=(const TDemoTerminal&) = delete;

    // Starts the server with these options, points GateAuto at it and makes the module
    // (`adjust` may change its options first). False, with Error(), when something failed.
    bool Prepare(const QStringList& serverArgs = {},
                 const std::function<void(termdata::TDataModuleOptions&)>& adjust = {});
    // Prepare, then starts the module and waits until it is ready.
    bool Start(const QStringList& serverArgs = {},
               const std::function<void(termdata::TDataModuleOptions&)>& adjust = {}, int timeoutMs = 30000);
    QString Error() const { return error_; }
    // The module's log, for failure messages.
    std::string Log() const;
    // Frees the module and the admin session and waits for GateAuto to end; false when it
    // still runs.
    bool Stop();

    TTerminalHome Home;
    ServerProcess Server;
    std::unique_ptr<QSettings> Store;
    termcore::TShellRegistry Registry;
    TRecordingQuestions Questions{termcore::mrCancel, termcore::mrYes};
    std::unique_ptr<session::TBrokerSession> Admin;
    std::unique_ptr<termdata::TMainDataModule> Module;
    termcore::TNavigator Navigator;
    // Data, Questions and Navigator set; Registry too.
    termdata::TTerminalContext Context;

private:
    QString error_;
};

}  // namespace testsupport
