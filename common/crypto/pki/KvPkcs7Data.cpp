#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkcs7.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

constexpr char kDataOid[] = "1.2.840.113549.1.7.1";

// The content types by their position in KvP7DataType.
constexpr const char* kTypeOids[] = {
    kDataOid,
    "1.2.840.113549.1.7.2",
    "1.2.840.113549.1.7.3",
    "1.2.840.113549.1.7.4",
    "1.2.840.113549.1.7.5",
    "1.2.840.113549.1.7.6",
};

// ContentInfo SEQUENCE { contentType OID, [0] content }: the [0], or null for another shape.
const BlkBerTreeTag* ExplicitContent(const BlkBerTreeTag* contentInfo) {
    const BlkBerTreeTag* type = KvTreeChild(contentInfo, 0);
    if (!KvTreeIs(contentInfo, KV_DER_SEQUENCE) || !KvTreeIs(type, KV_DER_OID) ||
        !KvTreeIs(type->next, KV_DER_CONTEXT_0)) {
        return nullptr;
    }
    return type->next;
}

// The content type of a ContentInfo of the right shape.
uint32_t TypeOf(const BlkBerTreeTag* contentInfo, int32_t* type) {
    if (ExplicitContent(contentInfo) == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return P7GetDataType(contentInfo->child, type);
}

// The first element inside the [0] of a ContentInfo of the expected type.
uint32_t ContentOfType(const BlkBerTreeTag* contentInfo, int32_t expected,
                       const BlkBerTreeTag** content) {
    int32_t type = 0;
    const uint32_t rc = TypeOf(contentInfo, &type);
    if (rc != KV_OK) {
        return rc;
    }
    if (type != expected) {
        return KV_ERR_INVALID_DATA;
    }
    *content = ExplicitContent(contentInfo)->child;
    return KV_OK;
}

uint32_t HandOutCopy(const uint8_t* bytes, uint32_t n, uint8_t** out, int32_t* length) {
    KvBlock block;
    const uint32_t rc = block.Alloc(bytes, n);
    if (rc == KV_OK) {
        *length = static_cast<int32_t>(n);
        *out = block.release();
    }
    return rc;
}

// A reader of a parsed ContentInfo that hands out a new block.
using NodeReader = uint32_t (*)(const BlkBerTreeTag*, const char*, uint8_t**, int32_t*);

uint32_t ReadParsed(const uint8_t* der, int32_t length, const char* password, NodeReader read,
                    uint8_t** out, int32_t* outLength) {
    KvTree tree;
    const uint32_t rc = KvBerTreeDeflat(der, length, tree.out());
    return rc == KV_OK ? read(tree.get(), password, out, outLength) : rc;
}

uint32_t DecodeDataNode(const BlkBerTreeTag* contentInfo, const char*, uint8_t** out,
                        int32_t* length) {
    return innerP7DecodeData(contentInfo, out, length);
}

}  // namespace

uint32_t P7GetDataType(const BlkBerTag* contentType, int32_t* type) {
    if (contentType == nullptr || type == nullptr || contentType->content == nullptr ||
        contentType->length == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kTypeOids / sizeof kTypeOids[0]); ++i) {
        if (KvTreeOidIs(contentType, kTypeOids[i])) {
            *type = i + 1;
            return KV_OK;
        }
    }
    return KV_ERR_INVALID_DATA;
}

uint32_t KvP7GetDataType(const uint8_t* der, int32_t length, int32_t* type) {
    if (der == nullptr || length <= 0 || type == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTree tree;
    const uint32_t rc = KvBerTreeDeflat(der, length, tree.out());
    return rc == KV_OK ? TypeOf(tree.get(), type) : rc;
}

uint32_t KvP7EncodeData(const uint8_t* content, int32_t length, uint8_t** out, int32_t* outLength) {
    if (content == nullptr || length <= 0 || out == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    KvTree info;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(info.out());
    if (rc == KV_OK) {
        rc = KvTreeAppend(info.get(), KvDerTreeNewOid(kDataOid, node.out()), node);
    }
    KvTree octets;
    if (rc == KV_OK) {
        rc = KvDerTreeNewOctString(content, length, octets.out());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(info.get(), KvDerTreeNewParent(KV_DER_CONTEXT_0, octets.slot()), octets);
    }
    KvBlock der;
    if (rc == KV_OK) {
        rc = KvTreeFlatToBlock(info.get(), &der);
    }
    if (rc == KV_OK) {
        *outLength = static_cast<int32_t>(der.size());
        *out = der.release();
    }
    return rc;
}

uint32_t innerP7DecodeData(const BlkBerTreeTag* contentInfo, uint8_t** out, int32_t* length) {
    if (out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    const BlkBerTreeTag* octets = nullptr;
    const uint32_t rc = ContentOfType(contentInfo, KV_P7_DATA, &octets);
    if (rc != KV_OK) {
        return rc;
    }
    if (!KvTreeIs(octets, KV_DER_OCTET_STRING)) {
        return KV_ERR_INVALID_PARAM;
    }
    return HandOutCopy(octets->content, octets->length, out, length);
}

uint32_t KvP7DecodeData(const uint8_t* der, int32_t length, uint8_t** out, int32_t* outLength) {
    if (der == nullptr || length <= 0 || out == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    return ReadParsed(der, length, nullptr, DecodeDataNode, out, outLength);
}

uint32_t KvP7Decode(const uint8_t* der, int32_t length, uint8_t** out, int32_t* outLength) {
    return KvP7DecodeData(der, length, out, outLength);
}

uint32_t innerP7DecodeEncryptedData(const BlkBerTreeTag* contentInfo, const char* password,
                                    uint8_t** out, int32_t* length) {
    if (out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    // EncryptedData { version, EncryptedContentInfo { data, algorithm, [0] encrypted } }
    const BlkBerTreeTag* encrypted = nullptr;
    const uint32_t rc = ContentOfType(contentInfo, KV_P7_ENCRYPTED_DATA, &encrypted);
    if (rc != KV_OK) {
        return rc;
    }
    if (!KvTreeIs(encrypted, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkBerTreeTag* eci = KvTreeChild(encrypted, 1);
    const BlkBerTreeTag* algId = KvTreeChild(eci, 1);
    if (!KvTreeIs(eci, KV_DER_SEQUENCE) || !KvTreeOidIs(eci->child, kDataOid) || algId == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    return innerP7DecryptData(algId, password, out, length);
}

uint32_t KvP7DecodeEncryptedData(const uint8_t* der, int32_t length, const char* password,
                                 uint8_t** out, int32_t* outLength) {
    if (der == nullptr || length <= 0 || password == nullptr || password[0] == '\0' ||
        out == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    return ReadParsed(der, length, password, innerP7DecodeEncryptedData, out, outLength);
}
