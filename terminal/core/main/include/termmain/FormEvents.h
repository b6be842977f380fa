#pragma once
// The event-log window (TFormEvents) and its registration.

#include "termcore/ShellRegistry.h"
#include "termdata/TerminalContext.h"
#include "termshell/ShellFrame.h"

class QPlainTextEdit;

namespace termmain {

using namespace termcore;
using namespace termshell;
using namespace termdata;

// The event log of the data module, live. One at a time: its command is disabled while it is
// open (given a registry) and enabled again when it ends.
class TFormEvents : public TShellFrame {
    Q_OBJECT
public:
    // The lines so far and every new one of the context's data module; while open, the
    // window's command in the context's registry is disabled.
    explicit TFormEvents(const TTerminalContext& context, QWidget* parent = nullptr);
    ~TFormEvents() override;
    void Opened(QWidget* host) override;

private:
    QPlainTextEdit* text_;
    TShellRegistry* registry_;
};

// Registers the event-log window with its command; the context (kept by address, so it must
// outlive the registry's use) is read when a window is made.
void RegisterEventsKind(TShellRegistry& registry, const TTerminalContext& context);

}  // namespace termmain
