// RSA-2048, ECDSA P-256 and SM2 next to OpenSSL in one run. The last benchmark prints each
// operation's speed relative to OpenSSL's (above 1: faster than OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KvAsym.h"
#include "KvHash.h"
#include "KvSm2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Mean time per operation of each benchmark, by name.
std::map<std::string, double>& Timings() {
    static std::map<std::string, double> t;
    return t;
}

template <typename Fn>
void Run(benchmark::State& state, const char* name, Fn fn) {
    const auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        if (!fn()) {
            state.SkipWithError("operation failed");
            return;
        }
        ++n;
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (n > 0) {
        Timings()[name] = ns / static_cast<double>(n);
    }
}

const Bytes kMsg(32, 0x42);

struct Keys {
    BlkAsymKeyTag rsa, p256, sm2;
    EVP_PKEY* osslRsa;
    EVP_PKEY* osslP256;
    EVP_PKEY* osslSm2;
    Bytes digest;  // SHA-256 of kMsg
};

BlkAsymKeyTag Gen(uint32_t alg, uint32_t len) {
    BlkAsymKeyTag k;
    std::memset(&k, 0, sizeof(k));
    k.algorithm = alg;
    k.keyLen = len;
    KvAsymGenKeyPair(&k);
    return k;
}

const Keys& TheKeys() {
    static Keys k = [] {
        Keys s;
        s.rsa = Gen(KV_ASYM_RSA, 256);
        s.p256 = Gen(KV_ASYM_SECP256R1, 32);
        s.sm2 = Gen(KV_ASYM_SM2, 32);
        s.osslRsa = EVP_RSA_gen(2048);
        s.osslP256 = EVP_EC_gen("prime256v1");
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        s.osslSm2 = nullptr;
        EVP_PKEY_keygen_init(c);
        EVP_PKEY_keygen(c, &s.osslSm2);
        EVP_PKEY_CTX_free(c);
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
};

// OpenSSL SM2 over a message with the default ID (Z, SM3, signature), as our message form.
bool OsslSm2(EVP_PKEY* key, bool sign, Bytes* sig) {
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    EVP_PKEY_CTX* p = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_CTX_set1_id(p, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(m, p);
    bool ok;
    if (sign) {
        size_t len = 80;
        sig->resize(len);
        ok = EVP_DigestSignInit(m, nullptr, EVP_sm3(), nullptr, key) == 1 &&
             EVP_DigestSign(m, sig->data(), &len, kMsg.data(), kMsg.size()) == 1;
        sig->resize(len);
    } else {
        ok = EVP_DigestVerifyInit(m, nullptr, EVP_sm3(), nullptr, key) == 1 &&
             EVP_DigestVerify(m, sig->data(), sig->size(), kMsg.data(), kMsg.size()) == 1;
    }
    EVP_MD_CTX_free(m);
    EVP_PKEY_CTX_free(p);
    return ok;
}

void BM_Rsa2048Sign_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes sig(256);
    Run(st, "RSA-2048 sign", [&] {
        uint32_t len = 256;
        return KvRsaSign(&k.rsa, KV_HASH_SHA256, k.digest.data(), sig.data(), &len) == KV_OK;
    });
}
void BM_Rsa2048Sign_OpenSSL(benchmark::State& st) {
    static OsslDigestOp op(TheKeys().osslRsa, true);
    Bytes sig(256);
    Run(st, "RSA-2048 sign/openssl", [&] {
        size_t len = sig.size();
        return EVP_PKEY_sign(op.sign, sig.data(), &len, TheKeys().digest.data(), 32) == 1;
    });
}
void BM_Rsa2048Verify_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes sig(256);
    uint32_t len = 256;
    KvRsaSign(&k.rsa, KV_HASH_SHA256, k.digest.data(), sig.data(), &len);
    Run(st, "RSA-2048 verify", [&] {
        return KvAsymVerifySignature(&k.rsa, KV_HASH_SHA256, k.digest.data(), sig.data(), 256) ==
               KV_OK;
    });
}
void BM_Rsa2048Verify_OpenSSL(benchmark::State& st) {
    static OsslDigestOp op(TheKeys().osslRsa, true);
    Run(st, "RSA-2048 verify/openssl", [&] {
        return EVP_PKEY_verify(op.verify, op.sig.data(), op.sig.size(), TheKeys().digest.data(),
                               32) == 1;
    });
}
void BM_P256Sign_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes sig(64);
    Run(st, "ECDSA P-256 sign", [&] {
        uint32_t len = 64;
        return KvAsymSign(&k.p256, k.digest.data(), sig.data(), &len) == KV_OK;
    });
}
void BM_P256Sign_OpenSSL(benchmark::State& st) {
    static OsslDigestOp op(TheKeys().osslP256, false);
    Bytes sig(80);
    Run(st, "ECDSA P-256 sign/openssl", [&] {
        size_t len = sig.size();
        return EVP_PKEY_sign(op.sign, sig.data(), &len, TheKeys().digest.data(), 32) == 1;
    });
}
void BM_P256Verify_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes sig(64);
    uint32_t len = 64;
    KvAsymSign(&k.p256, k.digest.data(), sig.data(), &len);
    Run(st, "ECDSA P-256 verify", [&] {
        return KvAsymVerifySignature(&k.p256, KV_HASH_SHA256, k.digest.data(), sig.data(), 64) ==
               KV_OK;
    });
}
void BM_P256Verify_OpenSSL(benchmark::State& st) {
    static OsslDigestOp op(TheKeys().osslP256, false);
    Run(st, "ECDSA P-256 verify/openssl", [&] {
        return EVP_PKEY_verify(op.verify, op.sig.data(), op.sig.size(), TheKeys().digest.data(),
                               32) == 1;
    });
}
void BM_Sm2Sign_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes sig(64);
    Run(st, "SM2 sign", [&] {
        uint32_t len = 64;
        return KvAsymSignMsg(&k.sm2, KV_HASH_SM3, kMsg.data(), 32, sig.data(), &len) == KV_OK;
    });
}
void BM_Sm2Sign_OpenSSL(benchmark::State& st) {
    Bytes sig;
    Run(st, "SM2 sign/openssl", [&] { return OsslSm2(TheKeys().osslSm2, true, &sig); });
}
void BM_Sm2Verify_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes sig(64);
    uint32_t len = 64;
    KvAsymSignMsg(&k.sm2, KV_HASH_SM3, kMsg.data(), 32, sig.data(), &len);
    Run(st, "SM2 verify", [&] {
        return KvAsymVerifySignatureMsg(&k.sm2, 1, KV_HASH_SM3, kMsg.data(), 32, sig.data(), 64) ==
               KV_OK;
    });
}
void BM_Sm2Verify_OpenSSL(benchmark::State& st) {
    Bytes sig;
    OsslSm2(TheKeys().osslSm2, true, &sig);
    Run(st, "SM2 verify/openssl", [&] { return OsslSm2(TheKeys().osslSm2, false, &sig); });
}
void BM_Sm2Encrypt_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes out(128);
    Run(st, "SM2 encrypt 32 bytes", [&] {
        uint32_t len = 128;
        return KvAsymEnc(&k.sm2, kMsg.data(), 32, out.data(), &len) == KV_OK;
    });
}
void BM_Sm2Encrypt_OpenSSL(benchmark::State& st) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, TheKeys().osslSm2, nullptr);
    EVP_PKEY_encrypt_init(c);
    Bytes out(256);
    Run(st, "SM2 encrypt 32 bytes/openssl", [&] {
        size_t len = out.size();
        return EVP_PKEY_encrypt(c, out.data(), &len, kMsg.data(), 32) == 1;
    });
    EVP_PKEY_CTX_free(c);
}
void BM_Sm2Decrypt_Ours(benchmark::State& st) {
    const Keys& k = TheKeys();
    Bytes cipher(128), out(32);
    uint32_t len = 128;
    KvAsymEnc(&k.sm2, kMsg.data(), 32, cipher.data(), &len);
    Run(st, "SM2 decrypt 32 bytes", [&] {
        uint32_t n = 32;
        return KvAsymDec(&k.sm2, cipher.data(), 128, out.data(), &n) == KV_OK;
    });
}
void BM_Sm2Decrypt_OpenSSL(benchmark::State& st) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, TheKeys().osslSm2, nullptr);
    EVP_PKEY_encrypt_init(c);
    Bytes cipher(256), out(64);
    size_t clen = cipher.size();
    EVP_PKEY_encrypt(c, cipher.data(), &clen, kMsg.data(), 32);
    EVP_PKEY_CTX_free(c);
    c = EVP_PKEY_CTX_new_from_pkey(nullptr, TheKeys().osslSm2, nullptr);
    EVP_PKEY_decrypt_init(c);
    Run(st, "SM2 decrypt 32 bytes/openssl", [&] {
        size_t len = out.size();
        return EVP_PKEY_decrypt(c, out.data(), &len, cipher.data(), clen) == 1;
    });
    EVP_PKEY_CTX_free(c);
}

