/*
 * Builds the host windows that carry a frame: a TMDIChild lives either as the widget of a
 * QMdiSubWindow in the MDI area or as a top-level window, and a TFormDialog is a dialog the caller
 * runs modally. Create calls the kind's factory, lays the frame out without margins, and sizes the
 * window from the given placement or the frame's design size. For a real frame it then lists the
 * host in THostList, applies a record's placement and settings, and calls Init. Activation and
 * maximise changes reach THostList through the MDI area's signals or through the host's own
 * events. Closing saves the DefaultSettings record, or is put off by a posted event while the
 * frame is busy; the destructor calls Done and unlists the host.
 */
#include "termshell/Hosts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

#include "termcore/Config.h"
#include "termshell/ShellFrame.h"

namespace termshell {

using namespace termcore;

// --- host lists -------------------------------------------------------------------

void THostList::Add(TMDIChild* h)
{
    // Adding a host that is already there does nothing, so creation order is kept; a new host goes
    // to the front of the activation list as the most recent.
    if (!creation_.contains(h)) {
        creation_.append(h);
        activation_.prepend(h);
    }
}

void THostList::Remove(TMDIChild* h)
{
    // A maximised host that leaves clears maximized_ and signals null, so the main window drops
    // its button band.
    creation_.removeAll(h);
    activation_.removeAll(h);
    if (maximized_ == h) {
        maximized_ = nullptr;
        emit maximizedChildChanged(nullptr);
    }
}

void THostList::Activate(TMDIChild* h)
{
    // Moves the host to the front; Activate itself does not touch creation_.
    activation_.removeAll(h);
    activation_.prepend(h);
}

void THostList::StateChanged(TMDIChild* h, bool maximized)
{
    // Emits only on a real change. Example: A is maximised, then B is maximised, so maximized_
    // becomes B with one signal; A's later restore finds maximized_ != A and sends nothing.
    if (maximized && maximized_ != h) {
        maximized_ = h;
        emit maximizedChildChanged(h);
    } else if (!maximized && maximized_ == h) {
        maximized_ = nullptr;
        emit maximizedChildChanged(nullptr);
    }
}

// --- TMDIChild --------------------------------------------------------------------

namespace {

// Moves (and, when it is larger, shrinks) a new sub-window so that the whole of it is inside
// the workspace: the workspace places new windows from the top left on, and a wide window
// placed to the right of others would reach past the edge, out of the user's reach.
void fitInto(QWidget* w, const QRect& area)
{
    // An empty rectangle, such as a viewport not yet laid out, leaves the window where it is.
    if (area.isEmpty())
        return;
    QRect g = w->geometry();
    // The window is shrunk first, then pulled back. Example: area right edge 799, window x=600 and
    // width 400 gives right 999, and moveRight(799) puts x at 400.
    g.setWidth(std::min(g.width(), area.width()));
    g.setHeight(std::min(g.height(), area.height()));
    if (g.right() > area.right())
        g.moveRight(area.right());
    if (g.bottom() > area.bottom())
        g.moveBottom(area.bottom());
    if (g != w->geometry())
        w->setGeometry(g);
}

QSize designSize(QWidget* frame)
{
    // A frame that was resized explicitly (Qt sets WA_Resized) keeps that size; otherwise its size
    // hint is used, grown to at least 200×100.
    return frame->testAttribute(Qt::WA_Resized) ? frame->size() : frame->sizeHint().expandedTo(QSize(200, 100));
}

void showNoFrame(QWidget* host)
{
    // Takes the place of a frame the factory did not make: a bold centred message filling the
    // host.
    auto* label = new QLabel(kNoFrameText, host);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(host);
    layout->addWidget(label);
}

Qt::WindowFlags borderButtons(const TShellMenuInfo& c)
{
    // Every host gets a title, a system menu and a close button; maximise and minimise buttons
    // come only when the command allows them.
    Qt::WindowFlags f = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (c.Maximizable)
        f |= Qt::WindowMaximizeButtonHint;
    if (c.Minimizable)
        f |= Qt::WindowMinimizeButtonHint;
    return f;
}

}  // namespace

TMDIChild::TMDIChild(TShellContext& ctx) : ctx_(ctx) {}

TMDIChild* TMDIChild::Create(TShellContext& ctx, TFrameInfo& kind, TShellMenuInfo& command,
                             const TWindowPlacement& initial, TRecordReader* reader, const QString& settingsName)
{
    Q_ASSERT(ctx.Hosts);
    // The host stays in a unique_ptr until release(), so a factory exception deletes it before it
    // is listed or shown.
    std::unique_ptr<TMDIChild> host(new TMDIChild(ctx));
    host->menuPath_ = command.Path;
    host->param_ = command.Param;
    host->settingsName_ = settingsName;
    // With NormalForm or with no MDI area, the host becomes a top-level window even in MDI mode.
    const bool mdi = ctx.Mode == TShellMode::MDI && !command.NormalForm && ctx.MdiArea;

    TShellFrame* frame = kind.Factory ? kind.Factory(host.get(), kind, &command) : nullptr;
    host->frame_ = frame;
    // Only both coordinates at kNoPosition count as "not given"; if just one of them is
    // kNoPosition, the position is still used.
    const bool given = !(initial.Left == kNoPosition && initial.Top == kNoPosition);
    QSize size(initial.Width, initial.Height);
    if (!frame) {
        showNoFrame(host.get());
        // Without a frame, a missing position or an empty given size gives 360×120 for the
        // message.
        if (!given || size.isEmpty())
            size = QSize(360, 120);
    } else {
        // With a frame and no position, the design size replaces the given width and height; with
        // a position, the given size is used as it stands.
        if (!given)
            size = designSize(frame);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame);
        // AfterCreate runs once the frame sits in the host's layout, before the window is placed
        // or shown.
        frame->AfterCreate();
    }

