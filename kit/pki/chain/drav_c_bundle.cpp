#include "pki/chain/drav_c_bundle.h"

DravX509 drav_c_parseCertificate(const unsigned char* der, uint32_t length) {
    if (der == nullptr || length == 0) {
        return nullptr;
    }
    const unsigned char* p = der;
    return DravX509(d2i_X509(nullptr, &p, static_cast<long>(length)));
}

DravX509Stack drav_c_bundleCertificates(const unsigned char* der, uint32_t length) {
    if (der == nullptr || length == 0) {
        return nullptr;
    }
    const unsigned char* p = der;
    const DravPkcs7 bundle(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (!bundle || !PKCS7_type_is_signed(bundle.get()) || bundle->d.sign == nullptr) {
        return nullptr;
    }
    STACK_OF(X509)* held = bundle->d.sign->cert;
    if (sk_X509_num(held) <= 0) {
        return nullptr;
    }
    DravX509Stack certificates(sk_X509_new_reserve(nullptr, sk_X509_num(held)));
    if (!certificates) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(held); ++i) {
        X509* certificate = sk_X509_value(held, i);
        if (!X509_up_ref(certificate)) {
            return nullptr;
        }
        sk_X509_push(certificates.get(), certificate);  // room was reserved
    }
    return certificates;
}

int drav_c_findIssuer(X509* cert, STACK_OF(X509) * bundle) {
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    const unsigned long hash = X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr);
    for (int i = sk_X509_num(bundle) - 1; i >= 0; --i) {
        const X509_NAME* subject = X509_get_subject_name(sk_X509_value(bundle, i));
        // The hash finds the candidate; the names themselves decide, as hashes may collide.
        if (X509_NAME_hash_ex(subject, nullptr, nullptr, nullptr) == hash &&
            X509_NAME_cmp(subject, issuer) == 0) {
            return i;
        }
    }
    return -1;
}
