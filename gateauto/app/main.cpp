// GateAuto: the connection manager of the suite.
#include <QApplication>
#include <QCommandLineParser>

#include "GateApp.h"
#include "platform/EventLoop.h"
#include "platform/HeapTuning.h"
#include "platform/QtTexts.h"
#include "platform/TimeZone.h"

int main(int argc, char** argv)
{
    // Headless means no display at all: the offscreen platform stands in for one.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    tessan::keepHeapForLargePackets();
    tessan::useLeanEventLoop();
    tessan::pinLocalTimeZone();  // time stamps on every query and log line
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("GateAuto"));
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setQuitOnLastWindowClosed(false);
    tessan::installRussianQtTexts();

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Тессан. Диспетчер соединений"));
    cli.addHelpOption();
    QCommandLineOption headless(QStringLiteral("headless"),
                                QStringLiteral("No dialogs: status on stderr, password read from stdin."));
    QCommandLineOption keyFile(QStringLiteral("key-file"), QStringLiteral("Read the default key from this file."),
                               QStringLiteral("path"));
    QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                    QStringLiteral("Log in with the password on the first line of this file "
                                                   "(readable by its owner only)."),
                                    QStringLiteral("path"));
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Server address (overrides the setting)."),
                            QStringLiteral("host"));
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Server port (overrides the setting)."),
                            QStringLiteral("port"));
    QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Login name (overrides the setting)."),
                             QStringLiteral("name"));
    QCommandLineOption automation(QStringLiteral("automation"),
                                  QStringLiteral("Started by a client: end when the last session is released."));
    QCommandLineOption trace(QStringLiteral("trace"), QStringLiteral("Write trace-level diagnostics too."));
    cli.addOptions({headless, keyFile, passwordFile, host, port, login, trace, automation});
    cli.process(app);

    gateauto::TGateOptions options;
    options.headless = cli.isSet(headless);
    options.keyFile = cli.value(keyFile);
    options.passwordFile = cli.value(passwordFile);
    options.host = cli.value(host);
    options.port = cli.value(port).toInt();
    options.login = cli.value(login);
    options.logLevel = cli.isSet(trace) ? 0 : 1;
    options.automation = cli.isSet(automation);

    gateauto::TGateApp gate(options);
    if (!gate.start())
        return 1;
    tessan::releaseIdleHeapEvery(&app);  // the pages kept for large answers go back
    const int rc = app.exec();
    gate.stop();
    return rc;
}
