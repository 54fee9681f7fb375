#include "pki/chain/drav_c_signed_der.h"

#include <openssl/objects.h>

#include <vector>

#include "base/drav_c_key_kind.h"
#include "base/drav_c_owners.h"
#include "pki/chain/drav_c_pki_owners.h"

namespace {

constexpr char kSm2DefaultId[] = "1234567812345678";

// The signature of a DER structure with its TBS part encoded by encode (OpenSSL's i2d form).
template <typename T>
bool l_verifyStructure(T* object, int (*encode)(T*, unsigned char**), const X509_ALGOR* alg,
                       const ASN1_BIT_STRING* signature, EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    const DravOpenSslBytes owned(der);
    return length > 0 && drav_c_verifySigned(alg, signature, der, static_cast<size_t>(length), key);
}

}  // namespace

bool drav_c_verifySigned(const X509_ALGOR* alg, const ASN1_STRING* signature,
                         const unsigned char* tbs, size_t tbsLength, EVP_PKEY* key) {
    if (alg == nullptr || signature == nullptr || key == nullptr) {
        return false;
    }
    // A signature is a whole number of octets.
    if (ASN1_STRING_type(signature) == V_ASN1_BIT_STRING && (signature->flags & 0x07) != 0) {
        return false;
    }
    int mdNid = NID_undef;
    int keyNid = NID_undef;
    if (!OBJ_find_sigid_algs(OBJ_obj2nid(alg->algorithm), &mdNid, &keyNid) || mdNid == NID_undef) {
        return false;
    }
    const bool sm2 = drav_c_isSm2Key(key);
    if (sm2 != (keyNid == NID_sm2) || (!sm2 && !EVP_PKEY_is_a(key, OBJ_nid2sn(keyNid)))) {
        return false;
    }
    // The key context goes first, so that the digest context that uses it is freed before it.
    const DravPkeyCtx keyCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    const DravMdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || !keyCtx) {
        return false;
    }
    if (sm2 && EVP_PKEY_CTX_set1_id(keyCtx.get(), kSm2DefaultId, sizeof(kSm2DefaultId) - 1) <= 0) {
        return false;
    }
    // The digest context borrows the key context (OpenSSL leaves a context set this way alone).
    EVP_MD_CTX_set_pkey_ctx(ctx.get(), keyCtx.get());
    return EVP_DigestVerifyInit_ex(ctx.get(), nullptr, OBJ_nid2sn(mdNid), nullptr, nullptr, key,
                                   nullptr) == 1 &&
           EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(signature),
                            static_cast<size_t>(ASN1_STRING_length(signature)), tbs,
                            tbsLength) == 1;
}

bool drav_c_verifyCertificateSignature(X509* subject, EVP_PKEY* issuerKey) {
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&signature, &alg, subject);
    // The TBS part as the certificate carries it (OpenSSL keeps the bytes it parsed), which is
    // what was signed: cut from the certificate's encoding rather than encoded again, which
    // would also mark the certificate changed, and certificates are shared between threads. A
    // certificate of usual size is copied onto the stack, which a chain check does per level.
    const int length = i2d_X509(subject, nullptr);
    if (length <= 0) {
        return false;
    }
    unsigned char stack[4096];
    std::vector<unsigned char> heap;
    if (static_cast<size_t>(length) > sizeof stack) {
        heap.resize(static_cast<size_t>(length));
    }
    unsigned char* const der = heap.empty() ? stack : heap.data();
    unsigned char* end = der;
    if (i2d_X509(subject, &end) != length) {
        return false;
    }
    const unsigned char* p = der;
    long content = 0;
    int tag = 0;
    int cls = 0;
    if ((ASN1_get_object(&p, &content, &tag, &cls, length) & 0x80) != 0 || tag != V_ASN1_SEQUENCE) {
        return false;
    }
    const unsigned char* tbs = p;
    if ((ASN1_get_object(&p, &content, &tag, &cls, length - (p - der)) & 0x80) != 0 ||
        tag != V_ASN1_SEQUENCE) {
        return false;
    }
    return drav_c_verifySigned(alg, signature, tbs, static_cast<size_t>(p - tbs + content),
                               issuerKey);
}

bool drav_c_verifyCrlSignature(X509_CRL* crl, EVP_PKEY* issuerKey) {
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_CRL_get0_signature(crl, &signature, &alg);
    return l_verifyStructure(crl, i2d_re_X509_CRL_tbs, alg, signature, issuerKey);
}
