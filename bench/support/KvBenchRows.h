#pragma once
// Registers a ratio benchmark's rows alike: each with 5 repetitions of at least 0.3 s (the runner
// interleaves them), and a sized row once for each of the sizes as its argument.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>

struct KvBenchRow {
    const char* name;  // "<row>/<side>"
    void (*run)(benchmark::State&);
    bool sized = true;
    bool realTime = false;  // the work is partly done elsewhere (another process): wall time
};

inline void KvRegisterRows(std::initializer_list<KvBenchRow> rows,
                           std::initializer_list<int64_t> sizes) {
    for (const KvBenchRow& row : rows) {
        auto* bench = benchmark::RegisterBenchmark(row.name, row.run)->Repetitions(5)->MinTime(0.3);
        if (row.realTime) {
            bench->UseRealTime();
        }
        if (row.sized) {
            for (const int64_t size : sizes) {
                bench->Arg(size);
            }
        }
    }
}
