#include "pki/chain/drav_c_bundle.h"

#include "base/drav_c_parsed_cache.h"

namespace {

// A bundle's certificates, each held by the stack; null when it is no signedData or holds none.
void* l_parseBundle(const unsigned char* der, size_t length, const char*, size_t* used) {
    const unsigned char* p = der;
    const DravPkcs7 bundle(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    *used = static_cast<size_t>(p - der);
    if (!bundle || !PKCS7_type_is_signed(bundle.get()) || bundle->d.sign == nullptr ||
        sk_X509_num(bundle->d.sign->cert) <= 0) {
        return nullptr;
    }
    return X509_chain_up_ref(bundle->d.sign->cert);
}

// A stack of its own over the same certificates, so that callers may change their stack.
void* l_shareBundle(void* object) {
    return X509_chain_up_ref(static_cast<STACK_OF(X509)*>(object));
}

void l_releaseBundle(void* object) {
    sk_X509_pop_free(static_cast<STACK_OF(X509)*>(object), X509_free);
}

const DravParsedKind kBundle = {"certificate bundle", l_parseBundle, l_shareBundle, l_releaseBundle,
                                true};

}  // namespace

DravX509 drav_c_parseCertificate(const unsigned char* der, uint32_t length) {
    return CDravParsedCache::Process().Certificate(der, length);
}

DravX509Stack drav_c_bundleCertificates(const unsigned char* der, uint32_t length) {
    size_t used = 0;
    return DravX509Stack(static_cast<STACK_OF(X509)*>(
        CDravParsedCache::Process().Find(kBundle, der, length, nullptr, &used)));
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
