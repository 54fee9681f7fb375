/*
 * Converts key records and elliptic curve signatures to and from DER, both as flat bytes and as
 * trees of elements. Flat input is walked with a DerCursor, by WholeElement for an enclosing
 * element and NextElement for what lies inside it. A public key with an AlgorithmIdentifier is
 * read in two steps: ReadAlgId finds the key type, then DecodeBitStringKey unwraps the bit string
 * and hands its bytes to KvDerDecodePubKeyEx with that type. Signatures go through
 * DecodeSignature, which yields r || s at their natural width, and innerPaddingEccSignature, which
 * widens both halves to the curve's size. The functions share no state.
 */
#include "crypto/encoding/KvDerKey.h"

#include <cstring>

#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/asym/KvEcc.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/rand/KvPadding.h"
#include "platform/base/KvSafeStr.h"

namespace {

// The marker byte and two coordinates: 65 bytes with coordinates of 32.
constexpr uint32_t kSm2PointSize = 1 + 2 * KV_SM2_KEY_LEN;
constexpr uint32_t kMaxSignatureHalf = 256;   // a 257-byte INTEGER less its leading zero
constexpr uint32_t kMaxKeyBitString = 4096;   // bytes of a key BIT STRING read from a tree
constexpr uint32_t kMaxSpkiBitString = 1024;  // the same read from flat DER
// Used as a count of bytes: the buffer for a signature's bit string in KvDerTreeGetSignature,
// enough for an RSA signature of 1024 bytes.
constexpr uint32_t kMaxSignatureBits = 1024;

// Elements one after another inside a bounded run of bytes.
struct DerCursor {
    // p + left is always the end of the run, since both change by the same amount.
    const uint8_t* p;
    uint32_t left;
};

// Reads the element at the cursor and steps over it. The content is not copied: it points into the
// input and lives as long as that does. On failure neither the cursor nor the outputs change.
uint32_t NextElement(DerCursor* c, uint16_t* tag, const uint8_t** content, uint32_t* length) {
    BlkBerTag head{};
    if (c->left == 0 || KvBerParse(c->p, c->left, &head) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    *tag = head.tag;
    *content = c->p + head.headerSize;
    *length = head.length;
    // An element with a header of 2 bytes and a content of 6 moves the cursor by 8. The
    // subtraction needs an element that ends within left, the bound that KvBerParse was given.
    c->p += head.headerSize + head.length;
    c->left -= head.headerSize + head.length;
    return KV_OK;
}

// The content of the single element that makes up all of der, which must carry the tag.
uint32_t WholeElement(const uint8_t* der, uint32_t length, uint16_t tag, DerCursor* inner) {
    DerCursor c{der, length};
    uint16_t t = 0;
    const uint8_t* content = nullptr;
    uint32_t n = 0;
    // Bytes behind the element leave c.left above 0 and are refused, so nothing can be appended to
    // an accepted encoding.
    if (NextElement(&c, &t, &content, &n) != KV_OK || t != tag || c.left != 0) {
        return KV_ERR_INVALID_DATA;
    }
    *inner = DerCursor{content, n};
    return KV_OK;
}

// Whether INTEGER content is the one DER form of its value.
bool MinimalInteger(const uint8_t* v, uint32_t length) {
    // The first nine bits may not all be equal, or one byte less would say the same. 00 7F is
    // refused because 7F is enough, 00 80 is kept because 80 alone would be negative; likewise FF
    // 80 is refused and FF 7F kept. A single byte is always minimal, and the length test keeps
    // v[1] from being read then.
    return length != 0 && (length == 1 || !((v[0] == 0 && (v[1] & 0x80) == 0) ||
                                            (v[0] == 0xFF && (v[1] & 0x80) != 0)));
}

// Content of an INTEGER with one leading zero byte dropped.
void DropOneZero(const uint8_t** content, uint32_t* length) {
    // 00 80 becomes 80, and the number zero, a single 00, becomes empty; callers recognise zero by
    // length 0.
    if (*length != 0 && (*content)[0] == 0) {
        ++*content;
        --*length;
    }
}

uint32_t ReadRsaPublic(const uint8_t* der, uint32_t length, BlkAsymKeyTag* key) {
    DerCursor seq{};
    if (WholeElement(der, length, KV_DER_SEQUENCE, &seq) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    const uint8_t* n = nullptr;
    const uint8_t* e = nullptr;
    uint32_t nLen = 0, eLen = 0;
    uint16_t nTag = 0, eTag = 0;
    // The encoding must be exactly two INTEGERs, modulus then exponent, with nothing behind them.
    if (NextElement(&seq, &nTag, &n, &nLen) != KV_OK ||
        NextElement(&seq, &eTag, &e, &eLen) != KV_OK || nTag != KV_DER_INTEGER ||
        eTag != KV_DER_INTEGER || seq.left != 0 || !MinimalInteger(n, nLen) ||
        !MinimalInteger(e, eLen)) {
        return KV_ERR_INVALID_DATA;
    }
    DropOneZero(&n, &nLen);
    DropOneZero(&e, &eLen);
    // A length of 0 here means the value zero. The upper bounds protect the two copies below;
    // nothing is written to the record before all tests have passed.
    if (nLen == 0 || eLen == 0 || nLen > sizeof key->rsa.n || eLen > sizeof key->rsa.e) {
        return KV_ERR_INVALID_DATA;
    }
    key->algorithm = KV_ASYM_RSA;
    // The length without the sign byte: a modulus with its top bit set takes 257 content bytes and
    // gives 256.
    key->keyLen = nLen;
    key->rsa.eLen = eLen;
    std::memcpy(key->rsa.n, n, nLen);
    std::memcpy(key->rsa.e, e, eLen);
    return KV_OK;
}

uint32_t ReadPoint(const uint8_t* der, uint32_t length, uint32_t alg, BlkAsymKeyTag* key) {
    const uint32_t len = alg == KV_ASYM_SM2 ? KV_SM2_KEY_LEN : KvEccGetModLen(alg);
    // Only the uncompressed form, 04 || x || y, is read: with coordinates of 32 bytes that is 65
    // bytes. A curve of unknown size gives len 0 and is refused. The limit on len also bounds the
    // copies into the record.
    if (len == 0 || len > KV_ECC_MAX_COORD_LEN || length != 2 * len + 1 || der[0] != 0x04) {
        return KV_ERR_INVALID_DATA;
    }
    key->algorithm = alg;
    key->keyLen = len;
    uint8_t* x = alg == KV_ASYM_SM2 ? key->sm2.x : key->ecc.x;
    uint8_t* y = alg == KV_ASYM_SM2 ? key->sm2.y : key->ecc.y;
    std::memcpy(x, der + 1, len);
    std::memcpy(y, der + 1 + len, len);
    return KV_OK;
}

// Checks the arguments of an encoder and the record's lengths against its fields before
// anything is read from it.
uint32_t CheckRecord(const BlkAsymKeyTag* key, const uint32_t* length) {
    if (key == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The bound for curve keys, replaced below for RSA and SM2. KvDerEncodePubKey copies keyLen
    // bytes twice into a stack buffer sized by KV_ECC_MAX_COORD_LEN, so no larger length may pass
    // for a point.
    bool fits = key->keyLen <= KV_ECC_MAX_COORD_LEN;
    if (key->algorithm == KV_ASYM_RSA) {
        fits = key->keyLen <= sizeof key->rsa.n && key->rsa.eLen <= sizeof key->rsa.e;
    } else if (key->algorithm == KV_ASYM_SM2) {
        fits = key->keyLen <= KV_SM2_KEY_LEN;
    }
    return fits ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t ReadRsaPrivate(const uint8_t* der, uint32_t length, BlkAsymKeyTag* key) {
    DerCursor seq{};
    if (WholeElement(der, length, KV_DER_SEQUENCE, &seq) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    BlkRsaKeyTag& rsa = key->rsa;
    // The version is stepped over without a look at its value; a key with more than two primes
    // shows by its extra elements after the loop. A failure here is returned on the first turn of
    // the loop.
    uint32_t rc = KvDerSkipTlv(&seq.p, &seq.left, KV_DER_INTEGER);
    // The order of this table is the order of the INTEGERs in RSAPrivateKey; the code after the
    // loop finds n, e and d by their index 0, 1 and 2.
    struct Field {
        uint8_t* field;
        uint32_t size;
        uint32_t length;
    } fields[] = {
        {rsa.n, sizeof rsa.n, 0},   {rsa.e, sizeof rsa.e, 0},       {rsa.d, sizeof rsa.d, 0},
        {rsa.p, sizeof rsa.p, 0},   {rsa.q, sizeof rsa.q, 0},       {rsa.dp, sizeof rsa.dp, 0},
        {rsa.dq, sizeof rsa.dq, 0}, {rsa.qinv, sizeof rsa.qinv, 0},
    };
    // KvDerDecodeBigInt counts down a signed length, so this copy takes over from seq.left, which
    // is no longer current afterwards.
    auto left = static_cast<int32_t>(seq.left);
    for (Field& f : fields) {
        if (rc != KV_OK) {
            return rc;
        }
        // Goes in as the room of the field and comes back as the length of the number.
        f.length = f.size;
        rc = KvDerDecodeBigInt(&seq.p, &left, f.field, &f.length);
    }
    // Further elements would be the primes of a multi-prime key, which the record cannot hold.
    if (rc != KV_OK || left != 0 || fields[0].length == 0) {
        return rc != KV_OK ? rc : KV_ERR_INVALID_DATA;
    }
    key->algorithm = KV_ASYM_RSA;
    key->keyLen = fields[0].length;
    rsa.eLen = fields[1].length;
    // d takes the modulus length, the CRT parts half of it.
    for (uint32_t i = 2; i < sizeof fields / sizeof fields[0]; ++i) {
        // For a modulus of 256 bytes d is widened to 256 and p, q, dp, dq and qinv to 128 each, in
        // place with zeros on the left. KvDerEncodePriKey reads the fields at these fixed widths,
        // so a short number left unpadded would be written with a wrong value. A number above its
        // width is refused.
        const uint32_t target = i == 2 ? key->keyLen : key->keyLen / 2;
        if (fields[i].length > target ||
            KvPadding(fields[i].field, fields[i].length, KV_PAD_ZERO_LEFT, target, fields[i].field,
                      nullptr) != KV_OK) {
            return KV_ERR_INVALID_DATA;
        }
    }
    return KV_OK;
}

// The algorithm ids of an AlgorithmIdentifier. For id-ecPublicKey and the ECDSA identifiers
// the key type is the curve its parameter names; strict asks for that parameter, else a
// missing one leaves the key type 0.
uint32_t ReadAlgId(const BlkBerTreeTag* algId, bool strict, int32_t* asym, int32_t* hash) {
    if (algId->tag != KV_DER_SEQUENCE || algId->child == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t rc = KvDerOid2KvAlgId(algId->child, asym, hash);
    // RSA and SM2 identifiers are complete by themselves; their parameters are not looked at.
    if (rc != KV_OK || *asym != KV_ASYM_EC) {
        return rc;
    }
    const BlkBerTreeTag* param = algId->child->next;
    *asym = 0;
    // id-ecPublicKey with the parameter 1.2.840.10045.3.1.7 becomes KV_ASYM_SECP256R1, and with
    // 1.2.156.10197.1.301 KV_ASYM_SM2. Without strict, a parameter that is not an identifier
    // counts as a missing one: the call succeeds with key type 0 and the hash already found.
    if (param == nullptr || (!strict && param->tag != KV_DER_OID)) {
        return strict ? KV_ERR_INVALID_DATA : KV_OK;
    }
    // Takes the second value of the parameter's row, so that the signature's own hash in *hash is
    // not overwritten.
    int32_t paramHash = 0;
    return KvDerOid2KvAlgId(param, asym, &paramHash);
}

// A bit string's bytes into buf (at most cap) and decoded as a public key.
uint32_t DecodeBitStringKey(const uint8_t* content, uint32_t length, uint32_t alg, uint32_t cap,
                            BlkAsymKeyTag* key) {
    // Has room for the larger of the two caps; a caller's cap may not exceed kMaxKeyBitString.
    uint8_t buf[kMaxKeyBitString];
    uint32_t n = cap;
    uint32_t rc = DerBitStringRemovePadding(content, static_cast<int32_t>(length), buf, &n);
    if (rc == KV_OK) {
        rc = KvDerDecodePubKeyEx(buf, static_cast<int32_t>(n), alg, key);
    }
    return rc;
}

// r || s from a DER signature, both halves as wide as the wider (at most 256 bytes each).
uint32_t DecodeSignature(const uint8_t* der, int32_t length, uint8_t* out, uint32_t* width) {
    uint16_t tag = 0;
    // An unreadable header is reported with this call's own code; faults of form found later give
    // KV_ERR_INVALID_DATA.
    uint32_t rc = KvDerGetTagAndLen(der, length, &tag, nullptr, nullptr);
    if (rc != KV_OK) {
        return rc;
    }
    DerCursor seq{};
    if (tag != KV_DER_SEQUENCE ||
        WholeElement(der, static_cast<uint32_t>(length), KV_DER_SEQUENCE, &seq) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    const uint8_t* half[2] = {};
    uint32_t halfLen[2] = {};
    for (int i = 0; i < 2; ++i) {
        uint16_t t = 0;
        // Only the one DER form of a positive number, so that a signature has one encoding.
        if (NextElement(&seq, &t, &half[i], &halfLen[i]) != KV_OK || t != KV_DER_INTEGER ||
            halfLen[i] > kMaxSignatureHalf + 1 || !MinimalInteger(half[i], halfLen[i]) ||
            (half[i][0] & 0x80) != 0) {
            return KV_ERR_INVALID_DATA;
        }
        DropOneZero(&half[i], &halfLen[i]);
    }
    // A 257-byte INTEGER passes the loop, but fits only if its first byte was the zero that was
    // dropped; otherwise it is still 257 long and refused here.
    if (seq.left != 0 || halfLen[0] > kMaxSignatureHalf || halfLen[1] > kMaxSignatureHalf) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t m = halfLen[0] > halfLen[1] ? halfLen[0] : halfLen[1];
    if (m == 0) {
        m = 1;  // both zero: still one byte each
    }
    // Both numbers are set right-aligned into zeroed halves. With r of 32 bytes and s of 31, m is
    // 32, r starts at 0 and s at 33, behind one zero byte. out needs room for twice
    // kMaxSignatureHalf.
    std::memset(out, 0, 2 * m);
    std::memcpy(out + m - halfLen[0], half[0], halfLen[0]);
    std::memcpy(out + 2 * m - halfLen[1], half[1], halfLen[1]);
    *width = m;
    return KV_OK;
}

}  // namespace

uint32_t KvDerEncodePubKey(const BlkAsymKeyTag* key, uint8_t* out, uint32_t* length) {
    const uint32_t rc = CheckRecord(key, length);
    if (rc != KV_OK) {
        return rc;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        const BlkDerPartTag parts[] = {{KV_DER_INTEGER, key->rsa.n, key->keyLen},
                                       {KV_DER_INTEGER, key->rsa.e, key->rsa.eLen}};
        return KvDerEncodeSequence(parts, 2, out, length);
    }
    if (key->algorithm == KV_ASYM_SM2 || KvAsymIsNamedCurve(key->algorithm)) {
        const uint32_t len = key->keyLen;
        uint8_t point[1 + 2 * KV_ECC_MAX_COORD_LEN];
        // The marker of an uncompressed point. The point is returned bare, without a DER tag, as
        // ReadPoint expects it.
        point[0] = 0x04;
        const bool sm2 = key->algorithm == KV_ASYM_SM2;
        std::memcpy(point + 1, sm2 ? key->sm2.x : key->ecc.x, len);
        std::memcpy(point + 1 + len, sm2 ? key->sm2.y : key->ecc.y, len);
        return KvGetReturnData(point, 1 + 2 * len, out, length);
    }
    // A record of any other algorithm gives zero bytes; KvDerTreeNewPubKey turns such keys away
    // before it encodes.
    return KvGetReturnData(nullptr, 0, out, length);
}

uint32_t KvDerEncodePriKey(const BlkAsymKeyTag* key, uint8_t* out, uint32_t* length) {
    const uint32_t rc = CheckRecord(key, length);
    if (rc != KV_OK) {
        return rc;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        static const uint8_t kVersion = 0;
        const BlkRsaKeyTag& r = key->rsa;
        const uint32_t k = key->keyLen;
        // The same order as the fields in ReadRsaPrivate, with the version in front. The CRT parts
        // are taken at half the modulus length, the width to which they are padded there.
        const BlkDerPartTag parts[] = {
            {KV_DER_INTEGER, &kVersion, 1}, {KV_DER_INTEGER, r.n, k},
            {KV_DER_INTEGER, r.e, r.eLen},  {KV_DER_INTEGER, r.d, k},
            {KV_DER_INTEGER, r.p, k / 2},   {KV_DER_INTEGER, r.q, k / 2},
            {KV_DER_INTEGER, r.dp, k / 2},  {KV_DER_INTEGER, r.dq, k / 2},
            {KV_DER_INTEGER, r.qinv, k / 2}};
        return KvDerEncodeSequence(parts, sizeof parts / sizeof parts[0], out, length);
    }
    if (key->algorithm == KV_ASYM_SM2) {
        const auto n = static_cast<int32_t>(key->keyLen);
        // An SM2 private key is a lone INTEGER, which KvDerDecodePriKey tells from an RSA key by
        // its first byte. This call without a buffer only measures; the number is written once
        // KvOutputRoom has agreed to the size, and otherwise the code it left in room is returned.
        const uint32_t size = KvDerEncodeEx(KV_DER_INTEGER, key->sm2.d, n, nullptr, 0);
        uint32_t room = KV_OK;
        if (!KvOutputRoom(out, size, length, &room)) {
            return room;
        }
        *length = KvDerEncodeEx(KV_DER_INTEGER, key->sm2.d, n, out, size);
        return KV_OK;
    }
    return KV_ERR_NOT_SUPPORTED;
}

uint32_t KvDerDecodePubKey(const uint8_t* der, int32_t length, BlkAsymKeyTag* key) {
    if (der == nullptr || length <= 0 || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    std::memset(key, 0, sizeof *key);
    const auto n = static_cast<uint32_t>(length);
    // With no algorithm given, the length decides: 65 bytes are an SM2 point and anything else an
    // RSA key. A point of another curve with 32-byte coordinates has the same length and would
    // also be taken for SM2, so callers that know the algorithm use KvDerDecodePubKeyEx.
    if (n == kSm2PointSize) {
        return ReadPoint(der, n, KV_ASYM_SM2, key);
    }
    return ReadRsaPublic(der, n, key);
}

uint32_t KvDerDecodePubKeyEx(const uint8_t* der, int32_t length, uint32_t alg, BlkAsymKeyTag* key) {
    if (der == nullptr || length <= 0 || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The readers write to the record only after their last test, so a failed call leaves it all
    // zero.
    std::memset(key, 0, sizeof *key);
    const auto n = static_cast<uint32_t>(length);
    if (alg == KV_ASYM_RSA) {
        return ReadRsaPublic(der, n, key);
    }
    if (alg == KV_ASYM_SM2 || KvAsymIsNamedCurve(alg)) {
        return ReadPoint(der, n, alg, key);
    }
    return KV_ERR_INVALID_DATA;
}

uint32_t KvDerDecodePriKey(const uint8_t* der, int32_t length, BlkAsymKeyTag* key) {
    if (der == nullptr || length <= 0 || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Also supplies the leading zeros of a short SM2 key, which is copied right-aligned below.
    KvMemSafeClear(key, sizeof *key);
    const auto n = static_cast<uint32_t>(length);
    uint32_t rc = KV_ERR_INVALID_DATA;
    DerCursor value{};
    if (der[0] == KV_DER_INTEGER) {
        if (WholeElement(der, n, KV_DER_INTEGER, &value) == KV_OK) {
            DropOneZero(&value.p, &value.left);
            if (value.left <= KV_SM2_KEY_LEN) {
                key->algorithm = KV_ASYM_SM2;
                key->keyLen = KV_SM2_KEY_LEN;
                // A value of 31 bytes is copied to d + 1 and leaves d[0] zero, so d is full width
                // whatever the number's length.
                std::memcpy(key->sm2.d + KV_SM2_KEY_LEN - value.left, value.p, value.left);
                rc = KV_OK;
            }
        }
    } else if (der[0] == KV_DER_SEQUENCE) {
        rc = ReadRsaPrivate(der, n, key);
    }
    if (rc != KV_OK) {
        KvMemSafeClear(key, sizeof *key);  // no half-read secret is left behind
    }
    return rc;
}

uint32_t KvDerTreeNewPubKey(const BlkAsymKeyTag* key, BlkBerTreeTag** out) {
    if (key == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key->algorithm != KV_ASYM_RSA && key->algorithm != KV_ASYM_SM2 &&
        !KvAsymIsNamedCurve(key->algorithm)) {
        return KV_ERR_INVALID_PARAM;
    }
    // A copy lets the SM2 length be set without touching the caller's record. It may hold the
    // private part too, which is why it is cleared below, also after a failed encoding.
    BlkAsymKeyTag copy = *key;
    if (key->algorithm == KV_ASYM_SM2) {
        copy.keyLen = KV_SM2_KEY_LEN;
    }
    // Sized by the encoder: an RSAPublicKey of the record's largest fields is longer than
    // any curve point.
    uint32_t len = 0;
    uint32_t rc = KvDerEncodePubKey(&copy, nullptr, &len);
    void* buffer = nullptr;
    if (rc == KV_OK) {
        rc = KvMemAlloc(&buffer, nullptr, len);
    }
    auto* der = static_cast<uint8_t*>(buffer);
    if (rc == KV_OK) {
        rc = KvDerEncodePubKey(&copy, der, &len);
    }
    KvMemSafeClear(&copy, sizeof copy);
    if (rc == KV_OK) {
        // An RSA key becomes the tree of its own SEQUENCE, while a point has no DER structure and
        // is wrapped in a bit string.
        rc = key->algorithm == KV_ASYM_RSA ? KvBerTreeDeflat(der, static_cast<int32_t>(len), out)
                                           : KvDerTreeNewBitString(der, len, out);
    }
    KvMemFree(&buffer);
    return rc;
}

uint32_t KvDerTreeNewSignOid(uint32_t alg, uint32_t hashAlg, BlkBerTreeTag** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char oid[KV_DER_OID_TEXT_SIZE];
    BlkBerTreeTag* param = nullptr;
    uint32_t rc = KV_OK;
    if (alg == KV_ASYM_RSA) {
        rc = KvAlgId2StrOid(KV_ASYM_RSA, hashAlg, oid, sizeof oid);
    } else if (alg == KV_ASYM_SM2 || KvAsymIsNamedCurve(alg)) {
        // Starts as the SM2 curve; for a named curve KvEccAlgId2StrOid replaces it. hashAlg has no
        // part in the result here: both kinds are written as id-ecPublicKey with the curve as its
        // parameter.
        char curve[KV_DER_OID_TEXT_SIZE] = "1.2.156.10197.1.301";
        rc = alg == KV_ASYM_SM2 ? KV_OK : KvEccAlgId2StrOid(alg, curve);
        if (rc == KV_OK) {
            rc = KvStrCopy(oid, sizeof oid, "1.2.840.10045.2.1") == 1 ? KV_OK : KV_ERR_INVALID_DATA;
        }
        if (rc == KV_OK) {
            rc = KvDerTreeNewOid(curve, &param);
        }
    } else {
        rc = KV_ERR_INVALID_PARAM;
    }
    if (rc != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* seq = nullptr;
    rc = KvDerTreeNewSequenceOid(oid, param, &seq);
    // On success param belongs to the sequence and is released with it; on failure both are freed
    // here and *out is left alone.
    if (rc != KV_OK) {
        KvDerTreeFree(&seq);
        KvDerTreeFree(&param);
        return rc;
    }
    *out = seq;
    return KV_OK;
}

uint32_t KvDerGetAlgIdFromAlgSequence(const BlkBerTreeTag* algId, int32_t* asymAlg,
                                      int32_t* hashAlg) {
    if (algId == nullptr || asymAlg == nullptr || hashAlg == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // ReadAlgId may set its outputs and then fail, so it works on locals and the caller sees
    // values only on success.
    int32_t asym = 0;
    int32_t hash = 0;
    const uint32_t rc = ReadAlgId(algId, false, &asym, &hash);
    if (rc == KV_OK) {
        *asymAlg = asym;
        *hashAlg = hash;
    }
    return rc;
}

uint32_t KvDerGetAsymAlgIdFromSequence2(const BlkBerTreeTag* algId, int32_t* asymAlg) {
    if (algId == nullptr || asymAlg == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    int32_t asym = 0;
    int32_t hash = 0;
    // Strict: an elliptic curve key whose curve is not named is an error here, while
    // KvDerGetAlgIdFromAlgSequence reports it as type 0.
    const uint32_t rc = ReadAlgId(algId, true, &asym, &hash);
    if (rc == KV_OK) {
        *asymAlg = asym;
    }
    return rc;
}

uint32_t KvDerGetAsymAlgIdFromSequence(const uint8_t* der, uint32_t length, int32_t* asymAlg) {
    if (der == nullptr || asymAlg == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTag head{};
    if (KvBerParse(der, length, &head) != KV_OK || head.tag != KV_DER_SEQUENCE) {
        return KV_ERR_INVALID_DATA;
    }
    BlkBerTreeTag* tree = nullptr;
    // Only the first element is turned into a tree; whatever follows it within length is ignored.
    uint32_t rc = KvBerTreeDeflat(der, static_cast<int32_t>(head.headerSize + head.length), &tree);
    if (rc == KV_OK) {
        rc = KvDerGetAsymAlgIdFromSequence2(tree, asymAlg);
    }
    KvDerTreeFree(&tree);
    return rc;
}

uint32_t KvDerGetPubKeyViaSequence(const uint8_t* der, int32_t length, BlkAsymKeyTag* key) {
    if (der == nullptr || length <= 0 || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    DerCursor spki{};
    if (WholeElement(der, static_cast<uint32_t>(length), KV_DER_SEQUENCE, &spki) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // Kept because NextElement returns the content, not the header, and the algorithm reader needs
    // the whole element. With a header of 2 bytes and a content of 13, content + n - algStart is
    // 15.
    const uint8_t* algStart = spki.p;
    uint16_t tag = 0;
    const uint8_t* content = nullptr;
    uint32_t n = 0;
    if (NextElement(&spki, &tag, &content, &n) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    int32_t asym = 0;
    uint32_t rc = KvDerGetAsymAlgIdFromSequence(
        algStart, static_cast<uint32_t>(content + n - algStart), &asym);
    if (rc != KV_OK) {
        return rc;
    }
    // The key must be the second and last element.
    if (NextElement(&spki, &tag, &content, &n) != KV_OK || tag != KV_DER_BIT_STRING ||
        spki.left != 0) {
        return KV_ERR_INVALID_DATA;
    }
    return DecodeBitStringKey(content, n, static_cast<uint32_t>(asym), kMaxSpkiBitString, key);
}

uint32_t KvDerTreeGetPubKeyFromBitString(const BlkBerTreeTag* bits, uint32_t alg,
                                         BlkAsymKeyTag* key) {
    if (bits == nullptr || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // A constructed bit string holds segments, not the key's bytes, and is refused.
    if (bits->tag != KV_DER_BIT_STRING || bits->constructed != 0) {
        return KV_ERR_INVALID_DATA;
    }
    return DecodeBitStringKey(bits->content, bits->length, alg, kMaxKeyBitString, key);
}

uint32_t KvDerTreeGetPublicKey(const BlkBerTreeTag* spki, BlkAsymKeyTag* key) {
    if (spki == nullptr || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkBerTreeTag* alg = spki->child;
    if (spki->tag != KV_DER_SEQUENCE || alg == nullptr || alg->next == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    if (alg->next->next != nullptr) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    int32_t asym = 0;
    int32_t hash = 0;
    uint32_t rc = KvDerGetAlgIdFromAlgSequence(alg, &asym, &hash);
    if (rc == KV_OK) {
        rc = KvDerTreeGetPubKeyFromBitString(alg->next, static_cast<uint32_t>(asym), key);
    }
    if (rc == KV_OK && key->algorithm != static_cast<uint32_t>(asym)) {
        rc = KV_ERR_INVALID_DATA;
    }
    return rc;
}

uint32_t KvDerEncodeEccSignature(const uint8_t* rs, uint32_t length, uint8_t* out,
                                 uint32_t* outLength) {
    if (rs == nullptr || length == 0 || length % 2 != 0) {
        return KV_ERR_INVALID_DATA;
    }
    if (outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // r and s are given at equal width: 64 bytes split into 32 and 32.
    const uint32_t half = length / 2;
    const BlkDerPartTag parts[] = {{KV_DER_INTEGER, rs, half}, {KV_DER_INTEGER, rs + half, half}};
    return KvDerEncodeSequence(parts, 2, out, outLength);
}

uint32_t KvDerEncodeSm2Signature(const uint8_t* rs, uint32_t length, uint8_t* out,
                                 uint32_t* outLength) {
    return KvDerEncodeEccSignature(rs, length, out, outLength);
}

uint32_t KvDerDecodeEccSignature(const uint8_t* der, int32_t length, uint8_t* out,
                                 uint32_t* outLength) {
    if (outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t rs[2 * kMaxSignatureHalf];
    uint32_t width = 0;
    const uint32_t rc = DecodeSignature(der, length, rs, &width);
    // The result's length depends on the numbers: if r and s both fit in 31 bytes, 62 bytes come
    // back. KvDerDecodeEccSignatureEx gives a fixed length.
    return rc != KV_OK ? rc : KvGetReturnData(rs, 2 * width, out, outLength);
}

uint32_t KvDerDecodeEccSignatureEx(const uint8_t* der, int32_t length, int32_t width, uint8_t* out,
                                   uint32_t* outLength) {
    if (outLength == nullptr || width <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t rs[2 * kMaxSignatureHalf];
    uint32_t m = 0;
    const uint32_t rc = DecodeSignature(der, length, rs, &m);
    if (rc != KV_OK) {
        return rc;
    }
    // A number too wide for the curve fails in this call: at width 32 a half of 33 bytes makes 66,
    // which is more than 64.
    return innerPaddingEccSignature(static_cast<uint32_t>(width), rs, 2 * m, out, outLength);
}

uint32_t KvDerDecodeSm2Signature(const uint8_t* der, int32_t length, uint8_t* out,
                                 uint32_t* outLength) {
    return KvDerDecodeEccSignatureEx(der, length, KV_SM2_KEY_LEN, out, outLength);
}

uint32_t innerPaddingEccSignature(uint32_t width, const uint8_t* rs, uint32_t length, uint8_t* out,
                                  uint32_t* outLength) {
    // The upper limit keeps 2 * width from overflowing: 0x3FFFFFFF doubled is 0x7FFFFFFE.
    if (rs == nullptr || outLength == nullptr || width == 0 || width > 0x3FFFFFFF) {
        return KV_ERR_INVALID_PARAM;
    }
    if (length == 0 || length % 2 != 0 || length > 2 * width) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t needed = 2 * width;
    uint32_t room = KV_OK;
    if (!KvOutputRoom(out, needed, outLength, &room)) {
        return room;
    }
    // s moves first and both only move right, so the output may be the input.
    const uint32_t half = length / 2;
    // With width 32 and 62 bytes of input, half is 31 and pad 1: s moves from 31 to 33, then r
    // from 0 to 1. In place, moving r first would overwrite the first byte of s at 31. The zeros
    // at 0 and 32 are set last, as those bytes may still hold input until both moves are done.
    const uint32_t pad = width - half;
    std::memmove(out + width + pad, rs + half, half);
    std::memmove(out + pad, rs, half);
    std::memset(out, 0, pad);
    std::memset(out + width, 0, pad);
    *outLength = needed;
    return KV_OK;
}

uint32_t KvDerTreeGetSignature(const BlkBerTreeTag* bits, uint32_t alg, uint8_t* out,
                               uint32_t* outLength) {
    if (bits == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t value[kMaxSignatureBits];
    uint32_t n = sizeof value;
    if (bits->tag != KV_DER_BIT_STRING || bits->constructed != 0 ||
        KvDerGetBitString(bits, value, &n) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // An RSA signature is the bit string's bytes as they are; for the other algorithms those bytes
    // are a DER SEQUENCE of r and s.
    if (alg == KV_ASYM_RSA) {
        return KvGetReturnData(value, n, out, outLength);
    }
    const uint32_t width = alg == KV_ASYM_SM2 ? KV_SM2_KEY_LEN : KvEccGetModLen(alg);
    // An algorithm without a known coordinate size has no width to pad to, so r || s is returned
    // as wide as the larger number.
    if (width != 0) {
        return KvDerDecodeEccSignatureEx(value, static_cast<int32_t>(n),
                                         static_cast<int32_t>(width), out, outLength);
    }
    return KvDerDecodeEccSignature(value, static_cast<int32_t>(n), out, outLength);
}
