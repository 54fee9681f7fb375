// SM9: one pairing and the operations built on it. OpenSSL has no SM9, so there is no peer;
// SM2 sign and verify (ours) and RSA-2048 sign (OpenSSL) run alongside as yardsticks. Every
// benchmark runs in repetitions, interleaved in random order, and shows their median.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvMedianReporter.h"
#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "crypto/sm9/KvSm9Core.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Goes into the derivation of the user keys, so verification, encryption and key exchange must
// pass the same value as TheKeys did, or they would not match those keys.
constexpr int kHid = 3;
// The calls below pass its length as a literal 32, and the ciphertext buffers are sized for it, so
// a new length has to be changed there too.
const Bytes kMsg(32, 0x42);

// The library fills these through raw pointers, so the sizes must fit. The two schemes mirror each
// other: signing has a 128-byte master public key and 64-byte user keys, encryption a 64-byte
// public key and 128-byte user keys.
struct Keys {
    Bytes ks = Bytes(32, 0), ppubs = Bytes(128), dsA = Bytes(64);
    Bytes ke = Bytes(32, 0), ppube = Bytes(64), deA = Bytes(128), deB = Bytes(128);
};

// Runs once per process, on the first call. The library is initialised first, and each master key
// is made before the user keys derived from it. Benchmarks call this ahead of Run, so none of it
// is timed.
const Keys& TheKeys() {
    static Keys k = [] {
        Keys s;
        KvSm9Init();
        KvSM9GenMasterSignKey(s.ks.data(), s.ppubs.data());
        KvSM9GenUserSignKey(kHid, s.ks.data(), "alice", s.dsA.data());
        KvSM9GenMasterEncKey(s.ke.data(), s.ppube.data());
        KvSM9GenUserEncKey(kHid, s.ke.data(), "alice", s.deA.data());
        KvSM9GenUserEncKey(kHid, s.ke.data(), "bob", s.deB.data());
        return s;
    }();
    return k;
}

// Times fn alone and ends the benchmark at its first false, so a failing operation shows as an
// error and not as a fast result.
template <typename Fn>
void Run(benchmark::State& state, Fn fn) {
    for (auto _ : state) {
        if (!fn()) {
            state.SkipWithError("operation failed");
            return;
        }
    }
}

void BM_Sm9Pairing(benchmark::State& st) {
    // Called only for its effect: it makes sure that KvSm9Init has run, as the pairing uses none
    // of the keys.
    TheKeys();
    kvsm9::Fp12 e;
    Run(st, [&] { return kvsm9::Sm9Pairing(e, kvsm9::Sm9P1(), kvsm9::Sm9P2()); });
}

void BM_Sm9Sign(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes h(32), s(64);
    Run(st, [&] {
        return KvSM9Sign(k.ppubs.data(), k.dsA.data(), kMsg.data(), 32, h.data(), s.data()) ==
               KV_SM9_OK;
    });
}

void BM_Sm9Verify(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes h(32), s(64);
    // The signature is made once, outside the timing. It has to be valid, because Run treats a
    // failed verification as an error.
    KvSM9Sign(k.ppubs.data(), k.dsA.data(), kMsg.data(), 32, h.data(), s.data());
    Run(st, [&] {
        return KvSM9Verify(kHid, k.ppubs.data(), "alice", kMsg.data(), 32, h.data(), s.data()) ==
               KV_SM9_OK;
    });
}

// Verification with the signer's P computed beforehand (KvSM9VerifyPre).
void BM_Sm9Verify2(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes h(32), s(64), p(128);
    KvSM9Sign(k.ppubs.data(), k.dsA.data(), kMsg.data(), 32, h.data(), s.data());
    // This step takes the hid and the signer's name, which is why KvSM9Verify2 needs neither. The
    // gap between this row and BM_Sm9Verify is what the preparation saves.
    KvSM9VerifyPre(kHid, k.ppubs.data(), "alice", p.data());
    Run(st, [&] {
        return KvSM9Verify2(k.ppubs.data(), p.data(), kMsg.data(), 32, h.data(), s.data()) ==
               KV_SM9_OK;
    });
}

void BM_Sm9Encrypt(benchmark::State& st) {
    const Keys& k = TheKeys();
    // A stream-mode ciphertext is as long as its message, and 96 bytes come on top: a 64-byte
    // curve point and a 32-byte check value.
    Bytes c(96 + 32);
    uint32_t len = 0;
    Run(st, [&] {
        return KvSM9Enc(kHid, k.ppube.data(), "bob", kMsg.data(), 32, KV_SM9_MODE_STREAM, 0,
                        nullptr, 0, 32, c.data(), &len) == KV_SM9_OK;
    });
}

