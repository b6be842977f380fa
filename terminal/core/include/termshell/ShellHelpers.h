#pragma once
// Shell services on widgets: the message box behind IQuestionBox, label layout, the URL
// opener and the help links.

#include <QLabel>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"

namespace term {

// IQuestionBox with a QMessageBox titled with the application's name, over its parent while
// that is on screen (else over the active window), its text shown as plain text.
class TMessageBoxQuestions : public IQuestionBox {
public:
    explicit TMessageBoxQuestions(QWidget* parent = nullptr) : parent_(parent) {}
    int Ask(const QString& message, TMsgType type, int buttons, int helpContext) override;

private:
    QWidget* parent_;
};

// Lays labels out in a row from the first one's position, gap pixels between them.
void PlaceLabelsRight(int gap, QLabel* const* labels, int count);
// Puts the label gap pixels to the left of the control, vertically centred on it.
void PlaceLabelLeft(int gap, QLabel* label, QWidget* control);

// Opens an address in the user's browser. Only http, https and mailto addresses are
// opened (links come from server data); anything else is refused and false returned.
// Without an opener, the trading option "Браузер для внешних ссылок" decides: the system's
// web browser program (BrowserCommand) or the desktop's default handler.
bool OpenUrl(const QString& url, const std::function<bool(const QUrl&)>& opener = {});

// The browser program for the option's choice 0 ("Internet Explorer" in the dialog, the
// system's web browser here): the first command of $BROWSER (a list separated by ":"), else
// x-www-browser when the system has one; the address is then its last argument. Empty for
// choice 1 (the default browser) and when there is no such program: the desktop's default
// handler opens the address. `findProgram` looks a program name up in PATH.
QStringList BrowserCommand(int choice, const QString& browserVariable,
                           const std::function<QString(const QString&)>& findProgram);

// The help base address: helpBaseUrl of the terminal's settings when present, else the
// built-in one. ShowHelp appends the topic's page.
QString DefaultHelpBaseUrl();
QString HelpPage(int topic);   // "?orders.htm" ...; empty for an unknown topic
// Tries the hidden web window through OpenByMenu, then the browser.
bool ShowHelp(int topic, const QString& baseUrl, TShellRegistry& registry, IWindowOpener* opener,
              const std::function<bool(const QUrl&)>& urlOpener = {});

}  // namespace term
