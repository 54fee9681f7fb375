/*
 * Provides the issuer and subject Names for CertConstruct, which does the building and signing.
 * KvCertConstructEx takes the issuer Name from a certificate, while KvCertConstruct encodes DN
 * texts and reads the issuer from g_blkCaInfo, so KvCaSetParam must have run before it.
 */
#include <cstring>

#include "crypto/pki/KvCertBuild.h"
#include "crypto/pki/KvCertTbs.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPkiTree.h"

// Static storage starts zeroed, so dnLen is 0 and KvCertConstruct refuses until the parameters are
// set.
BlkCaInfoTag g_blkCaInfo;

namespace {

// Room for the DER Name of a DN text.
constexpr uint32_t kNameWork = 4096;

}  // namespace

uint32_t KvCertEncodeDn(const char* dn, uint8_t* out, uint32_t* length) {
    if (dn == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTree name;
    uint32_t rc =
        KvDerTreeNewSubjectSequence(dn, static_cast<int32_t>(std::strlen(dn)), name.out());
    uint32_t size = 0;
    if (rc == KV_OK) {
        rc = KvBerTreeFlat(name.get(), nullptr, &size);
    }
    if (rc != KV_OK) {
        return rc;
    }
    // A null out is a size query and succeeds; a short buffer reports the same size as an error.
    // For a 40-byte Name and a capacity of 30, *length becomes 40 in both cases.
    if (out == nullptr || *length < size) {
        *length = size;
        return out == nullptr ? KV_OK : KV_ERR_BUFFER_TOO_SMALL;
    }
    return KvBerTreeFlat(name.get(), out, length);
}

// For the result to verify under the issuer's certificate, issuerKey must be the private key
// belonging to it. Arguments not read here are checked by CertConstruct.
uint32_t KvCertConstructEx(const BlkAsymKeyTag* issuerKey, const uint8_t* issuerCert,
                           int32_t issuerCertLength, const BlkAsymKeyTag* subjectKey,
                           const uint8_t* subjectName, int32_t subjectNameLength, int32_t type,
                           uint8_t* out, uint32_t* length) {
    if (issuerCert == nullptr || issuerCertLength <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTree cert;
    uint32_t rc = KvBerTreeDeflat(issuerCert, issuerCertLength, cert.out());
    BlkCertTbsTag tbs{};
    if (rc == KV_OK) {
        rc = KvCertLocateTbs(cert.get(), &tbs);
    }
    KvBlock issuerName;
    if (rc == KV_OK) {
        rc = KvTreeFlatToBlock(tbs.subject, &issuerName);
    }
    if (rc != KV_OK) {
        return rc;
    }
    return CertConstruct(issuerKey, issuerName.data(), static_cast<int32_t>(issuerName.size()),
                         subjectKey, subjectName, subjectNameLength, type, out, length);
}

uint32_t KvCaSetParam(const BlkAsymKeyTag* key, const char* dn, uint32_t maxLength) {
    if (key == nullptr || dn == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The scan stops at maxLength, so dn needs no terminator within that range.
    const size_t n = strnlen(dn, maxLength);
    // At most 255 characters fit beside the terminator. The check precedes every write, so a
    // refused call leaves the earlier parameters in force.
    if (n >= KV_CA_DN_SIZE) {
        return KV_ERR_INVALID_PARAM;
    }
    g_blkCaInfo.key = *key;
    // Clearing the whole field removes the tail of a longer earlier text and terminates the new
    // one; KvCertConstruct compares the text's length with dnLen. An empty text is stored as
    // length 0, which counts as not set.
    std::memset(g_blkCaInfo.dn, 0, sizeof g_blkCaInfo.dn);
    std::memcpy(g_blkCaInfo.dn, dn, n);
    g_blkCaInfo.dnLen = static_cast<uint32_t>(n);
    return KV_OK;
}

uint32_t KvCertConstruct(const BlkAsymKeyTag* subjectKey, const char* subjectDn,
                         const void* /*unused*/, int32_t type, uint8_t* out, uint32_t* length) {
    if (subjectDn == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkCaInfoTag& ca = g_blkCaInfo;
    if (ca.dnLen == 0 || ca.dnLen != strnlen(ca.dn, sizeof ca.dn) || ca.key.algorithm == 0) {
        return KV_ERR_NOT_SET_UP;
    }
    uint8_t issuer[kNameWork];
    uint8_t subject[kNameWork];
    // Capacities on the way in, the lengths of the encoded Names on the way out.
    uint32_t issuerLen = sizeof issuer;
    uint32_t subjectLen = sizeof subject;
    uint32_t rc = KvCertEncodeDn(ca.dn, issuer, &issuerLen);
    if (rc == KV_OK) {
        rc = KvCertEncodeDn(subjectDn, subject, &subjectLen);
    }
    if (rc != KV_OK) {
        return rc;
    }
    return CertConstruct(&ca.key, issuer, static_cast<int32_t>(issuerLen), subjectKey, subject,
                         static_cast<int32_t>(subjectLen), type, out, length);
}
