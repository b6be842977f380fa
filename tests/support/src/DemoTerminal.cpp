#include "testsupport/DemoTerminal.h"

#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"

namespace testsupport {

TDemoTerminal::TDemoTerminal()
{
    Store = std::make_unique<QSettings>(Home.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
    Context.Questions = &Questions;
    Context.Navigator = &Navigator;
    Context.Registry = &Registry;
}

TDemoTerminal::~TDemoTerminal()
{
    Module.reset();
    Admin.reset();
}

bool TDemoTerminal::Connect(const QStringList& serverArgs, int serverTimeoutMs, int waitLoginMs)
{
    if (!Home.isValid()) {
        error_ = QStringLiteral("no private home");
        return false;
    }
    if (!Server.start(serverArgs, serverTimeoutMs)) {
        error_ = Server.error();
        return false;
    }
    try {
        Admin = std::make_unique<session::TBrokerSession>();
        Admin->Connect();
        if (const int refused = pointGateAt(*Admin, Server); refused != 0) {
            error_ = QStringLiteral("GateAuto refused setting %1").arg(refused);
            return false;
        }
        if (waitLoginMs > 0 && !waitForLogin(*Admin, waitLoginMs)) {
            error_ = QStringLiteral("GateAuto did not log in");
            return false;
        }
    } catch (const session::TSessionError& e) {
        error_ = e.text();
        return false;
    }
    return true;
}

void TDemoTerminal::MakeModule(const TAdjust& adjust)
{
    Context.Data = nullptr;
    Module.reset();
    termdata::TDataModuleOptions o;
    o.Store = Store.get();
    o.LogDir = Home.filePath(QStringLiteral("log"));
    o.Registry = &Registry;
    o.Questions = &Questions;
    o.Terminate = [] {};
    termcore::TFormatSettings fs;   // dot decimals, blank grouping: the texts read the same anywhere
    fs.ThousandSeparator = u' ';
    o.FormatSettings = fs;
    if (adjust)
        adjust(o);
    Module = std::make_unique<termdata::TMainDataModule>(o);
    Context.Data = Module.get();
}

bool TDemoTerminal::StartModule(int timeoutMs)
{
    try {
        Module->Start();
    } catch (const session::TSessionError& e) {
        error_ = e.text();
        return false;
    }
    if (!waitUntil([this] { return Module->DataReady; }, timeoutMs)) {
        error_ = QStringLiteral("the terminal did not become ready:\n") + Module->LogLines.join(u'\n');
        return false;
    }
    return true;
}

bool TDemoTerminal::Prepare(const QStringList& serverArgs, const TAdjust& adjust)
{
    if (!Connect(serverArgs))
        return false;
    MakeModule(adjust);
    return true;
}

bool TDemoTerminal::Start(const QStringList& serverArgs, const TAdjust& adjust, int timeoutMs)
{
    return Prepare(serverArgs, adjust) && StartModule(timeoutMs);
}

std::string TDemoTerminal::Log() const { return Module ? Module->LogLines.join(u'\n').toStdString() : std::string(); }

bool TDemoTerminal::Stop()
{
    Context.Data = nullptr;
    Module.reset();
    Admin.reset();
    return waitGateGone();
}

}  // namespace testsupport
