// Key ids, the key spec of an id, key-pair pairing by label and id, and the key spec an
// object's usage suggests.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "p11/token/P11ContainerMap.h"
#include "p11/types/P11VendorIds.h"
#include "ossl_interop.h"
#include "token_blob.h"

namespace {

// Checks the rules that place an object by its attributes alone, so no token fixture is needed.
// The numbering is crossed: key spec 2 (signing) gets the suffix "#1" and key spec 1 (exchange)
// gets "#2", and the tests follow it both when an id is made and when it is read back. Two objects
// pair by label and id, and an object's class, flags or certificate usage suggest a key spec. The
// last test compares the hash id of a public key with one computed by OpenSSL.
TEST(KeyIdTest, NameAndSuffixByKeySpec) {
    const struct {
        const char* name;
        uint32_t keySpec;
        uint32_t room;
        CK_RV rv;
        const char* text;
    } cases[] = {
        {"RSA2", 1, 64, CKR_OK, "RSA2#2"},
        {"RSA1", 2, 64, CKR_OK, "RSA1#1"},
        {"RSA1", 3, 64, CKR_OBJECT_HANDLE_INVALID, "RSA1"},
        {"RSA1", 0, 64, CKR_OBJECT_HANDLE_INVALID, "RSA1"},
        // The buffer bounds the text; nothing is written beyond it.
        {"container", 1, 4, CKR_OK, "cont"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " spec " + std::to_string(c.keySpec));
        // One byte more than the largest room of 64, so that out[c.room] is a valid guard byte in
        // every row.
        char out[65];
        std::memset(out, 'Z', sizeof(out));
        // The length goes in as the room and comes back as the number of characters written. With
        // room 4, "container" gives "cont" and still succeeds, its suffix lost; with key spec 3
        // the call fails but leaves the bare name, length 4.
        uint32_t length = c.room;
        EXPECT_EQ(P11MakeKeyId(c.name, c.keySpec, out, &length), c.rv);
        EXPECT_EQ(std::string(out, length), c.text);
        EXPECT_EQ(out[c.room], 'Z');
    }
}

// The suffix decides, not the name before it: "#1" alone is accepted, while "1" without the hash
// sign and the unknown "#3" are invalid. A missing id is reported differently, as an incomplete
// template.
TEST(KeyIdTest, KeySpecFromTheIdSuffix) {
    const struct {
        const char* id;  // null: no CKA_ID
        CK_RV rv;
        uint32_t keySpec;
    } cases[] = {
        {"RSA1#1", CKR_OK, 2},
        {"x#2", CKR_OK, 1},
        {"#1", CKR_OK, 2},
        {"abc", CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"x#3", CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"1", CKR_ATTRIBUTE_VALUE_INVALID, 0},
        {"", CKR_TEMPLATE_INCOMPLETE, 0},
        {nullptr, CKR_TEMPLATE_INCOMPLETE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id == nullptr ? "(none)" : c.id);
        Tmpl t;
        t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, "RSA1");
        if (c.id != nullptr) {
            t.Text(CKA_ID, c.id);
        }
        const P11Bytes blob = BlobOf(t);
        // The failing rows expect 0 here, so an error must not leave a key spec behind.
        uint32_t keySpec = 0;
        EXPECT_EQ(P11KeySpecFromId(blob.data(), blob.size(), &keySpec), c.rv);
        EXPECT_EQ(keySpec, c.keySpec);
    }
}

