#include "crypto/asym/KvAsymKey.h"
#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/pki/KvPkcs7.h"
#include "crypto/pki/KvPkcs7Signed.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

// What a signedData holds, pointing into its parsed tree.
struct BlkSignedPartsTag {
    const BlkBerTreeTag* content;  // the OCTET STRING, null when detached
    const BlkBerTreeTag* certs;    // the [0] of certificates, or null
    const BlkBerTreeTag* signerInfo;
    int32_t signAlg;
    int32_t hashId;
};

bool IsAnyOid(const BlkBerTreeTag* node, const char* a, const char* b) {
    return KvTreeOidIs(node, a) || KvTreeOidIs(node, b);
}

// The first AlgorithmIdentifier of digestAlgorithms must name a known hash, if there is one.
uint32_t CheckDigestAlgorithms(const BlkBerTreeTag* set) {
    if (set->child == nullptr) {
        return KV_OK;
    }
    if (!KvTreeIs(set->child, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_PARAM;
    }
    int32_t first = 0;
    int32_t second = 0;
    return KvDerOid2KvAlgId(set->child->child, &first, &second);
}

uint32_t ReadContentInfo(const BlkBerTreeTag* ci, BlkSignedPartsTag* parts) {
    if (!KvTreeIs(ci, KV_DER_SEQUENCE) || !IsAnyOid(ci->child, kP7DataOid, kP7GmDataOid)) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkBerTreeTag* explicitContent = ci->child->next;
    if (explicitContent == nullptr) {
        return KV_OK;  // detached
    }
    if (!KvTreeIs(explicitContent, KV_DER_CONTEXT_0) ||
        !KvTreeIs(explicitContent->child, KV_DER_OCTET_STRING)) {
        return KV_ERR_INVALID_PARAM;
    }
    parts->content = explicitContent->child;
    return KV_OK;
}

// SignerInfo { version, issuerAndSerialNumber, digestAlgorithm, digestEncryptionAlgorithm,
// encryptedDigest }: authenticated attributes would stand where the fourth is expected.
uint32_t ReadSignerInfo(const BlkBerTreeTag* si, BlkSignedPartsTag* parts) {
    static const uint32_t kTags[] = {KV_DER_INTEGER, KV_DER_SEQUENCE, KV_DER_SEQUENCE,
                                     KV_DER_SEQUENCE, KV_DER_OCTET_STRING};
    const BlkBerTreeTag* e = si->child;
    for (uint32_t tag : kTags) {
        if (!KvTreeIs(e, tag)) {
            return KV_ERR_INVALID_PARAM;
        }
        e = e->next;
    }
    // An empty encryptedDigest signs nothing; taking it would hand out a signer's algorithms
    // with a zero-length signature, which callers read as an unsigned message.
    if (KvTreeChild(si, 4)->length == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    int32_t unused = 0;
    uint32_t rc = KvDerOid2KvAlgId(KvTreeChild(si, 2)->child, &unused, &parts->hashId);
    if (rc == KV_OK) {
        rc = KvDerOid2KvAlgId(KvTreeChild(si, 3)->child, &parts->signAlg, &unused);
    }
    if (rc == KV_OK) {
        parts->signerInfo = si;
    }
    return rc;
}

uint32_t ReadSignedData(const BlkBerTreeTag* root, BlkSignedPartsTag* parts) {
    const BlkBerTreeTag* type = KvTreeChild(root, 0);
    if (!KvTreeIs(root, KV_DER_SEQUENCE) || !IsAnyOid(type, kP7SignedDataOid, kP7GmSignedDataOid) ||
        !KvTreeIs(type->next, KV_DER_CONTEXT_0)) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkBerTreeTag* sd = type->next->child;
    const BlkBerTreeTag* version = KvTreeChild(sd, 0);
    if (!KvTreeIs(sd, KV_DER_SEQUENCE) || !KvTreeIs(version, KV_DER_INTEGER) ||
        !KvTreeIs(version->next, KV_DER_SET)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc = CheckDigestAlgorithms(version->next);
    if (rc == KV_OK) {
        rc = ReadContentInfo(version->next->next, parts);
    }
    if (rc != KV_OK) {
        return rc;
    }
    const BlkBerTreeTag* e = version->next->next->next;
    if (KvTreeIs(e, KV_DER_CONTEXT_0)) {
        for (const BlkBerTreeTag* c = e->child; c != nullptr; c = c->next) {
            if (!KvTreeIs(c, KV_DER_SEQUENCE)) {
                return KV_ERR_INVALID_PARAM;
            }
        }
        parts->certs = e;
        e = e->next;
    }
    if (KvTreeIs(e, KV_DER_CONTEXT_1)) {
        e = e->next;  // CRLs are not read
    }
    if (!KvTreeIs(e, KV_DER_SET)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (KvTreeIs(e->child, KV_DER_SEQUENCE)) {
        return ReadSignerInfo(e->child, parts);
    }
    // Without a signer only a certificates-only message makes sense.
    return parts->content == nullptr ? KV_OK : KV_ERR_INVALID_PARAM;
}

// The certificates one after another, or their size.
uint32_t HandOutCerts(const BlkBerTreeTag* certs, uint8_t* out, uint32_t* length, int32_t* count) {
    uint32_t total = 0;
    int32_t n = 0;
    for (const BlkBerTreeTag* c = certs == nullptr ? nullptr : certs->child; c != nullptr;
         c = c->next, ++n) {
        total += c->headerSize + c->length;
    }
    if (count != nullptr) {
        *count = n;
    }
    uint32_t rc = KV_OK;
    if (length == nullptr || !KvOutputRoom(out, total, length, &rc)) {
        return rc;
    }
    uint32_t at = 0;
    for (const BlkBerTreeTag* c = certs == nullptr ? nullptr : certs->child;
         rc == KV_OK && c != nullptr; c = c->next) {
        uint32_t size = *length - at;
        rc = KvBerTreeFlat(c, out + at, &size);
        at += size;
    }
    *length = total;
    return rc;
}

// The encryptedDigest: SM2 as r || s, anything else as it is.
uint32_t HandOutSignature(const BlkSignedPartsTag& parts, uint8_t* out, uint32_t* length) {
    if (parts.signerInfo == nullptr) {
        *length = 0;
        return KV_OK;
    }
    const BlkBerTreeTag* digest = KvTreeChild(parts.signerInfo, 4);
    if (parts.signAlg != KV_ASYM_SM2) {
        return KvGetReturnData(digest->content, digest->length, out, length);
    }
    uint8_t rs[2 * KV_SM2_KEY_LEN];
    uint32_t rsLen = sizeof rs;
    const uint32_t rc =
        KvDerDecodeSm2Signature(digest->content, static_cast<int32_t>(digest->length), rs, &rsLen);
    return rc == KV_OK ? KvGetReturnData(rs, rsLen, out, length) : rc;
}

}  // namespace

uint32_t KvP7DecodeSignedData(const uint8_t* der, int32_t length, uint8_t* content,
                              uint32_t* contentLength, uint8_t* certs, uint32_t* certsLength,
                              int32_t* certCount, int32_t* signAlg, int32_t* hashId,
                              uint8_t* signature, uint32_t* signatureLength) {
    if (der == nullptr || length <= 0 || (content != nullptr && contentLength == nullptr) ||
        (certs != nullptr && certsLength == nullptr) ||
        (signature != nullptr && signatureLength == nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTree tree;
    uint32_t rc = KvBerTreeDeflat(der, length, tree.out());
    BlkSignedPartsTag parts{};
    if (rc == KV_OK) {
        rc = ReadSignedData(tree.get(), &parts);
    }
    if (rc == KV_OK && contentLength != nullptr) {
        rc = parts.content == nullptr
                 ? (*contentLength = 0, KV_OK)
                 : KvGetReturnData(parts.content->content, parts.content->length, content,
                                   contentLength);
    }
    if (rc == KV_OK) {
        rc = HandOutCerts(parts.certs, certs, certsLength, certCount);
    }
    if (rc != KV_OK) {
        return rc;
    }
    if (signAlg != nullptr) {
        *signAlg = parts.signerInfo == nullptr ? 0 : parts.signAlg;
    }
    if (hashId != nullptr) {
        *hashId = parts.signerInfo == nullptr ? 0 : parts.hashId;
    }
    return signatureLength == nullptr ? KV_OK : HandOutSignature(parts, signature, signatureLength);
}
