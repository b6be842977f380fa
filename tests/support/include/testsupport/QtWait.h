#pragma once
// Drives the Qt event loop until a condition holds, with a deadline: tests never sleep.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace testsupport {

template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace testsupport
