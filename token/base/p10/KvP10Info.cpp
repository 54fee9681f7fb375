// The CertificationRequestInfo: version, subject, SubjectPublicKeyInfo and attributes.

#include <cstring>

#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/asym/KvEcc.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPkiTree.h"
#include "base/p10/KvP10Parts.h"

namespace {

// The public key's DER (RSAPublicKey or an uncompressed point) in a new block.
uint32_t PublicKeyDer(const BlkAsymKeyTag* key, KvBlock* out) {
    // The first call, without a buffer, yields the size; the second writes into a block of that
    // size.
    uint32_t n = 0;
    uint32_t rc = KvDerEncodePubKey(key, nullptr, &n);
    if (rc == KV_OK) {
        rc = out->Alloc(nullptr, n);
    }
    return rc == KV_OK ? KvDerEncodePubKey(key, out->data(), &n) : rc;
}

// SEQUENCE { AlgorithmIdentifier of the key, BIT STRING of its DER }. The identifier names the
// key, never a signature with a hash, whatever the context's hash kind.
uint32_t AppendSpki(BlkBerTreeTag* info, const BlkAsymKeyTag* key) {
    // The second argument of KvTreeAppend is the result of the call that made the node, which lets
    // making and appending share one line; KV_OK is passed where the node was built and checked
    // before.
    KvTree spki;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(spki.out());
    if (rc == KV_OK) {
        // Hash kind 0 asks for the identifier of the bare key.
        rc = KvTreeAppend(spki.get(), KvDerTreeNewSignOid(key->algorithm, 0, node.out()), node);
    }
    KvBlock der;
    if (rc == KV_OK) {
        rc = PublicKeyDer(key, &der);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(spki.get(), KvDerTreeNewBitString(der.data(), der.size(), node.out()),
                          node);
    }
    return rc == KV_OK ? KvTreeAppend(info, KV_OK, spki) : rc;
}

// The attribute key's bytes: RSAPublicKey DER, or the token's 136-byte SM2 block.
uint32_t AttrKeyBytes(const BlkAsymKeyTag* key, KvBlock* out) {
    if (key->algorithm == KV_ASYM_RSA) {
        return PublicKeyDer(key, out);
    }
    // Named curves end here: there is no attribute key form for them.
    if (!KvAsymIsSm2(key)) {
        return KV_ERR_INVALID_DATA;
    }
    // Zeroed up front, because the copies fill only half of each 64-byte field: X takes bytes 8 to
    // 39 and Y 72 to 103, while 40 to 71 and 104 to 135 stay 0.
    uint8_t block[KV_P10_SM2_KEY_BLOCK] = {};
    const uint32_t head[2] = {KV_P10_SM2_BLOCK_TAG, KV_P10_SM2_BLOCK_BITS};
    // Writes both words low byte first whatever the machine's byte order: 0xB400 becomes 00 B4 00
    // 00 and 256 becomes 00 01 00 00. The leading 00 is what lets ReadAttrKeyValue tell this block
    // from an RSAPublicKey, which starts with the SEQUENCE tag 0x30.
    for (uint32_t i = 0; i < 8; ++i) {
        block[i] = static_cast<uint8_t>(head[i / 4] >> (8 * (i % 4)));
    }
    std::memcpy(block + KV_P10_SM2_BLOCK_X, key->sm2.x, KV_SM2_KEY_LEN);
    std::memcpy(block + KV_P10_SM2_BLOCK_Y, key->sm2.y, KV_SM2_KEY_LEN);
    return out->Alloc(block, sizeof block);
}

// SEQUENCE { OID, value } (the attribute form the token's certificate authority reads).
uint32_t AppendAttribute(BlkBerTreeTag* attributes, const char* oid, KvTree& value) {
    // The value follows the OID directly, with no SET around it. ReadAttrKey takes it as the OID's
    // next sibling, so the two have to change together.
    KvTree attribute;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(attribute.out());
    if (rc == KV_OK) {
        rc = KvTreeAppend(attribute.get(), KvDerTreeNewOid(oid, node.out()), node);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(attribute.get(), KV_OK, value);
    }
    return rc == KV_OK ? KvTreeAppend(attributes, KV_OK, attribute) : rc;
}

uint32_t AppendChallengePassword(BlkBerTreeTag* attributes) {
    char password[KV_P10_PASSWORD_MAX + 1];
    KvP10ChallengePassword(password);
    KvTree value;
    const uint32_t rc = KvDerTreeNewPrintableString(password, value.out());
    // Wiped before rc is looked at, so no copy stays on the stack when making the string fails
    // either.
    KvMemSafeClear(password, sizeof password);
    return rc == KV_OK ? AppendAttribute(attributes, KV_P10_CHALLENGE_PASSWORD_OID, value) : rc;
}

// OCTET STRING { SEQUENCE { INTEGER 1, OCTET STRING key } }.
uint32_t AppendAttrKey(BlkBerTreeTag* attributes, const BlkAsymKeyTag* key) {
    KvBlock bytes;
    uint32_t rc = AttrKeyBytes(key, &bytes);
    static const uint8_t kOne = 1;
    // The parts only point into bytes, which therefore has to outlive both encoding calls. When
    // AttrKeyBytes failed they are never read.
    const BlkDerPartTag parts[] = {{KV_DER_INTEGER, &kOne, 1},
                                   {KV_DER_OCTET_STRING, bytes.data(), bytes.size()}};
    uint32_t n = 0;
    if (rc == KV_OK) {
        // Sizing pass. For the SM2 block the INTEGER takes 3 bytes and the OCTET STRING 3 + 136 =
        // 139, so the SEQUENCE holds 142 and n becomes 145 with its 3-byte header.
        rc = KvDerEncodeSequence(parts, 2, nullptr, &n);
    }
    KvBlock der;
    if (rc == KV_OK) {
        rc = der.Alloc(nullptr, n);
    }
    if (rc == KV_OK) {
        rc = KvDerEncodeSequence(parts, 2, der.data(), &n);
    }
    KvTree value;
    if (rc == KV_OK) {
        rc = KvDerTreeNewOctString(der.data(), static_cast<int32_t>(n), value.out());
    }
    return rc == KV_OK ? AppendAttribute(attributes, KV_P10_ATTR_KEY_OID, value) : rc;
}

// [0] attributes: empty without an attribute key.
uint32_t AppendAttributes(BlkBerTreeTag* info, const KvP10Ctx* ctx) {
    // KvP10CtxNew already refuses such a kind, so this catches only a context whose field was
    // changed later.
    if (ctx->kind > 1) {
        return KV_ERR_THREAD_START;  // no request of another kind exists
    }
    KvTree attributes;
    uint32_t rc = KvBerTreeNew(KV_DER_CONTEXT_0, 0, nullptr, attributes.out());
    // Password and attribute key go in together or not at all, the password first.
    if (rc == KV_OK && ctx->attrKeySet != 0) {
        rc = AppendChallengePassword(attributes.get());
        if (rc == KV_OK) {
            rc = AppendAttrKey(attributes.get(), &ctx->attrKey);
        }
    }
    return rc == KV_OK ? KvTreeAppend(info, KV_OK, attributes) : rc;
}

}  // namespace

