#include "server/CommandLine.h"

#include "server/ReferenceHandlers.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace server {

namespace {

bool seconds(const QString& text, std::int64_t& ms)
{
    bool ok = false;
    double s = text.toDouble(&ok);
    if (!ok || !std::isfinite(s) || s < 0 || s > 86400.0 * 365)
        return false;
    ms = static_cast<std::int64_t>(std::llround(s * 1000));
    return true;
}

}  // namespace

QString defaultDatabasePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Korvel/tessan-server.sqlite");
}

QString resolveKeyFile(const TServerConfig& config)
{
    if (!config.keyFile.isEmpty())
        return config.keyFile;
    QString db = config.db.isEmpty() ? defaultDatabasePath() : config.db;
    if (db == QLatin1String(":memory:"))
        db = defaultDatabasePath();
    return QFileInfo(db).absolutePath() + QStringLiteral("/tessan-server.key");
}

TParseResult parseCommandLine(const QStringList& arguments)
{
    TParseResult r;
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Tessan demo trading server"));
    p.addHelpOption();
    p.addVersionOption();
    const QCommandLineOption listen("listen", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1");
    const QCommandLineOption port("port", "TCP port (default 17200; 0 takes any free port).", "port", "17200");
    const QCommandLineOption db("db", "Database file, or :memory: for a fresh one on every start.", "path");
    const QCommandLineOption key("key-file", "The 56-byte key shared with GateAuto (created when missing).", "path");
    const QCommandLineOption demo("demo-password-file",
                                  "Set the password of the user 'demo' at every start to the first line of this "
                                  "file, which only its owner may read (chmod 600); - reads it from stdin. "
                                  "Without it the demo data is created with the password 'demo'.",
                                  "path");
    QCommandLineOption demoOnCommandLine("demo-password", "", "password");
    demoOnCommandLine.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption iterations("hash-iterations", "PBKDF2 iterations for new password hashes.", "count",
                                        QString::number(kDefaultHashIterations));
    const QCommandLineOption ping("ping-interval", "Seconds between pings (default 30; 0 = none).", "seconds", "30");
    const QCommandLineOption pingTimeout("ping-timeout",
                                         "Seconds without a ping reply (or without a login) before a peer is "
                                         "dropped (default 90; 0 = never).",
                                         "seconds", "90");
    const QCommandLineOption addUser("add-user", "Add a user and exit; the password comes from one line of stdin "
                                     "or from --password-file.", "name");
    const QCommandLineOption setPassword("set-password", "Set a user's password and exit; the password comes from one "
                                         "line of stdin or from --password-file.", "name");
    const QCommandLineOption password("password-file",
                                      "For --add-user and --set-password: the password is the first line of this file, "
                                      "which only its owner may read (chmod 600). Passwords never go on the command "
                                      "line, where every local user can read them.",
                                      "path");
    QCommandLineOption passwordOnCommandLine("password", "", "password");
    passwordOnCommandLine.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption commission("commission",
                                        "The broker's commission on deals in shares and bonds, per cent of the "
                                        "deal's money (default 0.05).",
                                        "percent", "0.05");
    const QCommandLineOption dropAfter("drop-after-bytes", "Fault: close each link after N bytes sent.", "N");
    const QCommandLineOption malformed("malformed-after-login", "Fault: send one malformed packet after SYS_Login.");
    const QCommandLineOption delay("delay-ms", "Fault: hold every answer N milliseconds.", "N");
    const QCommandLineOption frameError("frame-error-after-login",
                                        "Fault: send a frame with a bad version after SYS_Login (framed links).");
    const QCommandLineOption broadcast("broadcast-interval",
                                       "Seconds between trading-state notices to everybody on window 0 "
                                       "(default 0 = none).",
                                       "seconds", "0");
    const QCommandLineOption marketSeed("market-seed", "Random seed of the market's bots (default 1).", "N", "1");
    const QCommandLineOption marketTick("market-tick-ms",
                                        "Milliseconds between the bots' steps (default 250; each step touches every "
                                        "live book once).",
                                        "N", "250");
    const QCommandLineOption stillMarket("still-market",
                                         "No bots: the books hold only the users' orders and nothing moves by itself.");
    const QCommandLineOption large("large-universe",
                                   "Add 20,000 securities and 5,000 accounts of the demo user (benchmarks).");
    const QCommandLineOption hours("trading-hours",
                                   "Trading day schedule HH:MM-HH:MM (Monday to Friday), or open, or closed.",
                                   "schedule");
    p.addOptions({demoOnCommandLine, passwordOnCommandLine});
    p.addOptions({listen, port, db, key, demo, iterations, ping, pingTimeout, addUser, setPassword, password,
                  dropAfter, malformed, delay, frameError, broadcast, large, hours, marketSeed, marketTick, stillMarket,
                  commission});

    if (!p.parse(arguments)) {
        r.error = p.errorText();
        return r;
    }
    if (p.isSet("help")) {
        fputs(qPrintable(p.helpText()), stdout);
        r.ok = r.exitNow = true;
        return r;
    }
    if (p.isSet("version")) {
        printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(QCoreApplication::applicationVersion()));
        r.ok = r.exitNow = true;
        return r;
    }
    if (!p.positionalArguments().isEmpty()) {
        r.error = QStringLiteral("unexpected argument: ") + p.positionalArguments().first();
        return r;
    }

    TServerConfig& c = r.config;
    auto bad = [&](const QString& what) {
        r.error = what;
        return r;
    };
    c.listen = p.value(listen);
    bool ok = false;
    uint portValue = p.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        return bad(QStringLiteral("--port must be 0 to 65535"));
    c.port = static_cast<quint16>(portValue);
    c.db = p.value(db);
    c.keyFile = p.value(key);
    // A password on the command line is there for every local user to read (ps, /proc).
    if (p.isSet(demoOnCommandLine))
        return bad(QStringLiteral("--demo-password больше не принимает пароль в командной строке, где его видит любой "
                                  "пользователь машины: запишите пароль в файл, закрытый для других (chmod 600), и "
                                  "укажите --demo-password-file ФАЙЛ, или передайте его на stdin с --demo-password-file -"));
    if (p.isSet(passwordOnCommandLine))
        return bad(QStringLiteral("--password больше не принимает пароль в командной строке, где его видит любой "
                                  "пользователь машины: передайте пароль одной строкой на stdin или укажите "
                                  "--password-file ФАЙЛ (файл, закрытый для других: chmod 600)"));
    c.demoPasswordFile = p.value(demo);
    if (p.isSet(demo) && c.demoPasswordFile.isEmpty())
        return bad(QStringLiteral("--demo-password-file needs a file name, or - for stdin"));
    c.hashIterations = p.value(iterations).toInt(&ok);
    if (!ok || c.hashIterations < 1000)
        return bad(QStringLiteral("--hash-iterations must be a number of at least 1000"));
    if (!seconds(p.value(ping), c.link.pingIntervalMs))
        return bad(QStringLiteral("--ping-interval must be a number of seconds"));
    if (!seconds(p.value(pingTimeout), c.link.pingTimeoutMs))
        return bad(QStringLiteral("--ping-timeout must be a number of seconds"));
    if (!seconds(p.value(broadcast), c.broadcastIntervalMs) || (c.broadcastIntervalMs == 0 && p.value(broadcast).toDouble() > 0))
        return bad(QStringLiteral("--broadcast-interval must be a number of seconds (at least 0.001)"));
    if (p.isSet(addUser) && p.isSet(setPassword))
        return bad(QStringLiteral("--add-user and --set-password cannot be combined"));
    c.addUser = p.value(addUser);
    c.setPasswordFor = p.value(setPassword);
    if ((p.isSet(addUser) && c.addUser.isEmpty()) || (p.isSet(setPassword) && c.setPasswordFor.isEmpty()))
        return bad(QStringLiteral("a user name is needed"));
    c.passwordFile = p.value(password);
    if (p.isSet(password) && c.addUser.isEmpty() && c.setPasswordFor.isEmpty())
        return bad(QStringLiteral("--password-file goes with --add-user or --set-password"));
    {
        bool ok = false;
        c.commissionPercent = p.value(commission).toDouble(&ok);
        if (!ok || !std::isfinite(c.commissionPercent) || c.commissionPercent < 0 || c.commissionPercent > 10)
            return bad(QStringLiteral("--commission must be a number of per cent from 0 to 10"));
    }
    if (p.isSet(dropAfter)) {
        qlonglong n = p.value(dropAfter).toLongLong(&ok);
        if (!ok || n < 0)
            return bad(QStringLiteral("--drop-after-bytes must be a number of bytes"));
        c.link.dropAfterBytes = n;
    }
    if (p.isSet(delay)) {
        int n = p.value(delay).toInt(&ok);
        if (!ok || n < 0)
            return bad(QStringLiteral("--delay-ms must be a number of milliseconds"));
        c.link.delayMs = n;
    }
    c.largeUniverse = p.isSet(large);
    {
        bool ok = false;
        c.marketSeed = p.value(marketSeed).toULongLong(&ok);
        if (!ok)
            return bad(QStringLiteral("--market-seed must be a whole number from 0 up"));
        c.marketTickMs = p.value(marketTick).toInt(&ok);
        if (!ok || c.marketTickMs < 1 || c.marketTickMs > 3600000)
            return bad(QStringLiteral("--market-tick-ms must be a whole number of milliseconds from 1 to 3600000"));
        c.market = !p.isSet(stillMarket);
    }
    if (p.isSet(hours)) {
        c.tradingHours = p.value(hours);
        if (c.tradingHours != QLatin1String("open") && c.tradingHours != QLatin1String("closed")
            && !parseTradingHours(c.tradingHours.toStdString()))
            return bad(QStringLiteral("--trading-hours must be HH:MM-HH:MM (opening before closing), open or closed"));
    }
    c.link.malformedAfterLogin = p.isSet(malformed);
    c.link.frameErrorAfterLogin = p.isSet(frameError);
    r.ok = true;
    return r;
}

}  // namespace server
