#pragma once
// Benchmarks of the suite are measured against a baseline run in the same process.
// Name a baseline "<group>/baseline" and the code under test "<group>/<what>"
// (Google Benchmark appends any arguments after that). After the run every <what> is
// printed as a ratio of its baseline with the same arguments, beside the group's target.
// Ratios compare CPU time, or wall time for benchmarks marked UseRealTime/UseManualTime (give
// the baseline the same mark). `--smoke` (see smoke()) asks for a quick run at small sizes.

#include <string>

namespace tessanbench {

// Registers the highest acceptable ratio for a group (printed beside the measured one).
bool target(const std::string& group, double maxRatio);

// True when the program was started with --smoke: a run that only checks that every benchmark
// works (the test suite's), so benchmarks may build their data at a small size. A real run
// measures the full sizes.
bool smoke();

// `full` in a real run, `small` in a smoke run.
template <class T>
T size(T full, T small)
{
    return smoke() ? small : full;
}

}  // namespace tessanbench

#define TESSAN_BENCH_TARGET(group, ratio) \
    static const bool tessanTarget_##group = ::tessanbench::target(#group, ratio)
