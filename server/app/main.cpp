// tessan-server: the demo trading server. See docs/server.md.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "platform/EventLoop.h"
#include "platform/HeapTuning.h"
#include "platform/SecretFile.h"
#include "platform/TimeZone.h"
#include "server/ChangeFeed.h"
#include "server/ChatHandlers.h"
#include "server/CommandLine.h"
#include "server/Dispatch.h"
#include "server/Handlers.h"
#include "server/Market.h"
#include "server/NewsHandlers.h"
#include "server/ReferenceHandlers.h"
#include "server/Security.h"
#include "server/ServerStore.h"
#include "server/TestData.h"
#include "server/TradingServer.h"

namespace {

// Category for the program's own start and stop lines, kept apart from those of the server's
// parts.
Q_LOGGING_CATEGORY(lcProgram, "tessan.server.program")

// One line from stdin; echo is turned off when it is a terminal.
bool readPassword(std::string& out)
{
    // isatty decides both the prompt and the echo change: input from a pipe or file gets neither.
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::fputs("Password: ", stderr);
        // Saves the terminal settings before echo is cleared, so that exactly these are put back
        // after the line is read.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // getline fails only at end of input or on a stream error; an empty line still counts as read,
    // and the caller rejects it.
    bool ok = static_cast<bool>(std::getline(std::cin, out));
    if (tty) {
        // Echo comes back whether or not the read succeeded; the newline goes to stderr because
        // the user's Enter was not echoed.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    // A line ended with CR LF gives the same password as one ended with LF.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return ok;
}

// Every connection takes a descriptor: take what the system allows, not the shell's default
// soft limit, so that the connection limits are reached before the descriptors run out.
void raiseDescriptorLimit()
{
    rlimit r{};
    // The soft limit is raised only when it is below the hard one; a failing getrlimit or
    // setrlimit leaves the old limit in place without an error.
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        // Capped at 2^20 = 1048576 because the hard limit may be unlimited; with a hard limit of
        // 4096 the soft limit becomes 4096.
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, rlim_t(1) << 20);
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Prints the reason under the program's name and returns exit status 1, so callers write return
// fail(...).
int fail(const QString& text)
{
    std::fprintf(stderr, "tessan-server: %s\n", qPrintable(text));
    return 1;
}

// A password from where the command line says: an owner-only file, or one line of stdin for
// "-" or no file.
bool passwordFrom(const QString& file, std::string& password, QString& error)
{
    // An empty line on stdin counts as no password, the same as end of input.
    if (file.isEmpty() || file == QLatin1String("-")) {
        if (readPassword(password) && !password.empty())
            return true;
        error = QStringLiteral("no password on stdin");
        return false;
    }
    QString line;
    if (!tessan::readSecretLine(file, QStringLiteral("Файл пароля"), line, error))
        return false;
    password = line.toStdString();
    return true;
}

// TERM, INT and HUP end the event loop, so that the program logs its end and closes its
// store as on any other way out.
int signalPipe[2] = {-1, -1};
// Written by the handler, read later by the slot in the event loop; when two signals come before
// the slot runs, only the last one is logged.
volatile std::sig_atomic_t lastSignal = 0;

// Stores the number and writes one byte into the pipe, which wakes the notifier inside the event
// loop.
void onSignal(int signal)
{
    lastSignal = signal;
    // Only the byte's arrival matters, not its value; when the non-blocking pipe is full the write
    // fails and is ignored, since a byte already waiting wakes the loop anyway.
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(QCoreApplication& app)
{
    // Without the pipe no handler is installed, so the signals keep their default action and end
    // the process without the stop line.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buf[16];
        // Empties the pipe so that several signals lead to a single quit; the read end is
        // non-blocking, so the loop ends when nothing is left instead of waiting.
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        qCInfo(lcProgram).noquote() << "stopping on signal" << strsignal(int(lastSignal));
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by one of these signals resume instead of failing
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &sa, nullptr);
}

}  // namespace

// Parses the arguments and opens the store; for a user command it changes a password or adds a
// user and exits. Otherwise it builds the market, dispatcher, handlers and server, listens, and
// runs the event loop until a signal quits it. A std::exception thrown on the way becomes an error
// line and exit status 1.
int main(int argc, char** argv)
{
    // These process-wide settings run before QCoreApplication is constructed.
    tessan::keepHeapForLargePackets();
    tessan::useLeanEventLoop();
    tessan::pinLocalTimeZone();  // time stamps on every query and log line
    raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("tessan-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{category}: %{message}"));

    // exitNow ends the program with status 0 without opening any store.
    server::TParseResult args = server::parseCommandLine(QCoreApplication::arguments());
    if (!args.ok)
        return fail(args.error + QStringLiteral(" (see --help)"));
    if (args.exitNow)
        return 0;
    server::TServerConfig& cfg = args.config;

