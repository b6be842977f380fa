#pragma once
// The event loop of the programs that relay packets (GateAuto, the trading server).
//
// Qt on Linux runs its event loop on GLib's main loop by default, which adds locking and
// bookkeeping to every wake-up; a relay wakes up several times per query, so that overhead
// is a good part of a query's round trip. useLeanEventLoop, called before the application
// object is made, selects Qt's own loop instead (QT_NO_GLIB), unless the environment
// already says which loop to use.

namespace tessan {

void useLeanEventLoop();

}  // namespace tessan
