/*
 * Builds certificates' encodings, CRLs, bundles and OCSP answers in memory with the OpenSSL
 * library, and has the openssl command judge them or produce answers of its own. The free
 * functions turn OpenSSL objects into DER or PEM held in a std::string. CPeer writes such strings
 * to numbered files in its scratch folder, runs the tool on their paths, and reads its verdict
 * from the exit code, the printed text or an output file. Objects passed in stay the caller's;
 * what is created here is freed here.
 */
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

constexpr long kDay = 24 * 60 * 60;
constexpr int kToolSeconds = 60;

// Null as the first argument allocates a new time, which the caller frees, and null as the last
// means now. Negative days lie in the past: -1 gives an offset of -86400 seconds.
ASN1_TIME* Days(long days) {
    return X509_time_adj_ex(nullptr, 0, days * kDay, nullptr);
}

// Writes the key without encryption, since no cipher is given, so the openssl command can read it
// without a passphrase.
std::string KeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // data points into the BIO's own memory and has no terminator, so the text is copied by length
    // before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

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
    // The type has to be set first, because it creates the signedData that the content and the
    // certificates are then put into. No signer is added.
    PKCS7_set_type(bundle, NID_pkcs7_signed);
    PKCS7_content_new(bundle, NID_pkcs7_data);
    for (X509* cert : certs) {
        // The bundle takes its own reference, so freeing it leaves the caller's certificates
        // alive.
        PKCS7_add_certificate(bundle, cert);
    }
    const Bytes der = Encode<PKCS7>(bundle, i2d_PKCS7);
    PKCS7_free(bundle);
    return der;
}

Bytes Crl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revoked, long lastDays,
          long nextDays) {
    const KitTest::Crl crl = KitTest::IssueCrl(issuer, issuerKey, revoked, lastDays, nextDays);
    // A CRL that could not be issued gives empty bytes.
    return crl ? Encode<X509_CRL>(crl.get(), i2d_X509_CRL) : Bytes();
}

Bytes OcspAnswer(X509* cert, X509* issuer, int status, long thisDays, long nextDays, X509* signer,
                 EVP_PKEY* signerKey) {
    // SHA-1 only hashes the issuer's name and key for the identifier here; the signature's digest
    // comes from the signing context.
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    ASN1_TIME* thisUpdate = Days(thisDays);
    ASN1_TIME* nextUpdate = Days(nextDays);
    const bool revoked = status == V_OCSP_CERTSTATUS_REVOKED;
    // A revoked status needs a revocation time, and thisUpdate serves as it; other statuses pass
    // null. The call copies the identifier and the times, so they are still freed below.
    OCSP_basic_add1_status(basic, id, status, revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                           revoked ? thisUpdate : nullptr, thisUpdate, nextUpdate);
    // Declared before sign so that it is destroyed after it.
    PkeyCtx keyCtx;
    const MdCtx sign = SigningCtx(signerKey, &keyCtx);
    Bytes der;
    // Flags of 0 put the signer's certificate into the answer. If signing fails, der stays empty
    // and the clean-up below still runs.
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
    // Without a basic response the answer holds only its status.
    OCSP_RESPONSE* response = OCSP_response_create(status, nullptr);
    const Bytes der = Encode<OCSP_RESPONSE>(response, i2d_OCSP_RESPONSE);
    OCSP_RESPONSE_free(response);
    return der;
}

std::string IndexLine(X509* cert, bool revoked) {
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(serial);
    char* name = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    // Tab-separated fields: status, expiry, revocation, serial, file name, subject. The times are
    // fixed text and not the certificate's own. The serial needs an even number of hex digits, so
    // "0" becomes "00".
    std::string line = std::string(revoked ? "R" : "V") + "\t301231235959Z\t" +
                       (revoked ? "240101000000Z,keyCompromise" : "") + "\t" +
                       (std::string(hex).size() % 2 ? "0" : "") + hex + "\tunknown\t" + name + "\n";
    OPENSSL_free(name);
    OPENSSL_free(hex);
    BN_free(serial);
    return line;
}

// The output is returned whatever the exit code, and rc must not be null.
std::string CPeer::Openssl(const std::vector<std::string>& args, int* rc) const {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    *rc = KvDeliver::RunTool(argv, {}, kToolSeconds, &output);
    return output;
}

std::string CPeer::File(const std::string& name, const Bytes& bytes) const {
    // The counter is shared by all CPeer objects, so a name used twice still gives two files, such
    // as 0-issuer.pem and 1-issuer.pem.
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
    // The pointers are compared, so a root is recognised only when the same object is passed
    // twice. By default openssl does not check the signature of a self-signed trust anchor.
    if (subject == issuer && !sm2) {
        args.push_back("-check_ss_sig");
    }
    // -partial_chain lets an intermediate issuer act as the trust anchor, so one level can be
    // checked alone.
    args.insert(args.end(), {"-partial_chain", "-CAfile", File("issuer.pem", Pem(issuer)),
                             File("subject.pem", Pem(subject))});
    int rc = -1;
    const std::string output = Openssl(args, &rc);
    return rc == 0 && output.find(": OK") != std::string::npos;
}

bool CPeer::VerifiesWithCrl(X509* cert, X509* issuer, const Bytes& crl) const {
    const std::string crlFile = File("list.crl", crl);
    int rc = -1;
    // Converts the DER to PEM for the verify command; a CRL that openssl cannot read ends the
    // check with false.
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
    // The exit code is dropped and the caller judges by the text, which is returned for refused
    // answers too.
    return Openssl({"ocsp", "-respin", File("answer.der", answer), "-issuer", issuerFile, "-cert",
                    File("cert.pem", Pem(cert)), "-CAfile", issuerFile, "-no_nonce"},
                   &rc);
}

Bytes CPeer::ResponderAnswer(X509* cert, X509* issuer, const std::string& indexLine, X509* signer,
                             EVP_PKEY* signerKey) const {
    const std::string issuerFile = File("issuer.pem", Pem(issuer));
    // The empty files only reserve unique paths; openssl overwrites them.
    const std::string request = File("request.der", "");
    const std::string answer = File("answer.der", "");
    int rc = -1;
    Openssl({"ocsp", "-issuer", issuerFile, "-cert", File("cert.pem", Pem(cert)), "-no_nonce",
             "-reqout", request},
            &rc);
    if (rc != 0) {
        return Bytes();
    }
    // The request made above is answered from files alone, with no server running. -ndays 1 sets
    // nextUpdate one day ahead.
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
        // An SM2 signer needs SM3 as the digest and the same distinguishing ID that the verifier
        // will use.
        args.insert(args.end(), {"-rmd", "sm3", "-rsigopt", std::string("distid:") + kSm2Id});
    }
    Openssl(args, &rc);
    return rc == 0 ? KitTest::ReadFile(answer) : Bytes();
}

}  // namespace pki_test
