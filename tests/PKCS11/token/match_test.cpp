// Key and certificate objects matched to the container key spec that holds their key, by
// comparing public keys and by trial signing on the token.

#include <gtest/gtest.h>

#include <cstring>

#include "p11/token/P11ContainerMap.h"
#include "p11/token/P11KeyPairMatch.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokContent.h"
#include "p11/types/P11VendorIds.h"
#include "ossl_interop.h"
#include "slot/keys/SlotKeys.h"
#include "store_fixture.h"
#include "token_blob.h"

namespace {

// Matches key and certificate blobs against the containers of a provisioned token. PublicKey reads
// a key back from the token and KeyObject turns it into a stored object's blob, so the container
// and key spec it was read from are the answer the lookup has to give. The remaining tests cover a
// key that no container holds, a trial private-key operation as proof that a key spec holds the
// matching private key, and the lookup by label. The slot and the open application come from the
// base fixture.
class KeyPairMatchTest : public TokenStoreTest {
protected:
    // A failed read marks the test failed but still returns the key, because GoogleTest's ASSERT
    // macros cannot be used in a function that returns a value.
    BlkAsymKeyTag PublicKey(uint32_t container, uint32_t keySpec) {
        BlkAsymKeyTag key{};
        EXPECT_EQ(SlotCall_CntReadPubKey2(container, keySpec, &key), 0u);
        return key;
    }
    // A key object carrying the public values of `key`.
    P11Bytes KeyObject(CK_OBJECT_CLASS cls, const BlkAsymKeyTag& key) {
        Tmpl t;
        // Both usage flags are set whatever the class or key spec, so an exchange key also claims
        // to sign. A lookup that went by the flags would answer 2 for it, and the test that
        // expects 1 would fail.
        t.Ulong(CKA_CLASS, cls).Bool(CKA_SIGN, true).Bool(CKA_VERIFY, true);
        if (key.algorithm == KV_ASYM_SM2) {
            t.Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2))
                .Bytes(P11Vendor(kP11VendorEcX), Bytes(key.sm2.x, key.sm2.x + 32))
                .Bytes(P11Vendor(kP11VendorEcY), Bytes(key.sm2.y, key.sm2.y + 32));
        } else {
            // The modulus takes keyLen bytes and the exponent its own eLen, so unused room in the
            // record's arrays stays out of the blob.
            t.Ulong(CKA_KEY_TYPE, CKK_RSA)
                .Bytes(CKA_MODULUS, Bytes(key.rsa.n, key.rsa.n + key.keyLen))
                .Bytes(CKA_PUBLIC_EXPONENT, Bytes(key.rsa.e, key.rsa.e + key.rsa.eLen));
        }
        return BlobOf(t);
    }
};

TEST_F(KeyPairMatchTest, RsaAndSm2ObjectsFindTheirContainerKeySpec) {
    for (const char* name : {"rsa-1", "sm2-2"}) {
        const uint32_t container = FindContainer(name);
        ASSERT_NE(container, 0u) << name;
        for (const uint32_t keySpec : {1u, 2u}) {
            P11Bytes der;
            // The certificate is the token's own, so its public key has to lead back to this same
            // key spec.
            ASSERT_EQ(P11TokReadCertDer(container, keySpec, &der), P11Rc::Ok());
            const BlkAsymKeyTag key = PublicKey(container, keySpec);
            const struct {
                const char* what;
                uint32_t kind;
                P11Bytes blob;
            } cases[] = {
                {"certificate", kP11ObjCert,
                 BlobOf(Tmpl()
                            .Ulong(CKA_CLASS, CKO_CERTIFICATE)
                            .Bytes(CKA_VALUE, std::vector<uint8_t>(der.begin(), der.end())))},
                {"public key", kP11ObjPublic, KeyObject(CKO_PUBLIC_KEY, key)},
                {"private key", kP11ObjPrivate, KeyObject(CKO_PRIVATE_KEY, key)},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(name) + " spec " + std::to_string(keySpec) + " " + c.what);
                uint32_t found = 0;
                uint32_t foundSpec = 0;
                // The outputs mean something only after success, hence the ASSERT before they are
                // compared.
                ASSERT_EQ(P11LocateObjectContainer(slot_, app_, c.kind, c.blob.data(),
                                                   c.blob.size(), &found, &foundSpec),
                          P11Rc::Ok());
                EXPECT_EQ(found, container);
                EXPECT_EQ(foundSpec, keySpec);
            }
        }
    }
}

