/*
 * The terminal's main window. It reads its shell settings and geometry from the settings store and
 * runs either as an MDI area or in single mode, where only the bars are shown. It rebuilds the
 * menu bar and tool bar from the shell registry's command list whenever the registry asks. Menu
 * commands open windows, dialogs or command-only kinds; windows live as TMDIChild hosts in hosts_,
 * whose activation order is saved to and restored from named desktops under Prefix()\Desktops. The
 * data module attached by SetDataModule drives the progress window, the state label and the
 * desktop opened automatically after the first load.
 */
#include "termmain/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "termcore/Config.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termshell/ShellHelpers.h"

namespace termmain {

using namespace termcore;
using namespace termshell;
using namespace termdata;

namespace {
// Process-wide rather than per form, read through DesktopSaving and DesktopOpening, and set only
// for the life of a TFlag.
bool gSaving = false;
bool gOpening = false;

// Run-time items carry this property; static ones do not.
const char* kDynamic = "tessanDynamic";
// Holds each menu action's group number; addOrdered keeps siblings in ascending group order.
const char* kGroup = "tessanGroup";

// Captions are compared without their & accelerator marks, so "&Файл" matches "Файл".
QString captionOf(const QString& s) { return StripAmpersands(s); }

// Sets the flag for the object's lifetime and clears it when the scope ends, including when an
// exception leaves it.
struct TFlag {
    bool& flag;
    explicit TFlag(bool& f) : flag(f) { flag = true; }
    ~TFlag() { flag = false; }
};
}  // namespace

bool TMainForm::DesktopSaving() { return gSaving; }
bool TMainForm::DesktopOpening() { return gOpening; }

// ---------------------------------------------------------------- main window

TMainForm::TMainForm(TMainFormOptions options, QWidget* parent) : QMainWindow(parent), options_(std::move(options))
{
    // An injected store is borrowed; otherwise the form opens its own and keeps it alive in
    // ownStore_.
    if (options_.Store) {
        store_ = options_.Store;
    } else {
        ownStore_ = TConfig::OpenTerminalSettings();
        store_ = ownStore_.get();
    }
    registry_ = options_.Registry ? options_.Registry : &TShellRegistry::Instance();
    if (options_.Questions) {
        questions_ = options_.Questions;
    } else {
        ownQuestions_ = std::make_unique<TMessageBoxQuestions>(this);
        questions_ = ownQuestions_.get();
    }
    setWindowTitle(kProductTitle);
    resize(1100, 720);

    TConfig shell(QStringLiteral("Shell"), store_);
    // Any stored value other than 1 becomes 0, which is MDI.
    chosenShellType_ = shell.ReadInteger(QStringLiteral("ShellType"), 0) == 1 ? 1 : 0;
    saveDesktopOnClose_ = shell.ReadBool(QStringLiteral("SaveDesktopOnClose"), false);
    queryOnExit_ = shell.ReadBool(QStringLiteral("QueryOnExit"), false);
    try {  // read in this order, stopping at the first one missing
        QRect g = geometry();
        // The rectangle is applied by setGeometry only after all four values are read, so any
        // missing one leaves the geometry untouched. WinState is read last; if it is missing, the
        // window is not maximized.
        g.moveLeft(shell.ReadInteger(QStringLiteral("Left")));
        g.moveTop(shell.ReadInteger(QStringLiteral("Top")));
        g.setHeight(shell.ReadInteger(QStringLiteral("Height")));
        g.setWidth(shell.ReadInteger(QStringLiteral("Width")));
        setGeometry(g);
        const int state = shell.ReadInteger(QStringLiteral("WinState"));
        if (state == wsMaximized)
            setWindowState(Qt::WindowMaximized);
    } catch (const EConfigError&) {
    }

    // The mode is fixed here. A shell type chosen later in the settings dialog is only saved, so
    // it applies to a form constructed afterwards.
    ctx_.Mode = chosenShellType_ == 1 ? TShellMode::Single : TShellMode::MDI;
    ctx_.Store = store_;
    ctx_.Hosts = &hosts_;
    // Warnings go to the data module's log and are dropped while no module is attached.
    ctx_.Warn = [this](const QString& text) {
        if (module_)
            module_->WriteLog(text);
    };
    if (ctx_.Mode == TShellMode::MDI) {
        mdi_ = new QMdiArea(this);
        mdi_->setBackground(palette().brush(QPalette::Dark));
        setCentralWidget(mdi_);
        ctx_.MdiArea = mdi_;
    }

    buildStaticMenu();
    toolBar_ = addToolBar(QStringLiteral("Главная"));
    toolBar_->setObjectName(QStringLiteral("MainToolBar"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolBar_->setMovable(false);
    childBar_ = addToolBar(QStringLiteral("Окно"));
    childBar_->setMovable(false);
    // These three buttons act on the maximized child. The bar is visible only while an MDI child
    // is maximized, as maximizedChildChanged reports.
    childBar_->addAction(QStringLiteral("_"), this, [this] {
        if (TMDIChild* c = hosts_.MaximizedChild())
            c->WindowWidget()->showMinimized();
    });
    childBar_->addAction(QStringLiteral("❐"), this, [this] {
        if (TMDIChild* c = hosts_.MaximizedChild())
            c->WindowWidget()->showNormal();
    });
    childBar_->addAction(QStringLiteral("×"), this, [this] {
        if (TMDIChild* c = hosts_.MaximizedChild())
            c->WindowWidget()->close();
    });
    childBar_->hide();
    connect(&hosts_, &THostList::maximizedChildChanged, this,
            [this](TMDIChild* c) { childBar_->setVisible(c && c->IsMdi()); });

    // The connection and trading state stays in the permanent part of the status bar, where
    // the hover texts of menus and the log lines (shown for a while) do not reach it.
    stateLabel_ = new QLabel(this);
    stateLabel_->setObjectName(QStringLiteral("StateLabel"));
    statusBar()->addPermanentWidget(stateLabel_);
    setState(QStringLiteral("Нет связи с сервером"));
    // Single mode has no central area, so the status bar is hidden and the height is capped at
    // menu bar plus tool bar plus a margin, leaving only the bars.
    if (ctx_.Mode == TShellMode::Single) {
        statusBar()->hide();
        setMaximumHeight(menuBar()->sizeHint().height() + toolBar_->sizeHint().height() + 2 * 4 + 30);
    }
    // The desktop's Ctrl+S gives way to the focused window's own command on that key.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { UpdateSaveShortcut(); });

    // Created hidden; once a module is attached, its ProgressShow signal shows it through Begin.
    progress_ = new TFormProgressLoad(this);
    // The registry calls back here when its commands change; the destructor removes this handler
    // before the form is gone.
    registry_->SetRebuildMenuHandler([this] { RebuildMenu(); });
}

TMainForm::~TMainForm()
{
    // The windows going away move the focus; this form is no longer there to follow it.
    disconnect(focusWatch_);
    // The handler is removed before the shell is saved and the hosts are deleted, so a rebuild
    // requested meanwhile does not reach a form being destroyed.
    registry_->SetRebuildMenuHandler({});
    saveShell();
    // The hosts leave the host list as they go, so they go while the list is still here.
    const QList<TMDIChild*> hosts = hosts_.ByCreation();
    // A copy of the list is walked because each deletion removes its host from hosts_.
    for (TMDIChild* h : hosts)
        delete h->WindowWidget();
}

void TMainForm::saveShell()
{
    // A failed write is ignored. saveShell also runs from the destructor, where an exception must
    // not escape.
    try {
        TConfig shell(QStringLiteral("Shell"), store_);
        // For a maximized window, normalGeometry gives the restored rectangle, so the size of the
        // normal state is what gets saved; geometry is the fallback when it is invalid.
        const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
        shell.WriteInteger(QStringLiteral("Left"), g.left());
        shell.WriteInteger(QStringLiteral("Top"), g.top());
        shell.WriteInteger(QStringLiteral("Width"), g.width());
        // Height is not written in single mode, where it is capped by the bars, so a height stored
        // from MDI mode stays.
        if (ctx_.Mode != TShellMode::Single)
            shell.WriteInteger(QStringLiteral("Height"), g.height());
        shell.WriteInteger(QStringLiteral("WinState"),
                           isMaximized() ? wsMaximized : (isMinimized() ? wsMinimized : wsNormal));
        shell.WriteBool(QStringLiteral("SaveDesktopOnClose"), saveDesktopOnClose_);
        shell.WriteBool(QStringLiteral("QueryOnExit"), queryOnExit_);
        shell.WriteInteger(QStringLiteral("ShellType"), chosenShellType_);
        shell.Flush();
    } catch (const std::exception&) {
    }
}

void TMainForm::SetDataModule(TMainDataModule* module)
{
    module_ = module;
    if (!module)
        return;
    connect(module, &TMainDataModule::ProgressShow, progress_, &TFormProgressLoad::Begin);
    connect(module, &TMainDataModule::ProgressAdvanced, progress_, &TFormProgressLoad::Advance);
    connect(module, &TMainDataModule::ProgressHide, progress_, &QWidget::hide);
    // The auto desktop is opened from a zero-delay timer, after the other FirstReady handlers and
    // the current event have finished.
    connect(module, &TMainDataModule::FirstReady, this, [this] {
        QTimer::singleShot(0, this, [this] { OpenAutoDesktop(); });
    });
    // In MDI mode each log line also appears in the status bar's temporary area; the permanent
    // state label is not affected.
    if (ctx_.Mode == TShellMode::MDI)
        connect(module, &TMainDataModule::LogLineAdded, this,
                [this](const QString& line) { statusBar()->showMessage(line); });
    // Queued: the module broadcasts readiness before it marks itself ready.
    connect(module, &TMainDataModule::DataReadyBroadcast, this, &TMainForm::updateState, Qt::QueuedConnection);
    // Refreshing on ProgressShow lets the label switch to the loading text when the load begins.
    connect(module, &TMainDataModule::ProgressShow, this, &TMainForm::updateState);
    updateState();
    // Each return of the application to the foreground is passed on to the module.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive && module_)
            module_->ApplicationActivated();
    });
}

QString TMainForm::StateText() const { return stateLabel_->text(); }

void TMainForm::setState(const QString& text) { stateLabel_->setText(text); }

void TMainForm::updateState()
{
    if (!module_)
        return;
    // Order matters: readiness wins over being logged in. "Отбой связи" is chosen when there is no
    // login but signs of an earlier session remain, such as a ready count above zero or a server
    // name. For example, server name "S" while not logged in gives "Отбой связи".
    if (module_->DataReady)
        setState(QStringLiteral("Готов. ") + module_->ServerName
                 + (module_->TradingOpen ? QStringLiteral(", торги открыты") : QStringLiteral(", торги закрыты")));
    else if (module_->LoggedIn())
        setState(QStringLiteral("Загрузка справочников..."));
    else if (module_->ReadyCount > 0 || !module_->ServerName.isEmpty())
        setState(QStringLiteral("Отбой связи"));
    else
        setState(QStringLiteral("Нет связи с сервером"));
}

void TMainForm::UpdateSaveShortcut()
{
    // A window's command on Ctrl+S (the export of the orders window ...) wins while the focus
    // is in that window; two commands on one key would otherwise block each other.
    const QKeySequence key(QStringLiteral("Ctrl+S"));
    bool taken = false;
    // Walks from the focus widget up to its window, stopping at the main form itself, looking for
    // another enabled Ctrl+S action whose scope is not the whole application.
    for (QWidget* w = QApplication::focusWidget(); w && w != this && !taken; w = w->parentWidget()) {
        for (QAction* a : w->actions())
            if (a != saveAction_ && a->isEnabled() && a->shortcuts().contains(key)
                && a->shortcutContext() != Qt::ApplicationShortcut) {
                taken = true;
                break;
            }
        if (w->isWindow())
            break;
    }
    // The shortcut is changed only when its state must flip: cleared while taken, restored when
    // not.
    if (taken != saveAction_->shortcut().isEmpty())
        saveAction_->setShortcut(taken ? QKeySequence() : key);
}

void TMainForm::ShellStart(const QStringList& arguments)
{
    // The application's title is ours to show in message boxes; Qt's application display
    // name would be appended to every window's title.
    SetApplicationTitle(windowTitle());
    // "/CLOSE:<decimal window id>" closes that window, if it is one of this program's.
    for (const QString& a : arguments) {
        // The prefix is matched case-insensitively, so "/close:12345" closes the top-level window
        // whose native id is 12345. A value that is not a number is skipped.
        if (a.left(7).toUpper() != QLatin1String("/CLOSE:"))
            continue;
        bool ok = false;
        const qulonglong id = a.mid(7).toULongLong(&ok);
        if (!ok)
            continue;
        // internalWinId is zero for widgets without a native window, so such widgets never match.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != this && w->internalWinId() && qulonglong(w->internalWinId()) == id)
                w->close();
    }
    // The first build of the menu happens here.
    RebuildMenu();
}

// ---------------------------------------------------------------- menu

int TMainForm::ask(const QString& text, TMsgType type, int buttons) { return questions_->Ask(text, type, buttons, 0); }
void TMainForm::info(const QString& text) { ask(text, TMsgType::Information, mbOK); }

QAction* TMainForm::addOrdered(QMenu* parent, QAction* action, int group)
{
    // The action is inserted before the first sibling with a higher group, so equal groups keep
    // their insertion order. Adding group 5 among groups 0, 5 and 252 places it after the existing
    // 5 and before 252.
    action->setProperty(kGroup, group);
    const QList<QAction*> siblings = parent ? parent->actions() : menuBar()->actions();
    QAction* before = nullptr;
    for (QAction* s : siblings)
        if (s->property(kGroup).toInt() > group) {
            before = s;
            break;
        }
    if (parent)
        parent->insertAction(before, action);
    else
        menuBar()->insertAction(before, action);
    return action;
}

QMenu* TMainForm::subMenu(QMenu* parent, const QString& caption, int group)
{
    // An existing submenu with the same caption is reused, so commands sharing a path prefix share
    // menus. A new one takes the group of the command that created it and is recorded so the next
    // rebuild deletes it.
    const QList<QAction*> siblings = parent ? parent->actions() : menuBar()->actions();
    for (QAction* s : siblings)
        if (s->menu() && captionOf(s->text()) == captionOf(caption))
            return s->menu();
    auto* m = new QMenu(caption, parent ? static_cast<QWidget*>(parent) : menuBar());
    m->menuAction()->setProperty(kDynamic, true);
    dynamic_ << m->menuAction();
    addOrdered(parent, m->menuAction(), group);
    return m;
}

void TMainForm::buildStaticMenu()
{
    // The static menus take groups 0 (Файл), 252 (Окна) and 254 (?), so registry commands with
    // groups in between appear between them.
    fileMenu_ = new QMenu(QStringLiteral("Файл"), menuBar());
    addOrdered(nullptr, fileMenu_->menuAction(), 0);
    desktopMenu_ = fileMenu_->addMenu(QStringLiteral("Рабочий стол"));
    saveAction_ = desktopMenu_->addAction(QStringLiteral("Сохранить"), this, &TMainForm::SaveDesktop);
    saveAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    desktopMenu_->addAction(QStringLiteral("Сохранить как..."), this, &TMainForm::SaveDesktopAs);
    deleteMenu_ = desktopMenu_->addMenu(QStringLiteral("Удалить"));
    desktopMenu_->addSeparator();
    // Refreshed at each opening. Сохранить is shown only while a desktop is current, Удалить only
    // when desktops exist, and the current desktop's item is bold.
    connect(desktopMenu_, &QMenu::aboutToShow, this, [this] {
        saveAction_->setVisible(!currentDesktop_.isEmpty());
        deleteMenu_->menuAction()->setVisible(!deleteMenu_->isEmpty());
        for (QAction* a : desktopMenu_->actions()) {
            QFont f = a->font();
            f.setBold(a->property(kDynamic).toBool() && a->text() == currentDesktop_);
            a->setFont(f);
        }
    });
    fileMenu_->addAction(QStringLiteral("Тессан.Диспетчер соединений..."), this, [this] {
        if (module_) {
            try {
                module_->SesTorg.setVisible(true);
            } catch (const std::exception& e) {
                info(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
            }
        }
    });
    fileMenu_->addAction(QStringLiteral("Смена пароля"), this, &TMainForm::changePassword);
    fileMenu_->addSeparator();
    fileMenu_->addAction(QStringLiteral("Настройки..."), this, &TMainForm::showSettings);
    fileMenu_->addAction(QStringLiteral("Выбор принтера..."), this, &TMainForm::ChoosePrinter);
    fileMenu_->addSeparator();
    // Window scope: Ctrl+X exits only while the main window is active.
    QAction* exit = fileMenu_->addAction(QStringLiteral("Выход"), this, &QWidget::close);
    exit->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    exit->setShortcutContext(Qt::WindowShortcut);

    windowsMenu_ = new QMenu(QStringLiteral("Окна"), menuBar());
    addOrdered(nullptr, windowsMenu_->menuAction(), 252);
    windowsMenu_->addAction(QStringLiteral("Закрыть все"), this, &TMainForm::CloseAll);
    QMenu* arrange = windowsMenu_->addMenu(QStringLiteral("Расположить"));
    arrange->addAction(QStringLiteral("Каскадом"), this, [this] { Arrange(TArrange::Cascade); });
    arrange->addAction(QStringLiteral("Сверху вниз"), this, [this] { Arrange(TArrange::TopToBottom); });
    arrange->addAction(QStringLiteral("Слева направо"), this, [this] { Arrange(TArrange::LeftToRight); });
    windowsMenu_->addSeparator();
    connect(windowsMenu_, &QMenu::aboutToShow, this, &TMainForm::fillWindowsMenu);

    helpMenu_ = new QMenu(QStringLiteral("&?"), menuBar());
    addOrdered(nullptr, helpMenu_->menuAction(), 254);
    helpMenu_->addAction(QStringLiteral("Тессан на Web..."), this,
                         [this] { OpenUrlOrTell(SuiteWebAddress(store_), questions_, options_.OpenUrl); });
    QAction* kalvo = helpMenu_->addAction(QStringLiteral("КАЛВО на Web..."), this, [this] {
        OpenUrlOrTell(DefaultHelpBaseUrl(store_), questions_, options_.OpenUrl);
    });
    kalvo->setVisible(false);
    helpMenu_->addAction(QStringLiteral("О программе..."), this, &TMainForm::about);
}

void TMainForm::RebuildMenu()
{
    registry_->ComputeAllowed();
    // Free the run-time items, deepest first.
    for (int i = dynamic_.size() - 1; i >= 0; --i) {
        QAction* a = dynamic_[i];
        if (QMenu* m = a->menu())
            delete m;
        else
            delete a;
    }
    dynamic_.clear();

    const auto& menus = registry_->Menus();
    for (std::size_t i = 0; i < menus.size(); ++i) {
        const TShellMenuInfo& c = *menus[i];
        if (!c.Allowed || !c.Visible)
            continue;
        // Paths are captions separated by NUL characters. A trailing NUL yields an empty last
        // part, which is dropped.
        QStringList parts = c.Path.split(QChar(0));
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        if (parts.isEmpty())
            continue;
        QMenu* parent = nullptr;
        for (int k = 0; k + 1 < parts.size(); ++k) {
            // A path starting with "Hidden" creates no menu. The break leaves parent null, and the
            // check below then skips the command.
            if (!parent && captionOf(parts[k]) == QLatin1String("Hidden"))
                break;
            parent = subMenu(parent, parts[k], c.GroupIndex);
        }
        if (parts.size() > 1 && !parent)
            continue;
        // Example: if commands exist under the plug-in root's caption plus NUL, the root becomes a
        // submenu; with none, it becomes a disabled top-level item.
        if (parts.size() == 1 && c.FrameName == kinds::PluginsRoot) {
            // The root of the plug-in commands is their menu; with none there is nothing to
            // open, and the item says so by being disabled instead of opening an empty menu.
            const QString prefix = parts.first() + QChar(0);
            const bool any = std::any_of(menus.begin(), menus.end(), [&](const auto& m) {
                return m.get() != &c && m->Allowed && m->Visible && m->Path.startsWith(prefix)
                       && m->Path.size() > prefix.size();
            });
            if (any) {
                subMenu(nullptr, parts.first(), c.GroupIndex);
                continue;
            }
            QAction* none = new QAction(parts.first(), menuBar());
            none->setEnabled(false);
            none->setProperty(kDynamic, true);
            dynamic_ << none;
            addOrdered(nullptr, none, c.GroupIndex);
            continue;
        }
        QAction* a = nullptr;
        // A last part of "-" makes a separator instead of a command.
        if (parts.last() == QLatin1String("-")) {
            a = new QAction(parent);
            a->setSeparator(true);
        } else {
            a = new QAction(parts.last(), parent ? static_cast<QObject*>(parent) : menuBar());
            a->setEnabled(c.Enabled);
            const int position = int(i);
            // The command is looked up by its index in the registry's list at click time, and
            // commandClicked checks that the index is still in range.
            connect(a, &QAction::triggered, this, [this, position] { commandClicked(position); });
        }
        a->setProperty(kDynamic, true);
        dynamic_ << a;
        addOrdered(parent, a, c.GroupIndex);
    }

    // The tool bar mirrors the top-level menu, up to its twenty buttons.
    toolBar_->clear();
    int buttons = 0;
    for (QAction* top : menuBar()->actions()) {
        // Post-increment: the loop stops on the 21st top-level action, so the tool bar gets at
        // most 20 buttons.
        if (buttons++ == 20)
            break;
        QAction* b = toolBar_->addAction(captionOf(top->text()));
        b->setEnabled(top->isEnabled());
        if (QMenu* m = top->menu())
            connect(b, &QAction::triggered, this, [this, m] {
                QWidget* w = toolBar_->widgetForAction(qobject_cast<QAction*>(sender()));
                m->popup(w ? w->mapToGlobal(QPoint(0, w->height())) : QCursor::pos());
            });
        else
            connect(b, &QAction::triggered, top, &QAction::trigger);
    }
    // Desktop items are rebuilt after the registry commands, and then the registry's after-menu
    // step runs.
    buildDesktopMenus();
    registry_->RunAfterMenu();
}

void TMainForm::commandClicked(int position)
{
    const auto& menus = registry_->Menus();
    if (position < 0 || std::size_t(position) >= menus.size())
        return;
    TShellMenuInfo& c = *menus[std::size_t(position)];
    TFrameInfo* kind = registry_->RunnableKind(c);
    if (!kind)
        return;
    // Command-only kinds run their factory without a window, dialog kinds run modally, and the
    // rest open a window. Holding Shift asks for a fresh window that ignores the saved defaults.
    if (kind->CommandOnly) {
        if (kind->Factory)
            kind->Factory(nullptr, *kind, &c);
    } else if (kind->Dialog) {
        OpenDialog(*kind, c);
    } else {
        OpenWindow(*kind, c, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier), nullptr);
    }
}

QMenu* TMainForm::FindMenu(const QStringList& captions) const
{
    // Descends one caption per level and returns null if a caption is missing or names a plain
    // item rather than a submenu.
    QList<QAction*> level = menuBar()->actions();
    QMenu* found = nullptr;
    for (const QString& c : captions) {
        found = nullptr;
        for (QAction* a : level)
            if (a->menu() && captionOf(a->text()) == captionOf(c)) {
                found = a->menu();
                break;
            }
        if (!found)
            return nullptr;
        level = found->actions();
    }
    return found;
}

QAction* TMainForm::FindMenuItem(const QString& path) const
{
    QStringList parts = path.split(QChar(0));
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    if (parts.isEmpty())
        return nullptr;
    const QString last = parts.takeLast();
    // A one-part path searches the menu bar itself; unlike FindMenu, the last part may be a plain
    // item.
    const QList<QAction*> level = parts.isEmpty() ? menuBar()->actions() : (FindMenu(parts) ? FindMenu(parts)->actions() : QList<QAction*>());
    for (QAction* a : level)
        if (captionOf(a->text()) == captionOf(last))
            return a;
    return nullptr;
}

void TMainForm::buildDesktopMenus()
{
    // Only run-time items are removed; Сохранить, Сохранить как and Удалить carry no dynamic mark
    // and stay.
    for (QAction* a : desktopMenu_->actions())
        if (a->property(kDynamic).toBool())
            delete a;
    deleteMenu_->clear();
    TConfig desks(Prefix() + QStringLiteral("\\Desktops"), store_);
    const QStringList names = desks.GetKeyNames();
    int n = 0;
    for (const QString& name : names) {
        TConfig d(Prefix() + QStringLiteral("\\Desktops\\") + name, store_);
        // The desktop's stored Index becomes the item's group property; SaveDesktop always writes
        // 0.
        const int group = d.ReadInteger(QStringLiteral("Index"), 0);
        auto* open = new QAction(name, desktopMenu_);
        open->setProperty(kDynamic, true);
        if (n < 9) {
            // The first nine desktops, in the order GetKeyNames returns them, get Alt+1 through
            // Alt+9.
            open->setShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + n)));
            open->setShortcutContext(Qt::ApplicationShortcut);  // Alt+digit from anywhere in the terminal
        }
        ++n;
        connect(open, &QAction::triggered, this, [this, name] { OpenDesktop(name); });
        desktopMenu_->addAction(open);
        open->setProperty(kGroup, group);
        auto* del = deleteMenu_->addAction(name);
        connect(del, &QAction::triggered, this, [this, name] { DeleteDesktop(name); });
    }
    if (names.isEmpty()) {
        auto* none = desktopMenu_->addAction(QStringLiteral("- нет сохраненных -"));
        none->setProperty(kDynamic, true);
        none->setEnabled(false);
    }
}