// Equality is not enough: "x#3" on both sides is still inconsistent, because its suffix names no
// key spec. A label or id absent from one side makes the template incomplete instead.
TEST(KeyIdTest, TwoObjectsFormAPairByLabelAndId) {
    const struct {
        const char* labelA;
        const char* idA;
        const char* labelB;
        const char* idB;
        CK_RV rv;
    } cases[] = {
        {"x", "x#1", "x", "x#1", CKR_OK},
        {"x", "x#2", "x", "x#2", CKR_OK},
        {"x", "x#3", "x", "x#3", CKR_TEMPLATE_INCONSISTENT},
        {"x", "x#1", "y", "x#1", CKR_TEMPLATE_INCONSISTENT},
        {"x", "x#1", "x", "x#2", CKR_TEMPLATE_INCONSISTENT},
        {"x", nullptr, "x", "x#1", CKR_TEMPLATE_INCOMPLETE},
        {nullptr, "x#1", "x", "x#1", CKR_TEMPLATE_INCOMPLETE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.labelA ? c.labelA : "-") + "/" + (c.idA ? c.idA : "-") + " vs " +
                     c.labelB + "/" + c.idB);
        Tmpl a;
        a.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
        // A null leaves the attribute out of the blob altogether, which is what the incomplete
        // rows depend on.
        if (c.labelA != nullptr) {
            a.Text(CKA_LABEL, c.labelA);
        }
        if (c.idA != nullptr) {
            a.Text(CKA_ID, c.idA);
        }
        Tmpl b;
        b.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Text(CKA_LABEL, c.labelB).Text(CKA_ID, c.idB);
        const P11Bytes blobA = BlobOf(a);
        const P11Bytes blobB = BlobOf(b);
        EXPECT_EQ(P11ObjSameKeyPair(blobA.data(), blobA.size(), blobB.data(), blobB.size()), c.rv);
    }
}

// Encryption wins when a certificate allows both: digitalSignature with keyEncipherment gives 1,
// and signing usages alone give 2. A data object belongs to no key spec and gives 0.
TEST(KeySpecFromObjectTest, KeysBySigningFlagsCertificatesByKeyUsage) {
    Pkey key = OsslGenerate(KV_ASYM_RSA, 1024);
    const struct {
        const char* what;
        Tmpl t;
        uint32_t keySpec;
    } cases[] = {
        {"signing private key", Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_SIGN, true), 2},
        {"verifying public key", Tmpl().Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_VERIFY, true), 2},
        {"decrypting private key",
         Tmpl().Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_SIGN, false).Bool(CKA_DECRYPT, true), 1},
        {"signing certificate",
         Tmpl()
             .Ulong(CKA_CLASS, CKO_CERTIFICATE)
             .Bytes(CKA_VALUE, SelfSignedCert(key.get(), "digitalSignature,nonRepudiation")),
         2},
        {"encryption certificate",
         Tmpl()
             .Ulong(CKA_CLASS, CKO_CERTIFICATE)
             .Bytes(CKA_VALUE, SelfSignedCert(key.get(), "digitalSignature,keyEncipherment")),
         1},
        {"certificate without key usage",
         Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Bytes(CKA_VALUE, SelfSignedCert(key.get(), "")),
         1},
        {"data object", Tmpl().Ulong(CKA_CLASS, CKO_DATA), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const P11Bytes blob = BlobOf(c.t);
        EXPECT_EQ(P11KeySpecFromObject(blob.data(), blob.size()), c.keySpec);
    }
}

}  // namespace

namespace {

TEST(PubKeyHashIdTest, Sha1OfTheDerPublicKeyAsOpenSslEncodesIt) {
    for (const uint32_t alg : {KV_ASYM_RSA, KV_ASYM_SM2}) {
        SCOPED_TRACE(alg);
        Pkey key = OsslGenerate(alg, alg == KV_ASYM_RSA ? 1024 : 256);
        // RSA: RSAPublicKey; SM2: the uncompressed point.
        unsigned char* der = nullptr;
        // Both calls allocate the buffer and store it in der. The second returns a size_t, with 0
        // for failure, so after the cast one check for a positive length covers both.
        const int n = alg == KV_ASYM_RSA
                          ? i2d_PublicKey(key.get(), &der)
                          : static_cast<int>(EVP_PKEY_get1_encoded_public_key(key.get(), &der));
        ASSERT_GT(n, 0);
        unsigned char expected[SHA_DIGEST_LENGTH];
        SHA1(der, static_cast<size_t>(n), expected);
        // The buffer came from OpenSSL's allocator and has to go back through it, once the digest
        // is taken.
        OPENSSL_free(der);
        uint8_t id[20];
        uint32_t length = 0;
        ASSERT_EQ(P11PubKeyHashId(FromOssl(key.get(), alg), id, &length), 0u);
        EXPECT_EQ(length, 20u);
        EXPECT_EQ(Bytes(id, id + 20), Bytes(expected, expected + SHA_DIGEST_LENGTH));
    }
}

}  // namespace
