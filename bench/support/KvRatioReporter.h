#pragma once
// A console report followed by a side-by-side table: for every benchmark named
// "<row>/ours/<arg>" and "<row>/<peer>/<arg>" the median rate of each side over its
// repetitions and the ratio ours / peer for each peer (above 1: ours is faster). Run with
// repetitions and random interleaving, so that load from elsewhere on the machine hits every
// side alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class KvRatioReporter : public benchmark::ConsoleReporter {
public:
    // peers: the other sides' names as they stand in the benchmark names; counter: the rate
    // compared ("bytes_per_second", "items_per_second"); unit and scale: how the table shows
    // it (e.g. "MB/s", 1e6).
    KvRatioReporter(std::vector<std::string> peers, std::string counter, std::string unit,
                    double scale)
        : peers_(std::move(peers)),
          counter_(std::move(counter)),
          unit_(std::move(unit)),
          scale_(scale) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) {
                shown.push_back(r);
                continue;
            }
            auto it = r.counters.find(counter_);
            if (it == r.counters.end()) {
                continue;
            }
            const std::string name = r.run_name.function_name;
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) {
                continue;
            }
            rows_[{name.substr(0, slash), r.run_name.args}][name.substr(slash + 1)].push_back(
                static_cast<double>(it->second.value));
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmedians of interleaved repetitions (%s), ratio = ours / peer\n%-28s %12s",
                    unit_.c_str(), "benchmark", "ours");
        for (const std::string& peer : peers_) {
            std::printf(" %16s %7s", peer.c_str(), "ratio");
        }
        std::printf("\n");
        for (auto& [key, sides] : rows_) {
            const double ours = Median(sides["ours"]);
            std::printf("%-28s %12.2f", (key.first + " " + key.second).c_str(), ours / scale_);
            for (const std::string& peer : peers_) {
                const double rate = Median(sides[peer]);
                if (rate > 0) {
                    std::printf(" %16.2f %7.2f", rate / scale_, ours / rate);
                } else {
                    std::printf(" %16s %7s", "-", "-");  // no such peer for this row
                }
            }
            std::printf("\n");
        }
    }

private:
    static double Median(std::vector<double> v) {
        if (v.empty()) {
            return 0.0;
        }
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

    std::vector<std::string> peers_;
    std::string counter_, unit_;
    double scale_;
    // Rows by name, then by argument as a number.
    struct RowOrder {
        bool operator()(const std::pair<std::string, std::string>& a,
                        const std::pair<std::string, std::string>& b) const {
            if (a.first != b.first) {
                return a.first < b.first;
            }
            return a.second.size() != b.second.size() ? a.second.size() < b.second.size()
                                                      : a.second < b.second;
        }
    };
    // Row -> side -> rates of the repetitions.
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::vector<double>>,
             RowOrder>
        rows_;
};

// The same table after every measured run with its counters, for benchmarks whose counters say
// more than their rate.
class KvRatioRunsReporter : public KvRatioReporter {
public:
    using KvRatioReporter::KvRatioReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> measured;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                measured.push_back(r);
            }
        }
        if (!measured.empty()) {
            ConsoleReporter::ReportRuns(measured);
        }
        KvRatioReporter::ReportRuns(runs);
    }
};
