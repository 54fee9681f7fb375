#include "pki_test_authority.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>

#include "DeliverChild.h"

namespace pki_test {

namespace {

constexpr char kSm2Id[] = "1234567812345678";
constexpr long kDay = 24 * 60 * 60;
constexpr int kToolSeconds = 60;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A signing context for key: SM3 with the default SM2 ID for SM2, SHA-256 otherwise. The key
// context is returned too, as the digest context only borrows it.
MdCtx SigningCtx(EVP_PKEY* key, PkeyCtx* keyCtx) {
    MdCtx ctx(EVP_MD_CTX_new());
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    if (sm2) {
        keyCtx->reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        EVP_PKEY_CTX_set1_id(keyCtx->get(), kSm2Id, sizeof(kSm2Id) - 1);
        EVP_MD_CTX_set_pkey_ctx(ctx.get(), keyCtx->get());
    }
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, sm2 ? "SM3" : "SHA256", nullptr, nullptr, key,
                              nullptr) != 1) {
        return nullptr;
    }
    return ctx;
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

ASN1_TIME* Days(long days) {
    return X509_time_adj_ex(nullptr, 0, days * kDay, nullptr);
}

std::string KeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

Pkey RsaKey() {
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
}

Pkey Sm2Key() {
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

CertSpec CaSpec(const std::string& name, long serial) {
    CertSpec spec;
    spec.name = name;
    spec.serial = serial;
    spec.ca = true;
    return spec;
}

Cert Issue(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, spec.notBeforeDays * kDay, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, spec.notAfterDays * kDay, nullptr);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.name.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    AddExtension(cert.get(), &ctx, NID_basic_constraints,
                 spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(
        cert.get(), &ctx, NID_key_usage,
        spec.ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature");
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) {
        AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
    }
    if (spec.ocspSigning) {
        AddExtension(cert.get(), &ctx, NID_ext_key_usage, "OCSPSigning");
    }
    if (!spec.crlUrl.empty()) {
        AddExtension(cert.get(), &ctx, NID_crl_distribution_points, "URI:" + spec.crlUrl);
    }
    if (!spec.ocspUrl.empty()) {
        AddExtension(cert.get(), &ctx, NID_info_access, "OCSP;URI:" + spec.ocspUrl);
    }
    if (spec.unknownCritical) {
        ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
        X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value);
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
        ASN1_OCTET_STRING_free(value);
        ASN1_OBJECT_free(oid);
    }
    PkeyCtx keyCtx;
    const MdCtx sign = SigningCtx(issuerKey, &keyCtx);
    if (!sign || X509_sign_ctx(cert.get(), sign.get()) <= 0) {
        return nullptr;
    }
    return cert;
}

Bytes Der(X509* cert) {
    return Encode<X509>(cert, i2d_X509);
}

std::string Pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

Bytes Bundle(const std::vector<X509*>& certs) {
    PKCS7* bundle = PKCS7_new();
    PKCS7_set_type(bundle, NID_pkcs7_signed);
    PKCS7_content_new(bundle, NID_pkcs7_data);
    for (X509* cert : certs) {
        PKCS7_add_certificate(bundle, cert);
    }
    const Bytes der = Encode<PKCS7>(bundle, i2d_PKCS7);
    PKCS7_free(bundle);
    return der;
}

Bytes Crl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revoked, long lastDays,
          long nextDays) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* last = Days(lastDays);
    ASN1_TIME* next = Days(nextDays);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long serial : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, last);
        X509_CRL_add0_revoked(crl, entry);
        ASN1_INTEGER_free(number);
    }
    X509_CRL_sort(crl);
    PkeyCtx keyCtx;
    const MdCtx sign = SigningCtx(issuerKey, &keyCtx);
    Bytes der;
    if (sign && X509_CRL_sign_ctx(crl, sign.get()) > 0) {
        der = Encode<X509_CRL>(crl, i2d_X509_CRL);
    }
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return der;
}

Bytes OcspAnswer(X509* cert, X509* issuer, int status, long thisDays, long nextDays, X509* signer,
                 EVP_PKEY* signerKey) {
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    ASN1_TIME* thisUpdate = Days(thisDays);
    ASN1_TIME* nextUpdate = Days(nextDays);
    const bool revoked = status == V_OCSP_CERTSTATUS_REVOKED;
    OCSP_basic_add1_status(basic, id, status, revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                           revoked ? thisUpdate : nullptr, thisUpdate, nextUpdate);
    PkeyCtx keyCtx;
    const MdCtx sign = SigningCtx(signerKey, &keyCtx);
    Bytes der;
    if (sign && OCSP_basic_sign_ctx(basic, signer, sign.get(), nullptr, 0) == 1) {
        OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
        der = Encode<OCSP_RESPONSE>(response, i2d_OCSP_RESPONSE);
        OCSP_RESPONSE_free(response);
    }
    ASN1_TIME_free(thisUpdate);
    ASN1_TIME_free(nextUpdate);
    OCSP_BASICRESP_free(basic);
    OCSP_CERTID_free(id);
    return der;
}

