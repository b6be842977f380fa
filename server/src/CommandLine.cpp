/*
 * Turns the server's argument list into a TParseResult that holds either a filled TServerConfig or
 * an error text, and works out the default places of the database and key file. parseCommandLine
 * registers every option with one QCommandLineParser. The limit options go through
 * addLimitOptions, which hands back the option objects so that readLimitOptions can read the same
 * options after parsing. The values are then checked one by one, and the first bad one returns at
 * once with r.error set and r.ok false. Every value given in seconds goes through seconds(), which
 * turns it into whole milliseconds.
 */
#include "server/CommandLine.h"

#include "server/ReferenceHandlers.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>
#include <type_traits>

namespace server {

namespace {

// Parses a decimal count of seconds and rounds it to the nearest millisecond, so "0.25" gives 250
// and "1.0004" gives 1000. ms is written only on success. A tiny value such as "0.0004" passes and
// gives 0, so callers that need a positive time test the result afterwards.
bool seconds(const QString& text, std::int64_t& ms)
{
    bool ok = false;
    double s = text.toDouble(&ok);
    // The isfinite test keeps any infinity or NaN the conversion yields out of llround. The
    // one-year cap of 31,536,000 s keeps s * 1000 far inside the range of int64.
    if (!ok || !std::isfinite(s) || s < 0 || s > 86400.0 * 365)
        return false;
    ms = static_cast<std::int64_t>(std::llround(s * 1000));
    return true;
}

// ---- limits that keep misbehaving peers from taking the server from the others

struct TLimitOptions {
    // Each option's fourth argument is its default, which p.value returns when the flag is absent.
    // The help text repeats that default, so the two must be changed together.
    QCommandLineOption maxUnsent{"max-unsent-bytes",
                                 "A logged-in link with more than N bytes unsent is not read from until its peer "
                                 "has taken half of them (default 4194304; 0 = no limit).",
                                 "N", "4194304"};
    QCommandLineOption sendStall{"send-stall",
                                 "A link over --max-unsent-bytes whose peer takes nothing for this many seconds is "
                                 "dropped (default 5).",
                                 "seconds", "5"};
    QCommandLineOption preLogin{"pre-login-bytes",
                                "Before login a link may send a packet of at most N bytes and have at most N bytes "
                                "unsent (default 65536; 0 = no limit).",
                                "N", "65536"};
    QCommandLineOption maxConnections{"max-connections", "Connections at most (default 1000; 0 = no limit).", "N",
                                      "1000"};
    QCommandLineOption maxEarly{"max-unauthenticated", "Connections not logged in at most (default 200; 0 = no limit).",
                                "N", "200"};
    QCommandLineOption maxEarlyPerAddress{"max-unauthenticated-per-address",
                                          "Connections not logged in from one address at most (default 20; 0 = no "
                                          "limit).",
                                          "N", "20"};
    QCommandLineOption freeFailures{"login-free-failures",
                                    "Failed logins per address and per name before each next one waits (default 3).",
                                    "N", "3"};
    QCommandLineOption delayMax{"login-delay-max",
                                "Longest wait before a login is checked after failed ones, in seconds; the wait "
                                "starts at 1 and doubles (default 30; 0 = no waits).",
                                "seconds", "30"};
    // A value of 0 is stored as 0; the core count the help text mentions is not worked out in this
    // file.
    QCommandLineOption threads{"login-threads",
                               "Threads that check passwords (default 0 = the number of cores less one, 1 to 4).", "N",
                               "0"};
    QCommandLineOption grace{"close-grace",
                             "Seconds a link closed with a message has to take it before it is cut off (default 5).",
                             "seconds", "5"};
    QCommandLineOption acceptPause{"accept-pause",
                                   "Seconds accepting pauses when the server runs out of file descriptors "
                                   "(default 0.25).",
                                   "seconds", "0.25"};
    QCommandLineOption logBurst{"log-burst",
                                "Log lines of one kind per period; the rest are counted and reported as suppressed "
                                "(default 20; 0 = no limit).",
                                "N", "20"};
    QCommandLineOption logPeriod{"log-period", "The period of --log-burst in seconds (default 10).", "seconds", "10"};
};

// The options are copied into the parser. The struct is returned so the caller can pass the same
// options, which are matched by name, to readLimitOptions after p.parse.
TLimitOptions addLimitOptions(QCommandLineParser& p)
{
    TLimitOptions o;
    p.addOptions({o.maxUnsent, o.sendStall, o.preLogin, o.maxConnections, o.maxEarly, o.maxEarlyPerAddress, o.freeFailures,
                  o.delayMax, o.threads, o.grace, o.acceptPause, o.logBurst, o.logPeriod});
    return o;
}

// Writes each limit into link and returns the first error text, or an empty string when every
// value is accepted.
QString readLimitOptions(const QCommandLineParser& p, const TLimitOptions& o, TServerOptions& link)
{
    // Accepts a whole number from 0 to max, which is set per option. For example,
    // --max-connections 2000000 fails because its max is 1000000.
    auto count = [&](const QCommandLineOption& opt, auto& out, qulonglong max) -> QString {
        bool ok = false;
        const qulonglong v = p.value(opt).toULongLong(&ok);
        if (!ok || v > max)
            return QStringLiteral("--%1 must be a whole number from 0 to %2").arg(opt.names().first()).arg(max);
        // Converts the checked value to whatever type the target field has.
        out = static_cast<std::remove_reference_t<decltype(out)>>(v);
        return {};
    };
    auto secs = [&](const QCommandLineOption& opt, std::int64_t& out) -> QString {
        if (!seconds(p.value(opt), out))
            return QStringLiteral("--%1 must be a number of seconds").arg(opt.names().first());
        return {};
    };
    // Every call in the braced list runs, left to right, before the loop starts. All valid fields
    // are therefore written even when an earlier one fails, and the error returned is the first
    // one in list order.
    for (QString why : {count(o.maxUnsent, link.maxUnsentBytes, qulonglong(1) << 40),
                        secs(o.sendStall, link.sendStallMs),
                        count(o.preLogin, link.preLoginBytes, qulonglong(1) << 30),
                        count(o.maxConnections, link.maxConnections, 1000000),
                        count(o.maxEarly, link.maxUnauthenticated, 1000000),
                        count(o.maxEarlyPerAddress, link.maxUnauthenticatedPerAddress, 1000000),
                        count(o.freeFailures, link.loginFreeFailures, 1000000),
                        secs(o.delayMax, link.loginDelayMaxMs),
                        count(o.threads, link.loginThreads, 64),
                        secs(o.grace, link.closeGraceMs),
                        secs(o.acceptPause, link.acceptPauseMs),
                        count(o.logBurst, link.logBurst, 1000000),
                        secs(o.logPeriod, link.logPeriodMs)})
        if (!why.isEmpty())
            return why;
    // 0 switches the limit off, and values from 1 to 4095 are refused. For example, 2000 fails
    // while 4096 and 65536 pass.
    if (link.preLoginBytes > 0 && link.preLoginBytes < 4096)
        return QStringLiteral("--pre-login-bytes must be 0 or at least 4096 (a login takes about 1 KB)");
    // seconds() accepts 0, and it also accepts values under 0.0005 s that round to 0 ms. This
    // pause and the log period need at least 1 ms, so those values are caught here.
    if (link.acceptPauseMs < 1)
        return QStringLiteral("--accept-pause must be at least 0.001 seconds");
    if (link.logPeriodMs < 1)
        return QStringLiteral("--log-period must be at least 0.001 seconds");
    return {};
}

}  // namespace

// If Qt reports no writable generic data location, the path falls back to ~/.local/share under the
// home directory.
QString defaultDatabasePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Korvel/tessan-server.sqlite");
}

