/*
 * Runs SM4 over whole blocks through OpenSSL's EVP interface, in CBC mode when an iv is given and
 * in ECB mode when it is null, with no padding added or removed.
 */
#include "ptx/sm4/sm4_blocks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "ptx/base/ptx_codes.h"

namespace ptx {
namespace {

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// EVP takes int lengths: longer data goes through in pieces of whole blocks.
constexpr size_t kPiece = size_t{1} << 30;

}  // namespace

uint32_t Sm4Blocks(bool encrypt, const uint8_t* in, size_t length, const uint8_t* iv,
                   const uint8_t* key, uint8_t* out) {
    if (length % kSm4Block != 0) {
        return kErrDataLength;
    }
    // Empty data succeeds before any cipher is fetched; key and out are not used.
    if (length == 0) {
        return kOk;
    }
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, iv != nullptr ? "SM4-CBC" : "SM4-ECB", nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // With padding off, decryption does not hold back its last block, so every update writes as
    // much as it reads and no final call is needed.
    if (cipher == nullptr || ctx == nullptr ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return kErrNoMemory;
    }
    for (size_t done = 0; done < length;) {
        // One context serves all pieces, so CBC chaining carries on across them. 2.5 GiB goes
        // through as 1, 1 and 0.5 GiB.
        const size_t piece = std::min(kPiece, length - done);
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(piece)) !=
                1 ||
            static_cast<size_t>(written) != piece) {
            return kErrNoMemory;
        }
        done += piece;
    }
    return kOk;
}

}  // namespace ptx
