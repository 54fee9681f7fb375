// The collaborative module's SM3 and SM4 (the common library's code, nothing fetched per call)
// against OpenSSL's through EVP with the algorithm fetched once and one context reused, on
// 64-byte, 1 KiB and 16 KiB messages: PTX_sm3_digest against EVP_Digest* of SM3, and
// PTX_sm4_encrypt (ECB, the key schedule made per call, as the module's functions take the key
// each time) against EVP_CipherInit_ex2 and EVP_CipherUpdate of SM4-ECB per message. Target:
// ratio ours / openssl of at least 1.0.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "../support/KvBenchEvpDigest.h"
#include "../support/KvBenchMain.h"
#include "../support/KvBenchRows.h"
#include "../support/KvRatioReporter.h"
#include "gm/hash/gm_sm3.h"
#include "gm/sm4/gm_sm4.h"

namespace {

const std::vector<uint8_t> kKey(16, 0x2B);

std::vector<uint8_t> Message(benchmark::State& state) {
    return std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x5A);
}

void Sm3Ours(benchmark::State& state) {
    const std::vector<uint8_t> message = Message(state);
    uint8_t digest[32];
    for (auto _ : state) {
        if (PTX_sm3_digest(message.data(), static_cast<uint32_t>(message.size()), digest) != 0) {
            state.SkipWithError("PTX_sm3_digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sm3OpenSsl(benchmark::State& state) {
    KvBenchEvpDigest(state, "SM3");
}

void Sm4Ours(benchmark::State& state) {
    const std::vector<uint8_t> message = Message(state);
    std::vector<uint8_t> out(message.size());
    for (auto _ : state) {
        if (PTX_sm4_encrypt(message.data(), static_cast<uint32_t>(message.size()), kKey.data(),
                            out.data()) != 0) {
            state.SkipWithError("PTX_sm4_encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sm4OpenSsl(benchmark::State& state) {
    const std::vector<uint8_t> message = Message(state);
    std::vector<uint8_t> out(message.size());
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int written = 0;
        EVP_CipherInit_ex2(ctx, cipher, kKey.data(), nullptr, 1, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &written, message.data(),
                         static_cast<int>(message.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    KvRegisterRows(
        {
            {"sm3/ours", Sm3Ours},
            {"sm3/openssl", Sm3OpenSsl},
            {"sm4/ours", Sm4Ours},
            {"sm4/openssl", Sm4OpenSsl},
        },
        {64, 1024, 16384});
    KvRatioReporter reporter({"openssl"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
