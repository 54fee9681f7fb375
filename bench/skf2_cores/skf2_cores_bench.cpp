// The second driver's SM3 and SM4 against OpenSSL's EVP at 1 KiB and 1 MiB, one whole message
// per iteration: SM3 from initialisation to digest, SM4 keyed afresh as the driver keys it per
// call. Prints the throughput ratios ours / OpenSSL (medians of interleaved repetitions).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "skf2/crypto/Skf2Sm3.h"
#include "skf2/crypto/Skf2Sm4.h"

namespace {

// Both sizes are whole numbers of 16-byte SM4 blocks (1024 / 16 = 64), which the unpadded
// encryption below depends on.
const int kSizes[] = {1024, 1 << 20};

// The message is built once, before the timed loop; range(0) is the size that main passes with
// Arg.
void Sm3Ours(benchmark::State& state) {
    const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0xa5);
    uint8_t digest[32];
    for (auto _ : state) {
        SM3_CONTEXT ctx;
        SM3_Init(&ctx);
        SM3_Update(&ctx, in.data(), static_cast<unsigned int>(in.size()));
        SM3_Final(&ctx, digest);
        // Keeps the compiler from dropping work whose result nothing else reads.
        benchmark::DoNotOptimize(digest);
    }
    // The total over all iterations, from which the library derives bytes_per_second: 1000
    // iterations at 1024 bytes count as 1,024,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Sm3OpenSsl(benchmark::State& state) {
    const std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0xa5);
    uint8_t digest[EVP_MAX_MD_SIZE];
    // Fetched once outside the loop, so the algorithm lookup is not timed. The result is null when
    // no provider offers SM3, and the loop tests for that.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int len = 0;
        if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
            EVP_DigestUpdate(ctx, in.data(), in.size()) != 1 ||
            EVP_DigestFinal_ex(ctx, digest, &len) != 1) {
            // A skipped benchmark must leave its loop at once. It breaks rather than returns so
            // that the context and the digest are still freed below; both free functions accept
            // null.
            state.SkipWithError("SM3 not available");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Sm4Ours(benchmark::State& state, bool cbc) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in(n, 0xa5);
    std::vector<uint8_t> out(n);
    // Only the first byte of each array is set and the rest are zero. Sm4OpenSsl uses the same
    // values, so both sides encrypt the same input under the same key.
    uint8_t key[16] = {0x3c}, iv[16] = {0x5a};
    for (auto _ : state) {
        int len = 0;
        const int n32 = static_cast<int>(n);
        // The raw key goes into each call and no key state is held here between messages, so the
        // cost of keying is part of the figure.
        const int rc = cbc ? SM4Encrypt_CBC(in.data(), n32, iv, key, out.data(), &len, 0)
                           : SM4Encrypt_ECB(in.data(), n32, key, out.data(), &len, 0);
        if (rc != 0) {
            state.SkipWithError("SM4 failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// OpenSSL with its context kept and re-keyed before each message.
void Sm4OpenSsl(benchmark::State& state, bool cbc) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in(n, 0xa5);
    // EVP_EncryptUpdate may in general write up to a block beyond its input, hence 16 spare bytes.
    // With whole blocks and no padding it writes n.
    std::vector<uint8_t> out(n + 16);
    const uint8_t key[16] = {0x3c}, iv[16] = {0x5a};
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cbc ? "SM4-CBC" : "SM4-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Binds the cipher to the context once, with padding off. The && chain stops at the first
    // failure, so a null cipher or context is never used.
    const bool ready = cipher != nullptr && ctx != nullptr &&
                       EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
                       EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    for (auto _ : state) {
        int len = 0;
        // The null cipher argument keeps the one bound above, while passing the key runs the key
        // schedule again. CBC also gets its iv again, so each message starts its chain from the
        // same value; ECB has none.
        if (!ready || EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, cbc ? iv : nullptr) != 1 ||
            EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) != 1) {
            state.SkipWithError("SM4 not available");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

int main(int argc, char** argv) {
    // Each size gets two SM3 rows and four SM4 rows, 12 in all. Both sides of a pair share the
    // name up to the slash.
    for (const int size : kSizes) {
        benchmark::RegisterBenchmark("SM3/ours", Sm3Ours)->Arg(size);
        benchmark::RegisterBenchmark("SM3/openssl", Sm3OpenSsl)->Arg(size);
        for (const bool cbc : {false, true}) {
            const std::string name = cbc ? "SM4-CBC" : "SM4-ECB";
            benchmark::RegisterBenchmark((name + "/ours").c_str(), Sm4Ours, cbc)->Arg(size);
            benchmark::RegisterBenchmark((name + "/openssl").c_str(), Sm4OpenSsl, cbc)->Arg(size);
        }
    }
    KvRatioReporter reporter({"openssl"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_min_time=0.1"},
                      &reporter);
}
