// Key records from key blobs, the envelope a private key travels in (opened with OpenSSL), the
// comparison of public keys and certificates, and the entries stripped of key material.

#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <cstddef>
#include <cstring>

#include "crypto/symm/KvSymm.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11CertUsage.h"
#include "p11/token/P11KeyPairMatch.h"
#include "p11/token/P11KeyRecord.h"
#include "p11/token/P11PrivImport.h"
#include "p11/types/P11VendorIds.h"
#include "ossl_interop.h"
#include "token_blob.h"

namespace {

// Uses OpenSSL as the independent judge of how keys are stored, wrapped and compared. Keys made by
// OpenSSL become templates, then blobs, then key records, whose numbers are checked against the
// originals. The envelope tests go on from such a record: they wrap it under a session key, then
// recover the session key with the wrapping private key and decrypt the contents with SM4. Later
// tests cover public key and certificate comparison, certificate usage, and removing or replacing
// attributes in a blob.
Bytes Sm2Part(EVP_PKEY* key, int part) {
    const BlkAsymKeyTag k = FromOssl(key, KV_ASYM_SM2);
    const uint8_t* p = part == 0 ? k.sm2.x : part == 1 ? k.sm2.y : k.sm2.d;
    return Bytes(p, p + 32);
}

// The key's numbers are added by the shared helper, so the blob holds what a full private key
// record needs.
Tmpl RsaPrivateTemplate(EVP_PKEY* key) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Ulong(CKA_KEY_TYPE, CKK_RSA);
    return AddRsaPrivateValues(t, key);
}

// The point is stored beside the scalar, because a public key record cannot be made from the
// scalar alone.
Tmpl Sm2PrivateTemplate(EVP_PKEY* key) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2))
        .Bytes(P11Vendor(kP11VendorEcX), Sm2Part(key, 0))
        .Bytes(P11Vendor(kP11VendorEcY), Sm2Part(key, 1))
        .Bytes(P11Vendor(kP11VendorEcD), Sm2Part(key, 2));
    return t;
}

// Padding is not removed: the caller gets whole blocks and deals with any padding itself. ECB
// needs no initialisation vector, so the session key alone opens the data.
Bytes Sm4EcbDecrypt(const uint8_t* key, const Bytes& in) {
    Bytes out(in.size());
    uint32_t n = static_cast<uint32_t>(out.size());
    EXPECT_EQ(
        KvSymmDecEcb(KV_SYMM_SM4, key, in.data(), static_cast<uint32_t>(in.size()), out.data(), &n),
        0u);
    out.resize(n);
    return out;
}

// The field of the private key blob at `offset`, without its left padding.
Bytes Field(const Bytes& blob, size_t offset, size_t width, size_t keep) {
    // Values sit at the right end of their fields. For a 1024-bit modulus, offset 8, width 256 and
    // keep 128 give the bytes from 136 up to 264.
    return Bytes(blob.begin() + static_cast<long>(offset + width - keep),
                 blob.begin() + static_cast<long>(offset + width));
}

TEST(KeyRecordTest, RsaRecordHoldsOpenSslsNumbersAtTheKeyLength) {
    Pkey key = OsslGenerate(KV_ASYM_RSA, 2048);
    const P11Bytes blob = BlobOf(RsaPrivateTemplate(key.get()));
    P11KeyRecord record;
    ASSERT_EQ(P11KeyRecordFromBlob(blob.data(), blob.size(), &record), CKR_OK);
    const BlkAsymKeyTag expected = FromOssl(key.get(), KV_ASYM_RSA);
    EXPECT_EQ(record.key.algorithm, KV_ASYM_RSA);
    // The length is in bytes: 2048 bits are 256.
    EXPECT_EQ(record.key.keyLen, 256u);
    // From the modulus on, field by field; the exponent as its significant bytes.
    EXPECT_EQ(std::memcmp(record.key.rsa.n, expected.rsa.n,
                          sizeof(expected.rsa) - offsetof(BlkRsaKeyTag, n)),
              0);
    EXPECT_EQ(Bytes(record.key.rsa.e, record.key.rsa.e + record.key.rsa.eLen),
              RsaNumber(key.get(), OSSL_PKEY_PARAM_RSA_E));
    // A record with its private parts forgotten keeps the public key only.
    record.ClearPrivate();
    // A prime of a 2048-bit key takes 128 bytes, so this covers the whole of it; the modulus must
    // survive the clearing.
    const uint8_t zeros[128] = {};
    EXPECT_EQ(std::memcmp(record.key.rsa.p, zeros, sizeof(zeros)), 0);
    EXPECT_EQ(std::memcmp(record.key.rsa.n, expected.rsa.n, 256), 0);
}

