// Private keys made by OpenSSL (PKCS#8) imported into container key specs inside an envelope,
// then used to sign on the token; the signatures checked by OpenSSL.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "crypto/hash/KvHash.h"
#include "p11/token/P11ContainerMap.h"
#include "p11/object/P11KeyWrap.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokHandles.h"
#include "p11/types/P11VendorIds.h"
#include "ossl_interop.h"
#include "slot/hash/SlotHash.h"
#include "store_fixture.h"
#include "token_blob.h"

namespace {

class KeyImportTest : public TokenStoreTest {
protected:
    // A signature of msg by the token's key spec, hashed by the slot layer.
    Bytes SignOnToken(uint32_t container, uint32_t keySpec, KvHashAlgId hash, const Bytes& msg) {
        uint32_t h = 0;
        EXPECT_EQ(SlotCall_HashInit(slot_, hash, &h), 0u);
        EXPECT_EQ(SlotCall_HashData(h, msg.data(), static_cast<uint32_t>(msg.size()), 1), 0u);
        Bytes sig(512);
        uint32_t length = static_cast<uint32_t>(sig.size());
        EXPECT_EQ(SlotCall_CntSignHash(container, keySpec, h, sig.data(), &length), 0u);
        EXPECT_EQ(SlotCall_HashRelease(h), 0u);
        sig.resize(length);
        return sig;
    }
};

TEST_F(KeyImportTest, ImportedKeysSignOnTheTokenAndOpensslVerifies) {
    const Bytes msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Bytes rsa2048 = Pkcs8("rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    const Bytes rsa1024 = Pkcs8("rsa1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
    const Bytes sm2 = Pkcs8("sm2", "-algorithm SM2");
    Pkey sm2Key = Load(sm2);
    ASSERT_NE(sm2Key, nullptr);
    const struct {
        const char* container;
        uint32_t keySpec;
        P11Bytes blob;
        Bytes p8;
        bool isSm2;
    } cases[] = {
        {"IMPRSA", 2, RsaKeyBlob("IMPRSA", 2, rsa2048), rsa2048, false},
        {"IMPRSA2", 1, RsaKeyBlob("IMPRSA2", 1, rsa1024), rsa1024, false},
        {"IMPSM2", 2, Sm2KeyBlob("IMPSM2", 2, sm2Key.get()), sm2, true},
        {"IMPSM2X", 1, Sm2KeyBlob("IMPSM2X", 1, sm2Key.get()), sm2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        uint32_t container = 0;
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(ImportKey(c.blob, &container, &handle), P11Rc::Ok());
        EXPECT_EQ(handle >> 28, kP11KindPrivate);
        EXPECT_EQ((handle >> 16) & 0xF, c.keySpec);

        Pkey key = Load(c.p8);
        ASSERT_NE(key, nullptr);
        const Bytes sig =
            SignOnToken(container, c.keySpec, c.isSm2 ? KV_HASH_SM3 : KV_HASH_SHA256, msg);
        EXPECT_TRUE(OsslVerify(key.get(), c.isSm2 ? nullptr : EVP_sha256(), msg,
                               c.isSm2 ? RawToDerSig(sig) : sig));

        // The object reads back as its stored attributes, without the key's private values.
        P11Bytes read;
        ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
        std::unique_ptr<P11AttrList> list;
        ASSERT_EQ(P11BlobRead(read.data(), read.size(), &list), CKR_OK);
        EXPECT_NE(list->Find(CKA_LABEL), nullptr);
        EXPECT_EQ(list->Find(CKA_PRIME_1), nullptr);
        EXPECT_EQ(list->Find(CKA_PRIVATE_EXPONENT), nullptr);
        EXPECT_EQ(list->Find(P11Vendor(kP11VendorEcD)), nullptr);
    }
}

TEST_F(KeyImportTest, KeyOfAnotherAlgorithmThanTheContainersIsRefusedAndTheKeyKept) {
    const Bytes sm2 = Pkcs8("sm2", "-algorithm SM2");
    const Bytes rsa = Pkcs8("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
    Pkey sm2Key = Load(sm2);
    uint32_t container = 0;
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(ImportKey(Sm2KeyBlob("MIXED", 2, sm2Key.get()), &container, &handle), P11Rc::Ok());

    uint32_t again = 0;
    EXPECT_EQ(ImportKey(RsaKeyBlob("MIXED", 1, rsa), &again, &handle),
              P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT));
    EXPECT_EQ(again, container);
    const Bytes msg = {1, 2, 3};
    EXPECT_TRUE(OsslVerify(sm2Key.get(), nullptr, msg,
                           RawToDerSig(SignOnToken(container, 2, KV_HASH_SM3, msg))))
        << "the signing key the user did not name is untouched";
}

TEST_F(KeyImportTest, IncompleteKeysAreRefusedBeforeTheTokenIsTouched) {
    const Bytes sm2 = Pkcs8("sm2", "-algorithm SM2");
    Pkey sm2Key = Load(sm2);
    const P11Bytes longScalar = Sm2KeyBlob("LONGD", 2, sm2Key.get(), 33);
    uint32_t container = 0;
    CK_OBJECT_HANDLE handle = 0;
    TakeLog();
    EXPECT_EQ(ImportKey(longScalar, &container, &handle), P11Rc::Ck(CKR_MECHANISM_INVALID));
    SlotCntInfo info;
    ASSERT_EQ(P11CntRead(container, &info), P11Rc::Ok());
    EXPECT_TRUE(P11CntSpecEmpty(info, 1) && P11CntSpecEmpty(info, 2)) << "no key generated";
}

TEST_F(KeyImportTest, KeySpecThatHoldsAPrivateKeyTakesNoOther) {
    const Bytes sm2 = Pkcs8("sm2", "-algorithm SM2");
    Pkey sm2Key = Load(sm2);
    uint32_t container = FindContainer("sm2-2");
    ASSERT_NE(container, 0u);
    const P11Bytes blob = Sm2KeyBlob("sm2-2", 2, sm2Key.get());
    uint32_t found = 0;
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(ImportKey(blob, &found, &handle), P11Rc::Ck(CKR_FUNCTION_FAILED));
    EXPECT_EQ(found, container);
}

}  // namespace
