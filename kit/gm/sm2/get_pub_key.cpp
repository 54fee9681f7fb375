/*
 * Extracts the public key bits from an X.509 certificate held in memory or in a file, and turns
 * the different ways of naming a signer's key into one fixed-size point. The file route reads the
 * bytes and then joins the memory route. The exports return a key of whatever length, whereas
 * KeyRef accepts just the length of an SM2 point.
 */
#include "gm/sm2/get_pub_key.h"

#include <openssl/x509.h>

#include <algorithm>
#include <climits>

#include "gm/base/file_operation.h"
#include "gm/base/gm_codes.h"
#include "gm/base/gm_guard.h"
#include "gm/base/gm_openssl.h"
#include "gm/primitives/preprocess_sm3.h"

using namespace gm;

namespace {

// The BIT STRING of the certificate's key into out (capacity in, length out): codes as
// GetSm2PubKey.
uint32_t KeyBits(const uint8_t* der, size_t derLen, uint8_t* out, uint32_t* outLen) {
    if (der == nullptr || outLen == nullptr) {
        return kErrNullArgument;
    }
    // d2i_X509 advances the pointer it is given, so it works on a copy.
    const uint8_t* p = der;
    // The length is checked before the cast, since long can be narrower than size_t; a larger one
    // counts as a certificate that does not decode.
    const DravOssl<X509, X509_free> certificate(
        derLen <= LONG_MAX ? d2i_X509(nullptr, &p, static_cast<long>(derLen)) : nullptr);
    const ASN1_BIT_STRING* bits =
        certificate ? X509_get0_pubkey_bitstr(certificate.get()) : nullptr;
    if (bits == nullptr || ASN1_STRING_length(bits) <= 0) {
        return kErrCertificate;
    }
    const uint32_t length = static_cast<uint32_t>(ASN1_STRING_length(bits));
    // The capacity must be saved before the length overwrites it. The length is stored even when
    // the buffer is too small, so the caller can retry with enough room.
    const uint32_t capacity = *outLen;
    *outLen = length;
    if (out == nullptr) {
        return kOk;
    }
    if (capacity < length) {
        return kErrBufferTooSmall;
    }
    // The bits belong to the certificate, which is freed on return, hence the copy.
    std::copy_n(ASN1_STRING_get0_data(bits), length, out);
    return kOk;
}

uint32_t FileKeyBits(const char* path, uint8_t* out, uint32_t* outLen) {
    SecureBytes der;
    const uint32_t rc = ReadWholeFile(path, der);
    return rc != kOk ? rc : KeyBits(der.data(), der.size(), out, outLen);
}

// A key of another length than a PtxPoint's is not an SM2 key; a longer one is never copied.
uint32_t AsSm2Key(uint32_t rc, uint32_t length) {
    // A 33-byte key fits and arrives as kOk with length 33, a 270-byte one as kErrBufferTooSmall;
    // both become kErrCertificate. Other codes pass through.
    const bool other = rc == kErrBufferTooSmall || (rc == kOk && length != sm2::kPointSize);
    return other ? kErrCertificate : rc;
}

}  // namespace

DRAV_EXPORT uint32_t GetSm2PubKey(const uint8_t* certificateDer, uint32_t certificateLen,
                                  uint8_t* keyOut, uint32_t* keyLen) {
    return KeyBits(certificateDer, certificateLen, keyOut, keyLen);
}

DRAV_EXPORT uint32_t GetSm2PubKeyFromCertFile(const char* path, uint8_t* keyOut, uint32_t* keyLen) {
    return Guarded([&] { return FileKeyBits(path, keyOut, keyLen); });
}

namespace gm::sm2 {

uint32_t KeyRef::Resolve(uint8_t (&key)[kPointSize]) const {
    // At most one of the pointers is set by the factories, so a null passed to any of them falls
    // through to kErrNullArgument.
    if (key_ != nullptr) {
        std::copy_n(key_, kPointSize, key);
        return kOk;
    }
    uint32_t length = kPointSize;
    if (der_ != nullptr) {
        return AsSm2Key(KeyBits(der_, length_, key, &length), length);
    }
    if (path_ != nullptr) {
        return AsSm2Key(FileKeyBits(path_, key, &length), length);
    }
    return kErrNullArgument;
}

uint32_t SignerDigest(const KeyRef& signer, const char* userId, const uint8_t* message,
                      uint32_t messageLen, uint8_t (&key)[kPointSize], uint8_t (&e)[kScalarSize]) {
    // The key must be resolved first, because it is an input of the digest.
    const uint32_t rc = signer.Resolve(key);
    return rc != kOk
               ? rc
               : PTX_ComputePreprocessSm3Digest(userId, key, kPointSize, message, messageLen, e);
}

}  // namespace gm::sm2