    TMDIChild* h = host.release();
    if (mdi) {
        // The sub-window now holds the host; WA_DeleteOnClose deletes both when it closes, and the
        // event filter keeps normal_ current.
        h->sub_ = ctx.MdiArea->addSubWindow(h, Qt::SubWindow | borderButtons(command));
        h->sub_->setAttribute(Qt::WA_DeleteOnClose);
        h->sub_->installEventFilter(h);
        if (given) {
            h->sub_->resize(size);     // a record's size is the sub-window's own
        } else {
            // The frame's design size inside the sub-window's borders and title bar.
            h->sub_->ensurePolished();
            const QMargins m = h->sub_->contentsMargins();
            // Example: a 400×300 frame in a sub-window with margins 4, 24, 4, 4 (left, top, right,
            // bottom) gives a 408×328 sub-window.
            h->sub_->resize(size.width() + m.left() + m.right(), size.height() + m.top() + m.bottom());
        }
        if (given)
            h->sub_->move(initial.Left, initial.Top);
        // Every host hears every activation in the area and reacts only to its own sub-window; the
        // host as context ends the connection when it goes.
        QObject::connect(ctx.MdiArea, &QMdiArea::subWindowActivated, h, [h](QMdiSubWindow* w) {
            if (w && w == h->sub_)
                h->activated();
        });
        QObject::connect(h->sub_, &QMdiSubWindow::windowStateChanged, h,
                         [h](Qt::WindowStates, Qt::WindowStates now) {
                             // Changes before listing are not reported, so an unlisted host never
                             // becomes maximized_.
                             if (h->listed_)
                                 h->ctx_.Hosts->StateChanged(h, now.testFlag(Qt::WindowMaximized));
                         });
    } else {
        h->setWindowFlags(Qt::Window | borderButtons(command));
        h->setAttribute(Qt::WA_DeleteOnClose);
        h->resize(size);
        if (given)
            h->move(initial.Left, initial.Top);
    }
    // A frameless host is shown at once and is never listed, given a record or given Init.
    if (!frame) {
        h->WindowWidget()->show();
        return h;
    }