void TMainForm::fillWindowsMenu()
{
    // Rebuilt at every opening: the previous window items are deleted, and the static items above
    // them stay.
    qDeleteAll(windowItems_);
    windowItems_.clear();
    int n = 0;
    for (TMDIChild* h : hosts_.ByCreation()) {
        QWidget* w = h->WindowWidget();
        QString text = QStringLiteral("&") + QString::number(++n) + QLatin1Char(' ') + w->windowTitle();
        // The limit counts the "&n " prefix: a text longer than 30 characters is cut to 30 and
        // "..." is appended.
        if (text.size() > 30)
            text = text.left(30) + QStringLiteral("...");
        QAction* a = windowsMenu_->addAction(text);
        // Images 31 and 32 of the menu: a minimised and a maximised window.
        if (w->isMinimized()) {
            a->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
            a->setProperty("tessanImage", 31);
        } else if (w->isMaximized()) {
            a->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
            a->setProperty("tessanImage", 32);
        }
        connect(a, &QAction::triggered, this, [w] {
            if (w->isMinimized())
                w->showNormal();
            w->raise();
            w->activateWindow();
            if (auto* sub = qobject_cast<QMdiSubWindow*>(w); sub && sub->mdiArea())
                sub->mdiArea()->setActiveSubWindow(sub);
        });
        windowItems_ << a;
    }
    if (windowItems_.isEmpty()) {
        QAction* none = windowsMenu_->addAction(QStringLiteral("- нет открытых окон -"));
        none->setEnabled(false);
        windowItems_ << none;
    }
}

