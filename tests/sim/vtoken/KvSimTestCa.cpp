#include "KvSimTestCa.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>

#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

constexpr long kValidDays = 3650;
constexpr char kSm2DefaultId[] = "1234567812345678";

struct BlkFileCloseTag {
    void operator()(FILE* f) const { std::fclose(f); }
};

struct BlkCertFreeTag {
    void operator()(X509* x) const { X509_free(x); }
};
using OwnCert = std::unique_ptr<X509, BlkCertFreeTag>;

// Signs with SHA-256 (RSA) or SM3 over the default identity's Z (SM2), as certificate
// authorities sign SM2 certificates and their checkers expect.
bool Sign(X509* cert, EVP_PKEY* signer) {
    if (!EVP_PKEY_is_a(signer, "SM2")) {
        return X509_sign(cert, signer, EVP_sha256()) > 0;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    return md != nullptr && EVP_DigestSignInit(md.get(), &pctx, EVP_sm3(), nullptr, signer) == 1 &&
           EVP_PKEY_CTX_set1_id(pctx, kSm2DefaultId, sizeof kSm2DefaultId - 1) > 0 &&
           X509_sign_ctx(cert, md.get()) > 0;
}

// A certificate for key, issued by issuer (self-signed when issuer is null).
OwnCert IssueCert(EVP_PKEY* key, const std::string& cn, EVP_PKEY* signer, X509* issuer, bool ca,
                  bool signing) {
    OwnCert cert(X509_new());
    uint8_t serial[8];
    RandomBytes(serial, sizeof(serial));
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vtoken test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    const char* usage = ca        ? "critical,keyCertSign,cRLSign"
                        : signing ? "critical,digitalSignature,nonRepudiation"
                                  : "critical,keyEncipherment,dataEncipherment,keyAgreement";
    for (const auto& ext :
         {std::make_pair(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"),
          std::make_pair(NID_key_usage, usage)}) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, ext.first, ext.second);
        X509_add_ext(cert.get(), e, -1);
        X509_EXTENSION_free(e);
    }
    return Sign(cert.get(), signer) ? std::move(cert) : nullptr;
}

Bytes Der(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

bool WritePem(const std::string& path, X509* cert) {
    std::unique_ptr<FILE, BlkFileCloseTag> f(std::fopen(path.c_str(), "w"));
    return f != nullptr && PEM_write_X509(f.get(), cert) == 1;
}

}  // namespace

bool CKvSimTestCa::MakeCa(bool sm2, std::string* error) {
    BlkCaTag& ca = cas_[sm2 ? 1 : 0];
    ca.key = sm2 ? Sm2Generate() : RsaGenerate(2048);
    ca.cert.reset(IssueCert(ca.key.get(), std::string("vtoken test CA ") + (sm2 ? "SM2" : "RSA"),
                            ca.key.get(), nullptr, true, true)
                      .release());
    std::string safe = app_;
    for (char& ch : safe) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    const std::string path = prefix_ + "-" + safe + (sm2 ? "-ca-sm2.pem" : "-ca-rsa.pem");
    if (ca.cert == nullptr || !WritePem(path, ca.cert.get())) {
        *error = "cannot make the test CA " + path;
        return false;
    }
    written_ += (written_.empty() ? "" : " ") + std::string(sm2 ? "ca-sm2=" : "ca-rsa=") + path;
    return true;
}

bool CKvSimTestCa::Bundle(bool sm2, Bytes* der, std::string* error) {
    BlkCaTag& ca = cas_[sm2 ? 1 : 0];
    if (ca.key == nullptr && !MakeCa(sm2, error)) {
        return false;
    }
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(PKCS7_new(), PKCS7_free);
    unsigned char* out = nullptr;
    const int n = p7 != nullptr && PKCS7_set_type(p7.get(), NID_pkcs7_signed) == 1 &&
                          PKCS7_content_new(p7.get(), NID_pkcs7_data) == 1 &&
                          PKCS7_add_certificate(p7.get(), ca.cert.get()) == 1
                      ? i2d_PKCS7(p7.get(), &out)
                      : 0;
    if (n <= 0) {
        *error = "cannot make the CA bundle";
        return false;
    }
    der->assign(out, out + n);
    OPENSSL_free(out);
    return true;
}

bool CKvSimTestCa::Issue(EVP_PKEY* key, const std::string& cn, bool signing, Bytes* der,
                         std::string* error) {
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    BlkCaTag& ca = cas_[sm2 ? 1 : 0];
    if (ca.key == nullptr && !MakeCa(sm2, error)) {
        return false;
    }
    OwnCert cert = IssueCert(key, cn, ca.key.get(), ca.cert.get(), false, signing);
    if (cert == nullptr) {
        *error = "cannot issue a certificate for " + cn;
        return false;
    }
    *der = Der(cert.get());
    return true;
}

}  // namespace KvSim