void BM_Sm9Decrypt(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes c(96 + 32), m(32);
    uint32_t len = 0, mlen = 0;
    // Encrypted once to "bob", so the loop must decrypt with his key deB and under the same mode
    // and lengths; len carries the ciphertext's size over.
    KvSM9Enc(kHid, k.ppube.data(), "bob", kMsg.data(), 32, KV_SM9_MODE_STREAM, 0, nullptr, 0, 32,
             c.data(), &len);
    Run(st, [&] {
        return KvSM9Dec(k.deB.data(), "bob", c.data(), int32_t(len), KV_SM9_MODE_STREAM, 0, nullptr,
                        0, 32, m.data(), &mlen) == KV_SM9_OK;
    });
}

// All four steps of one exchange (both sides).
void BM_Sm9KeyExchange(benchmark::State& st) {
    const Keys& k = TheKeys();
    Run(st, [&] {
        // Made anew inside the timed function, so each exchange starts from zeroed buffers and the
        // eleven allocations count in the figure.
        Bytes rA(32, 0), RA(64), rB(32, 0), RB(64), SB(32), SA(32), g1(384), g2(384), g3(384),
            skA(16), skB(16);
        // The order is fixed by the data: A1 makes RA, B1 answers it with RB and SB and keeps g1
        // to g3, A2 answers those with SA, and B2 checks SA against the kept values. The && chain
        // stops at the first step that fails.
        return KvSM9KeyExA1(kHid, k.ppube.data(), "bob", rA.data(), RA.data()) == KV_SM9_OK &&
               KvSM9KeyExB1(kHid, k.ppube.data(), "alice", RA.data(), "bob", k.deB.data(), 16,
                            rB.data(), RB.data(), SB.data(), g1.data(), g2.data(), g3.data(),
                            skB.data()) == KV_SM9_OK &&
               KvSM9KeyExA2(k.ppube.data(), "alice", k.deA.data(), rA.data(), RA.data(), "bob",
                            RB.data(), SB.data(), 16, skA.data(), SA.data()) == KV_SM9_OK &&
               KvSM9KeyExB2("alice", "bob", g1.data(), g2.data(), g3.data(), RA.data(), RB.data(),
                            SA.data()) == KV_SM9_OK;
    });
}

// ---- yardsticks ----
BlkAsymKeyTag Sm2Key() {
    BlkAsymKeyTag key;
    // Clears the whole structure, so that the fields not set here are zero when key generation
    // reads it.
    std::memset(&key, 0, sizeof key);
    key.algorithm = KV_ASYM_SM2;
    key.keyLen = 32;
    KvAsymGenKeyPair(&key);
    return key;
}

void BM_Sm2Sign(benchmark::State& st) {
    // Static, so that further repetitions of this benchmark reuse the key instead of generating
    // another.
    static const BlkAsymKeyTag key = Sm2Key();
    Bytes sig(64);
    Run(st, [&] {
        // Set again for each call, which receives it by pointer and may change it.
        uint32_t len = 64;
        return KvAsymSignMsg(&key, KV_HASH_SM3, kMsg.data(), 32, sig.data(), &len) == KV_OK;
    });
}

void BM_Sm2Verify(benchmark::State& st) {
    static const BlkAsymKeyTag key = Sm2Key();
    Bytes sig(64);
    uint32_t len = 64;
    KvAsymSignMsg(&key, KV_HASH_SM3, kMsg.data(), 32, sig.data(), &len);
    Run(st, [&] {
        return KvAsymVerifySignatureMsg(&key, 1, KV_HASH_SM3, kMsg.data(), 32, sig.data(), 64) ==
               KV_OK;
    });
}

void BM_Rsa2048Sign_OpenSSL(benchmark::State& st) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_sign_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    // EVP_PKEY_sign expects a finished digest. The 32 bytes of kMsg have the length of a SHA-256
    // digest and stand in for one, so this row contains no hashing, while the SM2 rows name SM3
    // and pass a message.
    EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
    Bytes sig(256);
    Run(st, [&] {
        // Holds the buffer's size going in and the signature's length coming out; RSA-2048 needs
        // 2048 / 8 = 256 bytes.
        size_t len = sig.size();
        return EVP_PKEY_sign(c, sig.data(), &len, kMsg.data(), 32) == 1;
    });
    EVP_PKEY_CTX_free(c);
    EVP_PKEY_free(key);
}

}  // namespace

BENCHMARK(BM_Sm9Pairing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm9Sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm9Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm9Verify2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm9Encrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm9Decrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm9KeyExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm2Sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sm2Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rsa2048Sign_OpenSSL)->Unit(benchmark::kMicrosecond);

// The BENCHMARK lines above register during static initialisation, so the list is complete when
// main starts.
int main(int argc, char** argv) {
    KvMedianReporter reporter;
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"},
                      &reporter);
}
