#pragma once
// PKCS#10 certificate requests for keys held on the token: the to-be-signed
// CertificationRequestInfo is built from a public key and a subject text, the caller has it
// signed, and the signed request is assembled from the info and the signature. A finished
// request can be parsed and its signature verified. A request may carry a second public key
// (the attribute key) next to a challenge password in its attributes.
//
// Keys are BlkAsymKeyTag records (RSA of 1,024, 2,048 or 4,096 bits, SM2, named curves).
// Hash kinds are KvHashAlgId values; SM2 signs with SM3 only. Signatures are handed in as the
// token makes them: an RSA block of the key length, or r || s of twice the coordinate length
// for SM2 and named curves (written into the request as DER SEQUENCE { r, s }). SM2 signatures
// cover Z with the default user ID.
//
// Outputs follow the output-buffer convention of KvMem.h. Results: 0xE0600007 for missing or
// unusable arguments (key sizes, kinds, algorithm and hash pairs), 0xE060000F when a context
// lacks the key, subject or signature an encoding needs, 0xE0600003 for malformed requests
// or attribute keys of another algorithm, 0xE0600005 for a request with more elements than
// PKCS#10 has, 0xE0600002 when memory is short; verification failures as the asymmetric
// layer reports them.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvBer.h"
#include "platform/base/KvResult.h"

constexpr uint32_t KV_P10_SIGNATURE_MAX = 512;
constexpr uint32_t KV_P10_ALG_ID_MAX = 64;
constexpr uint32_t KV_P10_OID_TEXT_MAX = 22;  // longest signature OID text with its NUL
// Size of the SM2 attribute key block: u32 0xB400, u32 256, X at 8, Y at 72 (each followed by
// 32 zero bytes), little-endian.
constexpr uint32_t KV_P10_SM2_KEY_BLOCK = 136;

// The request context; wiped when freed.
struct KvP10Ctx {
    char* subject;  // owned copy
    BlkAsymKeyTag key;
    uint8_t signature[KV_P10_SIGNATURE_MAX];
    uint32_t signatureLen;
    BlkAsymKeyTag attrKey;
    uint32_t hashKind;
    uint8_t algId[KV_P10_ALG_ID_MAX];  // signature AlgorithmIdentifier DER
    uint32_t algIdLen;
    uint32_t keySet;
    uint32_t attrKeySet;
    uint32_t signatureSet;
    uint32_t kind;  // 0 or 1: both build the same request
};

// The CertificationRequestInfo; without an attribute key its attributes are empty (A0 00).
uint32_t KvP10BuildInfo(uint32_t kind, const BlkAsymKeyTag* key, const BlkAsymKeyTag* attrKey,
                        const char* subject, uint8_t* out, uint32_t* length);
uint32_t KvP10BuildInfoDefault(const BlkAsymKeyTag* key, const BlkAsymKeyTag* attrKey,
                               const char* subject, uint8_t* out, uint32_t* length);
// The signed request from the info and the signature over it; the key is read from the info.
uint32_t KvP10Assemble(const uint8_t* info, uint32_t infoLen, const uint8_t* signature,
                       uint32_t hashKind, uint8_t* out, uint32_t* length);
// Parses a request, hands out its key, subject DN text ("CN=...,O=...") and, when asked for
// and present, its attribute key, and verifies its signature with its own key. The key
// records are cleared first and again on any failure.
uint32_t KvP10ParseVerify(const uint8_t* request, uint32_t length, BlkAsymKeyTag* key,
                          BlkAsymKeyTag* attrKey, char* subject, uint32_t* subjectLen);

// The dotted signature OID of a key algorithm and hash kind (out holds KV_P10_OID_TEXT_MAX).
uint32_t KvP10SignAlgOid(uint32_t keyAlg, uint32_t hashKind, char* out);
// SEQUENCE { OID, NULL } into out (KV_P10_ALG_ID_MAX bytes); its size, 0 on failure.
uint32_t KvP10AlgIdDer(const char* oid, uint8_t* out);
// The three parts of a parsed request: SEQUENCE { SEQUENCE info, SEQUENCE algorithm,
// BIT STRING signature }.
uint32_t KvP10SplitTree(const BlkBerTreeTag* request, const BlkBerTreeTag** info,
                        const BlkBerTreeTag** algorithm, const BlkBerTreeTag** signature);
// 0 when the node is a SEQUENCE of at least two elements.
uint32_t KvP10CheckTree(const BlkBerTreeTag* node);

// Context steps behind KvP10BuildInfo.
uint32_t KvP10CtxNew(uint32_t kind, KvP10Ctx** out);
uint32_t KvP10SetSubject(KvP10Ctx* ctx, const char* text);
uint32_t KvP10SetKey(KvP10Ctx* ctx, const BlkAsymKeyTag* key);
uint32_t KvP10SetAttrKey(KvP10Ctx* ctx, const BlkAsymKeyTag* key);
uint32_t KvP10SetSignature(KvP10Ctx* ctx, const uint8_t* signature, uint32_t hashKind);
uint32_t KvP10EncodeInfo(const KvP10Ctx* ctx, uint8_t* out, uint32_t* length);
uint32_t KvP10EncodeSigned(const KvP10Ctx* ctx, uint8_t* out, uint32_t* length);
void KvP10Free(KvP10Ctx* ctx);

// The challenge password written next to an attribute key: a setting of the process, "000000"
// unless the build sets KV_P10_CHALLENGE_PASSWORD or a caller sets another. It is 1 to 64
// characters of the PrintableString set; never logged.
uint32_t KvP10SetChallengePassword(const char* text);
