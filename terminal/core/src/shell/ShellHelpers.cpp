/*
 * Provides shell services: a message box that translates the shell's button flags and results to
 * Qt's, placement of labels beside controls, and help pages. A help page goes first to the hidden
 * web window through the menu registry and otherwise to a URL opener that accepts only http, https
 * and mailto.
 */
#include "termshell/ShellHelpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>

namespace term {

int TMessageBoxQuestions::Ask(const QString& message, TMsgType type, int buttons, int)
{
    QMessageBox box(parent_);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(message);
    switch (type) {
    case TMsgType::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMsgType::Error: box.setIcon(QMessageBox::Critical); break;
    case TMsgType::Information: box.setIcon(QMessageBox::Information); break;
    case TMsgType::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    QMessageBox::StandardButtons sb;
    if (buttons & mbYes) sb |= QMessageBox::Yes;
    if (buttons & mbNo) sb |= QMessageBox::No;
    if (buttons & mbOK) sb |= QMessageBox::Ok;
    if (buttons & mbCancel) sb |= QMessageBox::Cancel;
    // With no known flag set in buttons, the box still gets an OK button.
    box.setStandardButtons(sb ? sb : QMessageBox::Ok);
    switch (box.exec()) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrNone;
    }
}

void PlaceLabelsRight(int gap, QLabel* const* labels, int count)
{
    if (count <= 0 || !labels[0])
        return;
    // Labels run left to right from the first one's x and keep their own y. With gap 4, a first
    // label at x 10 that is 30 wide puts the next at x 44. Later null entries are skipped.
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
    // The label ends gap pixels left of the control and is centred on it vertically. For a control
    // at x 100, gap 5 and a label 40 wide, the label goes to x 55.
    label->move(control->x() - gap - label->width(), control->y() + (control->height() - label->height()) / 2);
}

bool OpenUrl(const QString& url, const std::function<bool(const QUrl&)>& opener)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || !(scheme == "http" || scheme == "https" || scheme == "mailto"))
        return false;
    if ((scheme == "http" || scheme == "https") && u.host().isEmpty())
        return false;
    // Without an opener, the URL goes to the desktop's handler.
    return opener ? opener(u) : QDesktopServices::openUrl(u);
}

QString DefaultHelpBaseUrl() { return QStringLiteral("https://help.korvel.ru/tessan/"); }

QString HelpPage(int topic)
{
    static const char* pages[] = {"?archives.htm", "?archives.htm", "?archives.htm", "?orders.htm",
                                  "?deals.htm", "?portfolio.htm", "?transact.htm", "?order_filter.htm",
                                  "?instruments.htm", "?level_two_tr.htm", "?report.htm",
                                  "?group_order.htm", "?declaration.htm", "?rps.htm", "?repo.htm"};
    // Topics outside 0..14 give an empty page, which ShowHelp turns into false.
    if (topic < 0 || topic >= static_cast<int>(std::size(pages)))
        return {};
    return QString::fromLatin1(pages[topic]);
}

bool ShowHelp(int topic, const QString& baseUrl, TShellRegistry& registry, IWindowOpener* opener,
              const std::function<bool(const QUrl&)>& urlOpener)
{
    const QString page = HelpPage(topic);
    if (page.isEmpty())
        return false;
    const QString address = baseUrl + page;
    const QChar z(0);
    // The parameter is the caption and then the address, each followed by a NUL character. If the
    // hidden window does not open, the address goes to OpenUrl.
    if (opener && OpenByMenu(registry, *opener, MenuPath({QStringLiteral("Hidden"), QStringLiteral("WebFrame")}),
                             QStringLiteral("Help Online") + z + address + z))
        return true;
    return OpenUrl(address, urlOpener);
}

}  // namespace term
