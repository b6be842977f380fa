#pragma once
// Modal questions go through IQuestionBox, so that code that asks can be driven by tests
// and by the shell's message box alike.

#include <QString>

namespace termcore {

enum class TMsgType { Warning, Error, Information, Confirmation };

// Buttons (combinable) and results.
enum TMsgButton : int { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class IQuestionBox {
public:
    virtual ~IQuestionBox() = default;
    // Shows the message and returns the button pressed (a TModalResult).
    virtual int Ask(const QString& message, TMsgType type, int buttons, int helpContext) = 0;
};

// Shows the question when ask is true and returns its result; otherwise returns def
// without showing anything.
inline int AskIf(IQuestionBox& box, const QString& message, TMsgType type, int buttons, int def, bool ask,
                 int helpContext = 0)
{
    return ask ? box.Ask(message, type, buttons, helpContext) : def;
}

}  // namespace termcore