// An explicit --key-file wins. Otherwise the key sits beside the database, so --db
// /srv/x/data.sqlite gives /srv/x/tessan-server.key. A relative path is resolved against the
// current directory.
QString resolveKeyFile(const TServerConfig& config)
{
    if (!config.keyFile.isEmpty())
        return config.keyFile;
    QString db = config.db.isEmpty() ? defaultDatabasePath() : config.db;
    // ":memory:" has no directory of its own, so the key goes beside the default database file
    // instead.
    if (db == QLatin1String(":memory:"))
        db = defaultDatabasePath();
    return QFileInfo(db).absolutePath() + QStringLiteral("/tessan-server.key");
}

// Help and version return ok with exitNow and skip all checks. Any other return with ok false
// carries the reason in error.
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
    // These hidden options exist only so that the old way of passing a password is recognised. It
    // is then refused with an explanation rather than a generic unknown-option error.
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
    const TLimitOptions limits = addLimitOptions(p);

    // Fails on unknown options or on an option that lacks its value.
    if (!p.parse(arguments)) {
        r.error = p.errorText();
        return r;
    }
    // Help is checked before version, so giving both only prints the help.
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
    // The server takes no positional arguments; the first stray one is named in the error.
    if (!p.positionalArguments().isEmpty()) {
        r.error = QStringLiteral("unexpected argument: ") + p.positionalArguments().first();
        return r;
    }

    TServerConfig& c = r.config;
    // Returns a copy of r with error set. The config may already be partly filled, but ok stays
    // false.
    auto bad = [&](const QString& what) {
        r.error = what;
        return r;
    };
    c.listen = p.value(listen);
    bool ok = false;
    // 0 is allowed and makes the server take any free port.
    uint portValue = p.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        return bad(QStringLiteral("--port must be 0 to 65535"));
    c.port = static_cast<quint16>(portValue);
    c.db = p.value(db);
    // Left empty when the option is not given, so that resolveKeyFile can choose beside the
    // database later.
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
    // Catches a flag given with an empty value, such as --demo-password-file=.
    if (p.isSet(demo) && c.demoPasswordFile.isEmpty())
        return bad(QStringLiteral("--demo-password-file needs a file name, or - for stdin"));
    c.hashIterations = p.value(iterations).toInt(&ok);
    // The default comes from kDefaultHashIterations; anything below 1000 or non-numeric is
    // refused.
    if (!ok || c.hashIterations < 1000)
        return bad(QStringLiteral("--hash-iterations must be a number of at least 1000"));
    // A value of 0 is accepted here and, per the help text, means no pings.
    if (!seconds(p.value(ping), c.link.pingIntervalMs))
        return bad(QStringLiteral("--ping-interval must be a number of seconds"));
    if (!seconds(p.value(pingTimeout), c.link.pingTimeoutMs))
        return bad(QStringLiteral("--ping-timeout must be a number of seconds"));
    if (!seconds(p.value(broadcast), c.broadcastIntervalMs) || (c.broadcastIntervalMs == 0 && p.value(broadcast).toDouble() > 0))
        return bad(QStringLiteral("--broadcast-interval must be a number of seconds (at least 0.001)"));
    // Only one of the two user commands can run per start.
    if (p.isSet(addUser) && p.isSet(setPassword))
        return bad(QStringLiteral("--add-user and --set-password cannot be combined"));
    c.addUser = p.value(addUser);
    c.setPasswordFor = p.value(setPassword);
    // Catches either flag given with an empty name.
    if ((p.isSet(addUser) && c.addUser.isEmpty()) || (p.isSet(setPassword) && c.setPasswordFor.isEmpty()))
        return bad(QStringLiteral("a user name is needed"));
    c.passwordFile = p.value(password);
    // Runs after addUser and setPasswordFor are read, since it depends on them.
    if (p.isSet(password) && c.addUser.isEmpty() && c.setPasswordFor.isEmpty())
        return bad(QStringLiteral("--password-file goes with --add-user or --set-password"));
    {
        bool ok = false;
        c.commissionPercent = p.value(commission).toDouble(&ok);
        // The range is 0 to 10 per cent, so the default 0.05 passes and 12 fails.
        if (!ok || !std::isfinite(c.commissionPercent) || c.commissionPercent < 0 || c.commissionPercent > 10)
            return bad(QStringLiteral("--commission must be a number of per cent from 0 to 10"));
    }
    // The fault options are written only when given; otherwise these link fields keep the values
    // they already had.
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
        // Any value that fits an unsigned 64-bit number is a valid seed, including 0.
        c.marketSeed = p.value(marketSeed).toULongLong(&ok);
        if (!ok)
            return bad(QStringLiteral("--market-seed must be a whole number from 0 up"));
        c.marketTickMs = p.value(marketTick).toInt(&ok);
        // The tick runs from 1 ms up to one hour (3,600,000 ms).
        if (!ok || c.marketTickMs < 1 || c.marketTickMs > 3600000)
            return bad(QStringLiteral("--market-tick-ms must be a whole number of milliseconds from 1 to 3600000"));
        c.market = !p.isSet(stillMarket);
    }
    if (p.isSet(hours)) {
        c.tradingHours = p.value(hours);
        // The literal words open and closed are accepted as they stand. Any other text must pass
        // parseTradingHours, for example 10:00-18:45.
        if (c.tradingHours != QLatin1String("open") && c.tradingHours != QLatin1String("closed")
            && !parseTradingHours(c.tradingHours.toStdString()))
            return bad(QStringLiteral("--trading-hours must be HH:MM-HH:MM (opening before closing), open or closed"));
    }
    // The limits are read last, so an error here is reported only after all the earlier options
    // have passed.
    if (QString why = readLimitOptions(p, limits, c.link); !why.isEmpty())
        return bad(why);
    // These flags take no value; their presence alone switches the fault on.
    c.link.malformedAfterLogin = p.isSet(malformed);
    c.link.frameErrorAfterLogin = p.isSet(frameError);
    r.ok = true;
    return r;
}

}  // namespace server
