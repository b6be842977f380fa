/*
 * Brings up a whole demo terminal for a test: a server process, an admin broker session that
 * points GateAuto at that server, and the main data module built over a settings file in the
 * private home. Prepare does all setup without starting the module, Start also runs it and waits
 * for its data, and Stop tears down in reverse and waits for GateAuto to go.
 */
#include "testsupport/DemoTerminal.h"

#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"

namespace testsupport {

TDemoTerminal::TDemoTerminal()
{
    // Each test gets its own terminal.ini inside the private home.
    Store = std::make_unique<QSettings>(Home.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
    Context.Questions = &Questions;
    Context.Navigator = &Navigator;
    Context.Registry = &Registry;
}

TDemoTerminal::~TDemoTerminal()
{
    // The module is freed before the admin session, the reverse of their creation order in
    // Prepare.
    Module.reset();
    Admin.reset();
}

bool TDemoTerminal::Prepare(const QStringList& serverArgs, const std::function<void(termdata::TDataModuleOptions&)>& adjust)
{
    if (!Home.isValid()) {
        error_ = QStringLiteral("no private home");
        return false;
    }
    if (!Server.start(serverArgs)) {
        error_ = Server.error();
        return false;
    }
    Admin = std::make_unique<session::TBrokerSession>();
    Admin->Connect();
    // A nonzero code is the first setting GateAuto refused, and it goes into the error.
    if (const int refused = pointGateAt(*Admin, Server); refused != 0) {
        error_ = QStringLiteral("GateAuto refused setting %1").arg(refused);
        return false;
    }
    termdata::TDataModuleOptions o;
    o.Store = Store.get();
    o.LogDir = Home.filePath(QStringLiteral("log"));
    o.Registry = &Registry;
    o.Questions = &Questions;
    o.Terminate = [] {};
    termcore::TFormatSettings fs;   // dot decimals, blank grouping: the texts read the same anywhere
    fs.ThousandSeparator = u' ';
    o.FormatSettings = fs;
    // adjust runs after every default is filled, so a test can override any of them.
    if (adjust)
        adjust(o);
    Module = std::make_unique<termdata::TMainDataModule>(o);
    Context.Data = Module.get();
    return true;
}

bool TDemoTerminal::Start(const QStringList& serverArgs, const std::function<void(termdata::TDataModuleOptions&)>& adjust,
                          int timeoutMs)
{
    if (!Prepare(serverArgs, adjust))
        return false;
    Module->Start();
    if (!waitUntil([this] { return Module->DataReady; }, timeoutMs)) {
        // The module's log lines go into the error, so a failed start shows what happened.
        error_ = QStringLiteral("the terminal did not become ready:\n") + Module->LogLines.join(u'\n');
        return false;
    }
    return true;
}

std::string TDemoTerminal::Log() const { return Module ? Module->LogLines.join(u'\n').toStdString() : std::string(); }

bool TDemoTerminal::Stop()
{
    // Context drops its data pointer before the module is freed, so it never points at a destroyed
    // module.
    Context.Data = nullptr;
    Module.reset();
    Admin.reset();
    // False when GateAuto still answers on its socket after the wait.
    return waitGateGone();
}

}  // namespace testsupport
