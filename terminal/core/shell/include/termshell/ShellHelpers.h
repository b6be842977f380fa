#pragma once
// Shell services on widgets: the message box behind IQuestionBox, label layout, the URL
// opener and the help links.

#include <QLabel>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"

class QAction;
class QMenu;
class QPrinter;
class QSettings;

namespace termshell {

using namespace termcore;

// The program's title: message boxes carry it. Set by the main window at start (the product
// title until then). Not the platform's application display name, which Qt would append to
// every window title.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// IQuestionBox with a QMessageBox titled with ApplicationTitle(), over its parent while
// that is on screen (else over the active window), its text shown as plain text.
class TMessageBoxQuestions : public IQuestionBox {
public:
    explicit TMessageBoxQuestions(QWidget* parent = nullptr) : parent_(parent) {}
    int Ask(const QString& message, TMsgType type, int buttons, int helpContext) override;

private:
    QWidget* parent_;
};

// The printer the terminal prints on, chosen in "Выбор принтера..." (the system's default
// printer until then); one for the program.
QPrinter& TerminalPrinter();

// Lays labels out in a row from the first one's position, gap pixels between them.
void PlaceLabelsRight(int gap, QLabel* const* labels, int count);
// Puts the label gap pixels to the left of the control, vertically centred on it.
void PlaceLabelLeft(int gap, QLabel* label, QWidget* control);

// The item of a popup menu, or of one of its submenus, with this caption; null when none.
QAction* FindMenuItem(const QMenu* menu, const QString& caption);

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

// The suite's web addresses, the same for every program of the suite: the product's site
// ("Тессан на Web...", the connection manager's product link) and the base of the help pages,
// each a text value of the terminal's settings (Korvel/KalvoOnLine, root group: webSiteUrl,
// helpBaseUrl) with a built-in default. `store` null: the terminal's settings file.
inline const QString kDefaultWebSite = QStringLiteral("https://www.korvel.ru/tessan/");
inline const QString kDefaultHelpBase = QStringLiteral("https://help.korvel.ru/tessan/");
QString SuiteWebAddress(QSettings* store = nullptr);
// ShowHelp appends the topic's page.
QString DefaultHelpBaseUrl(QSettings* store = nullptr);
QString HelpPage(int topic);   // "?orders.htm" ...; empty for an unknown topic
// Opens the address; when no browser could be started, tells the user so (with the address,
// to open by hand) through `tell` when given. False when nothing was opened.
bool OpenUrlOrTell(const QString& url, IQuestionBox* tell, const std::function<bool(const QUrl&)>& urlOpener = {});
// The text the user gets when no browser could be started for an address.
QString NoBrowserText(const QString& url);
// Tries the hidden web window through OpenByMenu, then the browser (OpenUrlOrTell).
bool ShowHelp(int topic, const QString& baseUrl, TShellRegistry& registry, IWindowOpener* opener,
              const std::function<bool(const QUrl&)>& urlOpener = {}, IQuestionBox* tell = nullptr);

}  // namespace termshell