QStringList TMainForm::WindowMenuTexts() const
{
    // Fills the menu exactly as opening it would, so the returned texts match what the user sees.
    const_cast<TMainForm*>(this)->fillWindowsMenu();
    QStringList out;
    for (QAction* a : windowItems_)
        out << a->text();
    return out;
}

// ---------------------------------------------------------------- windows

void TMainForm::OpenWindow(TFrameInfo& kind, TShellMenuInfo& command, bool fresh, TRecordReader* reader)
{
    try {
        // Defaults are stored per path plus parameter with NUL turned into ';': path "A", NUL, "B"
        // with param "x" gives "A;B;x".
        QString settingsName = command.Path + QChar(0) + command.Param;
        settingsName.replace(QChar(0), QLatin1Char(';'));
        const TWindowPlacement none{kNoPosition, kNoPosition, 0, 0, wsNormal};
        TMDIChild* host = nullptr;
        TConfig defaults(Prefix() + QStringLiteral("\\DefaultSettings"), store_);
        // The state comes from one of three sources: the given reader (a desktop), nothing (fresh,
        // or no defaults stored), or the saved defaults. If the defaults record fails, a warning
        // is logged and the window opens plain.
        if (reader) {
            host = TMDIChild::Create(ctx_, kind, command, none, reader, settingsName);
        } else if (fresh || !defaults.ValueExists(settingsName)) {
            host = TMDIChild::Create(ctx_, kind, command, none, nullptr, settingsName);
        } else {
            TRecordReader r(defaults.ReadBinaryData(settingsName));
            QString path, param;
            try {
                // Reading the identity moves the reader past it to the window's own data; path and
                // param are not used here.
                ReadWindowIdentity(r, path, param);
                host = TMDIChild::Create(ctx_, kind, command, none, &r, settingsName);
            } catch (const EWindowRecordError& e) {
                ctx_.Warn(e.text());
                host = TMDIChild::Create(ctx_, kind, command, none, nullptr, settingsName);
            }
        }
        if (host)
            host->Opened(command.Caption);
    } catch (const std::exception& e) {
        info(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
    }
}

void TMainForm::OpenDialog(TFrameInfo& kind, TShellMenuInfo& command)
{
    try {
        auto d = TFormDialog::Create(kind, command, TWindowPlacement{kNoPosition, kNoPosition, 0, 0, wsNormal}, this);
        d->setWindowTitle(command.Caption);
        d->exec();
    } catch (const std::exception& e) {
        info(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
    }
}

void TMainForm::CloseAll()
{
    // A copy is walked because closing a window can remove its host from the list.
    const QList<TMDIChild*> all = hosts_.ByCreation();
    for (TMDIChild* h : all)
        h->WindowWidget()->close();
}

void TMainForm::Arrange(TArrange how)
{
    QList<QWidget*> windows;
    QRect area;
    if (ctx_.Mode == TShellMode::MDI) {
        // MDI cascade uses QMdiArea's own cascade. The other layouts use the visible,
        // non-minimized subwindows in creation order.
        if (how == TArrange::Cascade) {
            mdi_->cascadeSubWindows();
            return;
        }
        for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::CreationOrder))
            if (s->isVisible() && !s->isMinimized())
                windows << s;
        area = mdi_->viewport()->rect();
    } else {
        for (TMDIChild* h : hosts_.ByCreation()) {
            QWidget* w = h->WindowWidget();
            // In single mode, cascade also skips disabled windows.
            if (w->isVisible() && !w->isMinimized() && (how != TArrange::Cascade || w->isEnabled()))
                windows << w;
        }
        const QRect desk = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 1024);
        const QRect me = frameGeometry();
        const int below = desk.bottom() - me.bottom();
        // Single mode uses the larger screen strip above or below the main window. With a screen
        // spanning 0 to 1023 and the form spanning 0 to 99, the strip above is 0 and the strip
        // below 924, so the area runs from 100 down.
        if (me.top() - desk.top() < below)
            area = QRect(QPoint(desk.left(), me.bottom() + 1), desk.bottomRight());
        else
            area = QRect(desk.topLeft(), QPoint(desk.right(), me.top() - 1));
    }
    if (windows.isEmpty())
        return;
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        QWidget* w = windows[i];
        QRect r;
        switch (how) {
        case TArrange::Cascade:
            // Each next window is shifted 24 px right and down, at two thirds of the area's size.
            r = QRect(area.left() + 24 * i, area.top() + 24 * i, area.width() * 2 / 3, area.height() * 2 / 3);
            break;
        case TArrange::TopToBottom:
            // With n = 3 and height 900, the tops are 0, 300 and 600, each 300 high.
            r = QRect(area.left(), area.top() + area.height() * i / n, area.width(), area.height() / n);
            break;
        case TArrange::LeftToRight:
            r = QRect(area.left() + area.width() * i / n, area.top(), area.width() / n, area.height());
            break;
        }
        // showNormal comes first so a maximized window takes the new geometry.
        w->showNormal();
        w->setGeometry(r);
    }
}

