#pragma once
// The terminal's window kinds and menu commands: where each command sits in the menu, its
// group, image, window caption and whether it is available at start. A window unit
// registers its kind with RegisterTerminalKind and its factory; the commands of the kind
// come from the table, so the menu is laid out in one place.

#include <QString>
#include <QStringList>

#include <vector>

#include "termcore/ShellRegistry.h"

namespace termcore {

struct TTerminalCommand {
    QString Kind;
    QString Path;          // NUL-separated captions (see MenuPath)
    int GroupIndex = 0;
    int ImageIndex = -1;
    QString Caption;       // window caption; empty when the window sets its own
    bool EnabledAtStart = false;
    bool CommandOnly = false;
    bool Visible = true;
};

// Every command of the terminal's own units, in registration order. Plug-in commands
// ("BROKERAGE:TessanPlugin_" + ID) are added at run time (PluginCommandPath).
const std::vector<TTerminalCommand>& TerminalCommands();

// The 28 window captions and the 28 menu paths at the same positions.
const QStringList& TerminalWindowCaptions();
const QStringList& TerminalMenuPaths();
// Captions of the main window's static menu items, in their fixed order.
const QStringList& StaticMenuCaptions();

// Registers a kind with its factory and every command of the kind from the table.
// Returns the kind; raises std::invalid_argument for a kind the table does not know.
TFrameInfo* RegisterTerminalKind(TShellRegistry& registry, const QString& kind, TFrameFactory factory,
                                 bool dialog = false);
// The structural kinds of the menu that no window unit owns: the separators of "Торги"
// and "Справочники", the "Модули" root (does nothing) and the hidden "WebFrame" kind,
// which is never allowed (help falls back to the system browser).
void RegisterShellStructure(TShellRegistry& registry);

// "Модули" #0 name #0 for a plug-in; the kind is "BROKERAGE:TessanPlugin_" + ID.
QString PluginCommandPath(const QString& pluginName);
QString PluginKindName(const QString& pluginId);

// Kind names used across the terminal.
namespace kinds {
inline const QString Orders = QStringLiteral("BROKERAGE:orders");
inline const QString Position = QStringLiteral("BROKERAGE:position");
inline const QString Deals = QStringLiteral("BROKERAGE:sdelki");
inline const QString Stakan = QStringLiteral("BROKERAGE:stakan2");
inline const QString Statistic = QStringLiteral("BROKERAGE:Statistic");
inline const QString Graphic = QStringLiteral("BROKERAGE:GraphicSimple");
inline const QString GroupAccounts = QStringLiteral("BROKERAGE:GroupAccounts");
inline const QString RpsOrders = QStringLiteral("BROKERAGE:RpsOrders");
inline const QString RpsOrdersAnother = QStringLiteral("BROKERAGE:RpsOrdersAnother");
inline const QString ExpirationOrders = QStringLiteral("BROKERAGE:Expiration_orders");
inline const QString SettingsSeparator = QStringLiteral("BROKERAGE:TessanSettingsDialog-");
inline const QString SettingsDialog = QStringLiteral("BROKERAGE:TessanSettingsDialog");
inline const QString ArchiveOrders = QStringLiteral("BROKERAGE:aOrders");
inline const QString ArchivePosition = QStringLiteral("BROKERAGE:aposn");
inline const QString ArchiveDeals = QStringLiteral("BROKERAGE:aSdelki");
inline const QString Postings = QStringLiteral("BROKERAGE:Prov");
inline const QString ArchiveConditionOrders = QStringLiteral("BROKERAGE:aConditionOrders");
inline const QString Securities = QStringLiteral("BROKERAGE:bum");
inline const QString Events = QStringLiteral("BROKERAGE:events");
inline const QString NewsSeparator = QStringLiteral("BROKERAGE:FormNewsFeed-");
inline const QString NewsFeed = QStringLiteral("BROKERAGE:FormNewsFeed");
inline const QString PluginsRoot = QStringLiteral("BROKERAGE:TessanPluginsRoot");
inline const QString Chat = QStringLiteral("BROKERAGE:Chat");
inline const QString PluginPrefix = QStringLiteral("BROKERAGE:TessanPlugin_");
inline const QString WebFrame = QStringLiteral("WebFrame");
}  // namespace kinds

}  // namespace termcore
