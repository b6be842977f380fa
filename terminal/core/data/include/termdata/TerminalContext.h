#pragma once
// TTerminalContext: what a window takes from the terminal around it. Whoever registers a
// window kind (the program at start, a test) hands one in; the kind's factory gives each new
// frame its own copy. No window reaches a program-wide instance for any of this.

#include <QString>

#include <functional>

namespace termfilter {
class IFilterDialog;
class ISecurityPicker;
}  // namespace termfilter

namespace termcore {
class IQuestionBox;
class TNavigator;
class TShellRegistry;
class TTessanSettings;
}  // namespace termcore

namespace termdata {

using termcore::IQuestionBox;
using termcore::TNavigator;
using termcore::TShellRegistry;
using termcore::TTessanSettings;

class TMainDataModule;
class TOpenFrames;

struct TTerminalContext {
    // The data module: the reference lists, readiness and its signals, the change dispatch.
    // Windows read the lists through Refs() and join the dispatch through Frames(). Null
    // until the module exists (a window made then shows empty lists).
    TMainDataModule* Data = nullptr;
    // The trading options in force; their defaults when null.
    TTessanSettings* Settings = nullptr;
    // Modal questions; when null nothing is asked and the answer is the safe one (No).
    IQuestionBox* Questions = nullptr;
    // The window kinds and menu commands (which windows exist and may run now).
    TShellRegistry* Registry = nullptr;
    // Opens other windows; commands that need a window it cannot open are disabled.
    TNavigator* Navigator = nullptr;
    // The terminal's one filter dialog and security picker; windows that use them offer the
    // command only when they are there.
    termfilter::IFilterDialog* Filter = nullptr;
    termfilter::ISecurityPicker* Picker = nullptr;
    // The event log; the data module's when empty.
    std::function<void(const QString& text, int level)> Log;

    // The reference lists, read-only.
    const TMainDataModule* Refs() const { return Data; }
    // The open trading windows that pushed changes reach; null without a data module.
    TOpenFrames* Frames() const;
    // Level 0 ordinary lines, 1 exception reports.
    void WriteLog(const QString& text, int level = 0) const;
    // Whether the terminal is ready and the trading day open.
    bool TradingOpen() const;
};

}  // namespace termdata
