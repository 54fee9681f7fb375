#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkcs12.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

// Bag types: the last arc of 1.2.840.113549.1.12.10.1.n.
enum BagType { kKeyBag = 1, kShroudedKeyBag, kCertBag, kCrlBag, kSecretBag, kSafeContentsBag };
constexpr const char* kBagOids[] = {
    "1.2.840.113549.1.12.10.1.1", "1.2.840.113549.1.12.10.1.2", "1.2.840.113549.1.12.10.1.3",
    "1.2.840.113549.1.12.10.1.4", "1.2.840.113549.1.12.10.1.5", "1.2.840.113549.1.12.10.1.6",
};
constexpr char kLocalKeyIdOid[] = "1.2.840.113549.1.9.21";
constexpr char kX509CertOid[] = "1.2.840.113549.1.9.22.1";

struct BlkBagOutTag {
    const char* password;
    BlkAsymKeyTag* key;
    uint8_t** cert;
    int32_t* certLength;
    int32_t* found;
};

uint32_t ParseBags(const BlkBerTreeTag* safeContents, const BlkBagOutTag& out);

bool HasLocalKeyId(const BlkBerTreeTag* attributes) {
    for (const BlkBerTreeTag* a = attributes->child; a != nullptr; a = a->next) {
        if (KvTreeOidIs(a->child, kLocalKeyIdOid)) {
            return true;
        }
    }
    return false;
}

// EncryptedPrivateKeyInfo { algorithm, encryptedData }: decrypted and read as PKCS#8.
uint32_t ReadShroudedKey(const BlkBerTreeTag* info, const BlkBagOutTag& out) {
    if (!KvTreeIs(info, KV_DER_SEQUENCE) || info->child == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    uint8_t* plain = nullptr;
    int32_t plainLen = 0;
    uint32_t rc = innerP7DecryptData(info->child, out.password, &plain, &plainLen);
    if (rc != KV_OK) {
        return rc;
    }
    KvBlock plainBlock(true);
    plainBlock.Adopt(plain, static_cast<uint32_t>(plainLen));
    KvTree pkcs8(true);
    rc = KvBerTreeDeflat(plainBlock.data(), plainLen, pkcs8.out());
    return rc == KV_OK ? PKCS8_parse_prikey(pkcs8.get(), out.key) : rc;
}

// CertBag { certId, [0] { OCTET STRING certificate } }; only X.509 certificates are read.
uint32_t ReadCertBag(const BlkBerTreeTag* bag, bool ours, const BlkBagOutTag& out) {
    if (!KvTreeIs(bag, KV_DER_SEQUENCE) || bag->child == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    if (!KvTreeOidIs(bag->child, kX509CertOid)) {
        return KV_OK;
    }
    const BlkBerTreeTag* value = bag->child->next;
    if (!KvTreeIs(value, KV_DER_CONTEXT_0) || !KvTreeIs(value->child, KV_DER_OCTET_STRING) ||
        !KvTreeHasContent(value->child)) {
        return KV_ERR_INVALID_DATA;
    }
    if (!ours) {
        return KV_OK;
    }
    KvBlock copy;
    const uint32_t rc = copy.Alloc(value->child->content, value->child->length);
    if (rc == KV_OK) {
        void* old = *out.cert;
        KvMemFree(&old);
        *out.certLength = static_cast<int32_t>(copy.size());
        *out.cert = copy.release();
        *out.found |= KV_P12_FOUND_CERT;
    }
    return rc;
}

// SafeBag { bagId, [0] bagValue, SET bagAttributes }.
uint32_t ParseBag(const BlkBerTreeTag* bag, const BlkBagOutTag& out) {
    const BlkBerTreeTag* id = KvTreeChild(bag, 0);
    if (!KvTreeIs(bag, KV_DER_SEQUENCE) || !KvTreeIs(id, KV_DER_OID)) {
        return KV_ERR_INVALID_DATA;
    }
    int type = 0;
    for (int i = 0; i < kSafeContentsBag; ++i) {
        if (KvTreeOidIs(id, kBagOids[i])) {
            type = i + 1;
        }
    }
    if (type == 0) {
        return KV_ERR_NOT_SUPPORTED;
    }
    const BlkBerTreeTag* value = id->next;
    if (!KvTreeIs(value, KV_DER_CONTEXT_0) || value->child == nullptr ||
        (value->next != nullptr && !KvTreeIs(value->next, KV_DER_SET))) {
        return KV_ERR_INVALID_DATA;
    }
    // The attributes are optional: a bag without them has no localKeyID and is not the key's
    // (a chain's CA certificates come so).
    const bool ours = value->next != nullptr && HasLocalKeyId(value->next);
    uint32_t rc = KV_OK;
    switch (type) {
        case kKeyBag:
            if (ours) {
                rc = PKCS8_parse_prikey(value->child, out.key);
            }
            break;
        case kShroudedKeyBag:
            if (ours) {
                rc = ReadShroudedKey(value->child, out);
            }
            break;
        case kCertBag:
            return ReadCertBag(value->child, ours, out);
        case kSafeContentsBag:
            for (const BlkBerTreeTag* c = value->child; rc == KV_OK && c != nullptr; c = c->next) {
                rc = ParseBags(c, out);
            }
            return rc;
        default:
            return KV_OK;  // CRLs and secrets are not read
    }
    if (rc == KV_OK && ours) {
        *out.found |= KV_P12_FOUND_KEY;
    }
    return rc;
}

uint32_t ParseBags(const BlkBerTreeTag* safeContents, const BlkBagOutTag& out) {
    if (!KvTreeIs(safeContents, KV_DER_SEQUENCE) || safeContents->child == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t rc = KV_OK;
    for (const BlkBerTreeTag* bag = safeContents->child; rc == KV_OK && bag != nullptr;
         bag = bag->next) {
        rc = ParseBag(bag, out);
    }
    return rc;
}

}  // namespace

uint32_t PKCS12_parse_bag(const BlkBerTreeTag* safeContents, const char* password,
                          BlkAsymKeyTag* key, uint8_t** cert, int32_t* certLength, int32_t* found) {
    if (key == nullptr || cert == nullptr || certLength == nullptr || found == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return ParseBags(safeContents, {password, key, cert, certLength, found});
}
