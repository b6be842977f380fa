#pragma once
// Benchmarks of the suite are measured against a baseline run in the same process.
// Name a baseline "<group>/baseline" and the code under test "<group>/<what>"
// (Google Benchmark appends any arguments after that). After the run every <what> is
// printed as a ratio of its baseline with the same arguments, beside the group's target.
// Ratios compare CPU time, or wall time for benchmarks marked UseRealTime/UseManualTime (give
// the baseline the same mark).

#include <string>

namespace tessanbench {

// Registers the highest acceptable ratio for a group (printed beside the measured one).
bool target(const std::string& group, double maxRatio);

}  // namespace tessanbench

#define TESSAN_BENCH_TARGET(group, ratio) \
    static const bool tessanTarget_##group = ::tessanbench::target(#group, ratio)
