// Our ciphers against OpenSSL's EVP in one run, per message: each call keys the cipher afresh,
// as the front end does, so the OpenSSL side re-initialises its (reused) context with the key
// and IV before every message. Prints the throughput ratio ours / OpenSSL (medians) at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "KvSymm.h"

namespace {

struct Alg {
    const char* label;
    uint32_t id;
    uint32_t keyLen;
    uint32_t block;
    const char* evpEcb;
    const char* evpCbc;
};

const Alg kAlgs[] = {
    {"SM4", KV_SYMM_SM4, 16, 16, "SM4-ECB", "SM4-CBC"},
    {"AES-128", KV_SYMM_AES128, 16, 16, "AES-128-ECB", "AES-128-CBC"},
    {"3DES", KV_SYMM_3DES_3KEY, 24, 8, "DES-EDE3-ECB", "DES-EDE3-CBC"},
};

const int kSizes[] = {16, 64, 1024, 16384};

void Ours(benchmark::State& state, const Alg* alg, bool cbc) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> key(alg->keyLen, 0x3c);
    std::vector<uint8_t> iv(alg->block, 0x5a);
    std::vector<uint8_t> in(n, 0xa5);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        uint32_t len = static_cast<uint32_t>(n);
        const uint32_t rc =
            cbc ? KvSymmEncCbc(alg->id, key.data(), iv.data(), in.data(), len, out.data(), &len)
                : KvSymmEncEcb(alg->id, key.data(), in.data(), len, out.data(), &len);
        if (rc != 0) {
            state.SkipWithError("cipher call failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void OpenSsl(benchmark::State& state, const Alg* alg, bool cbc) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> key(alg->keyLen, 0x3c);
    std::vector<uint8_t> iv(alg->block, 0x5a);
    std::vector<uint8_t> in(n, 0xa5);
    std::vector<uint8_t> out(n + 32);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cbc ? alg->evpCbc : alg->evpEcb, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || ctx == nullptr) {
        state.SkipWithError("cipher not available");
    } else {
        for (auto _ : state) {
            int len = 0;
            if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), cbc ? iv.data() : nullptr) !=
                    1 ||
                EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
                EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) != 1) {
                state.SkipWithError("EVP failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

std::string Case(const Alg& alg, bool cbc) {
    return std::string(alg.label) + "/" + (cbc ? "CBC" : "ECB");
}

std::string Key(const Alg& alg, bool cbc, int size) {
    return Case(alg, cbc) + "/" + std::to_string(size);
}

// The console output plus a closing table of ours / OpenSSL per case.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // With repetitions the median stands for the case.
            if (run.error_occurred || it == run.counters.end() ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
                continue;
            }
            const std::string name = run.run_name.str();
            const size_t slash = name.find('/');
            const std::string impl = name.substr(0, slash);
            rates_[name.substr(slash + 1)][impl] = it->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %8s\n", "case", "ours MB/s", "OpenSSL MB/s", "ratio");
        for (const Alg& alg : kAlgs) {
            for (const bool cbc : {false, true}) {
                for (const int size : kSizes) {
                    auto& r = rates_[Key(alg, cbc, size)];
                    if (r.count("ours") == 0 || r.count("openssl") == 0) {
                        continue;
                    }
                    std::printf("%-22s %12.1f %12.1f %7.2fx\n", Key(alg, cbc, size).c_str(),
                                r["ours"] / 1e6, r["openssl"] / 1e6, r["ours"] / r["openssl"]);
                }
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Alg& alg : kAlgs) {
        for (const bool cbc : {false, true}) {
            const std::string name = Case(alg, cbc);
            auto* ours = benchmark::RegisterBenchmark(("ours/" + name).c_str(), Ours, &alg, cbc);
            auto* ossl =
                benchmark::RegisterBenchmark(("openssl/" + name).c_str(), OpenSsl, &alg, cbc);
            for (const int size : kSizes) {
                ours->Arg(size);
                ossl->Arg(size);
            }
        }
    }
    // The machine is shared: repetitions in random order, so that both sides of a ratio see
    // the same load, and the median of each.
    RatioReporter reporter;
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1"},
                      &reporter);
}
