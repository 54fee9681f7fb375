#pragma once
// Runs the registered benchmarks with a benchmark's own default flags ahead of the command
// line's, so that flags given by hand still win, and reports through `reporter`.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

inline int KvBenchRun(int argc, char** argv, const std::vector<std::string>& defaults,
                      benchmark::BenchmarkReporter* reporter) {
    std::vector<std::string> owned(defaults);
    std::vector<char*> args = {argv[0]};
    for (std::string& flag : owned) {
        args.push_back(flag.data());
    }
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}
