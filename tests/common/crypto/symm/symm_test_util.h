#pragma once
// Helpers shared by the symmetric cipher tests.

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvString.h"
#include "crypto/symm/KvSymm.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text) {
    Bytes out(text.size() / 2);
    out.resize(KvAsc2Hex(text.c_str(), out.data()));
    return out;
}

inline Bytes Random(size_t n) {
    Bytes b(n);
    if (n != 0) {
        RAND_bytes(b.data(), static_cast<int>(n));
    }
    return b;
}

// A random value in [lo, hi].
inline uint32_t RandomIn(uint32_t lo, uint32_t hi) {
    uint32_t v = 0;
    RAND_bytes(reinterpret_cast<uint8_t*>(&v), sizeof(v));
    return lo + v % (hi - lo + 1);
}

// OpenSSL's EVP as the independent reference; DES, RC2 and RC4 live in the legacy provider,
// which is loaded once for the whole test program.
class EvpReference {
public:
    static bool Ready() {
        static const Providers providers;
        return providers.legacy != nullptr && providers.base != nullptr;
    }

    // Runs a whole message without padding; rc2Bits > 0 sets RC2's key length and effective
    // key bits. Returns an empty vector on any failure.
    static Bytes Run(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in,
                     bool encrypt, unsigned rc2Bits = 0) {
        if (!Ready()) {
            return {};
        }
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        Bytes out(in.size() + 32);
        int n1 = 0;
        int n2 = 0;
        bool ok =
            cipher != nullptr && ctx != nullptr &&
            EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1;
        if (ok && rc2Bits != 0) {
            ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(rc2Bits),
                                     nullptr) == 1;
        }
        ok = ok &&
             EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                encrypt ? 1 : 0, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
             EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
             EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        if (!ok) {
            return {};
        }
        out.resize(static_cast<size_t>(n1 + n2));
        return out;
    }

private:
    struct Providers {
        Providers()
            : legacy(OSSL_PROVIDER_load(nullptr, "legacy")),
              base(OSSL_PROVIDER_load(nullptr, "default")) {}
        ~Providers() {
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(base);
        }
        OSSL_PROVIDER* legacy;
        OSSL_PROVIDER* base;
    };
};

// One front-end call; out is resized to what was produced.
inline uint32_t SymmRun(uint32_t id, const Bytes& key, bool cbc, const uint8_t* iv, const Bytes& in,
                        bool encrypt, Bytes& out) {
    out.assign(in.size() + 16, 0);
    uint32_t n = static_cast<uint32_t>(out.size());
    const uint32_t len = static_cast<uint32_t>(in.size());
    uint32_t rc;
    if (cbc) {
        rc = encrypt ? KvSymmEncCbc(id, key.data(), iv, in.data(), len, out.data(), &n)
                     : KvSymmDecCbc(id, key.data(), iv, in.data(), len, out.data(), &n);
    } else {
        rc = encrypt ? KvSymmEncEcb(id, key.data(), in.data(), len, out.data(), &n)
                     : KvSymmDecEcb(id, key.data(), in.data(), len, out.data(), &n);
    }
    out.resize(rc == 0 ? n : 0);
    return rc;
}
