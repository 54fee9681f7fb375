/*
 * Reads the private key of a parsed PKCS#8 PrivateKeyInfo tree into a key record.
 * PKCS8_parse_prikey checks the outer structure, KeyAlgorithm turns the identifier and its
 * parameters into an algorithm id, and the octets then go to the RSA decoder or to ReadCurveKey. A
 * curve may be named by an identifier or spelled out as ECParameters; the latter are rewritten as
 * a curve description and must match an entry of the curve table, since the key record names its
 * curve by id.
 */
#include <cstring>

#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/asym/KvEcc.h"
#include "crypto/pki/KvPkcs12.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

constexpr char kPrimeFieldOid[] = "1.2.840.10045.1.1";

// Releases the curve context on every return path. out() does not release a context already held,
// so a holder is filled once.
class EccCtx {
public:
    ~EccCtx() { KvEccRelease(ctx_); }
    BlkEccCtxTag** out() { return &ctx_; }
    BlkEccCtxTag* get() const { return ctx_; }

private:
    BlkEccCtxTag* ctx_ = nullptr;
};

// An unsigned INTEGER's value without the zero byte that keeps it positive.
void Unsigned(const BlkBerTreeTag* integer, const uint8_t** bytes, uint32_t* n) {
    *bytes = integer->content;
    *n = integer->length;
    // 00 9A 05 becomes 9A 05, while a lone 00 stays as the value zero. One byte at most is
    // dropped, as DER adds no more than that.
    if (*n > 1 && (*bytes)[0] == 0) {
        ++*bytes;
        --*n;
    }
}

// Upper-case hexadecimal of a number right-aligned in width bytes; false when it is longer.
bool ToHex(const uint8_t* bytes, uint32_t n, uint32_t width, char* text, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    // The text takes 2 * width digits and a terminator, so 2 * width must stay below size.
    if (n > width || 2 * width >= size) {
        return false;
    }
    // Bytes 0A BC in a width of 3 have a pad of 1: two '0' characters come first and the text is
    // 000ABC.
    const uint32_t pad = width - n;
    std::memset(text, '0', 2 * pad);
    for (uint32_t i = 0; i < n; ++i) {
        text[2 * (pad + i)] = kHex[bytes[i] >> 4];
        text[2 * (pad + i) + 1] = kHex[bytes[i] & 15];
    }
    text[2 * width] = '\0';
    return true;
}

// Counts down from 8 * n for each zero bit above the highest set bit of the first byte: 1F and one
// more byte give 16 - 3 = 13. The first byte must not be zero, because the loop would then run
// down to 0; Unsigned drops the sign byte beforehand.
uint32_t BitLength(const uint8_t* bytes, uint32_t n) {
    uint32_t bits = 8 * n;
    for (uint8_t top = n == 0 ? 0 : bytes[0]; bits != 0 && (top & 0x80) == 0; top <<= 1) {
        --bits;
    }
    return bits;
}

