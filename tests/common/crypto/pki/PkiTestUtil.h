#pragma once
// Helpers of the certificate, envelope, PKCS#7 and PKCS#12 tests: DER pieces put together and
// taken apart, OpenSSL objects and their DER, keys and certificates made by the openssl
// command, and the time zone the tests read local times in.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EncTestUtil.h"

// One DER element of a tag (one or two identifier bytes) around the content.
Bytes Tlv(uint32_t tag, const Bytes& content);
// The elements of a run of DER elements, each with its header; empty when the run is broken.
std::vector<Bytes> Elements(const Bytes& run);
// The content of one element.
Bytes Content(const Bytes& element);
Bytes Join(const std::vector<Bytes>& parts);
// Whether `needle` occurs in `hay`.
bool Contains(const Bytes& hay, const Bytes& needle);

// The bytes of a block handed out by the library (KvMemAlloc), which is freed.
Bytes TakeBlock(uint8_t* block, int32_t length);

// Makes OpenSSL's legacy ciphers (RC2, ...) available next to the default ones.
bool LoadLegacyProvider();

// Local time eight hours ahead of UTC, without daylight saving, so that conversions show.
void UseTestTimeZone();

// OpenSSL objects.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct EvpPkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

X509Ptr LoadX509(const Bytes& der);
// A PEM private key file.
PkeyPtr LoadPrivateKey(const std::string& path);

// The DER that an OpenSSL encoder writes (empty on failure).
template <typename T>
Bytes I2d(int (*encode)(const T*, unsigned char**), const T* value) {
    unsigned char* out = nullptr;
    const int n = encode(value, &out);
    Bytes b(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return b;
}

// name.key (genpkey with the algorithm options), name.pem (req -x509 with req.cnf, which the
// directory must hold, and the further req options) and name.der.
bool MakeKeyAndCert(const OpensslDir& dir, const std::string& name, const std::string& alg,
                    const std::string& reqArgs);

// A test suite whose fixtures the openssl command makes once in a private directory.
class OpensslSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite();
    void SetUp() override;

    static OpensslDir* dir_;
    static bool ok_;  // set by the suite's SetUpTestSuite when every fixture was made
};
