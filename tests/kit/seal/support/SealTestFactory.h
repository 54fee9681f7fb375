#pragma once
// Seals and signers made by the tests with OpenSSL: an SM2 or RSA key with a self-signed
// certificate (subject CN and OU chosen), seals of both standards whose fields are the values
// of a SealSpec and whose maker's signature is a real SM2 signature, vendor records, and
// OpenSSL's SM2 and RSA signatures and checks.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitTestCa.h"

namespace SealTest {

using Bytes = std::vector<unsigned char>;

using KitTest::Pkey;

struct Signer {
    Pkey key;
    Bytes cert;  // DER, self-signed
};
Signer MakeSm2Signer(const std::string& cn, const std::string& ou = "Seal Office");
Signer MakeRsaSigner(const std::string& cn);
// A certificate (DER) of a public key held elsewhere (a token's), issued by `issuer`.
Bytes IssueCertificate(EVP_PKEY* subject, const Signer& issuer, const std::string& cn);

inline const char kSm2WithSm3[] = "1.2.156.10197.1.501";

struct SealSpec {
    std::string id = "ES";
    long version = 4;
    std::string vid = "VELTO-TEST";
    long type = 1;
    std::string name = "\u6d4b\u8bd5\u4e13\u7528\u7ae0";  // UTF-8
    std::string esId = "1101000000001";
    std::string createDate = "20250101080000Z";  // GeneralizedTime; the GM/T 0031 seal cuts "20"
    std::string validStart = "20250102000000Z";
    std::string validEnd = "20350101000000Z";
    std::string picType = "png";
    Bytes picture = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0x00};
    long width = 4000;
    long height = 3800;
    bool withCertificate = true;  // the property's certificate list holds the maker's certificate
};

// SESeal and GBSESeal (DER), signed by the maker with SM2.
Bytes MakeGmSeal(const Signer& maker, const SealSpec& spec = SealSpec());
Bytes MakeGbSeal(const Signer& maker, const SealSpec& spec = SealSpec());

// SM2 with SM3 and the default ID, the signature in DER form; RSA PKCS#1 with SHA-256.
Bytes Sign(const Signer& signer, const Bytes& data);
bool Sm2Verifies(const Bytes& cert, const Bytes& data, const Bytes& signature);

// A 968-byte vendor record with these fields (times: year, month, day, hour, minute, second).
struct RecordSpec {
    std::string userName = "Test User";
    int16_t algorithm = 4;
    uint32_t width = 12345;
    uint32_t height = 6789;
    std::string sealNameGbk = "\xb2\xe2\xca\xd4\xd5\xc2";  // GBK of the seal name
    uint16_t created[6] = {2025, 1, 1, 8, 0, 0};
    uint16_t validStart[6] = {2025, 1, 2, 0, 0, 0};
    uint16_t validEnd[6] = {2035, 1, 1, 0, 0, 0};
};
Bytes MakeRecord(const RecordSpec& spec = RecordSpec());

// The DER of an OpenSSL object through its i2d function; empty when encoding fails.
template <typename T>
Bytes DerOf(int (*i2d)(const T*, unsigned char**), const T* value) {
    unsigned char* der = nullptr;
    const int length = i2d(value, &der);
    Bytes out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return out;
}

std::string Base64(const Bytes& data);
Bytes Unbase64(const std::string& text);
Bytes BytesOf(const std::string& text);
std::string TextOf(const Bytes& bytes);

}  // namespace SealTest
