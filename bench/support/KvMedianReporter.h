#pragma once
// A console report of the medians only: run with repetitions (and random interleaving, so that
// load from elsewhere on the machine hits every benchmark alike), each benchmark shows one
// line, the median of its repetitions. For benchmarks without a peer to set a ratio against.

#include <benchmark/benchmark.h>

#include <vector>

class KvMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.error_occurred ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")) {
                shown.push_back(r);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }
};
