/*
 * Measures how the processor time of UntrustedXml::parse grows with document size, and fails the
 * program when the growth is clearly steeper than linear. Each generated shape is registered as
 * one benchmark with a small and a large size. Every run leaves its seconds per parse in a shared
 * table, which main reads once the runs are over to print the large-to-small ratios and choose the
 * exit code.
 */
#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include "storage/UntrustedXml.h"
#include "support/LargeXmlShapes.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace
{
constexpr size_t smallBytes = 64 * 1024;
// The printed "1 MB" and the expected ratio of 16 both rely on this being sixteen times
// smallBytes, so a change of the parser's limit has to be carried over to them.
constexpr size_t largeBytes = UntrustedXml::maximumBytes;

// The parsing thread's processor time: on a machine shared with other work the wall clock also
// counts the time other processes held the core.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// Processor seconds per parse, by shape and size, for the ratio table printed at the end.
std::map<std::string, std::map<size_t, double>>& timings()
{
    static std::map<std::string, std::map<size_t, double>> table;
    return table;
}

void parseShape (benchmark::State& state, LargeXmlShapes::Shape shape, const char* name)
{
    const auto bytes = (size_t) state.range (0);
    const auto text = LargeXmlShapes::make (shape, bytes, "root");
    double seconds = 0.0;
    int64_t runs = 0;

    for (auto _ : state)
    {
        const auto start = threadSeconds();
        auto xml = UntrustedXml::parse (text.data(), text.size());
        // The clock is read again before xml goes out of scope, so the seconds in the ratio table
        // leave out the freeing of the parsed tree, which the library's own timing includes.
        seconds += threadSeconds() - start;
        ++runs;

        if (xml == nullptr)
            state.SkipWithError ("refused");

        benchmark::DoNotOptimize (xml);
    }

    state.SetBytesProcessed (runs * (int64_t) bytes);

    // The library may call this function several times while it looks for a long enough iteration
    // count; assigning rather than adding keeps the figure of the last call.
    if (runs > 0)
        timings()[name][bytes] = seconds / (double) runs;
}

void registerShapes()
{
    for (const auto& shape : LargeXmlShapes::all())
        benchmark::RegisterBenchmark ((std::string ("UntrustedXmlParse/") + shape.name).c_str(), parseShape, shape.shape, shape.name)
            ->Arg ((int64_t) smallBytes)
            ->Arg ((int64_t) largeBytes)
            ->Unit (benchmark::kMillisecond)
            ->MinTime (0.5);
}
} // namespace

int main (int argc, char** argv)
{
    registerShapes();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\n%-12s %12s %12s %8s\n", "shape", "64 kB (ms)", "1 MB (ms)", "ratio");
    std::printf ("(processor time of the parsing thread per parse)\n");
    bool linear = true;

    for (const auto& [name, bySize] : timings())
    {
        const auto small = bySize.count (smallBytes) ? bySize.at (smallBytes) : 0.0;
        const auto large = bySize.count (largeBytes) ? bySize.at (largeBytes) : 0.0;
        // For example, 2 ms small and 34 ms large give 17, which passes, while 50 ms give 25 and
        // exit code 1. A size that was not run, say because of a filter, counts as 0 and makes the
        // ratio 0, which passes.
        const auto ratio = small > 0.0 ? large / small : 0.0;
        linear = linear && ratio <= 20.0;
        std::printf ("%-12s %12.3f %12.3f %8.1f\n", name.c_str(), small * 1000.0, large * 1000.0, ratio);
    }

    std::printf ("%s (a ratio of 16 is linear; at most 20 is expected)\n", linear ? "linear" : "NOT LINEAR");
    return linear ? 0 : 1;
}
