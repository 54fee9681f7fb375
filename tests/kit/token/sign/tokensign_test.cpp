// Libraries of type 10 hash by themselves: the kit hands the raw message to SKF_Qz_RSASignData
// (with the caller's hash code) and SKF_Qz_ECCSignData, and leaves the padding of an RSA
// decryption to the library. Checked against a stand-in library that this program exports
// itself: it signs with keys of its own through OpenSSL and records what it was given; OpenSSL
// checks the signatures the kit hands out.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitTestCa.h"
#include "base/drav_c_codes.h"
#include "device/drav_usage.h"
#include "pki/sign/drav_c_sign.h"
#include "gmt0016/gmt0016.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The default SM2 identity, which enters the digest through Z. Signing and verifying must use the
// same one, and sizeof minus 1 leaves out the terminating zero.
constexpr char kSm2Id[] = "1234567812345678";
constexpr ULONG kSarOk = 0;
constexpr ULONG kSarFail = 0x0A000001;

EVP_PKEY* RsaKey() {
    static const KitTest::Pkey key = KitTest::RsaKey();
    return key.get();
}

EVP_PKEY* Sm2Key() {
    static const KitTest::Pkey key = KitTest::Sm2Key();
    return key.get();
}

// What the stand-in was given last.
struct Recorded {
    Bytes message;
    ULONG hashCode = 0;
    std::string function;
} g_recorded;

// Looks at the low 16 bits only: 0x10004 gives 4 and so SHA-256. Any other value, such as 2, gives
// SHA-1.
const EVP_MD* DigestOf(ULONG hashCode) {
    return (hashCode & 0xFFFF) == 4 ? EVP_sha256() : EVP_sha1();
}

// Signs with OpenSSL: SM2 with the default identity when `sm2`.
Bytes Sign(EVP_PKEY* key, const EVP_MD* md, bool sm2, const BYTE* data, ULONG length) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Belongs to the digest context once the initialisation has set it, so it is not freed
    // separately.
    EVP_PKEY_CTX* pctx = nullptr;
    size_t size = 0;
    // The identity has to be set after the initialisation and before any data is hashed. The last
    // call, with no output buffer, only asks for the largest possible size.
    if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1 ||
        (sm2 && EVP_PKEY_CTX_set1_id(pctx, kSm2Id, sizeof kSm2Id - 1) <= 0) ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data, length) != 1) {
        return {};
    }
    Bytes out(size);
    if (EVP_DigestSign(ctx.get(), out.data(), &size, data, length) != 1) {
        return {};
    }
    // A DER signature can be shorter than the maximum asked for above, and the second call reports
    // the true size.
    out.resize(size);
    return out;
}

// The signature is expected in the form OpenSSL makes, which for SM2 is DER. A failing step ends
// the chain and counts as not verified.
bool Verifies(EVP_PKEY* key, const EVP_MD* md, bool sm2, const Bytes& data, const Bytes& sig) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    return EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) == 1 &&
           (!sm2 || EVP_PKEY_CTX_set1_id(pctx, kSm2Id, sizeof kSm2Id - 1) > 0) &&
           EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

}  // namespace

// The stand-in's entry points, found by name in this program.
extern "C" __attribute__((visibility("default"))) ULONG SKF_Qz_RSASignData(
    HCONTAINER, BYTE* data, ULONG length, BYTE* signature, ULONG* signatureLength, ULONG hashCode) {
    // Copies the message, since the caller's buffer is only sure to exist during the call, and
    // keeps the hash code unmasked so that a test can see whether the upper bits arrived.
    g_recorded = {Bytes(data, data + length), hashCode, "SKF_Qz_RSASignData"};
    const Bytes made = Sign(RsaKey(), DigestOf(hashCode), false, data, length);
    if (made.empty() || *signatureLength < made.size()) {
        return kSarFail;
    }
    std::memcpy(signature, made.data(), made.size());
    *signatureLength = static_cast<ULONG>(made.size());
    return kSarOk;
}

extern "C" __attribute__((visibility("default"))) ULONG SKF_Qz_ECCSignData(
    HCONTAINER, BYTE* data, ULONG length, ECCSIGNATUREBLOB* signature) {
    g_recorded = {Bytes(data, data + length), 0, "SKF_Qz_ECCSignData"};
    // If signing fails the result is empty, d2i_ECDSA_SIG finds nothing to parse, and the null
    // check below turns that into a failure code.
    const Bytes der = Sign(Sm2Key(), EVP_sm3(), true, data, length);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) {
        return kSarFail;
    }
    std::memset(signature, 0, sizeof *signature);
    // The blob's fields have 64 bytes each, and a 256-bit number fills the right half behind 32
    // zero bytes. BN_bn2binpad keeps leading zeros, without which a short number would be shifted.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), signature->r + 32, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), signature->s + 32, 32);
    ECDSA_SIG_free(sig);
    return kSarOk;
}

