#pragma once
// OpenSSL as the peer of the certificate tests: its command-line tool on files of a scratch
// folder, software keys and signatures, certificates issued for a key, and the certificates the
// item tests read (made by the openssl command from a configuration with every item set).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "KitScratch.h"
#include "KitTestCa.h"

namespace PkiTest {

using Bytes = std::vector<unsigned char>;

using KitTest::Cert;
using KitTest::CertDer;
using KitTest::kSm2Id;
using KitTest::Pkey;

// The openssl command with the words of args: its exit code and output.
int Openssl(const std::string& args, std::string* output);

Bytes BytesOf(const std::string& text);
std::string TextOf(const Bytes& bytes);

Pkey NewRsaKey(unsigned bits);
Pkey NewSm2Key();
// A signature of OpenSSL: RSA PKCS#1 v1.5 with md, or SM2 (DER) with the default ID.
Bytes RsaSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data);
Bytes Sm2Sign(EVP_PKEY* key, const Bytes& data);

Cert ParseCert(const Bytes& der);
// A certificate of subjectKey signed by issuerKey (RSA: SHA-256, SM2: SM3 with the default ID).
Bytes IssueCert(EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, const std::string& cn);

// The public key of a DER request, and whether OpenSSL's library verifies the request (SM2 with
// the default ID).
Pkey RequestKey(const Bytes& der);
bool RequestVerifies(const Bytes& der);
// Whether `openssl req -verify` says "verify OK" of the DER request.
bool OpensslRequestVerifies(const Bytes& der);

// Certificates made by the openssl command from one configuration: an RSA one (sha256WithRSA)
// and an SM2 one (SM2-with-SM3), each self-signed with issuer = subject
//   /C=CN/ST=Beijing/L=Haidian/O=Kit Org/OU=Kit Unit/CN=First/CN=Second/mail=kit@example.org
// two policies (1.2.3.4, then 1.2.3.5), a PrintableString "Kit Issuer" in 2.5.29.18, a
// PrintableString "GJJ:0042" in 1.2.156.112570.12.101, a UTF8String "plain" in the unlisted
// 1.3.6.1.4.1.55555.1, and the container 1.2.156.1.8888 with the members
// 1.2.156.1.8888.1 = OCTET STRING "member one" and 1.2.156.1.8888.2 = OCTET STRING "member two";
// and a bare RSA one without extensions.
class CPkiCerts {
public:
    CPkiCerts();
    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    const Bytes& Rsa() const { return rsa_; }
    const Bytes& Sm2() const { return sm2_; }
    const Bytes& Bare() const { return bare_; }
    std::string Path(const std::string& name) const { return scratch_.Path(name); }

private:
    // The key's files are "<name>.key".
    bool Make(const std::string& keyArgs, const std::string& digest, const std::string& name,
              const std::string& extensions, Bytes* der);
    KitTest::CKitScratch scratch_;
    bool ready_ = false;
    std::string error_;
    Bytes rsa_;
    Bytes sm2_;
    Bytes bare_;
};

}  // namespace PkiTest
