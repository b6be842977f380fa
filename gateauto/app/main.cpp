// GateAuto: the connection manager of the suite.
#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>

#include <cstdio>
#include <memory>

#include "GateApp.h"
#include "platform/EventLoop.h"
#include "platform/HeapTuning.h"
#include "platform/QtTexts.h"
#include "platform/TimeZone.h"

namespace {

// Whether a window could be shown: a platform was chosen, or an X or Wayland display is there.
bool displayAvailable()
{
    // QT_QPA_PLATFORM holds the user's own choice of Qt platform plugin. When it is empty, the
    // checks below all fail and only the last line decides. For example, "offscreen" returns true
    // at once, and "xcb;offscreen" starts with xcb, so only DISPLAY counts.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;  // offscreen, vnc, ...: the platform needs no display of ours
    if (platform.startsWith("wayland"))
        return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.startsWith("xcb"))
        return !qEnvironmentVariableIsEmpty("DISPLAY");
    // No platform was chosen: either display variable will do, because main then sets a plugin
    // list that can use whichever one is there.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    // Headless means no display at all: the offscreen platform stands in for one. Without a
    // display GateAuto runs headless whoever started it (a client, a script over ssh).
    bool headlessAsked = false;
    // argv is scanned by hand because the platform has to be in the environment before the
    // QApplication constructor loads it. --save-settings counts as headless since it only writes
    // the settings and exits.
    for (int i = 1; i < argc; ++i)
        headlessAsked = headlessAsked || qstrcmp(argv[i], "--headless") == 0 ||
                        qstrcmp(argv[i], "--save-settings") == 0;
    // Both values are read before qputenv below changes QT_QPA_PLATFORM, so platformChosen still
    // reflects the environment the program was started with; displayLost depends on that.
    const bool noDisplay = !displayAvailable();
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (headlessAsked || noDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!platformChosen) {
        // A display that cannot be opened (gone, or another user's) falls back to no window
        // instead of aborting for want of a platform.
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                             qgetenv("XDG_SESSION_TYPE") == "wayland";
        // Qt tries the plugins of a semicolon list in turn. With offscreen last, a display that
        // cannot be opened ends in offscreen instead of an abort, and displayLost then detects
        // that.
        qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    }
    tessan::keepHeapForLargePackets();
    tessan::useLeanEventLoop();
    tessan::pinLocalTimeZone();  // time stamps on every query and log line
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("GateAuto"));
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    // Without this, closing or hiding the last window would quit the event loop; here the window
    // only hides and the program keeps running.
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
                                                   "(readable by its owner only: chmod 600). The password is never "
                                                   "taken from the command line, where every local user can read it; "
                                                   "with --headless it may also come on stdin."),
                                    QStringLiteral("path"));
    QCommandLineOption proxyPasswordFile(QStringLiteral("proxy-password-file"),
                                         QStringLiteral("The proxy password, on the first line of this file "
                                                        "(readable by its owner only); kept for this run."),
                                         QStringLiteral("path"));
    QCommandLineOption saveSettings(QStringLiteral("save-settings"),
                                    QStringLiteral("Store --host, --port, --login, --key-file and --password-file in "
                                                   "the settings for every later start (one by a client too) and exit. "
                                                   "The files are stored as paths and checked first."));
    QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Server address (overrides the setting)."),
                            QStringLiteral("host"));
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Server port (overrides the setting)."),
                            QStringLiteral("port"));
    QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Login name (overrides the setting)."),
                             QStringLiteral("name"));
    QCommandLineOption automation(QStringLiteral("automation"),
                                  QStringLiteral("Started by a client: end when the last session is released."));
    QCommandLineOption trace(QStringLiteral("trace"), QStringLiteral("Write trace-level diagnostics too."));
    cli.addOptions({headless, keyFile, passwordFile, proxyPasswordFile, host, port, login, trace, automation,
                    saveSettings});
    // QCommandLineParser::process prints and exits by itself on --help or an unknown option, so
    // nothing below runs in those cases.
    cli.process(app);

    gateauto::TGateOptions options;
    // The fallback case: headless was not asked for, a display variable was set and no platform
    // was chosen, yet Qt ended on offscreen from the list, so the display could not be opened.
    const bool displayLost = !headlessAsked && !noDisplay && !platformChosen &&
                             QGuiApplication::platformName() == QLatin1String("offscreen");
    // Headless for any of three reasons: asked for, no display variable, or a display that would
    // not open.
    options.headless = cli.isSet(headless) || noDisplay || displayLost;
    // No note is printed when --headless was given, even without a display, since the user asked
    // for it.
    if (noDisplay && !cli.isSet(headless))
        std::fprintf(stderr, "GateAuto: нет дисплея (DISPLAY не задан): работаю без окна, состояние пишу сюда\n");
    else if (displayLost)
        std::fprintf(stderr, "GateAuto: дисплей %s недоступен: работаю без окна, состояние пишу сюда\n",
                     qgetenv("DISPLAY").constData());
    options.proxyPasswordFile = cli.value(proxyPasswordFile);
    options.keyFile = cli.value(keyFile);
    options.passwordFile = cli.value(passwordFile);
    options.host = cli.value(host);
    // toInt gives 0 for an absent or non-numeric value.
    options.port = cli.value(port).toInt();
    options.login = cli.value(login);
    // Level 0 with --trace, 1 otherwise.
    options.logLevel = cli.isSet(trace) ? 0 : 1;
    options.automation = cli.isSet(automation);

    // --save-settings returns before any gate starts: exit code 0 with the report, 1 with the
    // error, either one printed to stderr.
    if (cli.isSet(saveSettings)) {
        // The unique_ptr deletes the store when this branch returns.
        std::unique_ptr<QSettings> store(gateauto::openGateSettings());
        QString report, error;
        const bool ok = gateauto::saveLoginSettings(options, *store, report, error);
        std::fprintf(stderr, "GateAuto: %s\n", (ok ? report : error).toUtf8().constData());
        return ok ? 0 : 1;
    }

    gateauto::TGateApp gate(options);
    // A failed start ends with code 1 before the event loop ever runs.
    if (!gate.start())
        return 1;
    tessan::releaseIdleHeapEvery(&app);  // the pages kept for large answers go back
    const int rc = app.exec();
    // stop runs after exec returns, while the QApplication still exists.
    gate.stop();
    return rc;
}
