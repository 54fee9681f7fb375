#pragma once
// X.509 v3 certificates in DER: the parts of a certificate located inside the caller's bytes,
// the subject's public key, the signature with its algorithms and its check against the
// issuer's key, and readers that turn the located parts into values.
//
// Every reader is bounded by the length it is given. Positions are taken from DER headers,
// which the element layer accepts in their one minimal form only, so they are the input's own.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvBer.h"

// Detail levels of BlkCertInfoTag.
constexpr uint32_t KV_CERT_DETAIL_POSITIONS = 0;  // positions and key only
constexpr uint32_t KV_CERT_DETAIL_EXTENSIONS = 1;
constexpr uint32_t KV_CERT_DETAIL_SIGNATURE = 2;

constexpr uint32_t KV_CERT_SIGNATURE_MAX = 512;

// Validity text: YYYYMMDDhhmmss in local time; with its terminator.
constexpr uint32_t KV_CERT_TIME_TEXT_SIZE = 15;

// Key-usage bits as KvCertParseKeyUsage returns them: bit n is the named bit n of KeyUsage.
constexpr uint32_t KV_KU_DIGITAL_SIGNATURE = 0x001;
constexpr uint32_t KV_KU_NON_REPUDIATION = 0x002;
constexpr uint32_t KV_KU_KEY_ENCIPHERMENT = 0x004;
constexpr uint32_t KV_KU_DATA_ENCIPHERMENT = 0x008;
constexpr uint32_t KV_KU_KEY_AGREEMENT = 0x010;
constexpr uint32_t KV_KU_KEY_CERT_SIGN = 0x020;
constexpr uint32_t KV_KU_CRL_SIGN = 0x040;
constexpr uint32_t KV_KU_ENCIPHER_ONLY = 0x080;
constexpr uint32_t KV_KU_DECIPHER_ONLY = 0x100;

// KvCertGetParam selectors.
constexpr uint32_t KV_CERT_PARAM_NOT_BEFORE = 0;
constexpr uint32_t KV_CERT_PARAM_NOT_AFTER = 1;
constexpr uint32_t KV_CERT_PARAM_SIGN_ALG = 2;

// The parsed certificate. The caller clears it and sets the detail level. The pointers point
// into the DER given to KvCertParse (each element's first byte, lengths with the header) and
// are valid as long as those bytes are.
struct BlkCertInfoTag {
    uint32_t detail;
    const uint8_t* issuer;
    int32_t issuerLen;
    const uint8_t* subject;
    int32_t subjectLen;
    const uint8_t* serial;
    int32_t serialLen;
    const uint8_t* validity;
    int32_t validityLen;
    BlkAsymKeyTag publicKey;
    // The [3] element around the extensions, null without one (detail 1 and above).
    const uint8_t* extensions;
    int32_t extensionsLen;
    // Detail 2 and above.
    uint32_t signAlg;                          // KvAsymAlgId
    uint32_t signHash;                         // KvHashAlgId
    uint8_t signature[KV_CERT_SIGNATURE_MAX];  // RSA as is; curves r || s of the key length each
    uint32_t signatureLen;
};

// Parses a certificate and, with an issuer key, checks its signature (withZ: whether an SM2
// digest covers Z of the issuer key). 0, the check's result (0xE0600006 for a bad signature)
// or a parse error; the record may be partly filled on failure.
uint32_t KvCertParse(const uint8_t* der, int32_t length, const BlkAsymKeyTag* issuerKey,
                     int32_t withZ, BlkCertInfoTag* info);

// Readers of the located parts. Outputs follow the output-buffer convention of KvMem.h.
// Without a keyUsage extension *usage is left as the caller preset it.
uint32_t KvCertParseKeyUsage(const uint8_t* extensions, int32_t length, uint32_t* usage);
uint32_t KvCertParseSn(const uint8_t* serial, int32_t length, uint8_t* out, uint32_t* outLength);
uint32_t KvCertParseDn(const uint8_t* name, int32_t length, char* out, uint32_t* outLength);
// Each date whose length pointer is given.
uint32_t KvCertParseValidity(const uint8_t* validity, int32_t length, char* notBefore,
                             uint32_t* notBeforeLen, char* notAfter, uint32_t* notAfterLen);

// One value of a certificate that may be followed by other bytes within length: the
// notBefore or notAfter text, or the signature's KvAsymAlgId as 4 bytes in host order.
uint32_t KvCertGetParam(const uint8_t* der, int32_t length, uint32_t which, uint8_t* out,
                        uint32_t* outLength);

// Readers on parsed nodes.
uint32_t KvDerTreeGetKeyUsage(const BlkBerTreeTag* extensions, int32_t* usage);
uint32_t X509ParseTime(const BlkBerTag* time, char* out, uint32_t* outLength);
