// Reading a signed request back and verifying it with its own key.

#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPkiTree.h"
#include "base/p10/KvP10Parts.h"

namespace {

constexpr uint32_t kRequestParts = 3;
constexpr uint32_t kInfoParts = 4;  // version, subject, key, attributes
// Positions in the order KvP10NewInfo appends the parts.
enum { kInfoSubject = 1, kInfoSpki = 2, kInfoAttributes = 3 };

// The attribute key inside OCTET STRING { SEQUENCE { INTEGER 1, OCTET STRING key } }: an
// RSAPublicKey, or the 136-byte SM2 block.
uint32_t ReadAttrKeyValue(const BlkBerTreeTag* value, BlkAsymKeyTag* key) {
    // The content of the outer OCTET STRING is DER of its own, so it is parsed a second time into
    // a separate tree. The key is copied out before that tree goes away.
    if (!KvTreeIs(value, KV_DER_OCTET_STRING) || !KvTreeHasContent(value)) {
        return KV_ERR_INVALID_DATA;
    }
    KvTree inner;
    if (KvBerTreeDeflat(value->content, static_cast<int32_t>(value->length), inner.out()) !=
        KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    // Child 1 is the key; the INTEGER at 0 is not looked at.
    const BlkBerTreeTag* bytes = KvTreeChild(inner.get(), 1);
    if (!KvTreeIs(inner.get(), KV_DER_SEQUENCE) || !KvTreeIs(bytes, KV_DER_OCTET_STRING) ||
        !KvTreeHasContent(bytes)) {
        return KV_ERR_INVALID_DATA;
    }
    // The first byte tells the two forms apart: RSAPublicKey opens with the SEQUENCE tag 0x30, the
    // SM2 block with 0x00, the low byte of 0xB400.
    if (bytes->content[0] == KV_DER_SEQUENCE) {
        return KvDerDecodePubKeyEx(bytes->content, static_cast<int32_t>(bytes->length), KV_ASYM_RSA,
                                   key) == KV_OK
                   ? KV_OK
                   : KV_ERR_INVALID_DATA;
    }
    // With the exact length known, the copies below stay inside the content: the last one ends at
    // 72 + 32 = 104 of 136.
    if (bytes->length != KV_P10_SM2_KEY_BLOCK) {
        return KV_ERR_INVALID_DATA;
    }
    key->algorithm = KV_ASYM_SM2;
    key->keyLen = KV_SM2_KEY_LEN;
    std::memcpy(key->sm2.x, bytes->content + KV_P10_SM2_BLOCK_X, KV_SM2_KEY_LEN);
    std::memcpy(key->sm2.y, bytes->content + KV_P10_SM2_BLOCK_Y, KV_SM2_KEY_LEN);
    return KV_OK;
}

// The attribute key of [0] attributes, when one is there; other attributes are passed over.
uint32_t ReadAttrKey(const BlkBerTreeTag* attributes, BlkAsymKeyTag* key) {
    if (attributes->tag != KV_DER_CONTEXT_0) {
        return KV_ERR_INVALID_DATA;
    }
    // The first attribute with the OID decides, and later ones are not read. Finding none is no
    // error: the record stays as KvP10ParseVerify cleared it, which is how a caller sees that
    // there was no attribute key.
    for (const BlkBerTreeTag* a = attributes->child; a != nullptr; a = a->next) {
        if (KvTreeIs(a, KV_DER_SEQUENCE) && KvTreeOidIs(a->child, KV_P10_ATTR_KEY_OID)) {
            return ReadAttrKeyValue(a->child->next, key);
        }
    }
    return KV_OK;
}

// Borrowed pointers into the parsed tree, valid only while its root lives.
struct BlkRequestTag {
    const BlkBerTreeTag* info;
    const BlkBerTreeTag* algorithm;
    const BlkBerTreeTag* signature;
};

uint32_t ReadInfo(const BlkBerTreeTag* info, BlkAsymKeyTag* key, BlkAsymKeyTag* attrKey,
                  char* subject, uint32_t* subjectLen) {
    BlkBerTreeTag* parts[kInfoParts] = {};
    // Goes in as the room in parts and comes back as the number of children found.
    uint32_t count = kInfoParts;
    uint32_t rc = KvBerTreeGetChildren(info, parts, &count);
    if (rc != KV_OK) {
        return rc;
    }
    // Three elements are enough, so a request without any attributes element is accepted. The
    // count is tested first because entries beyond it are still null.
    if (count < kInfoSpki + 1 || parts[kInfoSubject]->tag != KV_DER_SEQUENCE) {
        return KV_ERR_INVALID_DATA;
    }
    rc = KvDerTreeGetDnFromSubject(parts[kInfoSubject], subject, subjectLen);
    if (rc == KV_OK) {
        rc = KvDerTreeGetPublicKey(parts[kInfoSpki], key);
    }
    if (rc == KV_OK && attrKey != nullptr && count > kInfoAttributes) {
        rc = ReadAttrKey(parts[kInfoAttributes], attrKey);
    }
    return rc;
}

// Checks that the request's algorithm fits its key, then verifies the signature over the original
// bytes. A good result shows that the requester holds the private key; it says nothing about
// whether the subject is genuine.
uint32_t Verify(const uint8_t* request, const BlkBerTreeTag* root, const BlkRequestTag& parts,
                const BlkAsymKeyTag* key) {
    int32_t asym = 0;
    int32_t hash = 0;
    uint32_t rc = KvDerGetAlgIdFromAlgSequence(parts.algorithm, &asym, &hash);
    if (rc != KV_OK) {
        return rc;
    }
    // The ECDSA identifiers name no curve: the request's own key says which.
    if (asym == 0) {
        asym = static_cast<int32_t>(key->algorithm);
    }
    // An identifier for another kind of key, such as SM2 beside an RSA key, is refused before the
    // signature is decoded.
    if (static_cast<uint32_t>(asym) != key->algorithm) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint8_t sig[KV_P10_SIGNATURE_MAX];
    uint32_t sigLen = sizeof sig;
    rc = KvDerTreeGetSignature(parts.signature, key->algorithm, sig, &sigLen);
    if (rc != KV_OK) {
        return rc;
    }
    // The signature covers the info exactly as it stands in the request.
    const uint8_t* info = request + root->headerSize;
    // The info is the first child and so starts right behind the root's header. With 4-byte
    // headers and 300 bytes of content, the 304 bytes from offset 4 are covered, the info's own
    // header included. Encoding the tree again could give other bytes and break the check.
    const uint32_t infoLen = parts.info->headerSize + parts.info->length;
    return KvAsymVerifySignatureMsg(key, 1, static_cast<uint32_t>(hash), info,
                                    static_cast<int32_t>(infoLen), sig,
                                    static_cast<int32_t>(sigLen));
}

}  // namespace

uint32_t KvP10CheckTree(const BlkBerTreeTag* node) {
    return KvTreeIs(node, KV_DER_SEQUENCE) && node->child != nullptr && node->child->next != nullptr
               ? KV_OK
               : KV_ERR_INVALID_DATA;
}

// The three outputs are set only when every check has passed. They point into the request's tree
// and must not be freed on their own.
uint32_t KvP10SplitTree(const BlkBerTreeTag* request, const BlkBerTreeTag** info,
                        const BlkBerTreeTag** algorithm, const BlkBerTreeTag** signature) {
    if (request == nullptr || info == nullptr || algorithm == nullptr || signature == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* parts[kRequestParts] = {};
    uint32_t count = kRequestParts;
    const uint32_t rc = KvBerTreeGetChildren(request, parts, &count);
    if (rc != KV_OK) {
        return rc;
    }
    // The count has to be tested before the parts are dereferenced, since missing ones are null.
    if (request->tag != KV_DER_SEQUENCE || count < kRequestParts ||
        parts[0]->tag != KV_DER_SEQUENCE || parts[1]->tag != KV_DER_SEQUENCE ||
        parts[2]->tag != KV_DER_BIT_STRING) {
        return KV_ERR_INVALID_DATA;
    }
    *info = parts[0];
    *algorithm = parts[1];
    *signature = parts[2];
    return KV_OK;
}

// Parses the whole request, splits it, reads subject and keys, and verifies last, because the key
// that checks the signature comes from the request itself. Subject text and length are written
// before that point and are not cleared on failure, so callers may use them only after KV_OK.
uint32_t KvP10ParseVerify(const uint8_t* request, uint32_t length, BlkAsymKeyTag* key,
                          BlkAsymKeyTag* attrKey, char* subject, uint32_t* subjectLen) {
    // Done ahead of the argument checks, so that even a refused call leaves no old key in the
    // records.
    if (key != nullptr) {
        std::memset(key, 0, sizeof *key);
    }
    if (attrKey != nullptr) {
        std::memset(attrKey, 0, sizeof *attrKey);
    }
    // The upper limit keeps the cast to int32_t below from turning negative.
    if (request == nullptr || length == 0 || length > INT32_MAX || key == nullptr ||
        subjectLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTree root;
    uint32_t rc = KvBerTreeDeflat(request, static_cast<int32_t>(length), root.out());
    if (rc == KV_OK && root.get()->headerSize + root.get()->length != length) {
        rc = KV_ERR_INVALID_DATA;  // bytes after the request
    }
    BlkRequestTag parts{};
    if (rc == KV_OK) {
        rc = KvP10SplitTree(root.get(), &parts.info, &parts.algorithm, &parts.signature);
    }
    if (rc == KV_OK) {
        rc = ReadInfo(parts.info, key, attrKey, subject, subjectLen);
    }
    if (rc == KV_OK) {
        rc = Verify(request, root.get(), parts, key);
    }
    // The keys were filled in before the signature was checked; clearing them keeps an unverified
    // key from being used by a caller that overlooks the result.
    if (rc != KV_OK) {
        std::memset(key, 0, sizeof *key);
        if (attrKey != nullptr) {
            std::memset(attrKey, 0, sizeof *attrKey);
        }
    }
    return rc;
}
