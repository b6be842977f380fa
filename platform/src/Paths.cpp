/*
 * Resolves the suite's folders from the environment, the running program and Qt's standard
 * locations.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace tessan {

QString filesDir()
{
    const QByteArray home = qgetenv(kHomeVariable);
    if (!home.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(home));
    // Without an application object applicationDirPath is unavailable, so the current folder is
    // used instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString fileBesideProgram(const QString& name)
{
    return filesDir() + QLatin1Char('/') + name;
}

QString userDataDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dir.isEmpty())
        return {};
    dir += QStringLiteral("/Korvel");
    // mkpath also succeeds when the folder already exists; any failure yields "".
    if (!QDir().mkpath(dir))
        return {};
    return dir;
}

}  // namespace tessan
