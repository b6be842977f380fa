/*
 * Implements the shell's widget helpers: the program title held in a function-local static, a
 * QMessageBox adapter that maps termcore's button and result constants to Qt's standard buttons,
 * label layout, a menu search, and the path from a web or help address to a browser. ShowHelp
 * builds the address from a base and HelpPage, tries the hidden web window through OpenByMenu,
 * then falls back to OpenUrlOrTell. OpenUrl checks the scheme and host and passes the address to
 * openInBrowser, which starts the BrowserCommand program with the address as its last argument or
 * else hands it to QDesktopServices.
 */
#include "termshell/ShellHelpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

#include "termcore/Config.h"
#include "termcore/TessanSettings.h"

namespace termshell {

using namespace termcore;

namespace {
QString& applicationTitle()
{
    // This text is the title until SetApplicationTitle replaces it.
    static QString title = QStringLiteral("Тессан. Торговый терминал");
    return title;
}

QString settingOr(QSettings* store, const QString& name, const QString& def)
{
    // With a null store, the terminal's settings are opened for this call only and closed on
    // return; a missing or blank value (after trimming) gives def.
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = TConfig::OpenTerminalSettings();
        store = own.get();
    }
    const QString v = store->value(name).toString().trimmed();
    return v.isEmpty() ? def : v;
}
}  // namespace

QString ApplicationTitle() { return applicationTitle(); }
void SetApplicationTitle(const QString& title) { applicationTitle() = title; }

int TMessageBoxQuestions::Ask(const QString& message, TMsgType type, int buttons, int)
{
    // Over its owner while the owner is on screen, else over the active window.
    QMessageBox box(parent_ && parent_->isVisible() ? parent_ : QApplication::activeWindow());
    box.setWindowTitle(ApplicationTitle());
    box.setTextFormat(Qt::PlainText);  // server texts are shown as they stand, never as markup
    box.setText(message);
    switch (type) {
    case TMsgType::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgType::Error: box.setIcon(QMessageBox::Critical); break;
    case TMsgType::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgType::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    // Example: mbYes|mbNo gives Yes and No buttons; with no known flag set, the box still gets an
    // OK button.
    QMessageBox::StandardButtons sb;
    if (buttons & mbYes) sb |= QMessageBox::Yes;
    if (buttons & mbNo) sb |= QMessageBox::No;
    if (buttons & mbOK) sb |= QMessageBox::Ok;
    if (buttons & mbCancel) sb |= QMessageBox::Cancel;
    box.setStandardButtons(sb ? sb : QMessageBox::Ok);
    // Any result other than the four mapped buttons gives mrNone.
    switch (box.exec()) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrNone;
    }
}

QPrinter& TerminalPrinter()
{
    static QPrinter* printer = new QPrinter;   // lives as long as the program
    return *printer;
}

void PlaceLabelsRight(int gap, QLabel* const* labels, int count)
{
    // The first label's x is where the row starts, so without it nothing moves.
    if (count <= 0 || !labels[0])
        return;
    // Example: first label at x=10, widths 50 and 30, gap 5, gives x 10 and 65. Each label keeps
    // its own y, and null entries after the first take no room.
    int x = labels[0]->x();
    for (int i = 0; i < count; ++i) {
        QLabel* l = labels[i];
        if (!l)
            continue;
        l->adjustSize();
        l->move(x, l->y());
        x += l->width() + gap;
    }
}

void PlaceLabelLeft(int gap, QLabel* label, QWidget* control)
{
    if (!label || !control)
        return;
    label->adjustSize();
    // Example: control at (100, 20) with height 24, label 40×16, gap 6, puts the label at (54,
    // 24).
    label->move(control->x() - gap - label->width(), control->y() + (control->height() - label->height()) / 2);
}

QAction* FindMenuItem(const QMenu* menu, const QString& caption)
{
    if (!menu)
        return nullptr;
    // Text must match exactly; an item's submenu is searched before the next item, and only one
    // level of submenus is looked at.
    for (QAction* a : menu->actions()) {
        if (a->text() == caption)
            return a;
        if (a->menu())
            for (QAction* s : a->menu()->actions())
                if (s->text() == caption)
                    return s;
    }
    return nullptr;
}

