// Our hash front end against OpenSSL's EVP digests, side by side in one run, on 64-byte,
// 1 KiB and 16 KiB messages. After the usual report a table gives both throughputs and the
// ratio ours / OpenSSL. Each benchmark is repeated, the repetitions of all benchmarks run in
// random order, and the best run of each counts, so that load from elsewhere on the machine
// hits both sides alike and drops out of the comparison.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../support/KvBenchMain.h"
#include "KvHash.h"

namespace {

struct Alg {
    const char* name;
    KvHashAlgId id;
    const char* evp;
};

const Alg kAlgs[] = {
    {"SM3", KV_HASH_SM3, "SM3"},
    {"SHA-1", KV_HASH_SHA1, "SHA1"},
    {"SHA-256", KV_HASH_SHA256, "SHA256"},
    {"SHA-512", KV_HASH_SHA512, "SHA512"},
    {"SHA3-256", KV_HASH_SHA3_256, "SHA3-256"},
    {"MD5", KV_HASH_MD5, "MD5"},
};
const int kSizes[] = {64, 1024, 16384};

// Both sides hash whole messages with a context that is reused between messages.
void Ours(benchmark::State& state, KvHashAlgId id) {
    const std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5A);
    uint8_t out[KV_HASH_MAX_DIGEST];
    BlkHashCtxTag* ctx = nullptr;
    if (KvHashInit(&ctx, nullptr, id) != 0) {
        state.SkipWithError("KvHashInit failed");
        return;
    }
    for (auto _ : state) {
        KvHashUpdate(ctx, msg.data(), static_cast<uint32_t>(msg.size()));
        KvHashFinal(ctx, out);
        benchmark::DoNotOptimize(out);
    }
    KvHashRelease(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSsl(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5A);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The console report, then the side-by-side table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The console shows the statistics over the repetitions; the table takes each side's best
    // repetition, since load from elsewhere on the machine only ever slows a run down.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (r.run_type != Run::RT_Iteration) {
                shown.push_back(r);
            } else if (it != r.counters.end()) {
                double& best = rates_[r.run_name.function_name + "/" + r.run_name.args];
                best = std::max(best, static_cast<double>(it->second.value));
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-9s %7s %14s %14s %7s\n", "hash", "bytes", "ours MB/s", "OpenSSL MB/s",
                    "ratio");
        for (const Alg& a : kAlgs) {
            for (int size : kSizes) {
                const double ours = Rate(a.name, "ours", size);
                const double ref = Rate(a.name, "openssl", size);
                std::printf("%-9s %7d %14.1f %14.1f %7.2f\n", a.name, size, ours / 1e6, ref / 1e6,
                            ref > 0 ? ours / ref : 0.0);
            }
        }
    }

private:
    double Rate(const std::string& alg, const std::string& side, int size) const {
        auto it = rates_.find(alg + "/" + side + "/" + std::to_string(size));
        return it == rates_.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    constexpr int kRepetitions = 15;
    constexpr double kMinTime = 0.05;
    for (const Alg& a : kAlgs) {
        for (int size : kSizes) {
            benchmark::RegisterBenchmark((std::string(a.name) + "/ours").c_str(), Ours, a.id)
                ->Arg(size)
                ->Repetitions(kRepetitions)
                ->MinTime(kMinTime);
            benchmark::RegisterBenchmark((std::string(a.name) + "/openssl").c_str(), OpenSsl, a.evp)
                ->Arg(size)
                ->Repetitions(kRepetitions)
                ->MinTime(kMinTime);
        }
    }
    RatioReporter reporter;
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
