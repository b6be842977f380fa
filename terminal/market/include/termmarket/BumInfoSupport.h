#pragma once
// TBumInfoSupport: "Информация по бумаге..." for every window that lists securities. One for
// the whole terminal. A window adds the item to its grid's popup menu, bound to the grid and
// either a column identifier (the security number is read from the hidden key column of that
// identifier, else from the column itself) or a packet field name; a click brings the
// securities window "Инструменты" up with the row's security selected.
//
// The item opens the securities window through the navigator (its SecurityInfo route, which
// Register sets to ShowSecurityInfo), so it is disabled whenever that window cannot be
// opened. The securities window makes itself known here while it lives (SetWindow).

#include <QPointer>
#include <QString>

#include <cstdint>

class QAction;
class QMenu;

namespace termcore {
class IWindowOpener;
class TNavigator;
class TShellRegistry;
}  // namespace termcore

namespace termgrid {
class TAdvColumnGrid;
}

namespace termmarket {

// What the support object needs of the securities window.
class ISecurityWindow {
public:
    virtual ~ISecurityWindow() = default;
    // Selects the row of the security (first column, scrolled into view); false when the
    // window lists no such security.
    virtual bool SelectSecurity(std::int32_t securityId) = 0;
    virtual void BringToFront() = 0;
};

class TBumInfoSupport {
public:
    static inline const QString kItemCaption = QStringLiteral("Информация по бумаге...");

    TBumInfoSupport(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener);

    // The navigator's SecurityInfo route: ShowSecurityInfo, runnable while the window is open
    // or its menu command could open it.
    void Register(termcore::TNavigator& navigator);

    // Brings up the securities window (opening it through its menu command when none is open)
    // and selects the security. Nothing for an Id of 0 or less or when the window cannot be
    // opened; an unknown security selects nothing.
    bool ShowSecurityInfo(std::int32_t securityId);
    bool CanShow() const;

    // The securities window registers itself at its start and clears itself at its end.
    void SetWindow(ISecurityWindow* window) { window_ = window; }
    ISecurityWindow* Window() const { return window_; }

    // ---- the item in other windows' menus (inserted at position, appended at -1). The
    // item is enabled when the menu shows and the navigator can open the window. Null when
    // the menu or the grid is missing.
    static QAction* AddInfoItemById(QMenu* menu, int columnId, int position, termgrid::TAdvColumnGrid* grid,
                                    termcore::TNavigator* navigator);
    static QAction* AddInfoItemByName(QMenu* menu, const QString& fieldName, int position,
                                      termgrid::TAdvColumnGrid* grid, termcore::TNavigator* navigator);
    // The security of the grid's current row by a column identifier (hidden key first) or by a
    // field name; 0 when the row has none.
    static std::int32_t SecurityById(const termgrid::TAdvColumnGrid& grid, int columnId);
    static std::int32_t SecurityByName(const termgrid::TAdvColumnGrid& grid, const QString& fieldName);

private:
    termcore::TShellRegistry& registry_;
    termcore::IWindowOpener& opener_;
    ISecurityWindow* window_ = nullptr;
};

}  // namespace termmarket