QStringList BrowserCommand(int choice, const QString& browserVariable,
                           const std::function<QString(const QString&)>& findProgram)
{
    // Choice 1 means the desktop's default handler, so no command is returned.
    if (choice == 1)
        return {};
    // Only the first entry of the variable is tried. Example: "prog --flag:other" gives ["prog",
    // "--flag"], with prog replaced by the full path findProgram returns.
    const QStringList entries = browserVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList command = QProcess::splitCommand(entries.value(0).trimmed());
    // A %s placeholder would put the address inside another argument: not taken.
    if (!command.isEmpty() && command.join(QLatin1Char(' ')).contains(QLatin1String("%s")))
        command.clear();
    if (!command.isEmpty()) {
        const QString program = findProgram(command.front());
        if (!program.isEmpty()) {
            command.front() = program;
            return command;
        }
    }
    // Used when the first entry is empty, contains %s, or is not found.
    const QString system = findProgram(QStringLiteral("x-www-browser"));
    return system.isEmpty() ? QStringList() : QStringList{system};
}

namespace {

bool openInBrowser(const QUrl& u)
{
    // With no settings instance, choice 0 is used.
    const TTessanSettings* settings = TTessanSettings::Instance();
    const QStringList command =
        BrowserCommand(settings ? settings->BrowserChoice() : 0, qEnvironmentVariable("BROWSER"),
                       [](const QString& name) { return QStandardPaths::findExecutable(name); });
    // The address is one argument of its own: no shell sees it.
    if (!command.isEmpty() && QProcess::startDetached(command.front(), command.mid(1) << u.toString(QUrl::FullyEncoded)))
        return true;
    // Reached when there is no command or startDetached fails.
    return QDesktopServices::openUrl(u);
}

}  // namespace

bool OpenUrl(const QString& url, const std::function<bool(const QUrl&)>& opener)
{
    // StrictMode refuses a malformed address instead of repairing it; the scheme is compared in
    // lower case.
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || !(scheme == "http" || scheme == "https" || scheme == "mailto"))
        return false;
    // http and https addresses need a host; mailto does not.
    if ((scheme == "http" || scheme == "https") && u.host().isEmpty())
        return false;
    // A given opener replaces the browser launch, and its result is returned as it is.
    return opener ? opener(u) : openInBrowser(u);
}

QString SuiteWebAddress(QSettings* store) { return settingOr(store, QStringLiteral("webSiteUrl"), kDefaultWebSite); }

QString DefaultHelpBaseUrl(QSettings* store)
{
    return settingOr(store, QStringLiteral("helpBaseUrl"), kDefaultHelpBase);
}

QString NoBrowserText(const QString& url)
{
    return QStringLiteral("Не удалось открыть браузер для адреса %1. Установите веб-браузер (или укажите его "
                          "в переменной BROWSER) либо откройте этот адрес в браузере вручную.")
        .arg(url);
}

bool OpenUrlOrTell(const QString& url, IQuestionBox* tell, const std::function<bool(const QUrl&)>& urlOpener)
{
    if (OpenUrl(url, urlOpener))
        return true;
    // The notice is shown only when OpenUrl returned false and a question box was given.
    if (tell)
        tell->Ask(NoBrowserText(url), TMsgType::Warning, mbOK, 0);
    return false;
}

QString HelpPage(int topic)
{
    static const char* pages[] = {"?archives.htm", "?archives.htm", "?archives.htm", "?orders.htm",
                                  "?deals.htm", "?portfolio.htm", "?transact.htm", "?order_filter.htm",
                                  "?instruments.htm", "?level_two_tr.htm", "?report.htm",
                                  "?group_order.htm", "?declaration.htm", "?rps.htm", "?repo.htm"};
    // A topic outside the table gives an empty page, so ShowHelp returns false and opens nothing.
    if (topic < 0 || topic >= static_cast<int>(std::size(pages)))
        return {};
    return QString::fromLatin1(pages[topic]);
}

bool ShowHelp(int topic, const QString& baseUrl, TShellRegistry& registry, IWindowOpener* opener,
              const std::function<bool(const QUrl&)>& urlOpener, IQuestionBox* tell)
{
    const QString page = HelpPage(topic);
    if (page.isEmpty())
        return false;
    const QString address = baseUrl + page;
    // The web frame's parameter is "Help Online", a NUL character, the address and a trailing NUL.
    const QChar z(0);
    // With no opener, or when OpenByMenu returns false, the address goes to the browser instead.
    if (opener && OpenByMenu(registry, *opener, MenuPath({QStringLiteral("Hidden"), QStringLiteral("WebFrame")}),
                             QStringLiteral("Help Online") + z + address + z))
        return true;
    return OpenUrlOrTell(address, tell, urlOpener);
}

}  // namespace termshell