    // The host's creation: listed, placed from the record or as given, then Init.
    ctx.Hosts->Add(h);
    h->listed_ = true;
    TWindowPlacement placement = initial;
    bool fromRecord = false;
    // A damaged head is reported and the initial placement is kept; the frame's settings are then
    // not read either.
    if (reader) {
        try {
            placement = ReadWindowPlacement(*reader);
            fromRecord = true;
        } catch (const EWindowRecordError& e) {
            if (ctx.Warn)
                ctx.Warn(e.text());
        }
    }
    if (fromRecord) {
        // applyPlacement shows the window in the recorded state; LoadSettings reads on from where
        // the head ended.
        h->applyPlacement(placement);
        try {
            frame->LoadSettings(*reader);
        } catch (const EWindowRecordError& e) {
            if (ctx.Warn)
                ctx.Warn(e.text());
        }
    } else {
        h->WindowWidget()->show();
        // Only a window the area placed itself, while the area is on screen, is pulled inside its
        // viewport.
        if (mdi && !given && ctx.MdiArea->isVisible())
            fitInto(h->sub_, ctx.MdiArea->viewport()->rect());
    }
    // Seeds the restored rectangle that Placement reports; for an MDI child the event filter
    // updates it afterwards.
    h->normal_ = h->WindowWidget()->geometry();
    frame->Init();
    return h;
}

TMDIChild::~TMDIChild()
{
    // Done runs before the host leaves THostList.
    if (frame_)
        frame_->Done();
    if (listed_)
        ctx_.Hosts->Remove(this);
}

// The const_cast lets this const accessor return the host itself.
QWidget* TMDIChild::WindowWidget() const { return sub_ ? static_cast<QWidget*>(sub_) : const_cast<TMDIChild*>(this); }

void TMDIChild::Opened(const QString& caption)
{
    if (!caption.isEmpty())
        WindowWidget()->setWindowTitle(caption);
    if (frame_)
        frame_->Opened(this);
}

void TMDIChild::applyPlacement(const TWindowPlacement& p)
{
    QWidget* w = WindowWidget();
    w->move(p.Left, p.Top);
    w->resize(p.Width, p.Height);
    // normal_ is taken before the state is applied, so a maximised record still keeps its restored
    // rectangle.
    normal_ = w->geometry();
    if (p.State == wsMaximized)
        w->showMaximized();
    else if (p.State == wsMinimized)
        w->showMinimized();
    else
        w->show();
}