// Appends version 0, subject, key and attributes in the order PKCS#10 fixes; ReadInfo finds them
// again by position. The subject must be set, as its length is taken without a null check. *out is
// written only when all four parts are in, and the caller then owns the tree; on failure the
// partial tree stays with the local holder.
uint32_t KvP10NewInfo(const KvP10Ctx* ctx, BlkBerTreeTag** out) {
    KvTree info;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(info.out());
    if (rc == KV_OK) {
        rc = KvTreeAppend(info.get(), KvDerTreeNewInteger(0, node.out()), node);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(
            info.get(),
            KvDerTreeNewSubjectSequence(
                ctx->subject, static_cast<int32_t>(std::strlen(ctx->subject)), node.out()),
            node);
    }
    if (rc == KV_OK) {
        rc = AppendSpki(info.get(), &ctx->key);
    }
    if (rc == KV_OK) {
        rc = AppendAttributes(info.get(), ctx);
    }
    if (rc == KV_OK) {
        *out = info.release();
    }
    return rc;
}

// Walks the encoded bytes with a cursor instead of building a tree, as only the third element is
// wanted.
uint32_t KvP10InfoPublicKey(const uint8_t* info, uint32_t infoLen, BlkAsymKeyTag* key) {
    BlkBerTag head{};
    // Header and content together must be the whole input: a 3-byte header announcing 200 bytes
    // needs infoLen 203. Trailing bytes would otherwise end up in the assembled request.
    if (info == nullptr || KvBerParse(info, infoLen, &head) != KV_OK ||
        head.tag != KV_DER_SEQUENCE || head.headerSize + head.length != infoLen) {
        return KV_ERR_INVALID_DATA;
    }
    const uint8_t* cursor = info + head.headerSize;
    uint32_t left = head.length;
    // Steps over the version and then the subject, which leaves the cursor on the key element.
    if (KvDerSkipTlv(&cursor, &left, KV_DER_INTEGER) != KV_OK ||
        KvDerSkipTlv(&cursor, &left, KV_DER_SEQUENCE) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // The SubjectPublicKeyInfo element alone, whatever follows it.
    if (KvBerParse(cursor, left, &head) != KV_OK || head.tag != KV_DER_SEQUENCE) {
        return KV_ERR_INVALID_DATA;
    }
    // By now head describes the key element, so the length passed on is that element's own,
    // without the attributes behind it.
    return KvDerGetPubKeyViaSequence(cursor, static_cast<int32_t>(head.headerSize + head.length),
                                     key);
}

// For RSA this is the record's keyLen as it stands, so KvP10SetSignature and KvP10Wrap compare the
// result with KV_P10_SIGNATURE_MAX before they use it.
uint32_t KvP10SignatureSize(const BlkAsymKeyTag* key) {
    if (key->algorithm == KV_ASYM_RSA) {
        return key->keyLen;
    }
    if (key->algorithm == KV_ASYM_SM2) {
        return 2 * KV_SM2_KEY_LEN;
    }
    if (KvAsymIsNamedCurve(key->algorithm)) {
        return 2 * KvEccGetModLen(static_cast<int32_t>(key->algorithm));
    }
    return 0;
}

bool KvP10KeyUsable(const BlkAsymKeyTag* key) {
    switch (key->algorithm) {
        case KV_ASYM_RSA:
            // Lengths in bytes: 1,024, 2,048 and 4,096 bits.
            return key->keyLen == 128 || key->keyLen == 256 || key->keyLen == 512;
        case KV_ASYM_SM2:
            return key->keyLen == KV_SM2_KEY_LEN;
        default:
            // The last test matters when KvEccGetModLen gives 0 for a curve: a record with keyLen
            // 0 would then pass the comparison.
            return KvAsymIsNamedCurve(key->algorithm) &&
                   key->keyLen == KvEccGetModLen(static_cast<int32_t>(key->algorithm)) &&
                   key->keyLen != 0;
    }
}