// ---------------------------------------------------------------- desktops

void TMainForm::SaveDesktop()
{
    if (currentDesktop_.isEmpty())
        return;
    TFlag saving(gSaving);
    const QString key = Prefix() + QStringLiteral("\\Desktops\\") + currentDesktop_;
    TConfig desks(Prefix() + QStringLiteral("\\Desktops"), store_);
    // Checked before writing: only a newly created desktop needs a menu rebuild to appear.
    const bool existed = desks.KeyExists(currentDesktop_);
    TConfig d(key, store_);
    // Old values are removed, so windows closed since the last save do not come back.
    for (const QString& v : d.GetValueNames())
        d.DeleteValue(v);
    d.WriteInteger(QStringLiteral("Index"), 0);
    // From the least to the most recently activated; the most recent is "0".
    const QList<TMDIChild*> byActivation = hosts_.ByActivation();
    // Value names are activation indices; the most recently activated window is written as "0".
    for (int i = int(byActivation.size()) - 1; i >= 0; --i)
        byActivation[i]->WriteWindowRecord(d, QString::number(i));
    QString error;
    // A failed flush is only reported through the warning.
    if (!d.Flush(&error))
        ctx_.Warn(error);
    if (!existed)
        registry_->PostRebuildMenu();
}

void TMainForm::SaveDesktopAs()
{
    QString name;
    {
        // The flag covers the naming dialog and ends with the block, before SaveDesktop sets it
        // again.
        TFlag saving(gSaving);
        TConfig desks(Prefix() + QStringLiteral("\\Desktops"), store_);
        const QStringList existing = desks.GetKeyNames();
        if (options_.AskDesktopName) {
            name = options_.AskDesktopName(existing);
        } else {
            QInputDialog dlg(this);
            dlg.setWindowTitle(QStringLiteral("Сохранение рабочего стола ..."));
            dlg.setLabelText(QStringLiteral("Введите наименование рабочего стола"));
            dlg.setComboBoxEditable(true);
            dlg.setComboBoxItems(existing);
            dlg.setTextValue(currentDesktop_);
            dlg.setOkButtonText(QStringLiteral("Сохранить"));
            dlg.setCancelButtonText(QStringLiteral("Отмена"));
            if (dlg.exec() == QDialog::Accepted)
                name = dlg.textValue();
        }
    }
    // Backslashes are removed because they separate settings key levels; a blank name saves
    // nothing.
    name = name.trimmed().remove(QLatin1Char('\\'));
    if (name.isEmpty())
        return;
    currentDesktop_ = name;
    SaveDesktop();
}

