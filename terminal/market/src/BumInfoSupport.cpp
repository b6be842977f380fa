/*
 * Opens a securities window from grid context menus and selects a given security in it. addItem
 * puts an item into a grid's menu that reads a security number from the grid's current row and
 * hands it to the navigator. Register installs the navigator's security-info route, which leads
 * back to CanShow and ShowSecurityInfo here. These use window_, which the securities window sets
 * and clears through SetWindow. When window_ is null they first open the window through the
 * registry's menu command. The menu items talk only to the navigator, so they reach this object
 * only through the route that Register installs.
 */
#include "termmarket/BumInfoSupport.h"

#include <QAction>
#include <QMenu>

#include <functional>

#include "termcore/Convert.h"
#include "termcore/Navigator.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termgrid/ColumnGrid.h"

namespace termmarket {

namespace {

// The securities window uses the same menu path to disable its own command while it is open, so
// the two paths must stay equal.
QString securitiesPath() { return termcore::MenuPath({QStringLiteral("Справочники"), QStringLiteral("Инструменты")}); }

// The item goes before the action at position, or at the end when position is outside the current
// actions, for example -1. The menu owns the new action. Nothing is added when menu or grid is
// null.
QAction* addItem(QMenu* menu, int position, termgrid::TAdvColumnGrid* grid, termcore::TNavigator* navigator,
                 std::function<std::int32_t()> security)
{
    if (!menu || !grid)
        return nullptr;
    auto* item = new QAction(TBumInfoSupport::kItemCaption, menu);
    const QList<QAction*> items = menu->actions();
    if (position >= 0 && position < items.size())
        menu->insertAction(items.at(position), item);
    else
        menu->addAction(item);
    // A guarded pointer becomes null once the grid is destroyed, and the item's handlers may run
    // after that.
    QPointer<termgrid::TAdvColumnGrid> g(grid);
    // The item is the context object, so this connection ends when the item is deleted.
    QObject::connect(item, &QAction::triggered, item, [navigator, g, security] {
        if (!g || !navigator)
            return;
        // A number of zero or less means the current row names no security, and nothing opens.
        if (const std::int32_t id = security(); id > 0)
            navigator->OpenSecurityInfo(id);
    });
    // This is checked again each time the menu is about to open. The item is enabled only if the
    // grid still exists, the navigator can open security info now and the current row yields a
    // positive number.
    QObject::connect(menu, &QMenu::aboutToShow, item, [item, navigator, g, security] {
        item->setEnabled(g && navigator && navigator->CanOpen(termcore::TWindowTarget::SecurityInfo) && security() > 0);
    });
    // This is the state before the first aboutToShow. It does not look at the row yet.
    item->setEnabled(navigator && navigator->CanOpen(termcore::TWindowTarget::SecurityInfo));
    return item;
}

}  // namespace

TBumInfoSupport::TBumInfoSupport(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener)
    : registry_(registry), opener_(opener)
{
}

// The lambdas capture this, so this object must outlive the navigator's use of the route.
void TBumInfoSupport::Register(termcore::TNavigator& navigator)
{
    navigator.SetSecurityRoute(
        termcore::TWindowTarget::SecurityInfo, [this](std::int32_t id) { return ShowSecurityInfo(id); },
        [this] { return CanShow(); });
}

bool TBumInfoSupport::CanShow() const
{
    // An open window can always take a selection. Otherwise the answer depends on whether the menu
    // command that opens the window can run now.
    if (window_)
        return true;
    return termcore::MenuCommandRunnable(registry_, securitiesPath())();
}

bool TBumInfoSupport::ShowSecurityInfo(std::int32_t securityId)
{
    if (securityId <= 0)
        return false;
    // With no window, both the menu command and the frame kind must be registered before the
    // window can be opened.
    if (!window_) {
        const QString path = securitiesPath();
        if (!registry_.FindMenu(path) || !registry_.FindFrame(termcore::kinds::Securities))
            return false;
        // The window's constructor calls SetWindow. If window_ is still null after opening, no
        // window appeared and the request fails.
        if (!termcore::OpenByMenu(registry_, opener_, path, QString()) || !window_)
            return false;
    }
    // The window is brought forward even when the number is not in its list, but the result still
    // reports whether it was found.
    const bool found = window_->SelectSecurity(securityId);
    window_->BringToFront();
    return found;
}

std::int32_t TBumInfoSupport::SecurityById(const termgrid::TAdvColumnGrid& grid, int columnId)
{
    const QModelIndex current = grid.currentIndex();
    if (!current.isValid())
        return 0;
    // A nonzero integer cell is used as is. Otherwise the trimmed cell text is parsed, so a text
    // cell " 1234 " gives 1234 and non-numeric text gives 0.
    if (const int key = grid.IntCell(columnId, current.row()); key != 0)
        return key;
    // A negative result means the grid has no column with this design id.
    const int column = grid.ColumnById(columnId);
    if (column < 0)
        return 0;
    auto& model = const_cast<termgrid::TAdvColumnGrid&>(grid).Model();
    return termcore::IntDef(model.Cell(column, current.row()).trimmed(), 0);
}

std::int32_t TBumInfoSupport::SecurityByName(const termgrid::TAdvColumnGrid& grid, const QString& fieldName)
{
    const QModelIndex current = grid.currentIndex();
    if (!current.isValid())
        return 0;
    auto& model = const_cast<termgrid::TAdvColumnGrid&>(grid).Model();
    // The first column whose name matches fieldName, ignoring case, decides the result. If no
    // column matches, the result is 0.
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.Column(c).Name.compare(fieldName, Qt::CaseInsensitive) == 0)
            return termcore::IntDef(model.Cell(c, current.row()).trimmed(), 0);
    return 0;
}

QAction* TBumInfoSupport::AddInfoItemById(QMenu* menu, int columnId, int position, termgrid::TAdvColumnGrid* grid,
                                          termcore::TNavigator* navigator)
{
    QPointer<termgrid::TAdvColumnGrid> g(grid);
    // The lambda keeps its own guarded pointer, so it returns 0 once the grid is gone.
    return addItem(menu, position, grid, navigator, [g, columnId] { return g ? SecurityById(*g, columnId) : 0; });
}

QAction* TBumInfoSupport::AddInfoItemByName(QMenu* menu, const QString& fieldName, int position,
                                            termgrid::TAdvColumnGrid* grid, termcore::TNavigator* navigator)
{
    QPointer<termgrid::TAdvColumnGrid> g(grid);
    return addItem(menu, position, grid, navigator, [g, fieldName] { return g ? SecurityByName(*g, fieldName) : 0; });
}

}  // namespace termmarket
