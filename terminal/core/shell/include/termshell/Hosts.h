#pragma once
// The host windows of frames: TMDIChild (an MDI child, or a top-level window in the
// "Single" shell and for commands marked NormalForm) and TFormDialog (modal). A host
// places its frame, restores and saves the window record, and forwards the life-cycle
// calls.

#include <QDialog>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <climits>
#include <functional>
#include <memory>

#include "termcore/ShellRegistry.h"
#include "termcore/WindowRecord.h"

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QSettings;

namespace termcore {
class TConfig;
}  // namespace termcore

namespace termshell {

using namespace termcore;
using termcore::TConfig;

class TShellFrame;
class TMDIChild;

enum class TShellMode { MDI, Single };

// Left and Top both equal to this: no position was given.
inline constexpr std::int32_t kNoPosition = INT_MIN;

inline const QString kNoFrameText = QStringLiteral("Невозможно отобразить окно просмотра");

// Posted to a chart control ("GraphFrame", "GistFrame") that must close its window once
// its own work is done.
inline const QEvent::Type kDeferredCloseEvent = static_cast<QEvent::Type>(QEvent::User + 1);
// Posted to a host to free it once the current operation has returned.
inline const QEvent::Type kReleaseEvent = static_cast<QEvent::Type>(QEvent::User + 0x321);

// The open hosts, most recently activated first and in creation order; the main window
// reads them for the Windows menu, desktops and arranging.
class THostList : public QObject {
    Q_OBJECT
public:
    const QList<TMDIChild*>& ByActivation() const { return activation_; }
    const QList<TMDIChild*>& ByCreation() const { return creation_; }
    TMDIChild* MaximizedChild() const { return maximized_; }

    void Add(TMDIChild* h);
    void Remove(TMDIChild* h);
    void Activate(TMDIChild* h);
    void StateChanged(TMDIChild* h, bool maximized);

signals:
    // The maximised MDI child changed (null: none); the main window shows or hides its
    // button band.
    void maximizedChildChanged(termshell::TMDIChild* child);

private:
    QList<TMDIChild*> activation_;
    QList<TMDIChild*> creation_;
    TMDIChild* maximized_ = nullptr;
};

// What hosts need from the main window.
struct TShellContext {
    TShellMode Mode = TShellMode::MDI;
    QMdiArea* MdiArea = nullptr;       // required in MDI mode
    QSettings* Store = nullptr;        // the terminal's settings file when null
    THostList* Hosts = nullptr;        // required
    // Problems that do not stop the window (a damaged record, a failed write); the data
    // module logs them.
    std::function<void(const QString&)> Warn;

    QString Prefix() const { return Mode == TShellMode::MDI ? QStringLiteral("MDI") : QStringLiteral("Single"); }
};

class TMDIChild : public QWidget {
    Q_OBJECT
public:
    // Creates and shows a host for the command. With a reader, the placement and the
    // frame's settings are read from it (after its Path and Param). settingsName: the
    // DefaultSettings value to save under when closed (empty: none). A factory that
    // raises lets the exception through with nothing left open.
    static TMDIChild* Create(TShellContext& ctx, TFrameInfo& kind, TShellMenuInfo& command,
                             const TWindowPlacement& initial, TRecordReader* reader,
                             const QString& settingsName);
    ~TMDIChild() override;

    // Sets the caption (unless empty: the window keeps its own) and tells the frame.
    void Opened(const QString& caption);

    TShellFrame* Frame() const { return frame_; }
    QString MenuPath() const { return menuPath_; }
    QString Param() const { return param_; }
    QString SettingsName() const { return settingsName_; }
    bool IsMdi() const { return sub_ != nullptr; }
    // The window that carries the title bar: the MDI sub-window or this host.
    QWidget* WindowWidget() const;
    // The normal (restored) placement and the state.
    TWindowPlacement Placement() const;

    // The window record: Path, Param, placement, state, the frame's settings.
    QByteArray WindowRecord();
    // Clears SettingsName, then stores the record as a binary value; a failed write is
    // reported through the context and does not raise.
    bool WriteWindowRecord(TConfig& config, const QString& valueName);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    explicit TMDIChild(TShellContext& ctx);
    void applyPlacement(const TWindowPlacement& p);
    void saveDefaultSettings();
    void release();
    void activated();

    TShellContext& ctx_;
    TShellFrame* frame_ = nullptr;
    QMdiSubWindow* sub_ = nullptr;
    QString menuPath_;
    QString param_;
    QString settingsName_;
    QRect normal_;
    bool listed_ = false;
    bool releasing_ = false;
};

class TFormDialog : public QDialog {
    Q_OBJECT
public:
    // Creates the dialog host with the frame of the kind; the caller shows it modally
    // and frees it. A factory that raises lets the exception through.
    static std::unique_ptr<TFormDialog> Create(TFrameInfo& kind, TShellMenuInfo& command,
                                               const TWindowPlacement& initial, QWidget* parent = nullptr);
    TShellFrame* Frame() const { return frame_; }

private:
    TFormDialog(QWidget* parent) : QDialog(parent) {}
    TShellFrame* frame_ = nullptr;
};

}  // namespace termshell