void TMainForm::OpenDesktop(const QString& name)
{
    if (ctx_.Mode == TShellMode::MDI)
        childBar_->hide();
    CloseAll();
    TFlag opening(gOpening);
    // CloseAll runs before the flag is set. The events are then processed and deferred deletions
    // run, so the old windows are destroyed before the desktop's windows are created.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed windows are gone
    currentDesktop_ = name;
    TConfig d(Prefix() + QStringLiteral("\\Desktops\\") + name, store_);
    QStringList values = d.GetValueNames();
    values.removeAll(QStringLiteral("Index"));
    // Written from the least recently activated window ("N") to the most recent ("0"); the
    // most recent is opened last and ends on top.
    std::sort(values.begin(), values.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : values) {
        try {
            TRecordReader r(d.ReadBinaryData(v));
            QString path, param;
            ReadWindowIdentity(r, path, param);
            // Windows whose command is missing, not runnable or not allowed are skipped silently.
            // Other errors are warned per window, and the remaining windows still open.
            TShellMenuInfo* c = registry_->FindMenu(path);
            if (!c)
                continue;
            TFrameInfo* kind = registry_->RunnableKind(*c);
            if (!kind || !c->Allowed)
                continue;
            // The parameter is set on the registry's shared command before the window is opened.
            c->Param = param;
            OpenWindow(*kind, *c, false, &r);
        } catch (const std::exception& e) {
            ctx_.Warn(QStringLiteral("Рабочий стол ") + name + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
}

void TMainForm::DeleteDesktop(const QString& name)
{
    if (ask(QStringLiteral("Удалить рабочий стол \"") + name + QStringLiteral("\"?"), TMsgType::Confirmation,
            mbYes | mbNo) != mrYes)
        return;
    TConfig desks(Prefix() + QStringLiteral("\\Desktops"), store_);
    desks.DeleteKey(name);
    desks.Flush();
    // The menu is rebuilt through the registry so the deleted desktop's items disappear.
    registry_->PostRebuildMenu();
}

void TMainForm::OpenAutoDesktop()
{
    TConfig autoOpen(QStringLiteral("AutoOpenDesktop"), store_);
    // The desktop name is stored under AutoOpenDesktop per prefix; it is opened only if that
    // desktop still exists.
    const QString name = autoOpen.ReadString(Prefix(), QString());
    TConfig desks(Prefix() + QStringLiteral("\\Desktops"), store_);
    if (!name.isEmpty() && desks.KeyExists(name))
        OpenDesktop(name);
}

// ---------------------------------------------------------------- other commands

void TMainForm::showSettings()
{
    TMainSetup dlg(store_, chosenShellType_, saveDesktopOnClose_, queryOnExit_, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    chosenShellType_ = dlg.ShellType();
    saveDesktopOnClose_ = dlg.SaveDesktopOnClose();
    queryOnExit_ = dlg.QueryOnExit();
    // The dialog's own Store runs only on OK, followed by the shell values.
    dlg.Store();
    saveShell();
}

void TMainForm::ChoosePrinter()
{
    // An injected printer list takes the place of the system's.
    const QStringList printers = options_.PrinterNames ? options_.PrinterNames() : QPrinterInfo::availablePrinterNames();
    if (printers.isEmpty()) {
        info(QStringLiteral("В системе не найдено ни одного принтера. Установите принтер (например, в настройках "
                            "печати CUPS) и выберите его снова."));
        return;
    }
    TPrinterSetup dlg(TerminalPrinter(), printers, this);
    dlg.exec();
}

void TMainForm::changePassword()
{
    if (!module_)
        return;
    TFormChangePass dlg(*questions_, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    try {
        module_->ChangePassword(dlg.OldPassword(), dlg.NewPassword());
    } catch (const std::exception& e) {
        info(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
    }
}

void TMainForm::about()
{
    ask(windowTitle() + QLatin1Char('\r') + QStringLiteral("ver ") + (module_ ? module_->Version : TMainDataModule::kDefaultVersion),
        TMsgType::Information, mbCancel);
}

void TMainForm::closeEvent(QCloseEvent* e)
{
    if (queryOnExit_ && ask(QStringLiteral("Вы действительно хотите завершить работу?"), TMsgType::Confirmation,
                            mbYes | mbNo) != mrYes) {
        // Any answer other than Yes cancels the close.
        e->ignore();
        return;
    }
    if (saveDesktopOnClose_ && !currentDesktop_.isEmpty())
        SaveDesktop();
    CloseAll();
    // The progress window is a separate top-level window, so it is hidden explicitly.
    progress_->hide();
    e->accept();
}

void TMainForm::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
}

}  // namespace termmain
