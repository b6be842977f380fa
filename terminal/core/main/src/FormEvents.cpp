/*
 * Event-log window that shows the data module's log lines, both those already logged and those
 * added live. It switches the module's log-to-file flag and polls the server for its time on a
 * timer whose period the spin box sets. While the window exists its menu command is disabled, so
 * only one can be open; the destructor enables it again. Time queries go through the injected Send
 * when set, else through SesTime, whose answer TimeArrived shows. RegisterEventsKind creates one
 * window per command.
 */
#include "termmain/FormEvents.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "termcore/TerminalCommands.h"
#include "termdata/MainDataModule.h"
#include "termshell/Hosts.h"

namespace termmain {

using namespace termcore;
using namespace termshell;
using namespace termdata;

namespace {
QString eventsPath() { return MenuPath({QStringLiteral("Справочники"), QStringLiteral("Лог событий")}); }
}  // namespace

TFormEvents::TFormEvents(const TTerminalContext& context, QWidget* parent, TEventsServices services)
    : TShellFrame(parent), context_(context), services_(std::move(services)), registry_(context.Registry)
{
    TMainDataModule* module = context.Data;
    // Disabled here and enabled again in the destructor, so the command cannot open a second log
    // window while this one exists.
    if (registry_)
        registry_->SetMenuEnabled(eventsPath(), false);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    logBox_ = new QCheckBox(QStringLiteral("Лог"), this);
    logBox_->setToolTip(QStringLiteral("Записывать события в файл журнала"));
    interval_ = new QSpinBox(this);
    // 0 means no polling: intervalChanged stops the timer and the timeout handler does not restart
    // it.
    interval_->setRange(0, 3600);
    interval_->setValue(kDefaultPollSeconds);
    interval_->setToolTip(QStringLiteral("Как часто спрашивать время сервера; 0 - не спрашивать"));
    time_ = new QLabel(QStringLiteral("00:00:00"), this);
    time_->setTextFormat(Qt::PlainText);
    bar->addWidget(logBox_);
    bar->addStretch();
    bar->addWidget(new QLabel(QStringLiteral("Время сервера"), this));
    bar->addWidget(time_);
    bar->addSpacing(12);
    bar->addWidget(interval_);
    bar->addWidget(new QLabel(QStringLiteral("сек."), this));
    l->addLayout(bar);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    l->addWidget(text_);
    resize(640, 300);
    if (module) {
        logBox_->setChecked(module->WriteToLog);
        // The lambda runs in the module's context, so the connection ends when either the box or
        // the module is destroyed.
        connect(logBox_, &QCheckBox::toggled, module, [module](bool on) { module->WriteToLog = on; });
        // Lines logged before the window opened are shown at once; later ones arrive through
        // LogLineAdded.
        text_->setPlainText(module->LogLines.join(QLatin1Char('\n')));
        connect(module, &TMainDataModule::LogLineAdded, text_, [this](const QString& line) {
            text_->appendPlainText(line);
            toEnd();
        });
    }
    // The services may supply their own timer; otherwise a Qt-based one is made.
    timer_ = services_.MakeTimer ? services_.MakeTimer() : MakeQtDispatchTimer();
    // Each timeout asks for the time and restarts the timer with the interval as normalized by
    // PollSeconds. The current spin-box value is therefore used on the next round, and at 0 the
    // timer is not restarted.
    timer_->OnTimeout = [this] {
        AskTime();
        const int s = PollSeconds(interval_->value());
        if (s > 0)
            timer_->Start(s * 1000);
    };
    connect(interval_, &QSpinBox::editingFinished, this, &TFormEvents::intervalChanged);
    // While the box has focus, typing fires valueChanged on every keystroke, so the change is
    // applied only at editingFinished. Changes made without focus apply at once.
    connect(interval_, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        if (!interval_->hasFocus())
            intervalChanged();
    });
    // An exception from handling the answer is written to the log instead of leaving the session
    // callback.
    SesTime.OnData = [this](session::TBrokerSession* s) {
        try {
            TimeArrived(s->Answer());
        } catch (const std::exception& e) {
            context_.WriteLog(QStringLiteral("EXCEPTION! SesTimeData! ") + QString::fromUtf8(e.what()), 1);
        }
    };
    if (module)  // a login after the window opened: the time at once, not a minute later
        connect(module, &TMainDataModule::DataReadyBroadcast, this, &TFormEvents::AskTime);
    timer_->Start(kDefaultPollSeconds * 1000);
    AskTime();
}

TFormEvents::~TFormEvents()
{
    // Cleared first, so an answer arriving after destruction does not call into the destroyed
    // window.
    SesTime.OnData = nullptr;
    if (registry_)
        registry_->SetMenuEnabled(eventsPath(), true);
}

void TFormEvents::intervalChanged()
{
    // PollSeconds may change the value. The box is updated with its signals blocked, so
    // valueChanged does not enter intervalChanged again.
    const int s = PollSeconds(interval_->value());
    if (s != interval_->value()) {
        const QSignalBlocker b(interval_);
        interval_->setValue(s);
    }
    if (s > 0)
        timer_->Start(s * 1000);
    else
        timer_->Stop();
}

void TFormEvents::AskTime()
{
    // Without a link to the server there is nobody to ask (and no GateAuto to start for it).
    if (!services_.Send && !(context_.Data && context_.Data->LoggedIn()))
        return;
    try {
        const QString query = QString::fromLatin1(protocol::query::kServerTime);
        if (services_.Send)
            services_.Send(query, QString());
        else
            SesTime.Query(query, QString());
    } catch (const std::exception& e) {
        context_.WriteLog(QStringLiteral("EXCEPTION! SesTime! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TFormEvents::TimeArrived(const session::TAnswerRows& rows)
{
    // Only a one-row answer is shown, taking its first cell as the time text; any other answer
    // leaves the label unchanged.
    if (rows.Rows() == 1)
        time_->setText(rows.Value(0, 0));
}

void TFormEvents::toEnd()
{
    text_->moveCursor(QTextCursor::End);
    // The scroll bar is also set to its maximum so that the last line is in view.
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void TFormEvents::Opened(QWidget* host)
{
    // A title the host already has is kept; only an empty one gets the default.
    if (auto* h = qobject_cast<TMDIChild*>(host); h && h->WindowWidget()->windowTitle().isEmpty())
        h->WindowWidget()->setWindowTitle(QStringLiteral("Лог событий"));
    text_->setFocus();
    toEnd();
}

void RegisterEventsKind(TShellRegistry& registry, const TTerminalContext& context, TEventsServices services)
{
    RegisterTerminalKind(registry, kinds::Events,
                         [&registry, ctx = &context, services](QWidget* owner, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* {
                             // The context is copied at each creation, and the registry passed
                             // here is used only when the context has none. The lambda keeps the
                             // context by address and the registry by reference, so both must
                             // outlive the registration.
                             TTerminalContext c = *ctx;
                             if (!c.Registry)
                                 c.Registry = &registry;
                             return new TFormEvents(c, owner, services);
                         });
}

}  // namespace termmain
