#pragma once
// Heap settings for the programs that carry large answers (the trading server, GateAuto, and
// every client program through its session library).
//
// A 100,000-row answer is tens of megabytes that pass through a few buffers and are freed
// again. With the C library's defaults every such buffer is a fresh mapping, or the top of
// the heap is handed back to the system as soon as it is free, so the next answer pays a page
// fault for every 4 KB it touches; on a virtual machine that costs more than the copying
// itself. keepHeapForLargePackets serves buffers of up to 64 MB from the heap and keeps up to
// 256 MB of it free between answers. Long-running programs also start releaseIdleHeapEvery,
// which hands the kept pages back every so often.

class QObject;

namespace tessan {

void keepHeapForLargePackets();
void releaseIdleHeap();
// A timer, owned by `owner`, that calls releaseIdleHeap every `ms` milliseconds.
void releaseIdleHeapEvery(QObject* owner, int ms = 10000);

}  // namespace tessan
