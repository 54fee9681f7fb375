// RSA-2048, ECDSA P-256 and SM2 next to OpenSSL in one run: the repetitions of all cases run
// interleaved in random order, so that both sides of a ratio see the same load, and the
// closing table compares medians of operations per second. SM2 is compared with OpenSSL's
// P-256, its most tuned curve of the same size (OpenSSL's own SM2 is generic code, and a
// ratio against it would flatter): keys, signatures and verification against the same
// operations, encryption against what ECIES on P-256 costs (an ephemeral key and one
// agreement), decryption against one agreement with a kept key. Signing uses one key
// throughout, as a holder of a key does.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvSm2.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kMsg(32, 0x42);

struct Keys {
    BlkAsymKeyTag rsa, p256, sm2;
    EVP_PKEY* osslRsa;
    EVP_PKEY* osslP256;
    Bytes digest;  // SHA-256 of kMsg
};

BlkAsymKeyTag Gen(uint32_t alg, uint32_t len, uint32_t* rc = nullptr) {
    BlkAsymKeyTag k;
    std::memset(&k, 0, sizeof(k));
    k.algorithm = alg;
    k.keyLen = len;
    const uint32_t r = KvAsymGenKeyPair(&k);
    if (rc != nullptr) {
        *rc = r;
    }
    return k;
}

EVP_PKEY* OsslGen(const char* type, const char* group) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(c);
    if (group != nullptr) {
        EVP_PKEY_CTX_set_group_name(c, group);
    }
    EVP_PKEY_keygen(c, &key);
    EVP_PKEY_CTX_free(c);
    return key;
}

const Keys& TheKeys() {
    static Keys k = [] {
        Keys s;
        s.rsa = Gen(KV_ASYM_RSA, 256);
        s.p256 = Gen(KV_ASYM_SECP256R1, 32);
        s.sm2 = Gen(KV_ASYM_SM2, 32);
        s.osslRsa = EVP_RSA_gen(2048);
        s.osslP256 = OsslGen("EC", "prime256v1");
        s.digest.resize(32);
        KvHashData(KV_HASH_SHA256, kMsg.data(), 32, s.digest.data());
        return s;
    }();
    return k;
}

// OpenSSL sign/verify of a digest with a key context set up once.
struct OsslDigestOp {
    EVP_PKEY_CTX* sign;
    EVP_PKEY_CTX* verify;
    Bytes sig;
    OsslDigestOp(EVP_PKEY* key, bool rsa) {
        sign = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        verify = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        EVP_PKEY_sign_init(sign);
        EVP_PKEY_verify_init(verify);
        if (rsa) {
            for (EVP_PKEY_CTX* c : {sign, verify}) {
                EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
                EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
            }
        }
        sig.resize(512);
        size_t len = sig.size();
        EVP_PKEY_sign(sign, sig.data(), &len, TheKeys().digest.data(), 32);
        sig.resize(len);
    }
    bool Sign() {
        Bytes out(512);
        size_t len = out.size();
        return EVP_PKEY_sign(sign, out.data(), &len, TheKeys().digest.data(), 32) == 1;
    }
    bool Verify() {
        return EVP_PKEY_verify(verify, sig.data(), sig.size(), TheKeys().digest.data(), 32) == 1;
    }
};

// OpenSSL key generation with a context set up once.
struct OsslKeygen {
    EVP_PKEY_CTX* ctx;
    OsslKeygen(const char* type, const char* group)
        : ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr)) {
        EVP_PKEY_keygen_init(ctx);
        if (group != nullptr) {
            EVP_PKEY_CTX_set_group_name(ctx, group);
        }
    }
    bool Gen() {
        EVP_PKEY* key = nullptr;
        const bool ok = EVP_PKEY_keygen(ctx, &key) == 1;
        EVP_PKEY_free(key);
        return ok;
    }
};

// OpenSSL P-256 key agreement with a kept key and a kept peer, and with a fresh key: the
// point multiplications of SM2 decryption and of SM2 encryption.
struct OsslP256Agreement {
    EVP_PKEY* peer;
    EVP_PKEY_CTX* kept;
    OsslP256Agreement() : peer(OsslGen("EC", "prime256v1")) {
        kept = EVP_PKEY_CTX_new_from_pkey(nullptr, TheKeys().osslP256, nullptr);
        EVP_PKEY_derive_init(kept);
        EVP_PKEY_derive_set_peer(kept, peer);
    }
    static bool Derive(EVP_PKEY_CTX* c) {
        uint8_t secret[32];
        size_t len = sizeof(secret);
        return EVP_PKEY_derive(c, secret, &len) == 1;
    }
    bool WithKeptKey() { return Derive(kept); }
    bool WithFreshKey(OsslKeygen* gen) {
        EVP_PKEY* key = nullptr;
        bool ok = EVP_PKEY_keygen(gen->ctx, &key) == 1;
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        ok = ok && EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_derive_set_peer(c, peer) == 1 &&
             Derive(c);
        EVP_PKEY_CTX_free(c);
        EVP_PKEY_free(key);
        return ok;
    }
};