Bytes OcspError(int status) {
    OCSP_RESPONSE* response = OCSP_response_create(status, nullptr);
    const Bytes der = Encode<OCSP_RESPONSE>(response, i2d_OCSP_RESPONSE);
    OCSP_RESPONSE_free(response);
    return der;
}

std::string IndexLine(X509* cert, bool revoked) {
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(serial);
    char* name = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    std::string line = std::string(revoked ? "R" : "V") + "\t301231235959Z\t" +
                       (revoked ? "240101000000Z,keyCompromise" : "") + "\t" +
                       (std::string(hex).size() % 2 ? "0" : "") + hex + "\tunknown\t" + name + "\n";
    OPENSSL_free(name);
    OPENSSL_free(hex);
    BN_free(serial);
    return line;
}

std::string CPeer::Openssl(const std::vector<std::string>& args, int* rc) const {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    *rc = KvDeliver::RunTool(argv, {}, kToolSeconds, &output);
    return output;
}

std::string CPeer::File(const std::string& name, const Bytes& bytes) const {
    static std::atomic<int> counter{0};
    const std::string path = scratch_.Path(std::to_string(counter++) + "-" + name);
    KitTest::WriteFile(path, bytes);
    return path;
}

bool CPeer::VerifiesLevel(X509* subject, X509* issuer) const {
    // The verification options reach the signature of the certificate verified only (depth 0):
    // an SM2 issuer's ID, and for an RSA root its own signature. openssl checks a root's
    // signature on its copy of the trust anchor, which lacks the ID: an SM2 root's own signature
    // is left to the kit alone.
    const bool sm2 = EVP_PKEY_is_a(X509_get0_pubkey(issuer), "SM2");
    std::vector<std::string> args = {"verify"};
    if (sm2) {
        args.insert(args.end(), {"-vfyopt", std::string("distid:") + kSm2Id});
    }
    if (subject == issuer && !sm2) {
        args.push_back("-check_ss_sig");
    }
    args.insert(args.end(), {"-partial_chain", "-CAfile", File("issuer.pem", Pem(issuer)),
                             File("subject.pem", Pem(subject))});
    int rc = -1;
    const std::string output = Openssl(args, &rc);
    return rc == 0 && output.find(": OK") != std::string::npos;
}

bool CPeer::VerifiesWithCrl(X509* cert, X509* issuer, const Bytes& crl) const {
    const std::string crlFile = File("list.crl", crl);
    int rc = -1;
    Openssl({"crl", "-inform", "DER", "-in", crlFile, "-out", crlFile + ".pem"}, &rc);
    if (rc != 0) {
        return false;
    }
    const std::string output =
        Openssl({"verify", "-crl_check", "-CRLfile", crlFile + ".pem", "-CAfile",
                 File("issuer.pem", Pem(issuer)), File("cert.pem", Pem(cert))},
                &rc);
    return rc == 0 && output.find(": OK") != std::string::npos;
}

std::string CPeer::OcspVerdict(const Bytes& answer, X509* cert, X509* issuer) const {
    const std::string issuerFile = File("issuer.pem", Pem(issuer));
    int rc = -1;
    return Openssl({"ocsp", "-respin", File("answer.der", answer), "-issuer", issuerFile, "-cert",
                    File("cert.pem", Pem(cert)), "-CAfile", issuerFile, "-no_nonce"},
                   &rc);
}

Bytes CPeer::ResponderAnswer(X509* cert, X509* issuer, const std::string& indexLine, X509* signer,
                             EVP_PKEY* signerKey) const {
    const std::string issuerFile = File("issuer.pem", Pem(issuer));
    const std::string request = File("request.der", "");
    const std::string answer = File("answer.der", "");
    int rc = -1;
    Openssl({"ocsp", "-issuer", issuerFile, "-cert", File("cert.pem", Pem(cert)), "-no_nonce",
             "-reqout", request},
            &rc);
    if (rc != 0) {
        return Bytes();
    }
    std::vector<std::string> args = {"ocsp",
                                     "-index",
                                     File("index.txt", indexLine),
                                     "-CA",
                                     issuerFile,
                                     "-rsigner",
                                     File("signer.pem", Pem(signer)),
                                     "-rkey",
                                     File("signer.key", KeyPem(signerKey)),
                                     "-reqin",
                                     request,
                                     "-respout",
                                     answer,
                                     "-ndays",
                                     "1"};
    if (EVP_PKEY_is_a(signerKey, "SM2")) {
        args.insert(args.end(), {"-rmd", "sm3", "-rsigopt", std::string("distid:") + kSm2Id});
    }
    Openssl(args, &rc);
    return rc == 0 ? KitTest::ReadFile(answer) : Bytes();
}

}  // namespace pki_test
