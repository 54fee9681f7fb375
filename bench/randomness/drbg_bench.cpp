// The SM3 Hash_DRBG's generate rate against OpenSSL's SM3 hashing the same number of bytes: the
// generator hashes 55 bytes (one SM3 block) per 32 bytes it outputs, so half the hash's rate is
// its ceiling. Requests of the largest size (65,536 bytes) and of 32 bytes (one scalar).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "../support/KvBenchEvpDigest.h"
#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "gm/drbg/gm_sm3_hash_drbg.h"

namespace {

constexpr int kRequests[] = {32, 65536};

void Drbg(benchmark::State& state) {
    const std::vector<uint8_t> entropy(256, 0x11);
    PTX_SM3_HASH_DRBG* drbg = nullptr;
    PTX_sm3_hash_drbg_new(&drbg);
    PTX_sm3_hash_drbg_instantiate(drbg, entropy.data(), 256, nullptr, 0, nullptr, 0);
    std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (PTX_sm3_hash_drbg_generate(drbg, nullptr, 0, static_cast<uint32_t>(out.size()),
                                       out.data()) != 0) {
            state.SkipWithError("generate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    PTX_sm3_hash_drbg_free(drbg);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sm3(benchmark::State& state) {
    KvBenchEvpDigest(state, "SM3");
}

}  // namespace

int main(int argc, char** argv) {
    for (int size : kRequests) {
        benchmark::RegisterBenchmark("generate/ours", Drbg)
            ->Arg(size)
            ->Repetitions(9)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark("generate/openssl-sm3", Sm3)
            ->Arg(size)
            ->Repetitions(9)
            ->MinTime(0.1);
    }
    KvRatioReporter reporter({"openssl-sm3"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
