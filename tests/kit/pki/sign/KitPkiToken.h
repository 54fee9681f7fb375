#pragma once
// The virtual token prepared for the signing tests, once per executable: the kit's areas with
// known PINs, an RSA and an SM2 signing key in the token, each with a certificate of a test CA
// stored beside it (the SM2 one naming a CRL served on 127.0.0.1), and the CA as a PKCS#7 bundle
// in the SM2 area's "CertChain" file. The CA and the certificates are files for the openssl
// command as well.

#include <string>

#include "KitTokenContext.h"
#include "KitLoopbackServer.h"
#include "KitScratch.h"

namespace KitTest {

struct PkiToken {
    std::string keySN;
    Bytes rsaCert;  // DER
    Bytes sm2Cert;
    Bytes chain;  // DER PKCS#7 with the CA certificate
    Bytes crl;    // the DER CRL served
    Pkey rsaKey;  // public keys
    Pkey sm2Key;
    Pkey caKey;  // the CA's key pair (P-256)
    std::string caFile;
    std::string dir;  // the scratch folder
};

// Prepared at the first call.
PkiToken& Pki();

uint32_t Len(const Bytes& bytes);
// Whether OpenSSL verifies a DER SM2 signature of the data under the token's SM2 key.
bool Sm2DerVerifies(const Bytes& der, const Bytes& data);
// Bytes of a file and into a file.
Bytes ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const Bytes& bytes);
// A certificate of the test CA for a public key (with a CRL distribution point when crlUrl is
// not empty).
Bytes IssueCertificate(EVP_PKEY* subjectKey, const std::string& name, const std::string& crlUrl);
// `openssl cms -verify` of a DER signedData against the test CA, with the detached content when
// given; the content it verified into *content.
bool CmsVerifies(const Bytes& signedData, const Bytes* detached, Bytes* content = nullptr);

}  // namespace KitTest
