#include "KvSimCardCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/base/KvMem.h"

namespace KvSim {

namespace {

// A missing algorithm means a broken OpenSSL installation, not bad input: stop loudly.
void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "vtoken card: OpenSSL %s failed\n", what);
        std::abort();
    }
}

void Sm4(const char* mode, const Key16& key, const uint8_t* iv, bool encrypt, const uint8_t* in,
         size_t n, uint8_t* out) {
    Require(n % kSm4Block == 0, "block length");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    Require(cipher != nullptr && ctx != nullptr &&
                EVP_CipherInit_ex2(ctx, cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
                EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1 &&
                static_cast<size_t>(len) == n,
            mode);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

}  // namespace

Key16 PinKey(const uint8_t* pin, size_t n) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    Require(EVP_Digest(pin, n, digest, nullptr, EVP_sha1(), nullptr) == 1, "SHA-1");
    Key16 key;
    std::copy(digest, digest + key.size(), key.begin());
    KvMemSafeClear(digest, sizeof(digest));
    return key;
}

void Sm4Ecb(const Key16& key, bool encrypt, const uint8_t* in, size_t n, uint8_t* out) {
    Sm4("SM4-ECB", key, nullptr, encrypt, in, n, out);
}

Mac4 Sm4Mac(const Key16& key, const uint8_t iv[16], const uint8_t* msg, size_t n) {
    std::vector<uint8_t> padded(msg, msg + n);
    padded.push_back(0x80);
    padded.resize((padded.size() + kSm4Block - 1) / kSm4Block * kSm4Block, 0);
    std::vector<uint8_t> out(padded.size());
    Sm4("SM4-CBC", key, iv, true, padded.data(), padded.size(), out.data());
    Mac4 mac;
    std::copy(out.end() - kSm4Block, out.end() - kSm4Block + mac.size(), mac.begin());
    return mac;
}

void RandomBytes(uint8_t* out, size_t n) {
    Require(RAND_bytes(out, static_cast<int>(n)) == 1, "RAND_bytes");
}

namespace {

constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

std::array<uint8_t, 32>& StateKey() {
    static std::array<uint8_t, 32> key = [] {
        std::array<uint8_t, 32> k;
        RandomBytes(k.data(), k.size());
        return k;
    }();
    return key;
}

bool Gcm(bool encrypt, const uint8_t* nonce, const std::vector<uint8_t>& in, uint8_t* tag,
         std::vector<uint8_t>* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int tail = 0;
    out->assign(in.size(), 0);
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, StateKey().data(), nonce,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out->data(), &len, in.data(), static_cast<int>(in.size())) == 1;
    if (ok && !encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1;
    }
    ok = ok && EVP_CipherFinal_ex(ctx, out->data() + len, &tail) == 1;
    if (ok && encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        KvMemSafeClear(out->data(), static_cast<uint32_t>(out->size()));
        out->clear();
    }
    return ok;
}

}  // namespace

void SetStateKey(const std::array<uint8_t, 32>& key) {
    StateKey() = key;
}

// The nonce is derived from the secret under a key of its own (a synthetic IV), so that the
// same secret always gives the same line: a device's state text changes only when its content
// does, and the daemon writes it only then. A nonce is never used for two different secrets.
std::vector<uint8_t> WrapSecret(const std::vector<uint8_t>& secret) {
    static const char kNonceLabel[] = "vtoken state nonce key";
    std::vector<uint8_t> labelled(kNonceLabel, kNonceLabel + sizeof(kNonceLabel));
    labelled.insert(labelled.end(), StateKey().begin(), StateKey().end());
    uint8_t nonceKey[SHA256_DIGEST_LENGTH];
    SHA256(labelled.data(), labelled.size(), nonceKey);
    KvMemSafeClear(labelled.data(), static_cast<uint32_t>(labelled.size()));
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    const bool derived = HMAC(EVP_sha256(), nonceKey, sizeof(nonceKey), secret.data(),
                              secret.size(), mac, &macLength) != nullptr;
    KvMemSafeClear(nonceKey, sizeof(nonceKey));
    Require(derived && macLength >= kNonce, "HMAC-SHA256");
    std::vector<uint8_t> out(mac, mac + kNonce);
    std::vector<uint8_t> cipher;
    uint8_t tag[kTag];
    Require(Gcm(true, out.data(), secret, tag, &cipher), "AES-256-GCM");
    out.insert(out.end(), cipher.begin(), cipher.end());
    out.insert(out.end(), tag, tag + kTag);
    return out;
}

bool UnwrapSecret(const std::vector<uint8_t>& wrapped, std::vector<uint8_t>* secret) {
    if (wrapped.size() < kNonce + kTag) {
        return false;
    }
    std::vector<uint8_t> cipher(wrapped.begin() + kNonce, wrapped.end() - kTag);
    uint8_t tag[kTag];
    std::copy(wrapped.end() - kTag, wrapped.end(), tag);
    return Gcm(false, wrapped.data(), cipher, tag, secret);
}

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    return CRYPTO_memcmp(a, b, n) == 0;
}

}  // namespace KvSim
