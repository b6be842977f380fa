#include "gateauto/SecretStore.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace gateauto {
namespace {

const QStringList kAttributes = {QStringLiteral("application"), QStringLiteral("GateAuto"),
                                 QStringLiteral("setting"), QStringLiteral("ProxyPass")};

}  // namespace

TSecretStore::TSecretStore(QString tool) : tool_(std::move(tool))
{
    if (tool_.isEmpty())
        tool_ = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
}

bool TSecretStore::keyringAvailable() const
{
    return !tool_.isEmpty() && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

QString TSecretStore::load(QSettings& settings)
{
    const QString key = QStringLiteral("Server/ProxyPass");
    if (settings.contains(key)) {
        const QString typed = settings.value(key).toString();
        settings.remove(key);
        settings.sync();
        store(typed);
        return typed;
    }
    if (!keyringAvailable())
        return {};
    QProcess p;
    p.start(tool_, QStringList{QStringLiteral("lookup")} + kAttributes);
    if (!p.waitForFinished(kToolMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        return {};
    }
    QByteArray out = p.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

bool TSecretStore::store(const QString& password)
{
    if (!keyringAvailable())
        return false;
    QProcess p;
    if (password.isEmpty()) {
        p.start(tool_, QStringList{QStringLiteral("clear")} + kAttributes);
    } else {
        // The password goes through standard input, never on a command line.
        p.start(tool_, QStringList{QStringLiteral("store"), QStringLiteral("--label=GateAuto proxy password")} +
                           kAttributes);
        p.write(password.toUtf8());
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(kToolMs) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished(kToolMs);
        return false;
    }
    return p.exitCode() == 0 || password.isEmpty();
}

}  // namespace gateauto
