#pragma once
// Where the suite keeps its files on Linux.

#include <QString>

namespace tessan {

// Name of the environment variable that moves the files a program keeps beside itself
// (log/, tessan.ini, CipherAuto.ini, plug-ins, report ini files) to another folder.
inline constexpr const char* kHomeVariable = "TESSAN_HOME";

// The folder of "files beside the program": $TESSAN_HOME when set, else the folder of the
// running program. No trailing slash.
QString filesDir();

// A path inside filesDir().
QString fileBesideProgram(const QString& name);

// The per-user data folder (created when missing); "" when it cannot be had.
QString userDataDir();

}  // namespace tessan
