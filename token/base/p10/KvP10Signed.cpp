// Signature algorithm identifiers and the signed request.

#include <cstring>

#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "base/p10/KvP10Parts.h"

// The text in out is empty after any failure, never a partial OID. For named curves no hash kind
// is ruled out here; KvAlgId2StrOid decides whether the pair has an OID.
uint32_t KvP10SignAlgOid(uint32_t keyAlg, uint32_t hashKind, char* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    out[0] = '\0';
    // Requests are signed with a hash: RSA without one, and SM2 with anything but SM3, name
    // no signature algorithm.
    const bool allowed = (keyAlg == KV_ASYM_RSA && hashKind != 0) ||
                         (keyAlg == KV_ASYM_SM2 && hashKind == KV_HASH_SM3) ||
                         KvAsymIsNamedCurve(keyAlg);
    if (!allowed ||
        KvAlgId2StrOid(static_cast<int32_t>(keyAlg), hashKind, out, KV_P10_OID_TEXT_MAX) != KV_OK) {
        out[0] = '\0';
        return KV_ERR_INVALID_PARAM;
    }
    return KV_OK;
}

uint32_t KvP10AlgIdDer(const char* oid, uint8_t* out) {
    // Goes in as the room in out and comes back as the bytes written.
    uint32_t n = KV_P10_ALG_ID_MAX;
    if (oid == nullptr || out == nullptr || KvDerEncodeAlg(oid, nullptr, 0, out, &n) != KV_OK) {
        return 0;
    }
    return n;
}

// The signature has no length parameter; KvP10SignatureSize of the key says how much of it is
// read.
uint32_t KvP10Wrap(const uint8_t* info, uint32_t infoLen, const uint8_t* algId, uint32_t algIdLen,
                   const BlkAsymKeyTag* key, const uint8_t* signature, uint8_t* out,
                   uint32_t* length) {
    uint32_t sigLen = KvP10SignatureSize(key);
    if (sigLen == 0 || sigLen > KV_P10_SIGNATURE_MAX) {
        return KV_ERR_INVALID_PARAM;
    }
    // A curve signature of 2 x 256 bytes takes at most 2 x (256 + 4) + 4 bytes as DER.
    uint8_t der[2 * KV_P10_SIGNATURE_MAX];
    if (key->algorithm != KV_ASYM_RSA) {
        uint32_t n = sizeof der;
        const uint32_t rc = KvDerEncodeEccSignature(signature, sigLen, der, &n);
        if (rc != KV_OK) {
            return rc;
        }
        // The DER length varies with the values: an integer gains a zero byte when its top bit is
        // set and loses leading zeros. A 64-byte r || s takes at most 2 x 35 + 2 = 72 bytes.
        signature = der;
        sigLen = n;
    }
    // Info and algorithm are complete elements already and carry tag 0; only the signature still
    // needs a tag of its own.
    const BlkDerPartTag parts[] = {
        {0, info, infoLen}, {0, algId, algIdLen}, {KV_DER_BIT_STRING, signature, sigLen}};
    return KvDerEncodeSequence(parts, 3, out, length);
}

// Works without a context and puts the info into the request byte for byte, so a later change of
// the challenge password cannot invalidate the signature. The signature is not verified here;
// KvP10ParseVerify does that on the finished request.
uint32_t KvP10Assemble(const uint8_t* info, uint32_t infoLen, const uint8_t* signature,
                       uint32_t hashKind, uint8_t* out, uint32_t* length) {
    if (info == nullptr || infoLen == 0 || signature == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkAsymKeyTag key{};
    uint32_t rc = KvP10InfoPublicKey(info, infoLen, &key);
    char oid[KV_P10_OID_TEXT_MAX];
    if (rc == KV_OK) {
        rc = KvP10SignAlgOid(key.algorithm, hashKind, oid);
    }
    uint8_t algId[KV_P10_ALG_ID_MAX];
    uint32_t algIdLen = 0;
    if (rc == KV_OK) {
        algIdLen = KvP10AlgIdDer(oid, algId);
        rc = algIdLen == 0 ? KV_ERR_INVALID_PARAM : KV_OK;
    }
    if (rc == KV_OK) {
        rc = KvP10Wrap(info, infoLen, algId, algIdLen, &key, signature, out, length);
    }
    return rc;
}
