// C_DigestInit + C_Digest as the provider runs them (the digest class on a fresh operation
// context, the context cleared at the end) against OpenSSL's one-shot EVP_Digest, side by side
// in one run, for SM3 and SHA-256 on 64-byte and 16 KiB messages. After the usual report a
// table gives both throughputs (medians of repetitions run in random order) and the ratio
// ours / OpenSSL.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "p11/mechanism/P11DigestOps.h"
#include "p11/types/P11VendorIds.h"

namespace {

struct Alg {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    const char* evp;
};

const int kSizes[] = {64, 16384};

void Ours(benchmark::State& state, CK_MECHANISM_TYPE mechanism) {
    const std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5A);
    CK_BYTE out[KV_HASH_MAX_DIGEST];
    for (auto _ : state) {
        P11OpContext context;
        CK_ULONG length = sizeof out;
        if (!kP11DigestClass.init(&context, CK_MECHANISM{mechanism, nullptr, 0}).IsOk() ||
            !kP11DigestClass.digest(&context, msg.data(), msg.size(), out, &length).IsOk()) {
            state.SkipWithError("digest failed");
            break;
        }
        context.Clear();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSsl(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5A);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    for (auto _ : state) {
        EVP_Digest(msg.data(), msg.size(), out, &length, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_free(md);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    const Alg algs[] = {{"C_Digest SM3", P11Vendor(kP11VendorSm3), "SM3"},
                        {"C_Digest SHA-256", CKM_SHA256, "SHA256"}};
    for (const Alg& a : algs) {
        for (int size : kSizes) {
            for (benchmark::internal::Benchmark* side :
                 {benchmark::RegisterBenchmark((std::string(a.name) + "/ours").c_str(), Ours,
                                               a.mechanism),
                  benchmark::RegisterBenchmark((std::string(a.name) + "/openssl").c_str(), OpenSsl,
                                               a.evp)}) {
                side->Arg(size)->Repetitions(9)->MinTime(0.05);
            }
        }
    }
    KvRatioReporter reporter({"openssl"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
