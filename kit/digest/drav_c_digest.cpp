/*
 * Computes digests of memory or of a file with OpenSSL, and wraps a finished digest in the
 * DigestInfo structure that PKCS#1 v1.5 signatures use. Both digest functions map the caller's
 * code to an algorithm, hash into a local buffer and hand the value over through l_deliver, which
 * keeps the size rules in one place. They can also report the algorithm's NID, the kind of
 * identifier the wrapping step takes.
 */
#include "base/drav_c_owners.h"
#include "digest/drav_c_digest.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "facts/drav_c_build_facts.h"
#include "util/drav_c_file.h"

namespace {

// Files are read in pieces of 4 MiB, so memory use does not grow with the file.
constexpr size_t kFilePiece = 0x400000;
constexpr int kMaxDigestInfo = 117;

// The digest of a code, null for an unknown one.
const EVP_MD* l_digestOf(uint32_t code) {
    // This code comes from a function and is tested first, so it would win over an equal code in
    // the switch.
    if (code == drav_c_profileMd5Code()) {
        return EVP_md5();
    }
    switch (code) {
        case DRAV_DIGEST_SM3:
            return EVP_sm3();
        case DRAV_DIGEST_SHA1:
            return EVP_sha1();
        case DRAV_DIGEST_SHA256:
            return EVP_sha256();
        case DRAV_DIGEST_SHA384:
            return EVP_sha384();
        case DRAV_DIGEST_SHA512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// Copies a finished digest of `size` bytes by the digest rules: null digest = size query; a
// capacity below the size leaves the length word unchanged.
uint32_t l_deliver(const unsigned char* value, uint32_t size, unsigned char* digest,
                   uint32_t* digestLength) {
    if (digest == nullptr) {
        *digestLength = size;
        return DRAV_OK;
    }
    // With SHA-256 and a capacity of 20, 20 < 32 fails and the caller still reads 20, not the size
    // needed.
    if (*digestLength < size) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(digest, value, size);
    *digestLength = size;
    return DRAV_OK;
}

}  // namespace

uint32_t drav_c_utils_digest(int32_t code, const unsigned char* data, uint32_t length,
                             unsigned char* digest, uint32_t* digestLength, uint32_t* nid) {
    const EVP_MD* md = l_digestOf(static_cast<uint32_t>(code));
    // Empty data is refused here, and an unknown code and a bad argument share one result.
    if (md == nullptr || length == 0 || data == nullptr || digestLength == nullptr) {
        return DRAV_E_DIGEST;
    }
    // The NID is stored before the size query and the hashing, so it is set even when the buffer
    // proves too small.
    if (nid != nullptr) {
        *nid = static_cast<uint32_t>(EVP_MD_get_type(md));
    }
    if (digest == nullptr) {
        // The size is the digest's own: a size query hashes nothing.
        *digestLength = static_cast<uint32_t>(EVP_MD_get_size(md));
        return DRAV_OK;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, value, &size, md, nullptr) != 1) {
        return DRAV_E_DIGEST;
    }
    return l_deliver(value, size, digest, digestLength);
}

// An empty file is hashed as an empty message, unlike empty data in drav_c_utils_digest. A size
// query still reads the whole file, because the size is delivered only after the final step, and
// the NID is written only once hashing succeeded.
uint32_t drav_c_utils_digestWithFilePath(const char* path, uint32_t code, unsigned char* digest,
                                         uint32_t* digestLength, uint32_t* nid) {
    if (path == nullptr || digestLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const EVP_MD* md = l_digestOf(code);
    if (md == nullptr) {
        return DRAV_E_CRYPTO;
    }
    CDravInputFile file(path);
    if (!file.Opened()) {
        return DRAV_E_HOST_FILE_OPEN;
    }
    DravMdCtx ctx(EVP_MD_CTX_new());
    CDravWiped piece;
    if (!ctx || !piece.Allocate(kFilePiece)) {
        return DRAV_E_MEMORY;
    }
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return DRAV_E_CRYPTO;
    }
    for (;;) {
        // A short read is fine: only the n bytes received are hashed, and the loop ends at 0.
        const ssize_t n = file.Read(piece.data(), piece.size());
        if (n < 0) {
            return DRAV_E_HOST_FILE_OPEN;
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<size_t>(n)) != 1) {
            return DRAV_E_CRYPTO;
        }
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), value, &size) != 1) {
        return DRAV_E_CRYPTO;
    }
    if (nid != nullptr) {
        *nid = static_cast<uint32_t>(EVP_MD_get_type(md));
    }
    // Here a zero capacity, not a null digest, asks for the size.
    return l_deliver(value, size, *digestLength == 0 ? nullptr : digest, digestLength);
}

// Works in place, so the buffer needs room for more than the digest: 32 bytes of SHA-256 become
// 51, and no result exceeds kMaxDigestInfo. On failure the buffer is unchanged.
int drav_c_utils_RSAsignpad(unsigned char* buffer, int nid, uint32_t digestLength,
                            uint64_t* infoLength) {
    if (buffer == nullptr || infoLength == nullptr || digestLength > kMaxDigestInfo) {
        return -1;
    }
    ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    // The undefined NID yields an object of length 0, which cannot name an algorithm.
    if (oid == nullptr || OBJ_length(oid) == 0) {
        return -1;
    }
    X509_SIG* sig = X509_SIG_new();
    if (sig == nullptr) {
        return -1;
    }
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    // Both pointers lead into sig and are released with it, so neither is freed here.
    X509_SIG_getm(sig, &algorithm, &value);
    unsigned char* der = nullptr;
    int n = -1;
    if (X509_ALGOR_set0(algorithm, OBJ_dup(oid), V_ASN1_NULL, nullptr) == 1 &&
        ASN1_OCTET_STRING_set(value, buffer, static_cast<int>(digestLength)) == 1) {
        // With der null, OpenSSL allocates the output, which stays valid after sig is freed.
        n = i2d_X509_SIG(sig, &der);
    }
    X509_SIG_free(sig);
    if (n <= 0 || n > kMaxDigestInfo) {
        OPENSSL_free(der);
        return -1;
    }
    std::memcpy(buffer, der, static_cast<size_t>(n));
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    *infoLength = static_cast<uint64_t>(n);
    return 0;
}
