/*
 * Tunes the C library's malloc thresholds and runs malloc_trim, once or from a repeating timer.
 */
#include "platform/HeapTuning.h"

#include <QTimer>

#include <malloc.h>

namespace tessan {

void keepHeapForLargePackets()
{
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void releaseIdleHeap()
{
    malloc_trim(0);
}

void releaseIdleHeapEvery(QObject* owner, int ms)
{
    // The timer is a child of owner, so it stops and is freed together with it.
    auto* t = new QTimer(owner);
    QObject::connect(t, &QTimer::timeout, [] { releaseIdleHeap(); });
    t->start(ms);
}

}  // namespace tessan
