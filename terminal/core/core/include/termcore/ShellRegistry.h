#pragma once
// The registries of window kinds (TFrameInfo) and menu commands (TShellMenuInfo), the
// start-up callbacks, and OpenByMenu. Window units register their kinds and commands at
// start; the main window builds its menu and tool bar from them and opens windows
// through the kinds' factories.
//
// Menu paths are captions each followed by a NUL (QChar(0)); the last NUL may be
// missing, and lookups treat a path with and without it as the same command.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace termshell {
class TShellFrame;
}  // namespace termshell

namespace termcore {

using termshell::TShellFrame;

class TRecordReader;
struct TFrameInfo;
struct TShellMenuInfo;

// Creates the frame of a kind with the host as owner; a command-only kind performs its
// action (owner is null) and returns nothing.
using TFrameFactory = std::function<TShellFrame*(QWidget* owner, TFrameInfo& kind, TShellMenuInfo* command)>;

inline const QString kKindPrefix = QStringLiteral("BROKERAGE:");

struct TFrameInfo {
    QString Name;
    QString Param;
    TFrameFactory Factory;
    bool Dialog = false;
    bool Allowed = false;
    bool CommandOnly = false;
};

struct TShellMenuInfo {
    QString Path;
    QString FrameName;
    QString Param;
    int ImageIndex = -1;
    QString Caption;
    int GroupIndex = 0;
    bool Visible = true;
    bool Allowed = false;
    bool Enabled = true;
    bool NormalForm = false;
    bool Maximizable = true;
    bool Minimizable = true;
};

// The main window's side of OpenByMenu.
class IWindowOpener {
public:
    virtual ~IWindowOpener() = default;
    virtual void OpenWindow(TFrameInfo& kind, TShellMenuInfo& command, bool fresh, TRecordReader* reader) = 0;
    virtual void OpenDialog(TFrameInfo& kind, TShellMenuInfo& command) = 0;
};

class TShellRegistry {
public:
    // The terminal's registry, filled by the window units at start.
    static TShellRegistry& Instance();

    TFrameInfo* RegisterFrame(const QString& name, TFrameFactory factory);
    TShellMenuInfo* RegisterMenu(const QString& path, const QString& frameName);
    void UnregisterFrame(const QString& name);
    void UnregisterMenu(const QString& path);
    TFrameInfo* FindFrame(const QString& name) const;
    TShellMenuInfo* FindMenu(const QString& path) const;

    // In registration order. A menu item's Tag is the command's position + 1.
    const std::vector<std::unique_ptr<TFrameInfo>>& Frames() const { return frames_; }
    const std::vector<std::unique_ptr<TShellMenuInfo>>& Menus() const { return menus_; }
    int MenuPosition(const TShellMenuInfo* m) const;

    void RegisterBeforeRun(std::function<void(bool starting)> callback);
    void RunBeforeRun(bool starting);
    void RegisterAfterMenu(std::function<void()> callback);
    void RunAfterMenu();

    // A kind is allowed when its name begins with "BROKERAGE:" or is in allowedKinds; a
    // command when its kind's name is empty, begins with "BROKERAGE:" or is listed.
    void ComputeAllowed(const QStringList& allowedKinds = {});
    // The command's kind when the command may be run now: the command allowed, visible
    // or not, and enabled, its kind present and allowed. Nothing otherwise.
    TFrameInfo* RunnableKind(const TShellMenuInfo& command) const;

    // The main window's handler of menu rebuild requests. PostRebuildMenu queues one
    // call (several requests before it runs are served by one rebuild).
    void SetRebuildMenuHandler(std::function<void()> handler);
    void PostRebuildMenu();

    // Sets Enabled (and asks for a rebuild when it changed); false when no such command.
    bool SetMenuEnabled(const QString& path, bool enabled);

private:
    std::vector<std::unique_ptr<TFrameInfo>> frames_;
    std::vector<std::unique_ptr<TShellMenuInfo>> menus_;
    std::vector<std::function<void(bool)>> beforeRun_;
    std::vector<std::function<void()>> afterMenu_;
    std::function<void()> rebuildHandler_;
    std::shared_ptr<bool> rebuildPending_ = std::make_shared<bool>(false);
};

// Finds the command; false unless it may be run (see RunnableKind); sets the command's
// Param and opens the window (dialog or not fresh window) through the opener.
bool OpenByMenu(TShellRegistry& registry, IWindowOpener& opener, const QString& path, const QString& param);

// Builds a menu path from captions; with finalNul each caption is followed by a NUL.
QString MenuPath(const QStringList& captions, bool finalNul = true);
// The N-th (from 0) part of text split at separator; empty when there are fewer parts;
// the last part runs to the end of the text.
QString ExtractField(const QString& text, int n, QChar separator);
QString StripAmpersands(const QString& text);

}  // namespace termcore
