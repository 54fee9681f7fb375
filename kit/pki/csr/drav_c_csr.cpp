/*
 * Builds a PKCS#10 request in OpenSSL's X509_REQ and moves it through three states: made with a
 * placeholder signature, encoded for signing, and finished with the signer's value. The length of
 * the key bytes alone decides between SM2 and RSA, both for reading the key and for choosing the
 * signature algorithm. The X509_REQ carries all state between the steps, so the caller must pass
 * the same object on and leave its fields alone once the bytes to sign have been taken.
 */
#include "pki/csr/drav_c_csr.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_owners.h"
#include "pki/csr/drav_c_dn.h"

namespace {

// The DER header that makes a SubjectPublicKeyInfo of an SM2 point: id-ecPublicKey with the
// SM2 curve, and the BIT STRING of the 65 bytes.
constexpr unsigned char kSm2SpkiHeader[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                                            0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00};

// The key's DER SubjectPublicKeyInfo as OpenSSL reads it; null when it does not parse.
EVP_PKEY* l_publicKey(const unsigned char* key, uint32_t keyLength) {
    // A null result is not an error for l_build, which then leaves the request without a public
    // key.
    if (key == nullptr) {
        return nullptr;
    }
    std::vector<unsigned char> spki;
    if (keyLength == DRAV_CSR_SM2_POINT) {
        // The header is 26 bytes and the point 65, together 91: the outer length 0x59 (89) plus
        // its own 2 bytes. The BIT STRING length 0x42 (66) is the point plus the octet for unused
        // bits.
        spki.assign(kSm2SpkiHeader, kSm2SpkiHeader + sizeof kSm2SpkiHeader);
    }
    spki.insert(spki.end(), key, key + keyLength);
    const unsigned char* p = spki.data();
    EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    // d2i_PUBKEY stops at the end of the structure, so bytes left after it mean the input was not
    // exactly one key.
    if (parsed != nullptr && p != spki.data() + spki.size()) {
        EVP_PKEY_free(parsed);
        return nullptr;
    }
    return parsed;
}

// A well-formed DER SM2 signature value of 71 bytes, replaced before a request leaves the kit.
std::vector<unsigned char> l_placeholder() {
    // 0x45 (69) counts two INTEGERs of 35 and 34 bytes with their headers. The first is 33 bytes
    // long because a value that begins with 0x80 needs a leading zero to stay positive.
    std::vector<unsigned char> der = {0x30, 0x45, 0x02, 0x21, 0x00};
    der.insert(der.end(), 32, 0x80);
    der.push_back(0x02);
    der.push_back(0x20);
    der.insert(der.end(), 32, 0x01);
    return der;
}

bool l_setSignature(X509_REQ* req, const unsigned char* value, size_t length) {
    ASN1_BIT_STRING* signature = ASN1_BIT_STRING_new();
    if (signature == nullptr || ASN1_BIT_STRING_set(signature, const_cast<unsigned char*>(value),
                                                    static_cast<int>(length)) != 1) {
        ASN1_BIT_STRING_free(signature);
        return false;
    }
    // Every octet counts: an unused-bits count of 0.
    signature->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    // Without this flag OpenSSL works out the unused bits from trailing zeros when it encodes: a
    // value ending in 0x80 would be written with 7 unused bits, and trailing zero octets would be
    // dropped.
    signature->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    // The request takes ownership here and frees the signature it held before, so the placeholder
    // needs no cleanup.
    X509_REQ_set0_signature(req, signature);
    return true;
}

bool l_setAlgorithm(X509_REQ* req, int nid) {
    DravOssl<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    // The request copies the algorithm, so the local owner still frees its own.
    return algorithm &&
           X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) == 1 &&
           X509_REQ_set1_signature_algo(req, algorithm.get()) == 1;
}

X509_REQ* l_build(const char* dn, const unsigned char* key, uint32_t keyLength) {
    DravX509Req req(X509_REQ_new());
    if (!req || X509_REQ_set_version(req.get(), 0) != 1) {
        return nullptr;
    }
    // A null subject is tolerated and leaves the empty name of a new request; only a failure to
    // set a parsed name gives up.
    DravOssl<X509_NAME, X509_NAME_free> subject(drav_c_parseDn(dn));
    if (subject && X509_REQ_set_subject_name(req.get(), subject.get()) != 1) {
        return nullptr;
    }
    DravPkey publicKey(l_publicKey(key, keyLength));
    if (publicKey && X509_REQ_set_pubkey(req.get(), publicKey.get()) != 1) {
        return nullptr;
    }
    const int algorithm =
        keyLength == DRAV_CSR_SM2_POINT ? NID_SM2_with_SM3 : NID_sha256WithRSAEncryption;
    const std::vector<unsigned char> placeholder = l_placeholder();
    if (!l_setAlgorithm(req.get(), algorithm) ||
        !l_setSignature(req.get(), placeholder.data(), placeholder.size())) {
        return nullptr;
    }
    return req.release();
}

}  // namespace

int genX509req_tbs(const char* dn, const unsigned char* key, uint32_t keyLength, X509_REQ** req) {
    if (req != nullptr) {
        *req = l_build(dn, key, keyLength);
    }
    return 0;
}

uint32_t drav_c_csr_tbs(X509_REQ* req, std::vector<unsigned char>* tbs) {
    unsigned char* der = nullptr;
    // The i2d_re form discards any cached encoding, so the bytes reflect the fields as they now
    // stand.
    const int length = req != nullptr ? i2d_re_X509_REQ_tbs(req, &der) : 0;
    if (length <= 0) {
        return DRAV_E_CSR;
    }
    tbs->assign(der, der + length);
    OPENSSL_free(der);
    return DRAV_OK;
}

// Only the signature field changes here, so the output carries the same to-be-signed bytes that
// drav_c_csr_tbs returned.
uint32_t drav_c_csr_finish(X509_REQ* req, const unsigned char* signature, size_t signatureLength,
                           unsigned char* out, uint32_t* outLength) {
    if (req == nullptr || signature == nullptr ||
        !l_setSignature(req, signature, signatureLength)) {
        return DRAV_E_CSR;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(req, &der);
    if (length <= 0) {
        return DRAV_E_CSR;
    }
    const uint32_t rc = drav_c_putBytes(der, static_cast<size_t>(length), out, outLength);
    OPENSSL_free(der);
    return rc;
}
