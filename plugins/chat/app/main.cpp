// TessanChatAuto: chat between the users of the trading server. It starts hidden in the
// notification area and serves TessanChatAuto.Chat on the bus; the terminal creates an object
// at login and calls Show from its menu. Started by a client (--automation) it ends once its
// window is closed with no object left.

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "ChatService.h"
#include "ChatWindow.h"
#include "bus/ChatMembers.h"
#include "platform/QtTexts.h"
#include "session/BrokerSession.h"

namespace {

class TSoundEffect : public chat::ISoundPlayer {
public:
    void Play(const QString& file) override
    {
        if (file.isEmpty())
            return;
        if (!effect_)
            effect_ = std::make_unique<QSoundEffect>();
        effect_->setSource(QUrl::fromLocalFile(file));
        effect_->play();
    }

private:
    std::unique_ptr<QSoundEffect> effect_;
};

class TBoxes : public chat::IChatQuestions {
public:
    explicit TBoxes(QWidget*& parent) : parent_(parent) {}
    void Tell(const QString& text) override
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Тессан Чат"), text, QMessageBox::Ok, parent_);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    bool Confirm(const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Тессан Чат"), text, QMessageBox::Yes | QMessageBox::No,
                        parent_);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    }

private:
    QWidget*& parent_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("KalvoOnLine"));
    QApplication::setQuitOnLastWindowClosed(false);
    session::TBrokerSession::setBeep([] { QApplication::beep(); });
    tessan::installRussianQtTexts();

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Тессан Чат: сообщения между пользователями торгового сервера"));
    cli.addHelpOption();
    const QCommandLineOption automation(QStringLiteral("automation"),
                                        QStringLiteral("Started by a client program to serve TessanChatAuto.Chat."));
    const QCommandLineOption showOption(QStringLiteral("show"), QStringLiteral("Show the chat window at start."));
    cli.addOptions({automation, showOption});
    cli.process(app);
    const bool byClient = cli.isSet(automation);

    chat::TChatService service([] {});
    bus::TBusServer server(service);
    if (!server.listen(QString::fromLatin1(bus::chat::kService))) {
        if (server.alreadyServed()) {
            // Another chat of this user serves the name: a client's start ends quietly; by hand,
            // the running one is asked to show itself.
            if (!byClient)
                std::fprintf(stderr, "TessanChatAuto: %s\n", qPrintable(server.error()));
            return 0;
        }
        std::fprintf(stderr, "TessanChatAuto: %s\n", qPrintable(server.error()));
        return 1;
    }

    chat::TChatLink link;
    QWidget* parent = nullptr;
    TSoundEffect sound;
    TBoxes boxes(parent);
    chat::TChatWindow window(link, &sound, &boxes);
    parent = &window;
    window.StartedByAutomation = byClient;
    window.ObjectsAlive = [&service] { return service.ObjectCount() > 0; };
    window.Terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    service = chat::TChatService([&window] { window.ShowChat(); });
    bool hadObjects = false;
    service.OnObjectsChanged = [&] {
        if (service.ObjectCount() > 0)
            hadObjects = true;
        // Started by a client: with the last object gone and the window hidden, nothing is left to do.
        else if (byClient && hadObjects && !window.isVisible())
            window.Terminate();
    };
    if (byClient)
        QTimer::singleShot(60000, &app, [&] {
            if (!hadObjects && !window.isVisible())
                window.Terminate();
        });

    QTimer::singleShot(0, &app, [&] {
        try {
            link.Start();
        } catch (const session::TSessionError& e) {
            std::fprintf(stderr, "TessanChatAuto: %s\n", qPrintable(e.text()));
            QApplication::exit(1);
        }
    });
    if (cli.isSet(showOption))
        window.ShowChat();
    return QApplication::exec();
}
