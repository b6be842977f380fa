#include "platform/HeapTuning.h"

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

}  // namespace tessan