// Our side's fixed inputs: signatures and a ciphertext made once.
struct OurInputs {
    Bytes rsaSig = Bytes(256), p256Sig = Bytes(64), sm2Sig = Bytes(64), sm2Cipher = Bytes(128);
    OurInputs() {
        const Keys& k = TheKeys();
        uint32_t len = 256;
        KvRsaSign(&k.rsa, KV_HASH_SHA256, k.digest.data(), rsaSig.data(), &len);
        len = 64;
        KvAsymSign(&k.p256, k.digest.data(), p256Sig.data(), &len);
        len = 64;
        KvAsymSignMsg(&k.sm2, KV_HASH_SM3, kMsg.data(), 32, sm2Sig.data(), &len);
        len = 128;
        KvAsymEnc(&k.sm2, kMsg.data(), 32, sm2Cipher.data(), &len);
    }
};

OurInputs& Ours() {
    static OurInputs in;
    return in;
}

// One operation per case, "<row>/<side>".
struct Case {
    const char* row;
    const char* side;
    std::function<bool()> op;
};

constexpr const char* kOurs = "ours";
constexpr const char* kOsslSame = "openssl";       // OpenSSL, same algorithm
constexpr const char* kOsslP256 = "openssl-p256";  // OpenSSL's P-256 as SM2's yardstick

std::vector<Case> Cases() {
    static OsslDigestOp rsa(TheKeys().osslRsa, true);
    static OsslDigestOp p256(TheKeys().osslP256, false);
    static OsslKeygen p256Gen("EC", "prime256v1");
    static OsslP256Agreement agreement;
    const Keys& k = TheKeys();
    return {
        {"RSA-2048 sign", kOurs,
         [&k] {
             Bytes sig(256);
             uint32_t len = 256;
             return KvRsaSign(&k.rsa, KV_HASH_SHA256, k.digest.data(), sig.data(), &len) == KV_OK;
         }},
        {"RSA-2048 sign", kOsslSame, [] { return rsa.Sign(); }},
        {"RSA-2048 verify", kOurs,
         [&k] {
             return KvAsymVerifySignature(&k.rsa, KV_HASH_SHA256, k.digest.data(),
                                          Ours().rsaSig.data(), 256) == KV_OK;
         }},
        {"RSA-2048 verify", kOsslSame, [] { return rsa.Verify(); }},
        {"ECDSA P-256 sign", kOurs,
         [&k] {
             Bytes sig(64);
             uint32_t len = 64;
             return KvAsymSign(&k.p256, k.digest.data(), sig.data(), &len) == KV_OK;
         }},
        {"ECDSA P-256 sign", kOsslSame, [] { return p256.Sign(); }},
        {"ECDSA P-256 verify", kOurs,
         [&k] {
             return KvAsymVerifySignature(&k.p256, KV_HASH_SHA256, k.digest.data(),
                                          Ours().p256Sig.data(), 64) == KV_OK;
         }},
        {"ECDSA P-256 verify", kOsslSame, [] { return p256.Verify(); }},
        {"SM2 keygen", kOurs,
         [] {
             // By the result code: a key whose first bytes are zero is rare, not wrong, and
             // among the few hundred thousand keys of a run it came up.
             uint32_t rc = KV_OK;
             Gen(KV_ASYM_SM2, 32, &rc);
             return rc == KV_OK;
         }},
        {"SM2 keygen", kOsslP256, [] { return p256Gen.Gen(); }},
        {"SM2 sign, kept key", kOurs,
         [&k] {
             Bytes sig(64);
             uint32_t len = 64;
             return KvAsymSignMsg(&k.sm2, KV_HASH_SM3, kMsg.data(), 32, sig.data(), &len) == KV_OK;
         }},
        {"SM2 sign, kept key", kOsslP256, [] { return p256.Sign(); }},
        {"SM2 verify", kOurs,
         [&k] {
             return KvAsymVerifySignatureMsg(&k.sm2, 1, KV_HASH_SM3, kMsg.data(), 32,
                                             Ours().sm2Sig.data(), 64) == KV_OK;
         }},
        {"SM2 verify", kOsslP256, [] { return p256.Verify(); }},
        {"SM2 encrypt 32 B", kOurs,
         [&k] {
             Bytes out(128);
             uint32_t len = 128;
             return KvAsymEnc(&k.sm2, kMsg.data(), 32, out.data(), &len) == KV_OK;
         }},
        {"SM2 encrypt 32 B", kOsslP256, [] { return agreement.WithFreshKey(&p256Gen); }},
        {"SM2 decrypt 32 B", kOurs,
         [&k] {
             Bytes out(32);
             uint32_t len = 32;
             return KvAsymDec(&k.sm2, Ours().sm2Cipher.data(), 128, out.data(), &len) == KV_OK;
         }},
        {"SM2 decrypt 32 B", kOsslP256, [] { return agreement.WithKeptKey(); }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : Cases()) {
        const std::function<bool()> op = c.op;
        benchmark::RegisterBenchmark((std::string(c.row) + "/" + c.side).c_str(),
                                     [op](benchmark::State& st) {
                                         for (auto _ : st) {
                                             if (!op()) {
                                                 st.SkipWithError("operation failed");
                                                 return;
                                             }
                                         }
                                         st.SetItemsProcessed(st.iterations());
                                     });
    }
    // RSA and ECDSA rows compare with OpenSSL's same algorithm, SM2 rows with its P-256.
    KvRatioReporter reporter({kOsslSame, kOsslP256}, "items_per_second", "operations/s", 1);
    return KvBenchRun(argc, argv,
                      {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_min_time=0.1"},
                      &reporter);
}
