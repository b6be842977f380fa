#pragma once
// A terminal without a server, for window tests: a private folder with the settings file and
// the log folder, a window registry, a data module on them with a fixed number format (so that
// texts do not follow the machine's locale), and a context handing them to windows. A test
// fixture derives from it beside ::testing::Test and fills the module's lists itself.
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "termcore/Format.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termdata/TerminalContext.h"

namespace testsupport {

class TOfflineTerminal {
public:
    TOfflineTerminal()
        : store(std::make_unique<QSettings>(home.filePath("terminal.ini"), QSettings::IniFormat))
    {
        termdata::TDataModuleOptions o;
        o.Store = store.get();
        o.LogDir = home.filePath("log");
        o.Registry = &registry;
        o.FormatSettings = termcore::TFormatSettings{};
        module = std::make_unique<termdata::TMainDataModule>(o);
        context.Data = module.get();
        context.Registry = &registry;
    }
    TOfflineTerminal(const TOfflineTerminal&) = delete;
    TOfflineTerminal& operator=(const TOfflineTerminal&) = delete;

protected:
    QTemporaryDir home;
    std::unique_ptr<QSettings> store;
    termcore::TShellRegistry registry;
    std::unique_ptr<termdata::TMainDataModule> module;
    termdata::TTerminalContext context;
};

}  // namespace testsupport