// ECParameters { version, fieldID { prime-field, p }, curve { a, b, seed OPTIONAL }, base,
// order, cofactor } as a curve description, filled in for the curve table's comparison.
uint32_t DescribeCurve(const BlkBerTreeTag* params, BlkEccCurveTag* c) {
    // A missing element gives null here, and the tag checks below turn that into an error before
    // it is dereferenced.
    const BlkBerTreeTag* field = KvTreeChild(params, 1);
    const BlkBerTreeTag* curve = KvTreeChild(params, 2);
    const BlkBerTreeTag* base = KvTreeChild(params, 3);
    const BlkBerTreeTag* order = KvTreeChild(params, 4);
    const BlkBerTreeTag* cofactor = KvTreeChild(params, 5);
    const BlkBerTreeTag* a = KvTreeChild(curve, 0);
    const BlkBerTreeTag* b = KvTreeChild(curve, 1);
    if (!KvTreeOidIs(KvTreeChild(field, 0), kPrimeFieldOid)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    const BlkBerTreeTag* prime = KvTreeChild(field, 1);
    // The cofactor must be a single byte because it is read as one. The lengths of a, b and the
    // base point are checked later, once the size of the prime is known.
    if (!KvTreeIs(prime, KV_DER_INTEGER) || !KvTreeHasContent(prime) ||
        !KvTreeIs(a, KV_DER_OCTET_STRING) || !KvTreeIs(b, KV_DER_OCTET_STRING) ||
        !KvTreeIs(base, KV_DER_OCTET_STRING) || !KvTreeIs(order, KV_DER_INTEGER) ||
        !KvTreeHasContent(order) || !KvTreeIs(cofactor, KV_DER_INTEGER) || cofactor->length != 1) {
        return KV_ERR_INVALID_DATA;
    }
    const uint8_t* p = nullptr;
    const uint8_t* n = nullptr;
    uint32_t pLen = 0;
    uint32_t nLen = 0;
    Unsigned(prime, &p, &pLen);
    Unsigned(order, &n, &nLen);
    // The field elements are pLen bytes; the curve table writes every number in the order's.
    if (pLen > KV_ECC_MAX_LEN || a->length != pLen || b->length != pLen ||
        base->length != 2 * pLen + 1 || base->content[0] != 0x04) {
        return KV_ERR_INVALID_DATA;
    }
    std::memset(c, 0, sizeof *c);
    c->kind = 1;
    c->keyLen = static_cast<uint16_t>(nLen);
    c->orderBits = static_cast<uint16_t>(BitLength(n, nLen));
    c->cofactor = cofactor->content[0];
    const uint8_t* g = base->content + 1;
    // Each number is padded to the length of the order: a 20-byte p with a 21-byte order gets 00
    // in front. A prime longer than the order does not fit and is refused.
    if (!ToHex(p, pLen, nLen, c->p, sizeof c->p) ||
        !ToHex(a->content, pLen, nLen, c->a, sizeof c->a) ||
        !ToHex(b->content, pLen, nLen, c->b, sizeof c->b) ||
        !ToHex(g, pLen, nLen, c->gx, sizeof c->gx) ||
        !ToHex(g + pLen, pLen, nLen, c->gy, sizeof c->gy) ||
        !ToHex(n, nLen, nLen, c->n, sizeof c->n)) {
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

// The table id of a curve given by explicit parameters.
uint32_t ExplicitCurveId(const BlkBerTreeTag* params, int32_t* id) {
    BlkEccCurveTag curve;
    uint32_t rc = DescribeCurve(params, &curve);
    EccCtx ctx;
    if (rc == KV_OK) {
        rc = KvEccInitWithCurve(&curve, ctx.out()) == KV_OK ? KV_OK : KV_ERR_NOT_SUPPORTED;
    }
    uint32_t found = KV_ECC_CURVE_CUSTOM;
    if (rc == KV_OK) {
        rc = KvEccGetCurveParam(ctx.get(), &found, nullptr);
    }
    // A curve outside the table has no id that ReadCurveKey could open it by, so it is refused
    // even though its parameters were accepted.
    if (rc == KV_OK && found == KV_ECC_CURVE_CUSTOM) {
        rc = KV_ERR_NOT_SUPPORTED;
    }
    if (rc == KV_OK) {
        *id = static_cast<int32_t>(found);
    }
    return rc;
}

// The key algorithm: RSA by the identifier, a curve by the parameters.
uint32_t KeyAlgorithm(const BlkBerTreeTag* algId, int32_t* alg) {
    int32_t hash = 0;
    uint32_t rc = KvDerOid2KvAlgId(KvTreeChild(algId, 0), alg, &hash);
    // For RSA the identifier settles it. Otherwise the id found so far is provisional and the
    // parameters overwrite it.
    if (rc != KV_OK || *alg == KV_ASYM_RSA) {
        return rc;
    }
    const BlkBerTreeTag* params = KvTreeChild(algId, 1);
    if (KvTreeIs(params, KV_DER_OID)) {
        rc = KvDerOid2KvAlgId(params, alg, &hash);
        return rc == KV_OK ? KV_OK : KV_ERR_NOT_SUPPORTED;
    }
    if (KvTreeIs(params, KV_DER_SEQUENCE)) {
        return ExplicitCurveId(params, alg);
    }
    // Absent parameters, or ones of another type, leave the curve unknown.
    return KV_ERR_NOT_SUPPORTED;
}

// ECPrivateKey { version, OCTET STRING d of the curve's key length, ... }; the public point
// is computed from d, whatever the structure says of it.
uint32_t ReadCurveKey(int32_t alg, const BlkBerTreeTag* octets, BlkAsymKeyTag* key) {
    const uint32_t len = KvEccGetModLen(alg);
    EccCtx ctx;
    // The bound on len keeps the computed point within its buffer. Opening the curve first reports
    // an unsupported one as such before the key octets are looked at.
    if (len == 0 || len > KV_ECC_MAX_COORD_LEN || KvEccInit(alg, ctx.out()) != KV_OK) {
        return KV_ERR_NOT_SUPPORTED;
    }
    // This tree holds d, so it is a secret one and its contents are cleared on each return.
    KvTree ecKey(true);
    uint32_t rc =
        KvBerTreeDeflat(octets->content, static_cast<int32_t>(octets->length), ecKey.out());
    const BlkBerTreeTag* d = KvTreeChild(ecKey.get(), 1);
    // d must have exactly the curve's length: on a 32-byte curve a 31-byte d is refused, not
    // padded.
    if (rc != KV_OK || !KvTreeIs(ecKey.get(), KV_DER_SEQUENCE) ||
        !KvTreeIs(d, KV_DER_OCTET_STRING) || d->length != len) {
        return KV_ERR_INVALID_DATA;
    }
    // The record is overwritten from here on, so after a failure of KvEccGetPubKey it is only
    // partly filled and the caller must go by the result.
    std::memset(key, 0, sizeof *key);
    key->algorithm = static_cast<uint32_t>(alg);
    key->keyLen = len;
    uint8_t point[2 * KV_ECC_MAX_COORD_LEN];
    rc = KvEccGetPubKey(ctx.get(), d->content, point);
    if (rc != KV_OK) {
        return rc;
    }
    // SM2 keys have a member of their own in the record; the other curves share ecc.
    if (alg == KV_ASYM_SM2) {
        std::memcpy(key->sm2.d, d->content, len);
        mrEccPointSplit(point, len, key->sm2.x, key->sm2.y);
    } else {
        std::memcpy(key->ecc.d, d->content, len);
        mrEccPointSplit(point, len, key->ecc.x, key->ecc.y);
    }
    return KV_OK;
}

}  // namespace

uint32_t PKCS8_parse_prikey(const BlkBerTreeTag* privateKeyInfo, BlkAsymKeyTag* key) {
    if (key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkBerTreeTag* version = KvTreeChild(privateKeyInfo, 0);
    const BlkBerTreeTag* algId = KvTreeChild(privateKeyInfo, 1);
    const BlkBerTreeTag* octets = KvTreeChild(privateKeyInfo, 2);
    if (!KvTreeIs(privateKeyInfo, KV_DER_SEQUENCE) || !KvTreeIs(version, KV_DER_INTEGER) ||
        !KvTreeIs(algId, KV_DER_SEQUENCE) || !KvTreeIs(octets, KV_DER_OCTET_STRING) ||
        !KvTreeHasContent(octets)) {
        return KV_ERR_INVALID_DATA;
    }
    int32_t alg = 0;
    const uint32_t rc = KeyAlgorithm(algId, &alg);
    if (rc != KV_OK) {
        return rc;
    }
    // For RSA the octets are themselves a DER key structure and go to the decoder whole.
    if (alg == KV_ASYM_RSA) {
        return KvDerDecodePriKey(octets->content, static_cast<int32_t>(octets->length), key);
    }
    return ReadCurveKey(alg, octets, key);
}
