// An application that uses OpenSSL itself loads the token library (which links the same
// libcrypto) and starts and stops it: OpenSSL's answers are the same before, while and after.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "P11Road.h"

namespace {

using Bytes = std::vector<uint8_t>;
using KvP11Road::PKey;

// Returns a null PKey when the context cannot be made or a step fails; the caller must check it.
// `bits` applies to RSA only: 0 skips the size call, which is how the SM2 key is made.
PKey Generate(const char* type, int bits) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
        (bits == 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1))
        EVP_PKEY_keygen(ctx.get(), &key);
    return PKey(key, EVP_PKEY_free);
}

// Fetches the algorithm by name from the default library context on each call, so every phase
// repeats the provider lookup. An unknown name or a failed digest gives an empty vector.
Bytes Digest(const char* name, const std::string& data) {
    // Sized for the longest digest, then cut to the length reported: 32 bytes for SHA256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr),
                                                       EVP_MD_free);
    if (md == nullptr ||
        EVP_Digest(data.data(), data.size(), out.data(), &length, md.get(), nullptr) != 1)
        return {};
    out.resize(length);
    return out;
}

// Signs in two calls: the first, with no output buffer, gives the largest size the signature can
// have, and the second writes it. Any failure gives an empty vector.
Bytes SignWith(EVP_PKEY* key, const EVP_MD* md, const std::string& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, nullptr, 0) != 1)
        return {};
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length,
                       reinterpret_cast<const uint8_t*>(data.data()), data.size()) != 1)
        return {};
    // The second call may report fewer bytes than the first allowed for, as an SM2 signature's DER
    // encoding varies in length; the spare bytes must go.
    out.resize(length);
    return out;
}

// The key and IV are fixed so that equal input gives equal output in every phase.
Bytes Aes128Cbc(const std::string& data) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes. The 26 bytes of kData become 32: the update writes 16 and the
    // final call 16 more, inside a buffer of 42.
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const uint8_t*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return {};
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// What the application computes with OpenSSL; RSA PKCS#1 v1.5 is deterministic, SM2 is not and
// is compared by verification across the phases.
struct Answers {
    // In the order of Compute's name list, so index 0 is SHA256.
    std::vector<Bytes> digests;
    Bytes rsaSignature;
    Bytes aes;
    Bytes sm2Signature;
    // Leaves out sm2Signature, which differs on every run even when nothing is wrong; the test
    // verifies it instead.
    bool operator==(const Answers& o) const {
        return digests == o.digests && rsaSignature == o.rsaSignature && aes == o.aes;
    }
};

const std::string kData = "the application's own data";

Answers Compute(EVP_PKEY* rsa, EVP_PKEY* sm2) {
    Answers a;
    for (const char* name : {"SHA256", "SHA512", "SHA1", "MD5", "SM3", "SHA3-256"})
        a.digests.push_back(Digest(name, kData));
    a.rsaSignature = SignWith(rsa, EVP_sha256(), kData);
    a.aes = Aes128Cbc(kData);
    a.sm2Signature = SignWith(sm2, EVP_sm3(), kData);
    return a;
}

TEST(OpensslNeighbour, AnswersDoNotChangeWhenTheLibraryIsLoaded) {
    // Both keys are made before the library is loaded and serve all phases, so a changed answer
    // cannot come from a changed key.
    const PKey rsa = Generate("RSA", 2048);
    const PKey sm2 = Generate("SM2", 0);
    ASSERT_TRUE(rsa && sm2);
    const Answers before = Compute(rsa.get(), sm2.get());
    // Failed computations return empty vectors, which would compare equal to each other; these
    // checks make sure the baseline holds real results first.
    ASSERT_EQ(before.digests[0].size(), 32u);
    ASSERT_FALSE(before.rsaSignature.empty());
    ASSERT_FALSE(before.sm2Signature.empty());

    std::vector<Answers> phases;
    {
        // The module lives only in this block, so the last Compute runs after its destructor.
        CP11Module module(KV_MODULE_PATH);
        ASSERT_NE(module.F(), nullptr) << module.Error();
        phases.push_back(Compute(rsa.get(), sm2.get()));  // loaded
        ASSERT_EQ(KvP11Road::Initialize(module.F()), CKR_OK);
        CK_ULONG slots = 0;
        // A null list asks for the number of slots only.
        EXPECT_EQ(module.F()->C_GetSlotList(CK_FALSE, nullptr, &slots), CKR_OK);
        phases.push_back(Compute(rsa.get(), sm2.get()));  // started
        EXPECT_EQ(module.F()->C_Finalize(nullptr), CKR_OK);
    }
    phases.push_back(Compute(rsa.get(), sm2.get()));  // unloaded

    // The traced index tells the phase: 0 loaded, 1 started, 2 unloaded.
    for (size_t i = 0; i < phases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(phases[i] == before);
        // Each phase's SM2 signature verifies with the key, and the first one still does.
        for (const Bytes* sig :
             std::vector<const Bytes*>{&phases[i].sm2Signature, &before.sm2Signature}) {
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
            // Neither signing nor verifying sets an SM2 identity; setting one on a single side
            // would make the check fail.
            ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sm3(), nullptr, sm2.get()), 1);
            EXPECT_EQ(
                EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                                 reinterpret_cast<const uint8_t*>(kData.data()), kData.size()),
                1);
        }
    }
    // Nothing was left on the application's error queue, and its random source still works.
    EXPECT_EQ(ERR_peek_error(), 0u);
    uint8_t random[32] = {};
    EXPECT_EQ(RAND_bytes(random, sizeof(random)), 1);
}

}  // namespace
