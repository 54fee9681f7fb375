#pragma once
// PKCS#7 (RFC 2315) ContentInfo: data, signedData (with the GM/T 0010 content-type
// identifiers) and password-encrypted encryptedData.
//
// The signedData writer does not sign: it packs a signature made elsewhere (by a token, say)
// with the signer's certificate and, optionally, the content. The reader hands out the
// content, the certificates and the first signer's signature for the caller to check.
//
// Every reader is bounded by the length it is given, and every caller's buffer by its
// capacity (output-buffer convention of KvMem.h). Blocks handed out as uint8_t** are
// allocated with KvMemAlloc and freed by the caller with KvMemFree. Wrong shapes give
// 0xE0600007, unknown identifiers and types 0xE0600003.

#include <cstdint>

#include "platform/encoding/KvBer.h"

// Content types.
enum KvP7DataType : int32_t {
    KV_P7_DATA = 1,
    KV_P7_SIGNED_DATA = 2,
    KV_P7_ENVELOPED_DATA = 3,
    KV_P7_SIGNED_AND_ENVELOPED_DATA = 4,
    KV_P7_DIGESTED_DATA = 5,
    KV_P7_ENCRYPTED_DATA = 6,
};

// ContentInfo { data, [0] { OCTET STRING content } }.
uint32_t KvP7EncodeData(const uint8_t* content, int32_t length, uint8_t** out, int32_t* outLength);
// The content of a data ContentInfo; *out is null unless it succeeds.
uint32_t KvP7DecodeData(const uint8_t* der, int32_t length, uint8_t** out, int32_t* outLength);
uint32_t KvP7Decode(const uint8_t* der, int32_t length, uint8_t** out, int32_t* outLength);
uint32_t innerP7DecodeData(const BlkBerTreeTag* contentInfo, uint8_t** out, int32_t* length);

// The content type of a ContentInfo, and of a contentType OID node.
uint32_t KvP7GetDataType(const uint8_t* der, int32_t length, int32_t* type);
uint32_t P7GetDataType(const BlkBerTag* contentType, int32_t* type);

// signedData with the signer's certificate (cert: exactly its DER, certLength bytes at most,
// of which the certificate's own header says how many are its). With a signature (not null,
// length above 0) one SignerInfo without authenticated attributes: an SM2 signature r || s is
// stored as DER, others as given. Without content the message is detached. SM3 selects the
// GM/T 0010 content types. A hash without an identifier: 0xE0600008.
uint32_t KvP7EncodeSignedData(int32_t signAlg, uint32_t hashId, const uint8_t* content,
                              int32_t contentLength, const uint8_t* cert, int32_t certLength,
                              const uint8_t* signature, int32_t signatureLength, uint8_t** out,
                              int32_t* outLength);

// Reads signedData. Every output is optional (null pointers skip it):
//   content / contentLength: the content by the output-buffer convention; 0 when detached;
//   certs / certsLength: the certificates one after another, by the output-buffer convention;
//   certCount: their number;
//   signAlg, hashId: of the first SignerInfo (0 without one);
//   signature / signatureLength: the first signer's encryptedDigest (SM2 as r || s, 64 bytes)
//   by the output-buffer convention, whose result is the call's result.
// A message without a SignerInfo is accepted only when detached (certificates only); a
// SignerInfo with an empty encryptedDigest is refused, so a signature length of 0 means no signer.
uint32_t KvP7DecodeSignedData(const uint8_t* der, int32_t length, uint8_t* content,
                              uint32_t* contentLength, uint8_t* certs, uint32_t* certsLength,
                              int32_t* certCount, int32_t* signAlg, int32_t* hashId,
                              uint8_t* signature, uint32_t* signatureLength);

// Decrypts an encryptedData ContentInfo with a password (non-empty text); *out is null
// unless it succeeds.
uint32_t KvP7DecodeEncryptedData(const uint8_t* der, int32_t length, const char* password,
                                 uint8_t** out, int32_t* outLength);
uint32_t innerP7DecodeEncryptedData(const BlkBerTreeTag* contentInfo, const char* password,
                                    uint8_t** out, int32_t* length);
