/*
 * Checks an SM2 signature over data with the public key of a DER certificate, keeping no state
 * between calls. The certificate is parsed first, then a key context gets the user ID and is lent
 * to the digest context that hashes and verifies. A failure on the way gives the same code as a
 * bad signature.
 */
#include "seal/ses/seal_sm2_check.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"

namespace {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};

// The closing null byte is not part of the ID: sizeof gives 17, and 16 is passed.
constexpr char kDefaultId[] = "1234567812345678";

}  // namespace

uint32_t drav_c_sealSm2Check(const unsigned char* cert, size_t certLength,
                             const unsigned char* data, size_t dataLength,
                             const unsigned char* signature, size_t signatureLength) {
    if (cert == nullptr || certLength > LONG_MAX || signature == nullptr) {
        return DRAV_E_SIGNATURE_INVALID;
    }
    const unsigned char* p = cert;
    const std::unique_ptr<X509, X509Free> x509(
        d2i_X509(nullptr, &p, static_cast<long>(certLength)));
    // The key is borrowed from x509, which must live until the check is done.
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (key == nullptr || !EVP_PKEY_is_a(key, "SM2")) {
        return DRAV_E_SIGNATURE_INVALID;
    }
    DravMdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!md || pctx == nullptr ||
        EVP_PKEY_CTX_set1_id(pctx, kDefaultId, sizeof(kDefaultId) - 1) != 1) {
        EVP_PKEY_CTX_free(pctx);
        return DRAV_E_SIGNATURE_INVALID;
    }
    // The digest context borrows pctx (set this way, it stays ours to free).
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx);
    // The ID has to be set before this init, because SM2 hashes the ID and public key ahead of the
    // data.
    const bool valid =
        EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
        EVP_DigestVerify(md.get(), signature, signatureLength, data, dataLength) == 1;
    EVP_PKEY_CTX_free(pctx);
    return valid ? DRAV_OK : DRAV_E_SIGNATURE_INVALID;
}
