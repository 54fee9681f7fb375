#pragma once
// The memory one operation takes beyond what the process holds already: the peak resident set
// (VmHWM of /proc/self/status) while it runs, less the resident set before it. Linux resets the
// peak when "5" is written to /proc/self/clear_refs. Large blocks are served by their own
// mappings, given back when freed (KvPeakMemoryMappedBlocks), so that neither side of a row
// reuses memory an earlier run left in the heap and seems to take none.

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "KvBenchTime.h"

// Call once at the start of a benchmark that measures memory.
inline void KvPeakMemoryMappedBlocks() {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
}

class KvPeakMemory {
public:
    KvPeakMemory() {
        std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
        if (refs != nullptr) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        before_ = StatusKb("VmRSS:");
    }
    // MiB above the resident set at construction, at the peak since.
    double ExtraMiB() const { return static_cast<double>(StatusKb("VmHWM:") - before_) / 1024.0; }

private:
    static long StatusKb(const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, std::strlen(field), field) == 0) {
                return std::stol(line.substr(std::strlen(field)));
            }
        }
        return 0;
    }

    long before_ = 0;
};

// Runs the operation once to count the memory it takes ("extra_MiB"), then times it; false from
// the operation is reported as the row's failure.
template <typename Operation>
void KvTimeWithPeakMemory(benchmark::State& state, Operation operation, const char* failure) {
    {
        const KvPeakMemory peak;
        if (!operation()) {
            state.SkipWithError(failure);
            return;
        }
        state.counters["extra_MiB"] = peak.ExtraMiB();
    }
    KvTimeOperation(state, operation, failure);
}