TWindowPlacement TMDIChild::Placement() const
{
    const QWidget* w = WindowWidget();
    QRect r = normal_;
    // A top-level host reads its own position and size when normal, or normalGeometry when
    // maximised or minimised; an MDI child uses normal_. If both state flags are set, minimised is
    // reported.
    if (!sub_ && !(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        r = QRect(w->pos(), w->size());
    else if (!sub_)
        r = QRect(w->normalGeometry().topLeft(), w->normalGeometry().size());
    TWindowPlacement p{r.x(), r.y(), r.width(), r.height(), wsNormal};
    if (w->windowState() & Qt::WindowMinimized)
        p.State = wsMinimized;
    else if (w->windowState() & Qt::WindowMaximized)
        p.State = wsMaximized;
    return p;
}

bool TMDIChild::eventFilter(QObject* watched, QEvent* e)
{
    // An MDI child's restored rectangle, kept while it is neither maximised nor minimised.
    if (watched == sub_ && (e->type() == QEvent::Move || e->type() == QEvent::Resize)
        && !(sub_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        normal_ = sub_->geometry();
    return QWidget::eventFilter(watched, e);
}

QByteArray TMDIChild::WindowRecord()
{
    // Head first, then the frame's settings: the same order Create reads them in,
    // ReadWindowPlacement then LoadSettings.
    if (frame_)
        frame_->BeforeSave();
    TRecordWriter w;
    WriteWindowHead(w, menuPath_, param_, Placement());
    if (frame_)
        frame_->SaveSettings(w);
    return w.Bytes();
}

bool TMDIChild::WriteWindowRecord(TConfig& config, const QString& valueName)
{
    const QString name = valueName;
    // settingsName_ is cleared even when the write fails, so a later close does not write
    // DefaultSettings over this record.
    settingsName_.clear();
    try {
        config.WriteBinaryData(name, WindowRecord());
        QString error;
        // A failed Flush and an exception from the write both go to Warn and give false.
        if (config.Flush(&error))
            return true;
        if (ctx_.Warn)
            ctx_.Warn(error);
    } catch (const std::exception& e) {
        if (ctx_.Warn)
            ctx_.Warn(QString::fromUtf8(e.what()));
    }
    return false;
}

void TMDIChild::saveDefaultSettings()
{
    if (settingsName_.isEmpty() || !frame_)
        return;
    const QString name = settingsName_;   // WriteWindowRecord clears the member
    // The record goes under "MDI\DefaultSettings" or "Single\DefaultSettings", in ctx_.Store, or
    // in the terminal's settings file when that is null.
    TConfig config(ctx_.Prefix() + QStringLiteral("\\DefaultSettings"), ctx_.Store);
    WriteWindowRecord(config, name);
}

void TMDIChild::closeEvent(QCloseEvent* e)
{
    // A frameless host or an idle frame closes at once, after its DefaultSettings record is
    // written.
    if (!frame_ || !frame_->IsBusy()) {
        saveDefaultSettings();
        e->accept();
        return;
    }
    bool canClose = false;
    // When QueryClose returns true, canClose decides, and settings are saved only on a yes.
    if (frame_->QueryClose(canClose)) {
        if (canClose)
            saveDefaultSettings();
        e->setAccepted(canClose);
        return;
    }
    // Refused for now: the host goes once the frame's current work has returned.
    e->ignore();
    // A GraphFrame child is taken first; a GistFrame child is taken only when there is no
    // TableFrame. That control gets kDeferredCloseEvent; otherwise the host posts kReleaseEvent to
    // itself, handled once control returns to the event loop.
    QWidget* graph = findChild<QWidget*>(QStringLiteral("GraphFrame"));
    if (!graph && !findChild<QWidget*>(QStringLiteral("TableFrame")))
        graph = findChild<QWidget*>(QStringLiteral("GistFrame"));
    if (graph)
        QCoreApplication::postEvent(graph, new QEvent(kDeferredCloseEvent));
    else
        QCoreApplication::postEvent(this, new QEvent(kReleaseEvent));
}

void TMDIChild::release()
{
    // A second release event does nothing.
    if (releasing_)
        return;
    releasing_ = true;
    saveDefaultSettings();
    WindowWidget()->hide();
    // deleteLater on the sub-window also takes the host, its child; the destructor then calls Done
    // and unlists.
    WindowWidget()->deleteLater();
}

void TMDIChild::activated()
{
    // Unlisted hosts neither reorder the list nor tell the frame.
    if (!listed_)
        return;
    ctx_.Hosts->Activate(this);
    if (frame_)
        frame_->Activated();
}

bool TMDIChild::event(QEvent* e)
{
    if (e->type() == kReleaseEvent) {
        release();
        return true;
    }
    // Top-level hosts learn of activation and state changes from their own events; MDI children
    // learn of them from the signals connected in Create.
    if (e->type() == QEvent::WindowActivate && !sub_)
        activated();
    if (e->type() == QEvent::WindowStateChange && !sub_ && listed_)
        ctx_.Hosts->StateChanged(this, windowState().testFlag(Qt::WindowMaximized));
    return QWidget::event(e);
}

// --- TFormDialog ------------------------------------------------------------------

std::unique_ptr<TFormDialog> TFormDialog::Create(TFrameInfo& kind, TShellMenuInfo& command,
                                                 const TWindowPlacement& initial, QWidget* parent)
{
    // A dialog is never listed and has no record; if the factory raises, the unique_ptr frees the
    // dialog.
    std::unique_ptr<TFormDialog> d(new TFormDialog(parent));
    TShellFrame* frame = kind.Factory ? kind.Factory(d.get(), kind, &command) : nullptr;
    d->frame_ = frame;
    const bool given = !(initial.Left == kNoPosition && initial.Top == kNoPosition);
    if (!frame) {
        showNoFrame(d.get());
        // A frameless dialog is always 360×120 and is not moved.
        d->resize(360, 120);
        return d;
    }
    auto* layout = new QVBoxLayout(d.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    // Unlike TMDIChild, a given position with a zero or negative size falls back to the design
    // size.
    d->resize(given && initial.Width > 0 && initial.Height > 0 ? QSize(initial.Width, initial.Height)
                                                               : designSize(frame));
    frame->AfterCreate();
    if (given)
        d->move(initial.Left, initial.Top);
    // Init runs right after placement; showing the dialog is the caller's job.
    frame->Init();
    return d;
}

}  // namespace termshell
