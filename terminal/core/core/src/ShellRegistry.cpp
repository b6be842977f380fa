/*
 * Holds a process-wide registry of frame kinds and menu commands, each owned by a unique_ptr, so
 * the pointers it hands out stay valid until that entry is unregistered. Menus are matched by path
 * whether or not the path ends in NUL. ComputeAllowed sets the permission flags that RunnableKind
 * combines with each command's Enabled flag. OpenByMenu uses that check to pass a command to a
 * dialog or window opener. Enabling changes are merged into one deferred menu rebuild.
 */
#include "termcore/ShellRegistry.h"

#include <QTimer>

namespace termcore {

namespace {

// Makes paths built by MenuPath with and without a final NUL compare equal.
QString withoutFinalNul(const QString& path)
{
    return path.endsWith(QChar(0)) ? path.left(path.size() - 1) : path;
}

bool kindAllowed(const QString& name, const QStringList& allowed)
{
    // A name with kKindPrefix is always allowed, whatever the list holds.
    return name.startsWith(kKindPrefix) || allowed.contains(name);
}

}  // namespace

TShellRegistry& TShellRegistry::Instance()
{
    static TShellRegistry registry;
    return registry;
}

TFrameInfo* TShellRegistry::RegisterFrame(const QString& name, TFrameFactory factory)
{
    // Duplicates are not checked, and FindFrame returns the earliest match.
    auto f = std::make_unique<TFrameInfo>();
    f->Name = name;
    f->Factory = std::move(factory);
    frames_.push_back(std::move(f));
    return frames_.back().get();
}

TShellMenuInfo* TShellRegistry::RegisterMenu(const QString& path, const QString& frameName)
{
    auto m = std::make_unique<TShellMenuInfo>();
    m->Path = path;
    m->FrameName = frameName;
    menus_.push_back(std::move(m));
    return menus_.back().get();
}

void TShellRegistry::UnregisterFrame(const QString& name)
{
    // Erases only the first match, which destroys that entry and invalidates pointers to it.
    for (auto it = frames_.begin(); it != frames_.end(); ++it)
        if ((*it)->Name == name) {
            frames_.erase(it);
            return;
        }
}

void TShellRegistry::UnregisterMenu(const QString& path)
{
    const QString key = withoutFinalNul(path);
    for (auto it = menus_.begin(); it != menus_.end(); ++it)
        if (withoutFinalNul((*it)->Path) == key) {
            menus_.erase(it);
            return;
        }
}

TFrameInfo* TShellRegistry::FindFrame(const QString& name) const
{
    for (const auto& f : frames_)
        if (f->Name == name)
            return f.get();
    return nullptr;
}

TShellMenuInfo* TShellRegistry::FindMenu(const QString& path) const
{
    const QString key = withoutFinalNul(path);
    for (const auto& m : menus_)
        if (withoutFinalNul(m->Path) == key)
            return m.get();
    return nullptr;
}

// Gives the position in registration order, or -1 if m is not registered here.
int TShellRegistry::MenuPosition(const TShellMenuInfo* m) const
{
    for (std::size_t i = 0; i < menus_.size(); ++i)
        if (menus_[i].get() == m)
            return static_cast<int>(i);
    return -1;
}

void TShellRegistry::RegisterBeforeRun(std::function<void(bool)> callback) { beforeRun_.push_back(std::move(callback)); }

void TShellRegistry::RunBeforeRun(bool starting)
{
    for (const auto& cb : beforeRun_)
        cb(starting);
}

void TShellRegistry::RegisterAfterMenu(std::function<void()> callback) { afterMenu_.push_back(std::move(callback)); }

void TShellRegistry::RunAfterMenu()
{
    for (const auto& cb : afterMenu_)
        cb();
}

void TShellRegistry::ComputeAllowed(const QStringList& allowedKinds)
{
    for (const auto& f : frames_)
        f->Allowed = kindAllowed(f->Name, allowedKinds);
    for (const auto& m : menus_)
        m->Allowed = m->FrameName.isEmpty() || kindAllowed(m->FrameName, allowedKinds);
}

TFrameInfo* TShellRegistry::RunnableKind(const TShellMenuInfo& command) const
{
    // A command needs to be allowed and enabled, and its frame kind must exist and be allowed.
    if (!command.Allowed || !command.Enabled)
        return nullptr;
    TFrameInfo* kind = FindFrame(command.FrameName);
    return kind && kind->Allowed ? kind : nullptr;
}

void TShellRegistry::SetRebuildMenuHandler(std::function<void()> handler) { rebuildHandler_ = std::move(handler); }

// Merges many calls into one rebuild through a zero-delay timer. The timer needs a running Qt
// event loop. Without a handler, nothing is posted and the pending flag stays false.
void TShellRegistry::PostRebuildMenu()
{
    if (!rebuildHandler_ || *rebuildPending_)
        return;
    *rebuildPending_ = true;
    // The weak pointer lets a timer that fires after the registry is destroyed do nothing.
    std::weak_ptr<bool> pending = rebuildPending_;
    QTimer::singleShot(0, [this, pending] {
        auto flag = pending.lock();
        if (!flag)
            return;   // the registry is gone
        *flag = false;
        if (rebuildHandler_)
            rebuildHandler_();
    });
}

// Returns false for an unknown path. A rebuild is posted only when the flag actually changes.
bool TShellRegistry::SetMenuEnabled(const QString& path, bool enabled)
{
    TShellMenuInfo* m = FindMenu(path);
    if (!m)
        return false;
    if (m->Enabled != enabled) {
        m->Enabled = enabled;
        PostRebuildMenu();
    }
    return true;
}

bool OpenByMenu(TShellRegistry& registry, IWindowOpener& opener, const QString& path, const QString& param)
{
    TShellMenuInfo* command = registry.FindMenu(path);
    if (!command)
        return false;
    TFrameInfo* kind = registry.RunnableKind(*command);
    if (!kind)
        return false;
    // Param is stored on the command before opening, and it stays there for later opens.
    command->Param = param;
    if (kind->Dialog)
        opener.OpenDialog(*kind, *command);
    else
        opener.OpenWindow(*kind, *command, false, nullptr);
    return true;
}

// Joins captions with NUL, so {"A","B"} with finalNul gives "A\0B\0".
QString MenuPath(const QStringList& captions, bool finalNul)
{
    QString p = captions.join(QChar(0));
    if (finalNul)
        p += QChar(0);
    return p;
}

// Fields count from zero: in "a;b;c", n=1 gives "b" and n=2 gives "c". Both n=3 and a negative n
// give an empty string.
QString ExtractField(const QString& text, int n, QChar separator)
{
    if (n < 0)
        return {};
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const int at = text.indexOf(separator, start);
        if (at < 0)
            return {};
        start = at + 1;
    }
    const int end = text.indexOf(separator, start);
    // The last part runs to the end of the text.
    if (end < 0)
        return text.mid(start);
    return text.mid(start, end - start);
}

QString StripAmpersands(const QString& text)
{
    QString s = text;
    // Removes every '&', including both characters of "&&".
    s.remove(u'&');
    return s;
}

}  // namespace termcore
