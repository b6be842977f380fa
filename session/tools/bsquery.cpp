// bsquery: one query through GateAuto from the command line, for scripts and diagnosis.
// Opens a session (starting GateAuto when it does not run), optionally hands it the server
// address, login, key and password, waits for the login, sends the query and prints the
// answer's sections as tables, typed through the column descriptions when they came along.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

#include "protocol/Catalogue.h"
#include "session/BrokerSession.h"
#include "session/MetadataParser.h"

using session::TBrokerSession;
using session::TMetadataParser;
using session::TSessionError;

namespace {

// A single stream on stdout shared by every print; printPacket flushes it after each packet.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

void fail(const QString& text)
{
    // Errors go to stderr with the tool's prefix, encoded as UTF-8.
    std::fprintf(stderr, "bsquery: %s\n", text.toUtf8().constData());
}

// Control characters would garble the table; show them as escapes.
QString printable(const QString& v)
{
    QString r;
    r.reserve(v.size());
    for (QChar c : v) {
        // A tab (0x09) prints as \x09, so the tabs that separate columns stay unambiguous.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

// Walks the sections by index until SectionName returns an empty name; unless raw, it loads the
// descriptions, skips METADATA.* sections and prints DATA through the parser.
void printPacket(TBrokerSession& s, TMetadataParser& md, bool raw, const QString& title)
{
    out() << "== " << title << " (window " << s.windowId() << ")\n";
    // LoadMetadata must run before Loaded() is consulted below, or the check would reflect an
    // earlier packet.
    if (!raw)
        md.LoadMetadata();
    for (int i = 0;; ++i) {
        const QString name = s.SectionName(i);
        if (name.isEmpty())
            break;
        if (!raw && name.startsWith(QLatin1String("METADATA."), Qt::CaseInsensitive))
            continue;
        const int rows = s.SectionRows(name);
        const int cols = s.SectionColumns(name);
        out() << "[" << name << "] " << rows << " rows, " << cols << " columns\n";
        // Only the DATA section is typed, and only when descriptions loaded; headings are then the
        // field names rather than the raw column count.
        const bool typed = !raw && md.Loaded() && name.compare(QLatin1String("DATA"), Qt::CaseInsensitive) == 0;
        if (typed) {
            QStringList head;
            for (int f = 0; f < md.FieldCount(); ++f)
                head << md.FieldByIndex(f)->FieldName;
            out() << head.join(QLatin1Char('\t')) << '\n';
            for (int r = 0; r < rows; ++r) {
                QStringList cells;
                for (int f = 0; f < md.FieldCount(); ++f)
                    cells << printable(md.AsString(md.FieldByIndex(f)->FieldName, r));
                out() << cells.join(QLatin1Char('\t')) << '\n';
            }
        } else {
            for (int r = 0; r < rows; ++r) {
                QStringList cells;
                for (int c = 0; c < cols; ++c)
                    cells << printable(s.SectionValue(name, r, c));
                out() << cells.join(QLatin1Char('\t')) << '\n';
            }
        }
    }
    out().flush();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bsquery"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Sends one query to the trading server through GateAuto and prints the answer.\n"
        "PARAM items are name=value; with --encode they are sent as the encoded query's row."));
    cli.addHelpOption();
    cli.addPositionalArgument(QStringLiteral("query"), QStringLiteral("Query name, e.g. SpisokIFD."));
    cli.addPositionalArgument(QStringLiteral("params"), QStringLiteral("name=value items."), QStringLiteral("[name=value...]"));
    const QCommandLineOption encode(QStringLiteral("encode"), QStringLiteral("Send as an encoded query (QueryEncode)."));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Server address for GateAuto (SET_HOST)."), QStringLiteral("host"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Server port for GateAuto (SET_PORT)."), QStringLiteral("port"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Login name for GateAuto (SET_USER)."), QStringLiteral("name"));
    const QCommandLineOption keyFile(QStringLiteral("key-file"), QStringLiteral("Key file for GateAuto's crypto library (SET_KEY)."), QStringLiteral("path"));
    const QCommandLineOption passStdin(QStringLiteral("password-stdin"), QStringLiteral("Read the password from the first line of stdin (SET_PASS)."));
    const QCommandLineOption pushes(QStringLiteral("pushes"), QStringLiteral("After the answer, wait for N more packets on the session."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption common(QStringLiteral("common"), QStringLiteral("Print common data that arrives meanwhile too."));
    const QCommandLineOption raw(QStringLiteral("raw"), QStringLiteral("Print every section as it stands, metadata included."));
    const QCommandLineOption progress(QStringLiteral("progress"), QStringLiteral("Print the progress of answers that are still arriving."));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for the login and the answers (default 30)."), QStringLiteral("s"), QStringLiteral("30"));
    cli.addOptions({encode, host, port, user, keyFile, passStdin, pushes, common, raw, progress, timeout});
    cli.process(app);

    const QStringList pos = cli.positionalArguments();
    // Exit code 2 marks usage errors; runtime failures use 1.
    if (pos.isEmpty()) {
        fail(QStringLiteral("a query name is needed (see --help)"));
        return 2;
    }
    bool ok = false;
    const int extra = cli.value(pushes).toInt(&ok);
    if (!ok || extra < 0) {
        fail(QStringLiteral("--pushes needs a number of packets"));
        return 2;
    }
    const int seconds = cli.value(timeout).toInt(&ok);
    if (!ok || seconds <= 0) {
        fail(QStringLiteral("--timeout needs a number of seconds"));
        return 2;
    }
    const QString query = pos[0];
    QString param;
    for (const QString& item : pos.mid(1)) {
        const int eq = item.indexOf(QLatin1Char('='));
        // eq <= 0 rejects an item with no '=' (-1) and one with an empty name (0).
        if (eq <= 0) {
            fail(QStringLiteral("parameter \"%1\" is not name=value").arg(item));
            return 2;
        }
        // With --encode, "a=b" becomes the two cells "a\0b\0"; otherwise the item stays one cell
        // "a=b\0".
        if (cli.isSet(encode))
            param += item.left(eq) + QChar(0) + item.mid(eq + 1) + QChar(0);
        else
            param += item + QChar(0);
    }
    QString password;
    if (cli.isSet(passStdin)) {
        std::string line;
        if (!std::getline(std::cin, line)) {
            fail(QStringLiteral("no password on stdin"));
            return 2;
        }
        // trimmed() drops surrounding whitespace, such as a carriage return left by a Windows line
        // end.
        password = QString::fromUtf8(line.c_str()).trimmed();
    }

    TBrokerSession s;
    TMetadataParser md(&s);
    // Stays 1 unless finish sets it; main returns rc rather than exec's result.
    int rc = 1;
    int answers = 0;
    bool sent = false;
    // Records the exit code and stops the event loop, after which main disconnects and returns rc.
    auto finish = [&](int code) {
        rc = code;
        QCoreApplication::exit(code);
    };
    // sent makes the query go out once; any later OnLogin does nothing.
    s.OnLogin = [&](TBrokerSession*) {
        if (sent)
            return;
        sent = true;
        try {
            if (cli.isSet(encode)) {
                s.QueryEncode(query, param, QString(), 1);
            } else {
                s.Query(query, param);
            }
        } catch (const TSessionError& e) {
            fail(e.text());
            finish(1);
        }
    };
    // The first packet is titled "answer", later ones "push N"; with --pushes 2 the tool ends
    // after the third packet, when answers reaches 3 and exceeds 2.
    s.OnData = [&](TBrokerSession*) {
        printPacket(s, md, cli.isSet(raw), answers == 0 ? QStringLiteral("answer") : QStringLiteral("push %1").arg(answers));
        if (++answers > extra)
            finish(0);
    };
    s.OnCommonData = [&](TBrokerSession*) {
        // Common data is always printed raw, without the query's column descriptions.
        if (cli.isSet(common))
            printPacket(s, md, true, QStringLiteral("common data"));
    };
    s.OnProcess = [&](TBrokerSession*, int total, int read) {
        // Progress is printed only when the total is known, that is, greater than zero.
        if (cli.isSet(progress) && total > 0) {
            out() << "progress " << read << "/" << total << " (window " << s.windowId() << ")\n";
            out().flush();
        }
    };
    s.OnDisconnect = [&](TBrokerSession* me) {
        // Reconnecting() picks between the two messages: GateAuto itself gone, or its link to the
        // server lost.
        fail(me->Reconnecting() ? QStringLiteral("GateAuto went away (it ended or crashed)")
                                : QStringLiteral("the link to the trading server dropped"));
        finish(1);
    };

    try {
        s.Connect();
        // Each hub setting must return 0; otherwise it throws, the catch below reports it and main
        // returns 1 before the event loop starts.
        auto set = [&](const char* what, const QString& value) {
            if (s.QueryEncode(QString::fromLatin1(what), value, QString(), 1) != 0)
                throw TSessionError(QStringLiteral("GateAuto refused %1 \"%2\"").arg(QString::fromLatin1(what), value));
        };
        if (cli.isSet(host)) set(protocol::hub::kSetHost, cli.value(host));
        if (cli.isSet(port)) set(protocol::hub::kSetPort, cli.value(port));
        if (cli.isSet(user)) set(protocol::hub::kSetUser, cli.value(user));
        // The path is made absolute here, so a relative key path is resolved against this tool's
        // working directory.
        if (cli.isSet(keyFile)) set(protocol::hub::kSetKey, QFileInfo(cli.value(keyFile)).absoluteFilePath());
        if (cli.isSet(passStdin)) set(protocol::hub::kSetPassword, password);
        // Called only after every requested setting was accepted.
        s.LoginReady();
    } catch (const TSessionError& e) {
        fail(e.text());
        return 1;
    }
    // One timer covers both the login and the answers; sent tells which stage timed out, and the
    // hint about GateAuto's settings appears only when --password-stdin was not given.
    QTimer::singleShot(seconds * 1000, &app, [&] {
        fail(sent ? QStringLiteral("no answer within %1 s").arg(seconds)
                  : QStringLiteral("GateAuto did not log in within %1 s%2")
                        .arg(seconds)
                        .arg(cli.isSet(passStdin) ? QString()
                                                  : QStringLiteral(" (a GateAuto started for this call needs the "
                                                                   "server's address, the login, the key and "
                                                                   "--password-stdin)")));
        finish(1);
    });
    app.exec();
    // Reached only after the event loop has stopped, whether by finish or by the timeout.
    s.Disconnect();
    return rc;
}