// A library that removed the padding itself: the block it hands back is the plaintext.
extern "C" __attribute__((visibility("default"))) ULONG SKF_RSADecrypt(HCONTAINER, BYTE* in,
                                                                       ULONG length, BYTE* out,
                                                                       ULONG* outLength, ULONG) {
    g_recorded = {Bytes(in, in + length), 0, "SKF_RSADecrypt"};
    // No decryption takes place here: the input is handed back unchanged, so a test chooses the
    // block the kit gets to see.
    if (*outLength < length) {
        return kSarFail;
    }
    std::memcpy(out, in, length);
    *outLength = length;
    return kSarOk;
}

namespace {

// A context of type 10 with an open container, its library this program.
class TypeTen : public testing::Test {
protected:
    void SetUp() override {
        // A null name opens the running program itself, so a lookup by name finds the functions
        // exported above. This is why they have C linkage and default visibility and stand outside
        // the unnamed namespace.
        self_ = dlopen(nullptr, RTLD_NOW);
        ASSERT_NE(self_, nullptr);
        ctx_.type = 10;
        ctx_.module = self_;
        ctx_.hDev = &device_;
        ctx_.hApplication = &application_;
        ctx_.hContainer = &container_;
        // The record is global and would otherwise still hold the call of an earlier test.
        g_recorded = {};
    }
    void TearDown() override { dlclose(self_); }

    void* self_ = nullptr;
    int device_ = 0, application_ = 0, container_ = 0;
    GM_SKF_CTX ctx_{};
};

const Bytes kMessage = {'t', 'h', 'e', ' ', 'r', 'a', 'w', ' ', 'm', 'e', 's', 's', 'a', 'g', 'e'};

TEST_F(TypeTen, RsaSignsTheRawMessageWithTheCallersHashCode) {
    ctx_.keySpec = DRAV_KEYSPEC_RSA_SIGN;
    for (uint32_t hashCode : {0x10004u, 2u}) {
        SCOPED_TRACE(hashCode);
        Bytes signature(512);
        uint32_t length = static_cast<uint32_t>(signature.size());
        ASSERT_EQ(l_doRsaSignWithContainerOpened(&ctx_, kMessage.data(),
                                                 static_cast<uint32_t>(kMessage.size()),
                                                 signature.data(), &length, hashCode),
                  0);
        signature.resize(length);
        EXPECT_EQ(g_recorded.function, "SKF_Qz_RSASignData");
        EXPECT_EQ(g_recorded.message, kMessage) << "the message itself, not a digest of it";
        EXPECT_EQ(g_recorded.hashCode, hashCode);
        EXPECT_TRUE(Verifies(RsaKey(), DigestOf(hashCode), false, kMessage, signature));
    }
}

TEST_F(TypeTen, Sm2SignsTheRawMessageIntoDer) {
    ctx_.keySpec = DRAV_KEYSPEC_SM2_SIGN;
    Bytes signature(128);
    uint32_t length = static_cast<uint32_t>(signature.size());
    // The library returns r and s in a fixed blob, and the kit has to convert them to DER, the
    // form Verifies accepts. Two 256-bit numbers take at most 72 bytes in DER, so 128 are enough.
    ASSERT_EQ(l_doSm2SignWithContainerOpened(&ctx_, kMessage.data(),
                                             static_cast<uint32_t>(kMessage.size()),
                                             signature.data(), &length),
              0);
    signature.resize(length);
    EXPECT_EQ(g_recorded.function, "SKF_Qz_ECCSignData");
    EXPECT_EQ(g_recorded.message, kMessage);
    EXPECT_TRUE(Verifies(Sm2Key(), EVP_sm3(), true, kMessage, signature));
}

TEST_F(TypeTen, DecryptionLeavesThePaddingToTheLibrary) {
    ctx_.keySpec = DRAV_KEYSPEC_RSA_SIGN;
    // Starts with 00 01, so it is not a type-2 block, and any attempt to strip a padding would
    // have to fail or change it.
    const Bytes block = {0x00, 0x01, 0x02, 'n', 'o', 't', ' ', 'p', 'a', 'd', 'd', 'e', 'd'};
    Bytes plain(block.size());
    uint32_t length = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(GM_SKF_CTX_DoAsymDec(&ctx_, block.data(), static_cast<uint32_t>(block.size()), 0,
                                   plain.data(), &length),
              0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + length), block);
    // Another type removes a PKCS#1 padding, which this block does not have.
    ctx_.type = 41;
    // The previous call wrote the output length here, so the capacity is set again before the
    // variable is reused.
    length = static_cast<uint32_t>(plain.size());
    EXPECT_EQ(GM_SKF_CTX_DoAsymDec(&ctx_, block.data(), static_cast<uint32_t>(block.size()), 0,
                                   plain.data(), &length),
              long(DRAV_E_PADDING));
}

}  // namespace
