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

    using TAdjust = std::function<void(termdata::TDataModuleOptions&)>;

    // Starts the server with these options and points GateAuto at it through the admin session;
    // with `waitLoginMs`, waits that long for GateAuto's login too. No module yet. False, with
    // Error(), when something failed.
    bool Connect(const QStringList& serverArgs = {}, int serverTimeoutMs = 15000, int waitLoginMs = 0);
    // Makes a new module (the one before freed first) on the home's settings and log folder
    // (`adjust` may change its options first). Not started.
    void MakeModule(const TAdjust& adjust = {});
    // Starts the module and waits until it is ready; false, with Error() and the log, when it
    // is not within the deadline.
    bool StartModule(int timeoutMs = 30000);
    // Connect, then MakeModule.
    bool Prepare(const QStringList& serverArgs = {}, const TAdjust& adjust = {});
    // Prepare, then StartModule.
    bool Start(const QStringList& serverArgs = {}, const TAdjust& adjust = {}, int timeoutMs = 30000);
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
