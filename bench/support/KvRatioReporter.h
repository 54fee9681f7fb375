#pragma once
// A console report followed by side-by-side tables: for every benchmark named
// "<row>/ours/<arg>" and "<row>/<peer>/<arg>" the median rate of each side over its
// repetitions and the ratio ours / peer for each peer (above 1: ours is faster); a table may
// also set each side's rate against its own at argument 1 (e.g. n processes against one). Run
// with repetitions and random interleaving, so that load from elsewhere on the machine hits every
// side alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One closing table: the counter compared ("bytes_per_second", "items_per_second"), how the
// table names and shows it (e.g. "MB/s", 1e6), whether each side's rate is also set against its
// own at argument 1, and whether less of the counter is better (a time): then every ratio is
// turned over, so that above 1 still means faster.
struct KvRatioTable {
    std::string counter;
    std::string unit;
    double scale = 1;
    bool againstOne = false;
    bool lessIsBetter = false;
};

class KvRatioReporter : public benchmark::ConsoleReporter {
public:
    // peers: the other sides' names as they stand in the benchmark names.
    KvRatioReporter(std::vector<std::string> peers, std::string counter, std::string unit,
                    double scale)
        : KvRatioReporter(std::move(peers), {{std::move(counter), std::move(unit), scale}}) {}
    KvRatioReporter(std::vector<std::string> peers, std::vector<KvRatioTable> tables)
        : peers_(std::move(peers)), tables_(std::move(tables)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) {
                shown.push_back(r);
                continue;
            }
            const std::string name = r.run_name.function_name;
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) {
                continue;
            }
            for (const KvRatioTable& table : tables_) {
                auto it = r.counters.find(table.counter);
                if (it != r.counters.end()) {
                    rows_[table.counter][{name.substr(0, slash), r.run_name.args}]
                         [name.substr(slash + 1)]
                             .push_back(static_cast<double>(it->second.value));
                }
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const KvRatioTable& table : tables_) {
            PrintTable(table);
        }
    }

private:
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
    using Rows = std::map<std::pair<std::string, std::string>,
                          std::map<std::string, std::vector<double>>, RowOrder>;

    static double Median(std::vector<double> v) {
        if (v.empty()) {
            return 0.0;
        }
        std::sort(v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
    }

    // A side's rate against its own at argument 1 of the same row, when the table asks for it.
    static void PrintAgainstOne(const KvRatioTable& table, Rows& rows,
                                const std::pair<std::string, std::string>& key,
                                const std::string& side, double rate) {
        if (!table.againstOne) {
            return;
        }
        PrintRatio(table, rate, Median(rows[{key.first, "1"}][side]), 6);
    }

    // `a` against `b`, above 1 when `a` is the better; "-" when either side has no runs.
    static void PrintRatio(const KvRatioTable& table, double a, double b, int width) {
        if (a > 0 && b > 0) {
            std::printf(" %*.2f", width, table.lessIsBetter ? b / a : a / b);
        } else {
            std::printf(" %*s", width, "-");
        }
    }

    void PrintTable(const KvRatioTable& table) {
        Rows& rows = rows_[table.counter];
        const char* ratio = table.lessIsBetter ? "peer / ours" : "ours / peer";
        const char* one = table.lessIsBetter ? "argument 1 against this" : "against argument 1";
        std::printf("\nmedians of interleaved repetitions (%s), ratio = %s%s%s\n%-28s %12s",
                    table.unit.c_str(), ratio, table.againstOne ? ", /1 = " : "",
                    table.againstOne ? one : "", "benchmark", "ours");
        std::printf(table.againstOne ? " %6s" : "", "/1");
        for (const std::string& peer : peers_) {
            std::printf(" %16s %7s", peer.c_str(), "ratio");
            std::printf(table.againstOne ? " %6s" : "", "/1");
        }
        std::printf("\n");
        for (auto& [key, sides] : rows) {
            const double ours = Median(sides["ours"]);
            std::printf("%-28s %12.2f", (key.first + " " + key.second).c_str(), ours / table.scale);
            PrintAgainstOne(table, rows, key, "ours", ours);
            for (const std::string& peer : peers_) {
                const double rate = Median(sides[peer]);
                if (rate > 0) {
                    std::printf(" %16.2f", rate / table.scale);
                } else {
                    std::printf(" %16s", "-");  // no such peer for this row
                }
                PrintRatio(table, ours, rate, 7);
                PrintAgainstOne(table, rows, key, peer, rate);
            }
            std::printf("\n");
        }
    }

    std::vector<std::string> peers_;
    std::vector<KvRatioTable> tables_;
    // Counter -> its rows.
    std::map<std::string, Rows> rows_;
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
