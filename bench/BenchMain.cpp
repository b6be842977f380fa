/*
 * Runs every registered Google Benchmark with a console reporter that also records each successful
 * run's time. After the run, it prints each non-baseline benchmark as a ratio to the baseline with
 * the same group and arguments, and flags any ratio above that group's registered target. main
 * removes `--smoke` before Google Benchmark sees the arguments; that flag is what smoke() reports.
 * printRatios has to follow RunSpecifiedBenchmarks, because it reads only the times the reporter
 * collected during the run.
 */
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace tessanbench {
namespace {

bool smokeRun = false;

// A function-local static, so target() can be called from static initializers in other files and
// still find the map constructed, whatever their order.
std::map<std::string, double>& targets()
{
    static std::map<std::string, double> t;
    return t;
}

struct Parsed {
    std::string group, role, args;
};

// Splits a name at its first two slashes, e.g. "cipher/encode/1024" gives group "cipher", role
// "encode", args "/1024". A name without a slash leaves role empty, and printRatios skips it.
Parsed parse(const std::string& name)
{
    Parsed p;
    std::size_t a = name.find('/');
    p.group = name.substr(0, a);
    if (a == std::string::npos)
        return p;
    std::size_t b = name.find('/', a + 1);
    // When there is no second slash, b is npos and the role runs to the end of the name.
    p.role = name.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    if (b != std::string::npos)
        p.args = name.substr(b);
    return p;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Skips aggregate rows (mean, median and so on) and runs that called SkipWithError.
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            // Benchmarks that wait on other processes measure wall time (UseRealTime or
            // UseManualTime); their ratios are taken on it.
            const std::string name = r.benchmark_name();
            const bool wall = name.find("/real_time") != std::string::npos || name.find("/manual_time") != std::string::npos;
            times_.emplace_back(name, wall ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime());
        }
    }

    int printRatios() const
    {
        std::map<std::string, double> baselines;
        for (const auto& [name, t] : times_) {
            Parsed p = parse(name);
            if (p.role == "baseline")
                baselines[p.group + p.args] = t;
        }
        int over = 0;
        std::printf("\nRatios to the baseline of the same run (lower is better):\n");
        for (const auto& [name, t] : times_) {
            Parsed p = parse(name);
            if (p.role.empty() || p.role == "baseline")
                continue;
            auto b = baselines.find(p.group + p.args);
            // A missing baseline or one with no measured time gives no ratio, which also avoids
            // dividing by zero.
            if (b == baselines.end() || b->second <= 0)
                continue;
            // Example: 30 µs against a 20 µs baseline gives 1.50x, which counts as ok against a
            // target of 1.5 because the test is <=.
            const double ratio = t / b->second;
            auto tg = targets().find(p.group);
            if (tg != targets().end()) {
                const bool ok = ratio <= tg->second;
                over += ok ? 0 : 1;
                std::printf("  %-48s %6.2fx  (target <= %.2fx) %s\n", name.c_str(), ratio, tg->second,
                            ok ? "ok" : "OVER");
            } else {
                std::printf("  %-48s %6.2fx\n", name.c_str(), ratio);
            }
        }
        return over;
    }

private:
    std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

// Returns a bool only so that TESSAN_BENCH_TARGET can use the call to initialize a static
// constant.
bool target(const std::string& group, double maxRatio)
{
    targets()[group] = maxRatio;
    return true;
}

bool smoke()
{
    return smokeRun;
}

}  // namespace tessanbench

int main(int argc, char** argv)
{
    // Benchmarks that paint windows do it off screen when there is no display to paint on.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // --smoke is ours; Google Benchmark would reject it.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            tessanbench::smokeRun = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Compaction preserves argument order, and kept never exceeds the old argc, so this write
    // stays inside the original array.
    argv[argc] = nullptr;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tessanbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Runs after Shutdown, so the ratios print below the whole console table.
    reporter.printRatios();
    return 0;
}
