/*
 * Runs tessan-server as a child process on port 0 with an in-memory database and a key file in its
 * temporary folder, then reads its standard output until a listening line gives the real port.
 * Standard error is gathered for error messages, and the destructor stops the process.
 */
#include "testsupport/ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

namespace testsupport {

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess() { stop(); }

QString ServerProcess::binDir() { return QStringLiteral(TESSAN_BIN_DIR); }

QString ServerProcess::keyFile() const { return dir_.filePath(QStringLiteral("server.key")); }

std::string ServerProcess::key() const
{
    QFile f(keyFile());
    // A missing or unreadable key file gives an empty string.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

bool ServerProcess::start(const QStringList& extraArgs, int timeoutMs)
{
    QStringList args = {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"),
                        QStringLiteral(":memory:"), QStringLiteral("--key-file"), keyFile()};
    args += extraArgs;
    // Standard error is gathered as it arrives, so output() holds it even after a successful
    // start.
    QObject::connect(&proc_, &QProcess::readyReadStandardError, [this] { stderr_ += proc_.readAllStandardError(); });
    proc_.start(binDir() + QStringLiteral("/tessan-server"), args);
    if (!proc_.waitForStarted(timeoutMs)) {
        error_ = proc_.errorString();
        return false;
    }
    QByteArray out;
    QElapsedTimer t;
    t.start();
    static const QRegularExpression re(QStringLiteral("listening on (\\S+):(\\d+)"));
    while (t.elapsed() < timeoutMs) {
        // Waits in 100 ms steps and leaves early only when nothing arrived and the process is no
        // longer running.
        if (!proc_.waitForReadyRead(100) && proc_.state() != QProcess::Running)
            break;
        // Output accumulates, so a line split across reads still matches.
        out += proc_.readAllStandardOutput();
        const auto m = re.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            port_ = m.captured(2).toInt();
            return true;
        }
    }
    stderr_ += proc_.readAllStandardError();
    error_ = QStringLiteral("the server did not start: ") + QString::fromUtf8(out + stderr_);
    return false;
}

void ServerProcess::stop()
{
    if (proc_.state() == QProcess::NotRunning)
        return;
    proc_.terminate();
    // Three seconds for a graceful end, then a kill and up to three more seconds.
    if (!proc_.waitForFinished(3000)) {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
}

}  // namespace testsupport
