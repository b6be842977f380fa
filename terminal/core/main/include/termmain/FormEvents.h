#pragma once
// The event-log window (TFormEvents) and its registration.

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "termcore/ShellRegistry.h"
#include "termdata/ChangeDispatch.h"
#include "termdata/TerminalContext.h"
#include "termshell/ShellFrame.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

namespace termmain {

using namespace termcore;
using namespace termshell;
using namespace termdata;

// What the event log takes besides the context; each has a default.
struct TEventsServices {
    // The polling timer of the server time; a QTimer when null.
    std::function<std::unique_ptr<IDispatchTimer>()> MakeTimer;
    // Sends GetTime; default: on the window's own session.
    std::function<void(const QString& query, const QString& params)> Send;
};

// The event log of the data module, live, with the trading server's clock. One at a time: its
// command is disabled while it is open (given a registry) and enabled again when it ends.
class TFormEvents : public TShellFrame {
    Q_OBJECT
public:
    static constexpr int kDefaultPollSeconds = 60;

    // The lines so far and every new one of the context's data module; while open, the
    // window's command in the context's registry is disabled.
    explicit TFormEvents(const TTerminalContext& context, QWidget* parent = nullptr, TEventsServices services = {});
    ~TFormEvents() override;
    void Opened(QWidget* host) override;

    // The polling interval from the spin field: 1 to 29 become 30; 0 stops the polling.
    static int PollSeconds(int value) { return value >= 1 && value <= 29 ? 30 : value; }
    void AskTime();
    // An answer to GetTime: exactly one row sets the time.
    void TimeArrived(const session::TAnswerRows& rows);

    QPlainTextEdit* Lines() const { return text_; }
    QLabel* ServerTime() const { return time_; }
    QSpinBox* Interval() const { return interval_; }
    QCheckBox* LogBox() const { return logBox_; }
    IDispatchTimer& Timer() { return *timer_; }

private:
    void intervalChanged();
    void toEnd();

    TTerminalContext context_;
    TEventsServices services_;
    QPlainTextEdit* text_;
    QLabel* time_;
    QSpinBox* interval_;
    QCheckBox* logBox_;
    TShellRegistry* registry_;
    std::unique_ptr<IDispatchTimer> timer_;
    session::TBrokerSession SesTime;
};

// Registers the event-log window with its command; the context (kept by address, so it must
// outlive the registry's use) is read when a window is made.
void RegisterEventsKind(TShellRegistry& registry, const TTerminalContext& context, TEventsServices services = {});

}  // namespace termmain