// Every blob is read twice, as a whole key and as a public key, and the two may disagree. RSA
// without its primes is still a good public key, and an SM2 scalar without its point is accepted
// as a whole key but not as a public one. A modulus of 192 bytes, 1536 bits, is refused both ways.
TEST(KeyRecordTest, KeysThatCannotBeImportedAreRefused) {
    Pkey rsa = OsslGenerate(KV_ASYM_RSA, 1024);
    Pkey sm2 = OsslGenerate(KV_ASYM_SM2, 256);
    // Stored values lose their leading zero bytes, so a shorter scalar is a whole one; a longer
    // one is not.
    Bytes longD = Sm2Part(sm2.get(), 2);
    longD.push_back(0x5A);
    const struct {
        const char* what;
        Tmpl t;
        CK_RV whole;
        CK_RV pub;
    } cases[] = {
        {"RSA without a prime",
         Tmpl()
             .Ulong(CKA_KEY_TYPE, CKK_RSA)
             .Bytes(CKA_MODULUS, RsaNumber(rsa.get(), OSSL_PKEY_PARAM_RSA_N))
             .Bytes(CKA_PUBLIC_EXPONENT, RsaNumber(rsa.get(), OSSL_PKEY_PARAM_RSA_E)),
         CKR_FUNCTION_FAILED, CKR_OK},
        {"RSA of 1,536 bits",
         Tmpl()
             .Ulong(CKA_KEY_TYPE, CKK_RSA)
             .Bytes(CKA_MODULUS, Bytes(192, 0xC1))
             .Bytes(CKA_PUBLIC_EXPONENT, Bytes{1, 0, 1}),
         CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED},
        {"SM2 scalar of 33 bytes",
         Tmpl()
             .Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2))
             .Bytes(P11Vendor(kP11VendorEcX), Sm2Part(sm2.get(), 0))
             .Bytes(P11Vendor(kP11VendorEcY), Sm2Part(sm2.get(), 1))
             .Bytes(P11Vendor(kP11VendorEcD), longD),
         CKR_FUNCTION_FAILED, CKR_OK},
        {"SM2 without its point",
         Tmpl()
             .Ulong(CKA_KEY_TYPE, P11Vendor(kP11VendorKeySm2))
             .Bytes(P11Vendor(kP11VendorEcD), Sm2Part(sm2.get(), 2)),
         CKR_OK, CKR_FUNCTION_FAILED},
        {"EC key", Tmpl().Ulong(CKA_KEY_TYPE, CKK_EC), CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const P11Bytes blob = BlobOf(c.t);
        P11KeyRecord record;
        EXPECT_EQ(P11KeyRecordFromBlob(blob.data(), blob.size(), &record), c.whole);
        // The record is reused from the call above, which is harmless here because the return
        // codes alone are compared.
        EXPECT_EQ(P11PubKeyRecordFromBlob(blob.data(), blob.size(), &record), c.pub);
    }
}

