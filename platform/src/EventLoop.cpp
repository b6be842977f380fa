/*
 * Sets QT_NO_GLIB only when absent; any value already set, even 0, wins.
 */
#include "platform/EventLoop.h"

#include <QByteArray>
#include <QtGlobal>

namespace tessan {

void useLeanEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", QByteArrayLiteral("1"));
}

}  // namespace tessan