// With no matching key the lookup still succeeds: it hands out a new, empty container and takes
// the key spec from the object's usage.
TEST_F(KeyPairMatchTest, AKeyOfNoContainerGetsAFreshOne) {
    Pkey foreign = OsslGenerate(KV_ASYM_RSA, 1024);
    const P11Bytes blob = KeyObject(CKO_PUBLIC_KEY, FromOssl(foreign.get(), KV_ASYM_RSA));
    uint32_t container = 0;
    uint32_t keySpec = 0;
    ASSERT_EQ(P11LocateObjectContainer(slot_, app_, kP11ObjPublic, blob.data(), blob.size(),
                                       &container, &keySpec),
              P11Rc::Ok());
    EXPECT_NE(container, FindContainer("rsa-1"));
    EXPECT_NE(container, FindContainer("sm2-2"));
    EXPECT_EQ(keySpec, 2u) << "a verifying key goes to the signing key spec";
    SlotCntInfo info;
    ASSERT_EQ(P11CntRead(container, &info), P11Rc::Ok());
    EXPECT_EQ(P11CntName(info).size(), 36u) << "named with a fresh identifier";
    // The new container exists on the token but holds nothing under either key spec; storing the
    // key is left to a later step.
    EXPECT_TRUE(P11CntSpecEmpty(info, 1) && P11CntSpecEmpty(info, 2));

    // An elliptic curve key of the general PKCS#11 type is refused outright and gets no fresh
    // container.
    const P11Bytes ecKey =
        BlobOf(Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Ulong(CKA_KEY_TYPE, CKK_EC));
    EXPECT_EQ(P11LocateObjectContainer(slot_, app_, kP11ObjPublic, ecKey.data(), ecKey.size(),
                                       &container, &keySpec),
              P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT));
}

// The failing rows pair a key spec with the key from the other key spec of the same container.
// Container and algorithm are right there, so the refusal can come only from the key itself.
TEST_F(KeyPairMatchTest, TrialSignatureTellsWhetherTheKeySpecHoldsThePrivateKey) {
    const uint32_t rsa = FindContainer("rsa-1");
    const uint32_t sm2 = FindContainer("sm2-2");
    const struct {
        const char* what;
        uint32_t container;
        uint32_t keySpec;
        BlkAsymKeyTag key;
        bool pairs;
    } cases[] = {
        {"RSA signing pair", rsa, 2, PublicKey(rsa, 2), true},
        {"RSA exchange pair", rsa, 1, PublicKey(rsa, 1), true},
        {"SM2 signing pair", sm2, 2, PublicKey(sm2, 2), true},
        {"RSA key of the other key spec", rsa, 2, PublicKey(rsa, 1), false},
        {"SM2 key of the other key spec", sm2, 1, PublicKey(sm2, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const P11Rc signed_ = P11CheckKeyPair(slot_, c.container, c.keySpec, c.key);
        EXPECT_EQ(signed_.IsOk(), c.pairs) << std::hex << signed_.value();
        // The decryption check is run for RSA rows alone and has to agree with the trial
        // signature.
        if (c.key.algorithm == KV_ASYM_RSA) {
            EXPECT_EQ(P11CheckKeyPairDecrypt(c.container, c.keySpec, c.key).IsOk(), c.pairs);
        }
    }
}

// The container's name has to be a prefix of the label, not the other way round: "rsa-1-signing"
// starts with "rsa-1" and matches, while "rsa" is shorter than the name and finds nothing.
TEST_F(KeyPairMatchTest, ContainerByLabelPrefix) {
    const struct {
        const char* label;
        const char* container;  // null: none
    } cases[] = {
        {"rsa-1-signing", "rsa-1"},
        {"sm2-2", "sm2-2"},
        {"rsa", nullptr},
        {"other", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const P11Bytes blob =
            BlobOf(Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, c.label));
        uint32_t container = 0;
        const P11Rc rc = P11FindContainerByLabel(app_, blob.data(), blob.size(), &container);
        if (c.container == nullptr) {
            EXPECT_EQ(rc, P11Rc::Ck(CKR_DEVICE_ERROR));
        } else {
            ASSERT_EQ(rc, P11Rc::Ok());
            EXPECT_EQ(container, FindContainer(c.container));
        }
    }
}

}  // namespace
