#pragma once
// The tests' certificate factory. Made with the OpenSSL library: RSA, SM2 and P-256 keys,
// certificates of chosen validity, usages and extensions issued by any of them (self-signed or
// down a chain), and CRLs. SM2 signatures carry the default distinguishing ID "1234567812345678".
// For the TLS tests, made with the openssl command: a CA, a server certificate it issues for
// 127.0.0.1 and "localhost", one it issues for another name only, and a second CA that issued
// nothing the servers present.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitLoopbackServer.h"
#include "KitScratch.h"

namespace KitTest {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, X509Free>;
struct X509CrlFree {
    void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};
using Crl = std::unique_ptr<X509_CRL, X509CrlFree>;
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

constexpr char kSm2Id[] = "1234567812345678";

// A signing context for key: SM3 with the default SM2 ID for SM2, SHA-256 otherwise. The key
// context is returned too, as the digest context only borrows it.
MdCtx SigningCtx(EVP_PKEY* key, PkeyCtx* keyCtx);

Pkey RsaKey(unsigned bits = 2048);
Pkey Sm2Key();
Pkey P256Key();

// What a certificate holds beyond its key and issuer.
struct CertSpec {
    std::string name;  // the subject's CN
    std::string unit;  // the subject's OU, when not empty
    uint64_t serial = 1;
    long notBeforeDays = -1;  // days from now, and seconds added to them
    long notAfterDays = 30;
    long notBeforeSeconds = 0;
    long notAfterSeconds = 0;
    // The issuer's name as "field=value" entries separated by commas ("C=CN,O=Bank CA"), when the
    // certificate names an issuer the test holds no certificate of (signed by issuerKey all the
    // same); ignored when an issuer certificate is given.
    std::string issuerName;
    // Basic constraints, key usage (an authority's, or a leaf's critical digitalSignature) and key
    // identifiers; when false the certificate holds only the extensions asked for below.
    bool profile = true;
    bool ca = false;
    bool ocspSigning = false;      // extended key usage OCSP signing
    std::string crlUrl;            // a CRL distribution point, when not empty
    std::string ocspUrl;           // an OCSP address in the authority information access
    bool unknownCritical = false;  // a critical extension no one handles
};

// An authority's certificate (valid from yesterday for 30 days).
CertSpec CaSpec(const std::string& name, uint64_t serial);
// A certificate without extensions, valid from now for validSeconds.
CertSpec PlainSpec(const std::string& name, uint64_t serial, long validSeconds);

// A certificate for key, issued by issuer with issuerKey (self-signed when issuer is null and
// spec.issuerName is empty): SM3 with SM2 by an SM2 key, SHA-256 otherwise.
Cert Issue(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey);

// A CRL of issuer listing the serials, with lastUpdate and nextUpdate days from now.
Crl IssueCrl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revoked, long lastDays,
             long nextDays);

// The DER of a certificate or CRL; empty when it does not encode.
std::vector<unsigned char> CertDer(X509* cert);
std::vector<unsigned char> CrlDer(X509_CRL* crl);

// The words of a text split at white space, as the tests write command lines without quotes.
std::vector<std::string> SplitWords(const std::string& text);
// The openssl command with the words of args (bounded in time): its exit status, and what it
// printed into output.
int RunOpenssl(const std::string& args, std::string* output);

class CKitTestCa {
public:
    CKitTestCa();
    bool Ready() const { return ready_; }
    std::string Error() const { return error_; }

    const std::string& CaFile() const { return caFile_; }
    const std::string& OtherCaFile() const { return otherCaFile_; }
    // The server's certificate and key for 127.0.0.1 and localhost, and for "other.example".
    KitTlsFiles Server() const { return server_; }
    KitTlsFiles WrongName() const { return wrongName_; }

private:
    bool Openssl(const std::string& args);
    bool Issue(const std::string& name, const std::string& subjectAltName, KitTlsFiles* files);

    CKitScratch scratch_;
    bool ready_ = false;
    std::string error_;
    std::string caFile_;
    std::string otherCaFile_;
    KitTlsFiles server_;
    KitTlsFiles wrongName_;
};

}  // namespace KitTest
