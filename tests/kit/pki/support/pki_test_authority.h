// A test PKI made with OpenSSL: RSA and SM2 keys, certificates with chosen validity, CRL
// distribution points and OCSP addresses, PKCS#7 bundles, CRLs and OCSP answers. SM2 signatures
// carry the default distinguishing ID "1234567812345678". The openssl command is the peer that
// checks chains and writes OCSP answers from an index, as its responder does.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitScratch.h"
#include "KitTestCa.h"

namespace pki_test {

using KitTest::Cert;
using KitTest::Pkey;
using Bytes = std::string;

// The bytes and length as the kit's functions take them.
inline const unsigned char* U(const Bytes& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}
inline uint32_t L(const Bytes& bytes) {
    return static_cast<uint32_t>(bytes.size());
}

// The DER of an OpenSSL object by its encoder; empty when it does not encode.
template <typename T>
Bytes Encode(T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    Bytes bytes = length > 0 ? Bytes(reinterpret_cast<char*>(der), size_t(length)) : Bytes();
    OPENSSL_free(der);
    return bytes;
}

// Keys and certificates come from the kit tests' factory.
using KitTest::CaSpec;
using KitTest::CertSpec;
using KitTest::Issue;
using KitTest::kSm2Id;
using KitTest::MdCtx;
using KitTest::PkeyCtx;
using KitTest::SigningCtx;
using KitTest::Sm2Key;

inline Pkey RsaKey() {
    return KitTest::RsaKey();
}

Bytes Der(X509* cert);
std::string Pem(X509* cert);
// A DER PKCS#7 signedData whose certificates field holds certs, in order.
Bytes Bundle(const std::vector<X509*>& certs);

// A DER CRL of issuer listing the serials, with lastUpdate and nextUpdate days from now.
Bytes Crl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revoked, long lastDays,
          long nextDays);

// A DER OCSP answer for cert of issuer with the given status, times (days from now) and signer.
Bytes OcspAnswer(X509* cert, X509* issuer, int status, long thisDays, long nextDays, X509* signer,
                 EVP_PKEY* signerKey);
// An answer with an error status and no body.
Bytes OcspError(int status);

// Files and the openssl command for the peer checks.
class CPeer {
public:
    // The output of openssl with the arguments; exit code through rc.
    std::string Openssl(const std::vector<std::string>& args, int* rc) const;
    // A file of the scratch folder holding the bytes; its path.
    std::string File(const std::string& name, const Bytes& bytes) const;
    // "openssl verify" of subject with issuer as the only trust anchor (its signature with the
    // default SM2 ID, and its dates; for a root, issuer == subject, the signature of an RSA root
    // only): true when it prints "OK".
    bool VerifiesLevel(X509* subject, X509* issuer) const;
    // "openssl verify -crl_check" of cert against its issuer with the DER CRL: true when it
    // prints "OK".
    bool VerifiesWithCrl(X509* cert, X509* issuer, const Bytes& crl) const;
    // What "openssl ocsp" says of the DER answer for cert of issuer, verifying it against the
    // issuer.
    std::string OcspVerdict(const Bytes& answer, X509* cert, X509* issuer) const;
    // The OCSP answer the openssl responder gives for cert of issuer from an index holding
    // indexLine (empty: the certificate is not in it), signed by signer.
    Bytes ResponderAnswer(X509* cert, X509* issuer, const std::string& indexLine, X509* signer,
                          EVP_PKEY* signerKey) const;

private:
    KitTest::CKitScratch scratch_;
};

// The index line of the openssl responder for cert: valid ("V") or revoked ("R").
std::string IndexLine(X509* cert, bool revoked);

}  // namespace pki_test
