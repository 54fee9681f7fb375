// The SM2 public key of an X.509 certificate: the contents of its subjectPublicKey BIT STRING,
// for an SM2 certificate the 65-byte PtxPoint.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drav_export.h"
#include "gm/sm2/sm2_ec.h"

// keyLen: on input the capacity of keyOut, on output the key's length (also for a null keyOut,
// which asks for the length alone). 0; 1 null pointer; 5 the certificate does not decode or has
// no public key; 25 keyOut is too small.
DRAV_EXPORT uint32_t GetSm2PubKey(const uint8_t* certificateDer, uint32_t certificateLen,
                                  uint8_t* keyOut, uint32_t* keyLen);
// The same for a DER certificate file; the file codes of ReadFileIntoMemoryBuffer come first.
DRAV_EXPORT uint32_t GetSm2PubKeyFromCertFile(const char* path, uint8_t* keyOut, uint32_t* keyLen);

namespace gm::sm2 {

// A public key as the SM2 functions take it: a PtxPoint, or the key of a DER certificate
// or of a certificate file.
class KeyRef {
public:
    static KeyRef Point(const uint8_t* key) { return KeyRef(key, nullptr, 0, nullptr); }
    static KeyRef Certificate(const uint8_t* der, size_t length) {
        return KeyRef(nullptr, der, length, nullptr);
    }
    static KeyRef CertificateFile(const char* path) { return KeyRef(nullptr, nullptr, 0, path); }

    // The key as a PtxPoint: 0; 1 a null key, certificate or path; the file codes (2, 3, 4);
    // 5 a certificate that does not decode or whose key is not 65 bytes long (not SM2).
    uint32_t Resolve(uint8_t (&key)[kPointSize]) const;

private:
    KeyRef(const uint8_t* key, const uint8_t* der, size_t length, const char* path)
        : key_(key), der_(der), length_(length), path_(path) {}
    const uint8_t* key_;
    const uint8_t* der_;
    size_t length_;
    const char* path_;
};

// The signer's key as a PtxPoint and e for a message under it: the key's codes (Resolve), then
// those of PTX_ComputePreprocessSm3Digest.
uint32_t SignerDigest(const KeyRef& signer, const char* userId, const uint8_t* message,
                      uint32_t messageLen, uint8_t (&key)[kPointSize], uint8_t (&e)[kScalarSize]);

}  // namespace gm::sm2
