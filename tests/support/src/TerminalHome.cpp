/*
 * Sets up the private home: the run folder with owner-only permissions, the runtime, configuration
 * and TESSAN_HOME variables pointing into the temporary folder, and the program folder the broker
 * session starts GateAuto from.
 */
#include "testsupport/TerminalHome.h"

#include <QDir>
#include <QFile>

#include "session/BrokerSession.h"
#include "testsupport/ServerProcess.h"

namespace testsupport {

TTerminalHome::TTerminalHome()
{
    // If the temporary folder could not be made, the environment is left untouched.
    if (!dir_.isValid())
        return;
    const QString run = dir_.filePath(QStringLiteral("run"));
    QDir(dir_.path()).mkpath(QStringLiteral("run"));
    // The bus refuses a runtime folder others may enter.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", run.toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("TESSAN_HOME", dir_.path().toUtf8());
    session::TBrokerSession::setServerProgramDir(ServerProcess::binDir());
}

}  // namespace testsupport
