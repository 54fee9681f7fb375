#pragma once
// The test CAs of one application's provisioning: an RSA-2048 CA signing with SHA-256 and an
// SM2 CA signing with SM3 and the default identity "1234567812345678", each made when first
// needed and written beside the state files as
// "<prefix>-<app>-ca-rsa.pem" or "...-ca-sm2.pem" (characters of the name other than letters
// and digits as "_"), and the user certificates they issue (X.509 v3, CN as given, key usage
// by side).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "KvSimPkCrypto.h"

namespace KvSim {

class CKvSimTestCa {
public:
    CKvSimTestCa(std::string caPrefix, std::string app)
        : prefix_(std::move(caPrefix)), app_(std::move(app)) {}
    // A certificate for key in DER by the CA of the key's algorithm; false with the reason.
    bool Issue(EVP_PKEY* key, const std::string& cn, bool signing, Bytes* der, std::string* error);
    // The CA of an algorithm alone in a DER PKCS#7 bundle (signed data without signers), the
    // form certificate chains are kept in; false with the reason.
    bool Bundle(bool sm2, Bytes* der, std::string* error);
    // "ca-rsa=PATH ca-sm2=PATH" of the CA files written so far.
    const std::string& Written() const { return written_; }

private:
    struct BlkX509FreeTag {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct BlkCaTag {
        SimPkey key;
        std::unique_ptr<X509, BlkX509FreeTag> cert;
    };
    bool MakeCa(bool sm2, std::string* error);

    std::string prefix_;
    std::string app_;
    BlkCaTag cas_[2];  // RSA, SM2
    std::string written_;
};

}  // namespace KvSim