// The wrapping key stays at 1024 bits for both key sizes, since it carries nothing but the 16-byte
// session key.
TEST(KeyEnvelopeTest, RsaKeyOpensWithTheWrappingKeyAndSm4) {
    for (const int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        Pkey key = OsslGenerate(KV_ASYM_RSA, bits);
        Pkey wrapping = OsslGenerate(KV_ASYM_RSA, 1024);
        const P11Bytes blob = BlobOf(RsaPrivateTemplate(key.get()));
        P11KeyRecord record;
        ASSERT_EQ(P11KeyRecordFromBlob(blob.data(), blob.size(), &record), CKR_OK);
        const BlkAsymKeyTag wrapRecord = FromOssl(wrapping.get(), KV_ASYM_RSA);
        // The bytes all differ, so a reversed or shifted session key would show in the comparison.
        const uint8_t sessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        P11KeyEnvelope env;
        ASSERT_EQ(P11BuildKeyEnvelope(record.key, wrapRecord, sessionKey, &env), P11Rc::Ok());
        // The key type tells the RSA sizes apart, 0 for 1024 bits and 1 for 2048; the SM2 test
        // expects 128.
        EXPECT_EQ(env.keyType, bits == 1024 ? 0u : 1u);

        Bytes unwrapped;
        ASSERT_TRUE(
            OsslDecrypt(wrapping.get(), Bytes(env.wrapped.begin(), env.wrapped.end()), &unwrapped));
        EXPECT_EQ(unwrapped, Bytes(sessionKey, sessionKey + 16));

        // SM4 works on blocks of 16 bytes, so any other length could not be decrypted.
        ASSERT_EQ(env.encrypted.size() % 16, 0u);
        Bytes plain = Sm4EcbDecrypt(sessionKey, Bytes(env.encrypted.begin(), env.encrypted.end()));
        // The last byte gives the number of padding bytes. The contents are 1164 bytes, 12 past a
        // multiple of 16, so 4 bytes of padding bring them to 1168.
        const uint8_t pad = plain.back();
        ASSERT_TRUE(pad >= 1 && pad <= 16);
        plain.resize(plain.size() - pad);
        // u32 algorithm and bit length, then n, e, d and the CRT values in their fields.
        ASSERT_EQ(plain.size(), 8u + 256 + 4 + 256 + 5 * 128);
        // The number is stored with its lowest byte first: 1024 is 0x400 and arrives as 00 04 00
        // 00.
        const uint32_t bitLen = plain[4] | plain[5] << 8 | plain[6] << 16 | plain[7] << 24;
        EXPECT_EQ(bitLen, static_cast<uint32_t>(bits));
        // The key length in bytes, 128 or 256. The fields are sized for 2048 bits whatever the
        // key, so a smaller key fills just the right-hand part of each.
        const size_t k = static_cast<size_t>(bits) / 8;
        // OpenSSL gives numbers without leading zero bytes; the fields keep them (a private
        // exponent or CRT value is shorter than its field about once in 256 keys).
        auto number = [&](const char* name, size_t width) {
            // Pads on the left up to the width: a private exponent of 127 bytes in a 1024-bit key
            // gets one zero in front. The width must not be less than the number's own length, or
            // the unsigned subtraction would wrap.
            Bytes n = RsaNumber(key.get(), name);
            n.insert(n.begin(), width - n.size(), 0);
            return n;
        };
        EXPECT_EQ(Field(plain, 8, 256, k), number(OSSL_PKEY_PARAM_RSA_N, k));
        // The exponent's three bytes sit at the end of a field of four, from 265 up to 268.
        EXPECT_EQ(Field(plain, 264, 4, 3), number(OSSL_PKEY_PARAM_RSA_E, 3));
        EXPECT_EQ(Field(plain, 268, 256, k), number(OSSL_PKEY_PARAM_RSA_D, k));
        EXPECT_EQ(Field(plain, 524, 128, k / 2), number(OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2));
        // The coefficient is the last of five CRT fields of 128 bytes. It starts at 524 + 512 =
        // 1036 and ends at 1164, the end of the contents, so a wrong size or order among the
        // fields before it would show here.
        EXPECT_EQ(Field(plain, 524 + 4 * 128, 128, k / 2),
                  number(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2));
    }
}

