/*
 * Parses a certificate into a tree and maps chosen nodes back to positions in the caller's bytes,
 * because the record must outlive the tree. ParseTree reads the algorithm and the signature, lets
 * ReadTbs locate the fields and extract the public key, and checks the signature last, if an
 * issuer key is given. KvCertGetParam runs the same parse without an issuer key and passes the
 * located part to the field readers.
 */
#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "crypto/pki/KvCert.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "platform/base/KvMem.h"

namespace {

// A parsed element and the position of its first byte in the input.
struct BlkPlacedTag {
    // Borrowed from the parsed tree; null once the siblings are exhausted.
    const BlkBerTreeTag* node;
    uint32_t offset;
};

uint32_t EncodedSize(const BlkBerTreeTag* node) {
    return node->headerSize + node->length;
}

// Children begin right behind the parent's header: with a 4-byte header at offset 0, the first
// child is at 4. The parent's node must not be null, the child's may be.
BlkPlacedTag FirstChild(const BlkPlacedTag& parent) {
    return {parent.node->child, parent.offset + parent.node->headerSize};
}

// Reads e.node, so the caller has to test it for null before stepping on.
BlkPlacedTag NextSibling(const BlkPlacedTag& e) {
    return {e.node->next, e.offset + EncodedSize(e.node)};
}

// Hands out where an element lies in the input. The tree was parsed from DER, whose headers
// have one form only; the header read again at the computed position must be the node's own,
// so a position is never handed out for bytes that do not hold the element.
uint32_t Locate(const uint8_t* der, uint32_t size, const BlkPlacedTag& e, const uint8_t** at,
                int32_t* length) {
    BlkBerTag head{};
    // The offset is compared first, which keeps size - e.offset from wrapping around.
    if (e.offset >= size || KvBerParse(der + e.offset, size - e.offset, &head) != KV_OK ||
        head.tag != e.node->tag || head.length != e.node->length ||
        head.headerSize != e.node->headerSize) {
        return KV_ERR_INVALID_DATA;
    }
    *at = der + e.offset;
    *length = static_cast<int32_t>(EncodedSize(e.node));
    return KV_OK;
}

// tbsCertificate up to subjectPublicKeyInfo; a certificate without a version is refused.
constexpr uint16_t kTbsTags[] = {KV_DER_CONTEXT_0, KV_DER_INTEGER,  KV_DER_SEQUENCE,
                                 KV_DER_SEQUENCE,  KV_DER_SEQUENCE, KV_DER_SEQUENCE,
                                 KV_DER_SEQUENCE};
// Indexes into parts and kTbsTags, which must change together. Entries 0 and 2, the version and
// the inner algorithm identifier, are matched by tag but not located.
enum { kSerial = 1, kIssuer = 3, kValidity = 4, kSubject = 5, kSpki = 6, kTbsParts = 7 };

uint32_t ReadTbs(const uint8_t* der, uint32_t size, const BlkPlacedTag& tbs, BlkCertInfoTag* info) {
    BlkPlacedTag parts[kTbsParts];
    BlkPlacedTag e = FirstChild(tbs);
    // The null test in the body runs before the step to the next sibling, so a certificate that
    // ends early is refused. All seven tags are checked before ReadTbs writes anything to the
    // record.
    for (uint32_t i = 0; i < kTbsParts; ++i, e = NextSibling(e)) {
        if (e.node == nullptr || e.node->tag != kTbsTags[i]) {
            return KV_ERR_INVALID_DATA;
        }
        parts[i] = e;
    }
    uint32_t rc = Locate(der, size, parts[kSerial], &info->serial, &info->serialLen);
    if (rc == KV_OK) {
        rc = Locate(der, size, parts[kIssuer], &info->issuer, &info->issuerLen);
    }
    if (rc == KV_OK) {
        rc = Locate(der, size, parts[kValidity], &info->validity, &info->validityLen);
    }
    if (rc == KV_OK) {
        rc = Locate(der, size, parts[kSubject], &info->subject, &info->subjectLen);
    }
    if (rc == KV_OK) {
        rc = KvDerTreeGetPublicKey(parts[kSpki].node, &info->publicKey);
    }
    if (rc != KV_OK || info->detail < KV_CERT_DETAIL_EXTENSIONS) {
        return rc;
    }
    // Reset even if the caller did not clear the record, so that null reliably means no extensions
    // at this detail level.
    info->extensions = nullptr;
    info->extensionsLen = 0;
    // The unique identifiers [1] and [2] are not looked at: with them there are no extensions.
    const BlkPlacedTag ext = NextSibling(parts[kSpki]);
    if (ext.node != nullptr && ext.node->tag == KV_DER_CONTEXT_3) {
        rc = Locate(der, size, ext, &info->extensions, &info->extensionsLen);
    }
    return rc;
}

uint32_t ParseTree(const uint8_t* der, uint32_t size, const BlkBerTreeTag* root,
                   const BlkAsymKeyTag* issuerKey, int32_t withZ, BlkCertInfoTag* info) {
    // The root sits at offset 0, and every other position is summed up from there.
    const BlkPlacedTag tbs = FirstChild({root, 0});
    if (root->tag != KV_DER_SEQUENCE || tbs.node == nullptr || tbs.node->tag != KV_DER_SEQUENCE ||
        tbs.node->next == nullptr || tbs.node->next->tag != KV_DER_SEQUENCE) {
        return KV_ERR_INVALID_DATA;
    }
    const BlkBerTreeTag* algId = tbs.node->next;
    int32_t asym = 0;
    int32_t hash = 0;
    uint32_t rc = KvDerGetAlgIdFromAlgSequence(algId, &asym, &hash);
    if (rc != KV_OK) {
        return rc;
    }
    // The ECDSA signature identifiers name no curve: the issuer's key says which.
    if (asym == 0) {
        if (issuerKey == nullptr) {
            return KV_ERR_INVALID_DATA;
        }
        asym = static_cast<int32_t>(issuerKey->algorithm);
    }
    if (algId->next == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Kept in a local buffer because the check below needs the signature at every detail level,
    // while the record receives it only at the highest.
    uint8_t sig[KV_CERT_SIGNATURE_MAX];
    uint32_t sigLen = sizeof sig;
    rc = KvDerTreeGetSignature(algId->next, static_cast<uint32_t>(asym), sig, &sigLen);
    if (rc != KV_OK) {
        return rc;
    }
    if (info->detail >= KV_CERT_DETAIL_SIGNATURE) {
        info->signAlg = static_cast<uint32_t>(asym);
        info->signHash = static_cast<uint32_t>(hash);
        // KvGetReturnData takes the capacity here and replaces it with the signature's length.
        info->signatureLen = sizeof info->signature;
        rc = KvGetReturnData(sig, sigLen, info->signature, &info->signatureLen);
    }
    if (rc == KV_OK) {
        rc = ReadTbs(der, size, tbs, info);
    }
    // Without an issuer key the parse ends here: KV_OK then means well-formed, not that the
    // signature was checked.
    if (rc != KV_OK || issuerKey == nullptr) {
        return rc;
    }
    // The signature covers the tbsCertificate with its header, taken straight from the input and
    // not encoded again. At offset 4 with a 4-byte header and 600 content bytes, 604 bytes are
    // checked.
    return KvAsymVerifySignatureMsg(issuerKey, withZ, static_cast<uint32_t>(hash), der + tbs.offset,
                                    static_cast<int32_t>(EncodedSize(tbs.node)), sig,
                                    static_cast<int32_t>(sigLen));
}

}  // namespace

uint32_t KvCertParse(const uint8_t* der, int32_t length, const BlkAsymKeyTag* issuerKey,
                     int32_t withZ, BlkCertInfoTag* info) {
    if (der == nullptr || length <= 0 || info == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* tree = nullptr;
    uint32_t rc = KvBerTreeDeflat(der, length, &tree);
    if (rc == KV_OK) {
        rc = ParseTree(der, static_cast<uint32_t>(length), tree, issuerKey, withZ, info);
    }
    // The located parts point into der, not into the tree, so they stay usable after this.
    KvDerTreeFree(&tree);
    return rc;
}

uint32_t KvCertGetParam(const uint8_t* der, int32_t length, uint32_t which, uint8_t* out,
                        uint32_t* outLength) {
    if (der == nullptr || length <= 0 || outLength == nullptr || which > KV_CERT_PARAM_SIGN_ALG) {
        return KV_ERR_INVALID_PARAM;
    }
    // The certificate's own header gives its size; bytes after it are not looked at.
    BlkBerTag head{};
    uint32_t rc = KvBerParse(der, static_cast<uint32_t>(length), &head);
    if (rc != KV_OK) {
        return rc;
    }
    BlkCertInfoTag info;
    std::memset(&info, 0, sizeof info);
    info.detail = KV_CERT_DETAIL_SIGNATURE;
    // The null issuer key means that the signature is not checked, and withZ has no effect. An
    // algorithm identifier that leaves the curve to the issuer's key ends in KV_ERR_INVALID_DATA
    // here.
    rc = KvCertParse(der, static_cast<int32_t>(head.headerSize + head.length), nullptr, 1, &info);
    if (rc != KV_OK) {
        return rc;
    }
    char* text = reinterpret_cast<char*>(out);
    switch (which) {
        case KV_CERT_PARAM_NOT_BEFORE:
            return KvCertParseValidity(info.validity, info.validityLen, text, outLength, nullptr,
                                       nullptr);
        case KV_CERT_PARAM_NOT_AFTER:
            return KvCertParseValidity(info.validity, info.validityLen, nullptr, nullptr, text,
                                       outLength);
        // Only KV_CERT_PARAM_SIGN_ALG gets here, as larger selectors were refused at the top. A
        // new selector needs its own case and a higher limit there.
        default:
            return KvGetReturnData(&info.signAlg, sizeof info.signAlg, out, outLength);
    }
}
