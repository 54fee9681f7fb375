// An SM2 key pair made on the token with the provider's vendor mechanism, through the function
// list as an application writes it (pkcs11-tool 0.23 cannot ask for one: without a key type it
// sends the RSA mechanism, and with "EC:" it sends CKK_EC, which an SM2 pair is not). The new
// key signs, and OpenSSL verifies with the point the public object holds.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>

#include "DeliverToken.h"
#include "P11Road.h"

namespace {

using namespace KvP11Road;

// The provider's default vendor numbers.
constexpr CK_MECHANISM_TYPE kSm2KeyPairGen = 0x10009;
constexpr CK_ATTRIBUTE_TYPE kEcX = 0x10002;
constexpr CK_ATTRIBUTE_TYPE kEcY = 0x10003;

PKey Sm2Public(const Bytes& x, const Bytes& y) {
    Bytes point = {0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                     point.size());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return PKey(nullptr, EVP_PKEY_free);
    return PKey(key, EVP_PKEY_free);
}

TEST(Sm2KeyGeneration, NewPairSignsAndOpensslVerifies) {
    KvDeliver::CDeliverToken token("rsa");
    ASSERT_TRUE(token.Ready());
    CP11Module module(KV_MODULE_PATH);
    ASSERT_NE(module.F(), nullptr) << module.Error();
    CK_FUNCTION_LIST* f = module.F();
    ASSERT_EQ(Initialize(f), CKR_OK);
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(FirstTokenSlot(f, &slot), CKR_OK);
    ASSERT_EQ(OpenUserSession(f, slot, &session), CKR_OK);

    // The edition's fixed label names the container; the id names the signing side.
    const std::string label = "VELTO_PKCS11_PRI_ENV";
    const std::string id = "RSA2#1";
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_CLASS, &publicClass, sizeof(publicClass)},
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_VERIFY, &yes, sizeof(yes)},
        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        {CKA_ID, const_cast<char*>(id.data()), id.size()},
    };
    CK_ATTRIBUTE privateTemplate[] = {
        {CKA_CLASS, &privateClass, sizeof(privateClass)},
        {CKA_TOKEN, &yes, sizeof(yes)},
        {CKA_SIGN, &yes, sizeof(yes)},
        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
        {CKA_ID, const_cast<char*>(id.data()), id.size()},
    };
    CK_MECHANISM generate = {kSm2KeyPairGen, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    ASSERT_EQ(f->C_GenerateKeyPair(session, &generate, publicTemplate, 5, privateTemplate, 5,
                                   &publicKey, &privateKey),
              CKR_OK);

    Bytes x;
    Bytes y;
    ASSERT_EQ(Attribute(f, session, publicKey, kEcX, &x), CKR_OK);
    ASSERT_EQ(Attribute(f, session, publicKey, kEcY, &y), CKR_OK);
    ASSERT_EQ(x.size(), 32u);
    ASSERT_EQ(y.size(), 32u);
    const PKey key = Sm2Public(x, y);
    ASSERT_NE(key, nullptr);

    const Bytes message(100, 0x3C);
    Bytes signature;
    ASSERT_EQ(Sign(f, session, kSm3WithSm2, privateKey, message, &signature), CKR_OK);
    EXPECT_TRUE(VerifySm2(key.get(), message, signature));
    EXPECT_EQ(f->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

}  // namespace
