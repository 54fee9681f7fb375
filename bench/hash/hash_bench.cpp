// Our hash front end against OpenSSL's EVP digests, side by side in one run, on 64-byte,
// 1 KiB, 16 KiB and 1 MiB messages. After the usual report a table gives both throughputs
// (medians of repetitions that run in random order, so that load from elsewhere on the machine
// hits both sides alike) and the ratio ours / OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "../support/KvBenchEvpDigest.h"
#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "crypto/hash/KvHash.h"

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
const int kSizes[] = {64, 1024, 16384, 1 << 20};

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
    KvBenchEvpDigest(state, name);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kRepetitions = 9;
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
    KvRatioReporter reporter({"openssl"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
