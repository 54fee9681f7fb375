// Our ciphers against OpenSSL's EVP in one run, per message: each call of ours keys the cipher
// afresh, as the front end does, so OpenSSL takes the key and IV before every message too,
// once with its context kept and re-keyed, once with a new context. Prints the throughput
// ratios ours / OpenSSL (medians of interleaved repetitions) at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "crypto/symm/KvSymm.h"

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

// OpenSSL with the context kept and only re-keyed before each message (its fastest way to take
// a new key), or with a new context per message.
void OpenSsl(benchmark::State& state, const Alg* alg, bool cbc, bool reuse) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> key(alg->keyLen, 0x3c);
    std::vector<uint8_t> iv(alg->block, 0x5a);
    std::vector<uint8_t> in(n, 0xa5);
    std::vector<uint8_t> out(n + 32);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cbc ? alg->evpCbc : alg->evpEcb, nullptr);
    EVP_CIPHER_CTX* kept = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || kept == nullptr ||
        EVP_EncryptInit_ex(kept, cipher, nullptr, key.data(), cbc ? iv.data() : nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(kept, 0) != 1) {
        state.SkipWithError("cipher not available");
    } else {
        for (auto _ : state) {
            EVP_CIPHER_CTX* ctx = reuse ? kept : EVP_CIPHER_CTX_new();
            int len = 0;
            const bool ok =
                ctx != nullptr &&
                EVP_EncryptInit_ex(ctx, reuse ? nullptr : cipher, nullptr, key.data(),
                                   cbc ? iv.data() : nullptr) == 1 &&
                EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) == 1;
            if (!reuse) {
                EVP_CIPHER_CTX_free(ctx);
            }
            if (!ok) {
                state.SkipWithError("EVP failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    }
    EVP_CIPHER_CTX_free(kept);
    EVP_CIPHER_free(cipher);
}

}  // namespace

int main(int argc, char** argv) {
    for (const Alg& alg : kAlgs) {
        for (const bool cbc : {false, true}) {
            const std::string name = std::string(alg.label) + "-" + (cbc ? "CBC" : "ECB");
            for (const int size : kSizes) {
                benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, &alg, cbc)->Arg(size);
                benchmark::RegisterBenchmark((name + "/openssl-reused").c_str(), OpenSsl, &alg, cbc,
                                             true)
                    ->Arg(size);
                benchmark::RegisterBenchmark((name + "/openssl-new").c_str(), OpenSsl, &alg, cbc,
                                             false)
                    ->Arg(size);
            }
        }
    }
    KvRatioReporter reporter({"openssl-reused", "openssl-new"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_min_time=0.1"},
                      &reporter);
}
