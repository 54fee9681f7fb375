#pragma once
// Envelopes with one recipient, built from what the caller encrypted, and taken apart again:
// PKCS#7 envelopedData (ContentInfo, 1.2.840.113549.1.7.3) and the SM2_Envelope of GM/T 0010.
// The builders fill the recipient from the certificate (issuer and serial number), the key
// encryption algorithm by the kind (1 RSA: rsaEncryption; 2 SM2: 1.2.156.10197.1.301.3; no
// parameters), the content type (1: data; 2: 1.2.156.10197.6.1.4.2.1) and the content algorithm
// SM4 1.2.156.10197.1.104 with a NULL parameter: the kit's content cipher is always SM4-ECB with
// PKCS#5 padding.
//
// The splitters hand out the first recipient's encryptedKey and the encryptedContent. They take
// exactly one DER element and refuse what the kit could not decrypt correctly: another content
// type, no recipient, no encrypted content, or a content algorithm other than SM4 (the kit's
// 1.2.156.10197.1.104 or sm4-ecb 1.2.156.10197.1.104.1), which would otherwise be decrypted with
// the wrong cipher. Neither format carries a MAC over the content; the padding check after
// decryption is the only check on it.

#include <cstdint>

#include "drav_export.h"

constexpr uint32_t DRAV_ENVELOPE_RSA = 1;
constexpr uint32_t DRAV_ENVELOPE_SM2 = 2;

// The PKCS#7 envelope in DER into out. Output: a null out or a capacity below the DER length
// gives the DER length plus 128 through outLength (0, respectively DRAV_E_BUFFER_TOO_SMALL);
// else the DER and its length. A kind other than 1 or 2: DRAV_E_NOT_SUPPORTED. A certificate
// that is not exactly one DER certificate, or any encoding failure: DRAV_E_ENVELOPE. The
// symmetric algorithm is not used.
DRAV_EXPORT long l_encodePKCS7EnveloperWithCert(const unsigned char* cert, uint32_t certLength,
                                                uint32_t kind, const unsigned char* encryptedKey,
                                                uint32_t keyLength, uint32_t algorithm,
                                                const unsigned char* cipher, uint32_t cipherLength,
                                                unsigned char* out, uint32_t* outLength);
// The same as an SM2_Envelope with one item.
DRAV_EXPORT long l_encodeSM2EnveloperWithCert_ex(const unsigned char* cert, uint32_t certLength,
                                                 uint32_t kind, const unsigned char* encryptedKey,
                                                 uint32_t keyLength, uint32_t algorithm,
                                                 const unsigned char* cipher, uint32_t cipherLength,
                                                 unsigned char* out, uint32_t* outLength);
// The same bytes under the older name: the PKCS#7 envelope with its identifier exchanged, which
// is the SM2_Envelope with one item (envelope/codec/sm2_enveloper_obj.h).
DRAV_EXPORT long l_encodeSM2EnveloperWithCert(const unsigned char* cert, uint32_t certLength,
                                              uint32_t kind, const unsigned char* encryptedKey,
                                              uint32_t keyLength, uint32_t algorithm,
                                              const unsigned char* cipher, uint32_t cipherLength,
                                              unsigned char* out, uint32_t* outLength);

// 1 when the bytes are exactly one PKCS#7 ContentInfo of type envelopedData, else 0.
DRAV_EXPORT int l_isPKCS7Enveloper(const unsigned char* envelope, uint32_t length);

// The first recipient's encrypted key and the encrypted content. For each output a null buffer
// asks for its length only, and a capacity below it gives DRAV_E_BUFFER_TOO_SMALL with the
// length before anything is copied. DRAV_E_ENVELOPE for bytes that are not such an envelope.
DRAV_EXPORT long l_decodePKCS7Enveloper(const unsigned char* envelope, uint32_t length,
                                        unsigned char* key, uint32_t* keyLength,
                                        unsigned char* content, uint32_t* contentLength);
// The same for an SM2_Envelope (its identifier must be 1.2.156.10197.6.1.4.2.3), read through
// its PKCS#7 form; the caller's bytes are not altered. DRAV_E_SM2_ENCODING when the envelope is
// not a SEQUENCE that starts with that identifier.
DRAV_EXPORT long l_decodeSM2Enveloper(const unsigned char* envelope, uint32_t length,
                                      unsigned char* key, uint32_t* keyLength,
                                      unsigned char* content, uint32_t* contentLength,
                                      void* reserved);
// The same for a PKCS#7 signedAndEnvelopedData (1.2.840.113549.1.7.4).
DRAV_EXPORT long l_decodePKCS7SignedAndEnveloper(const unsigned char* envelope, uint32_t length,
                                                 unsigned char* key, uint32_t* keyLength,
                                                 unsigned char* content, uint32_t* contentLength);
