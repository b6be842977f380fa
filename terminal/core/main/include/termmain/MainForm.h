#pragma once
// The terminal's main window (TMainForm) with its menu and tool bar built from the
// registries, desktops, the Windows menu and arranging. The windows it opens are each in
// their own files: the progress window of the reference load (FormProgressLoad.h), the
// settings dialog (MainSetup.h), the change-password dialog (FormChangePass.h), the printer
// choice (PrinterSetup.h) and the event log (FormEvents.h).

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termdata/TerminalContext.h"
#include "termshell/Hosts.h"
#include "termshell/ShellFrame.h"
#include "termmain/FormChangePass.h"
#include "termmain/FormEvents.h"
#include "termmain/FormProgressLoad.h"
#include "termmain/MainSetup.h"
#include "termmain/PrinterSetup.h"

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QSettings;
class QToolBar;
class QUrl;

namespace termdata {
class TMainDataModule;
}  // namespace termdata

namespace termmain {

using namespace termcore;
using namespace termshell;
using namespace termdata;
using termdata::TMainDataModule;

inline const QString kProductTitle = QStringLiteral("Тессан. Торговый терминал");

struct TMainFormOptions {
    QSettings* Store = nullptr;                  // the terminal's settings file when null
    TShellRegistry* Registry = nullptr;          // TShellRegistry::Instance() when null
    IQuestionBox* Questions = nullptr;           // message boxes when null
    // Asks for a desktop name (the save-as dialog); empty: cancelled.
    std::function<QString(const QStringList& existing)> AskDesktopName;
    // The printers the system offers (QPrinterInfo when empty).
    std::function<QStringList()> PrinterNames;
    // Opens an address in a browser (the shell's URL opener when empty); false: none started.
    std::function<bool(const QUrl&)> OpenUrl;
};

class TMainForm : public QMainWindow, public IWindowOpener {
    Q_OBJECT
public:
    explicit TMainForm(TMainFormOptions options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The data module once it exists (made by the start-up callback).
    void SetDataModule(TMainDataModule* module);
    // Runs the "/CLOSE:" arguments (only windows of this program) and builds the menu.
    void ShellStart(const QStringList& arguments);

    void OpenWindow(TFrameInfo& kind, TShellMenuInfo& command, bool fresh, TRecordReader* reader) override;
    void OpenDialog(TFrameInfo& kind, TShellMenuInfo& command) override;

    void RebuildMenu();
    void SaveDesktop();
    void SaveDesktopAs();
    void OpenDesktop(const QString& name);
    void DeleteDesktop(const QString& name);
    void OpenAutoDesktop();
    void CloseAll();
    enum class TArrange { Cascade, TopToBottom, LeftToRight };
    void Arrange(TArrange how);

    TShellMode Mode() const { return ctx_.Mode; }
    QString Prefix() const { return ctx_.Prefix(); }
    QString CurrentDesktop() const { return currentDesktop_; }
    THostList& Hosts() { return hosts_; }
    QMdiArea* MdiArea() const { return mdi_; }
    TFormProgressLoad* Progress() const { return progress_; }
    QMenu* FindMenu(const QStringList& captions) const;
    QAction* FindMenuItem(const QString& path) const;
    // The Windows menu's texts ("&1 caption"), as it shows them.
    QStringList WindowMenuTexts() const;
    QToolBar* ToolBar() const { return toolBar_; }
    // The Windows menu's items as it shows them (after fillWindowsMenu).
    QList<QAction*> WindowMenuItems() const { return windowItems_; }
    // The connection and trading state in the permanent part of the status bar.
    QString StateText() const;
    // "Выбор принтера...": the printer set-up, or a message when the system has no printer.
    void ChoosePrinter();
    // The desktop's Ctrl+S gives way to a command of the focused window on the same key.
    void UpdateSaveShortcut();

    static bool DesktopSaving();
    static bool DesktopOpening();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void buildStaticMenu();
    void buildDesktopMenus();
    void fillWindowsMenu();
    void commandClicked(int position);
    void showSettings();
    void changePassword();
    void about();
    void saveShell();
    void updateState();
    void setState(const QString& text);
    QAction* addOrdered(QMenu* parent, QAction* action, int group);
    QMenu* subMenu(QMenu* parent, const QString& caption, int group);
    int ask(const QString& text, TMsgType type, int buttons);
    void info(const QString& text);

    TMainFormOptions options_;
    std::unique_ptr<QSettings> ownStore_;
    QSettings* store_ = nullptr;
    TShellRegistry* registry_ = nullptr;
    std::unique_ptr<IQuestionBox> ownQuestions_;
    IQuestionBox* questions_ = nullptr;
    TMainDataModule* module_ = nullptr;
    THostList hosts_;
    TShellContext ctx_;
    QMdiArea* mdi_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QToolBar* childBar_ = nullptr;
    TFormProgressLoad* progress_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* desktopMenu_ = nullptr;
    QMenu* deleteMenu_ = nullptr;
    QAction* saveAction_ = nullptr;
    QMenu* windowsMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QList<QAction*> dynamic_;       // items built at run time (freed on rebuild)
    QList<QAction*> windowItems_;
    QLabel* stateLabel_ = nullptr;
    QMetaObject::Connection focusWatch_;
    QString currentDesktop_;
    int chosenShellType_ = 0;
    bool saveDesktopOnClose_ = false;
    bool queryOnExit_ = false;
};

}  // namespace termmain
