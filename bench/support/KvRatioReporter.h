#pragma once
// A console report followed by a side-by-side table: for every benchmark named
// "<row>/ours/<arg>" and "<row>/<peer>/<arg>" the median rate of each side over its
// repetitions and the ratio ours / peer (above 1: ours is faster). Run with repetitions and
// random interleaving, so that load from elsewhere on the machine hits both sides alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class KvRatioReporter : public benchmark::ConsoleReporter {
public:
    // peer: the other side's name; counter: the rate compared ("bytes_per_second",
    // "items_per_second"); unit and scale: how the table shows it (e.g. "MB/s", 1e6).
    KvRatioReporter(std::string peer, std::string counter, std::string unit, double scale)
        : peer_(std::move(peer)),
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
            Side& side = rows_[{name.substr(0, slash), r.run_name.args}];
            (name.substr(slash + 1) == "ours" ? side.ours : side.peer)
                .push_back(static_cast<double>(it->second.value));
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nmedians of interleaved repetitions\n%-28s %14s %14s %7s\n", "benchmark",
                    ("ours " + unit_).c_str(), (peer_ + " " + unit_).c_str(), "ratio");
        for (const auto& [key, s] : rows_) {
            const double ours = Median(s.ours), peer = Median(s.peer);
            const std::string row = key.first + " " + key.second;
            std::printf("%-28s %14.2f %14.2f %7.2f\n", row.c_str(), ours / scale_, peer / scale_,
                        peer > 0 ? ours / peer : 0.0);
        }
    }

private:
    struct Side {
        std::vector<double> ours;
        std::vector<double> peer;
    };

    static double Median(std::vector<double> v) {
        if (v.empty()) {
            return 0.0;
        }
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

    std::string peer_, counter_, unit_;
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
    std::map<std::pair<std::string, std::string>, Side, RowOrder> rows_;
};
