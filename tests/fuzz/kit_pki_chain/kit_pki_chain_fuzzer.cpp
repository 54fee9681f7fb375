// A certificate-authority bundle from arbitrary bytes: listing its certificates fails cleanly,
// or gives a JSON array with one base64 text per certificate of the PKCS#7, in its order, each
// the certificate's DER; checking a certificate against it and searching an issuer in it end
// in one of their result codes.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "pki/chain/drav_c_chain.h"
#include "pki/chain/drav_c_chain_verify.h"
#include "util/drav_c_base64.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The DER of each certificate of the bundle as OpenSSL reads it; false when it is no bundle.
bool Certificates(const uint8_t* data, size_t size, std::vector<std::string>* ders) {
    const unsigned char* p = data;
    PKCS7* bundle = d2i_PKCS7(nullptr, &p, static_cast<long>(size));
    const bool signedData = bundle != nullptr && PKCS7_type_is_signed(bundle) &&
                            bundle->d.sign != nullptr && sk_X509_num(bundle->d.sign->cert) > 0;
    for (int i = 0; signedData && i < sk_X509_num(bundle->d.sign->cert); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(bundle->d.sign->cert, i), &der);
        ders->push_back(length > 0 ? std::string(reinterpret_cast<char*>(der), length) : "");
        OPENSSL_free(der);
    }
    PKCS7_free(bundle);
    return signedData;
}

void CheckListing(const uint8_t* data, size_t size) {
    std::vector<std::string> ders;
    const bool bundle = Certificates(data, size, &ders);
    uint32_t length = 0;
    const long rc =
        DRAV_C_ResolveCertificateChain(data, static_cast<uint32_t>(size), nullptr, &length);
    if (rc != 0) {
        Require(rc == DRAV_E_INVALID_ARGUMENT || rc == DRAV_E_MEMORY);
        return;
    }
    Require(bundle && length > 0);
    std::vector<char> text(length);
    Require(DRAV_C_ResolveCertificateChain(data, static_cast<uint32_t>(size), text.data(),
                                           &length) == 0);
    Require(text[length - 1] == '\0');
    cJSON* array = cJSON_Parse(text.data());
    Require(cJSON_IsArray(array) && cJSON_GetArraySize(array) == static_cast<int>(ders.size()));
    for (size_t i = 0; i < ders.size(); ++i) {
        const cJSON* item = cJSON_GetArrayItem(array, static_cast<int>(i));
        Require(cJSON_IsString(item));
        unsigned char* decoded = nullptr;
        uint32_t decodedLength = 0;
        Require(drav_c_utils_b64tohex(item->valuestring, &decoded, &decodedLength) == 0);
        Require(std::string(reinterpret_cast<char*>(decoded), decodedLength) == ders[i]);
        OPENSSL_free(decoded);
    }
    cJSON_Delete(array);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckListing(data, size);
    // The bytes as both the certificate and the bundle, and split in two.
    const size_t half = size / 2;
    const uint32_t verified = drav_c_cert_verifyCert(data, static_cast<uint32_t>(half), data + half,
                                                     static_cast<uint32_t>(size - half));
    Require(verified == DRAV_OK || verified == DRAV_E_CERT_PARSE || verified == DRAV_E_BUNDLE ||
            verified == DRAV_E_CERT_TIME || verified == DRAV_E_CHAIN_VERIFY ||
            verified == DRAV_E_MEMORY);
    uint32_t length = 0;
    const long issuer = drav_c_cert_getIssuerCertFromChainWithCert(
        data, static_cast<uint32_t>(half), data + half, static_cast<uint32_t>(size - half), nullptr,
        &length);
    Require(issuer == 0 || issuer == DRAV_E_BUNDLE || issuer == DRAV_E_MEMORY);
    return 0;
}
