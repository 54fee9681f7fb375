/*
 * Turns fixtures between text and bytes and asks OpenSSL for digests, ciphers and random bytes
 * that tests can compare against. The functions stand alone and share only the byte vector type;
 * the cipher alone keeps state, the providers it loads once. Bad text and a failed random
 * generator throw, whereas a failed digest or cipher comes back as an empty vector.
 */
#include "Skf2Ossl.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>

namespace Skf2Test {

Bytes Hex(const std::string& hex) {
    Bytes out;
    // Holds the first digit of a pair, or -1 when none is pending. Whitespace leaves it alone, so
    // a gap may even fall between the two digits of a byte.
    int high = -1;
    for (const char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (v < 0 || v > 15) {
            throw std::invalid_argument("not hexadecimal: " + hex);
        }
        if (high < 0) {
            high = v;
        } else {
            // For "4a" the pending 4 and the new 10 give 4 * 16 + 10 = 74.
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd hexadecimal: " + hex);
    }
    return out;
}

std::string ToHex(const Bytes& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (const uint8_t v : b) {
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

Bytes Random(size_t n) {
    Bytes b(n);
    if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return b;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes OsslDigest(const char* name, const Bytes& data) {
    // Large enough for any digest; the resize below cuts it to the real length, 32 for SHA256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    const bool ok =
        md != nullptr && EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) == 1;
    EVP_MD_free(md);
    out.resize(ok ? len : 0);
    return out;
}

Bytes OsslCipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                 bool pad) {
    // Loading the legacy provider hides the default one unless that is loaded too; both are
    // unloaded at exit.
    struct Providers {
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
        ~Providers() {
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(base);
        }
    };
    // Must come before the fetch, which finds single DES only once the legacy provider is loaded.
    static const Providers providers;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Leaves room for the extra block that padding can add: 16 bytes under SM4 become 32. Without
    // padding, input that is not a whole number of blocks fails in the final step.
    Bytes out(in.size() + 32);
    int len = 0;
    int last = 0;
    const bool ok =
        cipher != nullptr && ctx != nullptr &&
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + len, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(ok ? static_cast<size_t>(len + last) : 0);
    return out;
}

}  // namespace Skf2Test
