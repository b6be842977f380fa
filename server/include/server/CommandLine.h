#pragma once
// The program's command line, parsed into a configuration that main() carries out.

#include <cstdint>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "server/ClientLink.h"

namespace server {

struct TServerConfig {
    QString listen = QStringLiteral("127.0.0.1");
    quint16 port = 17200;
    QString db;       // empty: the default file in the per-user data folder
    QString keyFile;  // empty: tessan-server.key beside the database
    std::string demoPassword = "demo";
    // An owner-only file (or "-" for stdin) whose first line is the demo user's password: the
    // password is set to it at every start, so that the password a demo script prints always
    // works. Empty: "demo" when the demo data is created.
    QString demoPasswordFile;
    int hashIterations = kDefaultHashIterations;
    TServerOptions link;  // ping and fault injection; the key is filled in later
    // Generate the large universe (20,000 securities, 5,000 accounts) for benchmarks.
    bool largeUniverse = false;
    // "HH:MM-HH:MM": trading opens and closes on this schedule; "open"/"closed": always so.
    QString tradingHours;
    // The broker's commission on deals in shares and bonds, per cent of the deal's money.
    double commissionPercent = 0.05;
    // Milliseconds between the trading-state notices sent to everybody on window 0; 0 = none.
    std::int64_t broadcastIntervalMs = 0;

    // The market: the bots' random seed, the period of their steps, and whether they run.
    std::uint64_t marketSeed = 1;
    int marketTickMs = 250;
    bool market = true;

    // Administration: do this and exit.
    QString addUser;
    QString setPasswordFor;
    QString passwordFile;  // the password of the two above: an owner-only file; empty or "-": stdin
};

struct TParseResult {
    bool ok = false;
    bool exitNow = false;  // --help or --version was shown
    QString error;
    TServerConfig config;
};

TParseResult parseCommandLine(const QStringList& arguments);

// Defaults that depend on the machine: the database in the per-user data folder and the
// key file beside it (also for an in-memory database).
QString defaultDatabasePath();
QString resolveKeyFile(const TServerConfig& config);

}  // namespace server
