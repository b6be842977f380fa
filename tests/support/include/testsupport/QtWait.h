#pragma once
// Drives the Qt event loop until a condition holds, with a deadline: tests never sleep.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// Waits in the event dispatcher between events (processEvents with a time limit never waits,
// and a busy test would take a core from GateAuto and the server); a timer wakes it every
// 20 ms to look at the condition and the deadline.
template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(20);
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace testsupport
