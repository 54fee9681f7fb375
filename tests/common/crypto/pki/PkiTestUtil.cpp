/*
 * Builds and splits DER byte strings, and makes and loads the keys and certificates that tests
 * compare against. The DER helpers return new byte strings, so a test can split a run into
 * elements, change one and join them again with fresh lengths. The loaders turn DER or PEM from
 * the openssl command into owning pointers, null on failure. The suite base holds a shared
 * directory and a success flag: a derived suite fills both in its own set-up, SetUp fails a test
 * without the flag, and the tear-down clears them.
 */
#include "PkiTestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <openssl/pem.h>
#include <openssl/provider.h>

#include <cstdio>

#include "platform/encoding/KvBer.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"

Bytes Tlv(uint32_t tag, const Bytes& content) {
    // The encoders return a size when given no output, so the header is measured first and written
    // second: tag 0x30 with 3 content bytes gives 30 03 and then the content.
    Bytes out(KvBerEncodeTag(tag, nullptr) +
              KvBerEncodeLen(static_cast<uint32_t>(content.size()), nullptr));
    const uint32_t t = KvBerEncodeTag(tag, out.data());
    KvBerEncodeLen(static_cast<uint32_t>(content.size()), out.data() + t);
    return out + content;
}

std::vector<Bytes> Elements(const Bytes& run) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < run.size()) {
        uint32_t content = 0;
        uint32_t header = 0;
        if (KvDerGetTagAndLen(run.data() + at, static_cast<int32_t>(run.size() - at), nullptr,
                              &content, &header) != 0) {
            // One bad header drops the elements already found, so a caller never sees half a run.
            return {};
        }
        out.emplace_back(run.begin() + at, run.begin() + at + header + content);
        at += header + content;
    }
    return out;
}

Bytes Content(const Bytes& element) {
    uint32_t header = 0;
    if (KvDerGetTagAndLen(element.data(), static_cast<int32_t>(element.size()), nullptr, nullptr,
                          &header) != 0) {
        return {};
    }
    return Bytes(element.begin() + header, element.end());
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out = out + p;
    }
    return out;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

Bytes TakeBlock(uint8_t* block, int32_t length) {
    Bytes out(block, block + (block == nullptr || length < 0 ? 0 : length));
    // KvMemFree takes the address of a void pointer. The block is freed even when a negative
    // length makes the copy empty.
    void* p = block;
    KvMemFree(&p);
    return out;
}

namespace {

// The providers stay loaded for the process and are unloaded before OpenSSL cleans up.
class LegacyProviders {
public:
    // Loading a provider by name stops OpenSSL from loading the default one by itself, hence both.
    LegacyProviders()
        : legacy_(OSSL_PROVIDER_load(nullptr, "legacy")),
          default_(OSSL_PROVIDER_load(nullptr, "default")) {}
    ~LegacyProviders() {
        OSSL_PROVIDER_unload(legacy_);
        OSSL_PROVIDER_unload(default_);
    }
    bool Loaded() const { return legacy_ != nullptr && default_ != nullptr; }

private:
    OSSL_PROVIDER* legacy_;
    OSSL_PROVIDER* default_;
};

}  // namespace

bool LoadLegacyProvider() {
    static const LegacyProviders providers;
    return providers.Loaded();
}

void UseTestTimeZone() {
    // POSIX counts zones westward, so the minus sign means ahead of UTC.
    setenv("TZ", "CST-8", 1);
    tzset();
}

X509Ptr LoadX509(const Bytes& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

PkeyPtr LoadPrivateKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return nullptr;
    }
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return PkeyPtr(k);
}

bool MakeKeyAndCert(const OpensslDir& dir, const std::string& name, const std::string& alg,
                    const std::string& reqArgs) {
    // Each later command reads a file that an earlier one wrote, and the first failure ends the
    // chain.
    return dir.Run("genpkey -algorithm " + alg + " -out " + name + ".key") &&
           dir.Run("req -config req.cnf -x509 -key " + name + ".key " + reqArgs + " -out " + name +
                   ".pem") &&
           dir.Run("x509 -in " + name + ".pem -outform DER -out " + name + ".der");
}

OpensslDir* OpensslSuite::dir_ = nullptr;
bool OpensslSuite::ok_ = false;

void OpensslSuite::TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    ok_ = false;
}

void OpensslSuite::SetUp() {
    ASSERT_TRUE(ok_) << "the openssl command could not make the fixtures";
}
