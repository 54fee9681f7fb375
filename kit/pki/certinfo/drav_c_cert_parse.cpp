// Certificates parsed from DER, and their kind.

#include <openssl/obj_mac.h>

#include "pki/certinfo/drav_c_cert.h"

DravX509 drav_c_cert_parse(const unsigned char* der, uint32_t length) {
    if (der == nullptr || length == 0) {
        return nullptr;
    }
    // d2i_X509 moves p past the bytes it read, so der keeps the start for the length check below.
    const unsigned char* p = der;
    DravX509 certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // Trailing bytes make the input invalid: a 900-byte certificate passed with length 901 leaves
    // p at der + 900, and the result is null.
    if (certificate && p != der + length) {
        return nullptr;
    }
    return certificate;
}

uint32_t l_getHashTypeByAlgo(int signatureNid) {
    switch (signatureNid) {
        case NID_sha1WithRSAEncryption:
            return 2;
        case NID_sha256WithRSAEncryption:
            return 4;
        case NID_sha384WithRSAEncryption:
            return 8;
        case NID_sha512WithRSAEncryption:
            return 16;
        default:
            return 1;
    }
}

uint32_t drav_c_cert_getAlgoIDWithCert(const unsigned char* der, uint32_t length) {
    const DravX509 certificate = drav_c_cert_parse(der, length);
    if (!certificate) {
        return DRAV_CERT_KIND_NONE;
    }
    // The issuer's signature algorithm decides, not the certificate's own key:
    // sha256WithRSAEncryption gives 4, hence RSA, while 1 stands for all algorithms outside the
    // four listed.
    return l_getHashTypeByAlgo(X509_get_signature_nid(certificate.get())) == 1 ? DRAV_CERT_KIND_SM2
                                                                               : DRAV_CERT_KIND_RSA;
}
