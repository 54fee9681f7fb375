/*
 * Parses a certificate with its extensions and reduces the key usage bits to two permissions,
 * encrypt and sign, starting from a result that allows both.
 */
#include "p11/token/P11CertUsage.h"

#include "crypto/pki/KvCert.h"

namespace {

constexpr uint32_t kEncryptUsages = KV_KU_KEY_ENCIPHERMENT | KV_KU_DATA_ENCIPHERMENT |
                                    KV_KU_KEY_AGREEMENT | KV_KU_ENCIPHER_ONLY | KV_KU_DECIPHER_ONLY;
constexpr uint32_t kSignUsages = KV_KU_DIGITAL_SIGNATURE | KV_KU_NON_REPUDIATION;

}  // namespace

uint32_t P11CertUsageFlags(const uint8_t* der, size_t length, P11CertUsage* usage) {
    *usage = P11CertUsage{};
    BlkCertInfoTag info{};
    info.detail = KV_CERT_DETAIL_EXTENSIONS;
    const uint32_t rc = KvCertParse(der, static_cast<int32_t>(length), nullptr, 0, &info);
    // A certificate without extensions returns 0 here and keeps the defaults, with stated false.
    if (rc != 0 || info.extensions == nullptr) {
        return rc;
    }
    uint32_t bits = 0;
    // An unreadable or all-zero usage counts as not stated. With KV_KU_DIGITAL_SIGNATURE alone,
    // sign stays true and encrypt becomes false.
    if (KvCertParseKeyUsage(info.extensions, info.extensionsLen, &bits) == 0 && bits != 0) {
        usage->stated = true;
        usage->encrypt = (bits & kEncryptUsages) != 0;
        usage->sign = (bits & kSignUsages) != 0;
    }
    return 0;
}