void BM_Summary(benchmark::State& st) {
    for (auto _ : st) {
    }
    std::printf("\n%-24s %12s %12s %8s\n", "operation", "ours (us)", "openssl (us)", "speed");
    for (const auto& [name, ns] : Timings()) {
        if (name.find("/openssl") != std::string::npos) {
            continue;
        }
        auto it = Timings().find(name + "/openssl");
        if (it != Timings().end()) {
            std::printf("%-24s %12.1f %12.1f %7.2fx\n", name.c_str(), ns / 1000, it->second / 1000,
                        it->second / ns);
        }
    }
    std::printf("\n");
}

}  // namespace

BENCHMARK(BM_Rsa2048Sign_Ours);
BENCHMARK(BM_Rsa2048Sign_OpenSSL);
BENCHMARK(BM_Rsa2048Verify_Ours);
BENCHMARK(BM_Rsa2048Verify_OpenSSL);
BENCHMARK(BM_P256Sign_Ours);
BENCHMARK(BM_P256Sign_OpenSSL);
BENCHMARK(BM_P256Verify_Ours);
BENCHMARK(BM_P256Verify_OpenSSL);
BENCHMARK(BM_Sm2Sign_Ours);
BENCHMARK(BM_Sm2Sign_OpenSSL);
BENCHMARK(BM_Sm2Verify_Ours);
BENCHMARK(BM_Sm2Verify_OpenSSL);
BENCHMARK(BM_Sm2Encrypt_Ours);
BENCHMARK(BM_Sm2Encrypt_OpenSSL);
BENCHMARK(BM_Sm2Decrypt_Ours);
BENCHMARK(BM_Sm2Decrypt_OpenSSL);
BENCHMARK(BM_Summary)->Iterations(1);