    try {
        server::TStoreOptions so;
        // An empty database option falls back to defaultDatabasePath(); ":memory:" is SQLite's
        // in-memory database, which has no folder or file, hence the two checks below.
        so.path = (cfg.db.isEmpty() ? server::defaultDatabasePath() : cfg.db).toStdString();
        if (!cfg.demoPasswordFile.isEmpty()) {
            QString error;
            // The password read here replaces whatever cfg.demoPassword held from the command
            // line.
            if (!passwordFrom(cfg.demoPasswordFile, cfg.demoPassword, error))
                return fail(error);
        }
        so.demoPassword = cfg.demoPassword;
        so.hashIterations = cfg.hashIterations;
        so.largeUniverse = cfg.largeUniverse;
        // mkpath also succeeds when the folder already exists.
        if (so.path != ":memory:" && !QDir().mkpath(QFileInfo(QString::fromStdString(so.path)).absolutePath()))
            return fail(QStringLiteral("cannot create the folder of ") + QString::fromStdString(so.path));
        server::TServerStore store(so);
        if (so.path != ":memory:")  // password hashes live there: the owner's eyes only
            QFile::setPermissions(QString::fromStdString(so.path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        std::fprintf(stderr, "tessan-server: database %s\n", so.path.c_str());
        // On a database whose demo data was just created, the store already took the password
        // through so.demoPassword, so only an older database gets it here, and only while the demo
        // user exists.
        if (!cfg.demoPasswordFile.isEmpty() && !store.demoDataCreated()
            && store.userId(server::TServerStore::kDemoUser))
            store.setPassword(server::TServerStore::kDemoUser, cfg.demoPassword);

        // Adding a user or setting a password is a one-off job: it reads a password, changes the
        // store and exits 0 without listening; when both are asked, addUser wins.
        if (!cfg.addUser.isEmpty() || !cfg.setPasswordFor.isEmpty()) {
            std::string password;
            QString error;
            if (!passwordFrom(cfg.passwordFile, password, error))
                return fail(error);
            if (!cfg.addUser.isEmpty()) {
                store.addUser(cfg.addUser.toStdString(), password);
                std::fprintf(stderr, "tessan-server: user %s added\n", qPrintable(cfg.addUser));
            } else {
                store.setPassword(cfg.setPasswordFor.toStdString(), password);
                std::fprintf(stderr, "tessan-server: password of %s set\n", qPrintable(cfg.setPasswordFor));
            }
            return 0;
        }

        const QString keyPath = server::resolveKeyFile(cfg);
        bool created = false;
        // The key loaded or created here goes into cfg.link, which the server receives below.
        cfg.link.key = server::loadOrCreateKeyFile(keyPath.toStdString(), &created);
        std::fprintf(stderr, "tessan-server: key file %s%s\n", qPrintable(keyPath), created ? " (created)" : "");

        server::TMarketOptions mo;
        mo.seed = cfg.marketSeed;
        mo.simulate = cfg.market;
        // The command line gives a percent, the market a fraction: 0.05 becomes 0.0005.
        mo.commission = cfg.commissionPercent / 100.0;
        server::TMarket market(store, mo);
        server::TQueryDispatcher dispatcher;
        server::registerAllHandlers(dispatcher, market);
        const server::TNewsFeed news(cfg.marketSeed);
        server::registerNewsHandlers(dispatcher, news);
        server::TChatRoom chat(store);
        server::registerChatHandlers(dispatcher, chat);
        // "open" or "closed" fixes the state and clears any schedule of hours; any other non-empty
        // value is stored as the hours; an empty value leaves the stored settings as they are.
        if (cfg.tradingHours == QLatin1String("open") || cfg.tradingHours == QLatin1String("closed")) {
            store.setSetting("trading_hours", "");
            store.setSetting("trading_state", cfg.tradingHours == QLatin1String("open") ? "1" : "0");
        } else if (!cfg.tradingHours.isEmpty()) {
            store.setSetting("trading_hours", cfg.tradingHours.toStdString());
        }
        // The watchers, the feed and the driver are declared after the server they use, so they
        // are destroyed before it when main returns.
        server::TTradingServer srv(store, dispatcher, cfg.link);
        server::TTradingDayWatch tradingDay(srv, store, 1000);
        server::TChangeFeed changes(srv, store);
        // The market and the chat get the server only once it exists; while detached they push to
        // no link.
        market.attach(&srv);
        chat.attach(&srv);
        server::TMarketDriver marketDriver(market, cfg.marketTickMs);
        std::unique_ptr<server::TStateBroadcaster> broadcaster;
        // An interval of 0 or less runs without a broadcaster.
        if (cfg.broadcastIntervalMs > 0)
            broadcaster = std::make_unique<server::TStateBroadcaster>(srv, store, int(cfg.broadcastIntervalMs));
        QHostAddress address;
        // setAddress takes only a literal IPv4 or IPv6 address, not a host name.
        if (!address.setAddress(cfg.listen))
            return fail(QStringLiteral("--listen needs an IP address, not ") + cfg.listen);
        QString error;
        if (!srv.listen(address, cfg.port, &error))
            return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(cfg.listen).arg(cfg.port).arg(error));
        // Before the address is announced: whoever waits for it may signal at once.
        quitOnSignals(app);
        // Flushed at once because stdout into a pipe is block-buffered, and a process waiting for
        // this line would not see it otherwise.
        std::printf("listening on %s:%u\n", qPrintable(srv.address().toString()), static_cast<unsigned>(srv.port()));
        std::fflush(stdout);
        qCInfo(lcProgram).noquote() << "started, process" << QCoreApplication::applicationPid() << "listening on"
                                    << srv.address().toString() + QLatin1Char(':') + QString::number(srv.port());
        tessan::releaseIdleHeapEvery(&app);  // the pages kept for large answers go back
        // Returns after the signal slot calls quit; the objects above are then destroyed in
        // reverse order of construction, the store last.
        const int rc = app.exec();
        qCInfo(lcProgram) << "stopped";
        return rc;
    } catch (const std::exception& e) {
        // The objects built inside the try block are already destroyed when this runs.
        return fail(QString::fromUtf8(e.what()));
    }
}