// The SM2 envelope is simpler than the RSA one: its contents are the scalar alone, with no header.
TEST(KeyEnvelopeTest, Sm2ScalarOpensWithTheWrappingKeyAndSm4) {
    Pkey key = OsslGenerate(KV_ASYM_SM2, 256);
    Pkey wrapping = OsslGenerate(KV_ASYM_SM2, 256);
    const P11Bytes blob = BlobOf(Sm2PrivateTemplate(key.get()));
    P11KeyRecord record;
    ASSERT_EQ(P11KeyRecordFromBlob(blob.data(), blob.size(), &record), CKR_OK);
    const BlkAsymKeyTag wrapRecord = FromOssl(wrapping.get(), KV_ASYM_SM2);
    const uint8_t sessionKey[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    P11KeyEnvelope env;
    ASSERT_EQ(P11BuildKeyEnvelope(record.key, wrapRecord, sessionKey, &env), P11Rc::Ok());
    EXPECT_EQ(env.keyType, 128u);
    Bytes unwrapped;
    // The envelope holds the SM2 ciphertext in raw form, while OpenSSL expects it in DER, so it is
    // converted first.
    ASSERT_TRUE(OsslDecrypt(
        wrapping.get(), Sm2RawToDer(Bytes(env.wrapped.begin(), env.wrapped.end())), &unwrapped));
    EXPECT_EQ(unwrapped, Bytes(sessionKey, sessionKey + 16));
    // The decrypted data is compared as it stands: the 32-byte scalar fills two blocks exactly and
    // no padding follows it.
    EXPECT_EQ(Sm4EcbDecrypt(sessionKey, Bytes(env.encrypted.begin(), env.encrypted.end())),
              Sm2Part(key.get(), 2));
}

// The wrapping key has to be of the same algorithm as the key it protects; an RSA key under an SM2
// wrapping key is refused.
TEST(KeyEnvelopeTest, WrappingKeyOfAnotherAlgorithmIsRefused) {
    Pkey rsa = OsslGenerate(KV_ASYM_RSA, 1024);
    Pkey sm2 = OsslGenerate(KV_ASYM_SM2, 256);
    const uint8_t sessionKey[16] = {};
    P11KeyEnvelope env;
    EXPECT_EQ(P11BuildKeyEnvelope(FromOssl(rsa.get(), KV_ASYM_RSA),
                                  FromOssl(sm2.get(), KV_ASYM_SM2), sessionKey, &env),
              P11Rc::Ck(CKR_WRAPPED_KEY_INVALID));
}

// Keys are equal by value, not by the bytes of their records, and different algorithms simply
// compare as unequal.
TEST(PublicKeyCompareTest, EqualKeysCertificatesAndMismatches) {
    Pkey rsaA = OsslGenerate(KV_ASYM_RSA, 1024);
    Pkey rsaB = OsslGenerate(KV_ASYM_RSA, 1024);
    Pkey sm2A = OsslGenerate(KV_ASYM_SM2, 256);
    Pkey sm2B = OsslGenerate(KV_ASYM_SM2, 256);
    const BlkAsymKeyTag a = FromOssl(rsaA.get(), KV_ASYM_RSA);
    BlkAsymKeyTag longE = a;  // the same exponent with a leading zero byte
    // The ranges overlap, so this has to be memmove. It also has to come before the zero is
    // written and the length raised: 01 00 01 with length 3 becomes 00 01 00 01 with length 4.
    std::memmove(longE.rsa.e + 1, longE.rsa.e, longE.rsa.eLen);
    longE.rsa.e[0] = 0;
    ++longE.rsa.eLen;
    const struct {
        const char* what;
        BlkAsymKeyTag x;
        BlkAsymKeyTag y;
        CK_RV rv;
    } cases[] = {
        {"same RSA key", a, FromOssl(rsaA.get(), KV_ASYM_RSA), CKR_OK},
        {"exponent with a leading zero", a, longE, CKR_OK},
        {"other RSA key", a, FromOssl(rsaB.get(), KV_ASYM_RSA), CKR_FUNCTION_FAILED},
        {"same SM2 key", FromOssl(sm2A.get(), KV_ASYM_SM2), FromOssl(sm2A.get(), KV_ASYM_SM2),
         CKR_OK},
        {"other SM2 key", FromOssl(sm2A.get(), KV_ASYM_SM2), FromOssl(sm2B.get(), KV_ASYM_SM2),
         CKR_FUNCTION_FAILED},
        {"RSA against SM2", a, FromOssl(sm2A.get(), KV_ASYM_SM2), CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(P11PubKeyEqual(c.x, c.y), c.rv);
    }
    // The second RSA key is the wrong one for both certificates: another key for the RSA
    // certificate, another algorithm for the SM2 one.
    for (EVP_PKEY* k : {rsaA.get(), sm2A.get()}) {
        const Bytes cert = SelfSignedCert(k, "digitalSignature");
        const uint32_t alg = EVP_PKEY_is_a(k, "RSA") ? KV_ASYM_RSA : KV_ASYM_SM2;
        EXPECT_EQ(P11CertKeyEqual(cert.data(), cert.size(), FromOssl(k, alg)), CKR_OK);
        EXPECT_EQ(P11CertKeyEqual(cert.data(), cert.size(), FromOssl(rsaB.get(), KV_ASYM_RSA)),
                  CKR_FUNCTION_FAILED);
    }
}

// Signing follows from digitalSignature or nonRepudiation, encryption from keyEncipherment,
// keyAgreement or dataEncipherment. A certificate limited to keyCertSign does state its usage, yet
// permits neither.
TEST(CertUsageTest, KeyUsageGivesEncryptionAndSigning) {
    Pkey key = OsslGenerate(KV_ASYM_RSA, 1024);
    const struct {
        const char* usage;
        bool encrypt;
        bool sign;
        bool stated;
    } cases[] = {
        {"digitalSignature", false, true, true},
        {"nonRepudiation", false, true, true},
        {"keyEncipherment", true, false, true},
        {"keyAgreement", true, false, true},
        {"digitalSignature,dataEncipherment", true, true, true},
        {"keyCertSign", false, false, true},
        {"", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        const Bytes cert = SelfSignedCert(key.get(), c.usage);
        P11CertUsage usage;
        ASSERT_EQ(P11CertUsageFlags(cert.data(), cert.size(), &usage), 0u);
        EXPECT_EQ(usage.encrypt, c.encrypt);
        EXPECT_EQ(usage.sign, c.sign);
        EXPECT_EQ(usage.stated, c.stated);
    }
}

// Both modes drop the value, the private exponent, the coefficient and the SM2 scalar. The secrets
// mode keeps the public numbers, here the modulus and the X coordinate, and the public mode drops
// those too.
TEST(BlobStripTest, EntriesKeepNoKeyMaterialOrCertificateValue) {
    const CK_ATTRIBUTE_TYPE ecX = P11Vendor(kP11VendorEcX);
    const CK_ATTRIBUTE_TYPE ecD = P11Vendor(kP11VendorEcD);
    const P11Bytes blob = BlobOf(Tmpl()
                                     .Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
                                     .Text(CKA_LABEL, "k")
                                     .Bytes(CKA_VALUE, {1, 2})
                                     .Bytes(CKA_MODULUS, {3})
                                     .Bytes(CKA_PRIVATE_EXPONENT, {4})
                                     .Bytes(CKA_COEFFICIENT, {5})
                                     .Bytes(ecX, {6})
                                     .Bytes(ecD, {7})
                                     .Text(CKA_ID, "k#1"));
    const struct {
        P11StripMode mode;
        std::vector<CK_ATTRIBUTE_TYPE> kept;  // in blob order (newest first)
    } cases[] = {
        {P11StripMode::kSecrets, {CKA_ID, ecX, CKA_MODULUS, CKA_LABEL, CKA_CLASS}},
        {P11StripMode::kPublic, {CKA_ID, CKA_LABEL, CKA_CLASS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        P11Bytes stripped;
        ASSERT_EQ(P11BlobStrip(blob.data(), blob.size(), c.mode, &stripped), CKR_OK);
        std::vector<P11BlobRecord> records;
        ASSERT_EQ(P11BlobRecords(stripped.data(), stripped.size(), &records), CKR_OK);
        // Comparing the types as an ordered list also checks that stripping keeps the remaining
        // records in their order.
        std::vector<CK_ATTRIBUTE_TYPE> types;
        for (const P11BlobRecord& r : records) {
            types.push_back(r.type);
        }
        EXPECT_EQ(types, c.kept);
    }
    // Without its last byte the blob ends in the middle of a record. Stripping has to report that
    // rather than return what it could read.
    P11Bytes broken(blob.begin(), blob.end() - 1);
    P11Bytes stripped;
    EXPECT_EQ(P11BlobStrip(broken.data(), broken.size(), P11StripMode::kSecrets, &stripped),
              CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST(BlobStripTest, SetAttrLeavesOneRecordOfTheType) {
    P11Bytes blob = BlobOf(Tmpl().Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, "RSA1"));
    // Appending does not look for an earlier record, so the blob now holds two labels, "RSA1" and
    // "old".
    P11BlobAppend(&blob, CKA_LABEL, reinterpret_cast<const uint8_t*>("old"), 3);
    const std::string label = "VELTO_PKCS11_CERT_SIG";
    ASSERT_EQ(P11BlobSetAttr(&blob, CKA_LABEL, reinterpret_cast<const uint8_t*>(label.data()),
                             label.size()),
              CKR_OK);
    std::unique_ptr<P11AttrList> list;
    ASSERT_EQ(P11BlobRead(blob.data(), blob.size(), &list), CKR_OK);
    // The class and one label: both earlier labels are gone, where replacing just one of them
    // would have left three records.
    EXPECT_EQ(list->Count(), 2u);
    const P11Attr* a = list->Find(CKA_LABEL);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->Data(), a->Data() + a->Length()), label);
}

}  // namespace
