/*
 * Checks the DER forms of asymmetric keys, algorithm identifiers and r/s signatures, against
 * OpenSSL where it writes the same structure and against hand-written bytes elsewhere. The key
 * tests decode into a BlkAsymKeyTag record, compare its fields and encode it again, so reader and
 * writer are held to the same bytes. Writers that fill a buffer go through a helper that asks for
 * the size first; tree builders return a node that is flattened and then freed by the test. One
 * table of key types drives both the public key exchange with OpenSSL and the signature exchange.
 * The malformed inputs fix the error code as well as the failure.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "EncTestUtil.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Runs an encoder twice, as its callers must: a null buffer asks for the size, then a buffer of
// exactly that size is filled. The last check holds the two passes to the same length, so a size
// pass that only gave an upper bound would fail here. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value.
template <typename Encode>
Bytes Output(Encode encode) {
    uint32_t len = 0;
    EXPECT_EQ(KV_OK, encode(nullptr, &len));
    Bytes out(len);
    EXPECT_EQ(KV_OK, encode(out.data(), &len));
    EXPECT_EQ(out.size(), len);
    return out;
}

// A SubjectPublicKeyInfo built from a record by the tree builders.
Bytes OurSpki(const BlkAsymKeyTag& key) {
    BlkBerTreeTag* alg = nullptr;
    BlkBerTreeTag* pub = nullptr;
    EXPECT_EQ(KV_OK, KvDerTreeNewSignOid(key.algorithm, 0, &alg));
    EXPECT_EQ(KV_OK, KvDerTreeNewPubKey(&key, &pub));
    // KvDerTreeNewPubKey gives a bare RSAPublicKey SEQUENCE for RSA but a finished BIT STRING for
    // a curve point. A SubjectPublicKeyInfo needs a BIT STRING in both cases, so only the RSA node
    // is flattened and wrapped.
    if (key.algorithm == KV_ASYM_RSA) {
        const Bytes inner = FlatTree(pub);
        // The RSAPublicKey node goes before pub is reused for the BIT STRING, or its pointer would
        // be lost.
        KvDerTreeFree(&pub);
        EXPECT_EQ(KV_OK,
                  KvDerTreeNewBitString(inner.data(), static_cast<uint32_t>(inner.size()), &pub));
    }
    BlkBerTreeTag* spki = nullptr;
    // The identifier has to come before the key bits. After the merge only the root is freed, not
    // alg and pub on their own.
    EXPECT_EQ(KV_OK, KvBerTreeMerge(KV_DER_SEQUENCE, alg, pub, &spki));
    Bytes out = FlatTree(spki);
    KvDerTreeFree(&spki);
    return out;
}

// With der null, i2d_PUBKEY allocates the buffer itself, so it must be released with OPENSSL_free.
// On failure n is not positive and the result is an empty vector, which then fails the comparison
// in the caller.
Bytes OpenSslSpki(EVP_PKEY* pkey) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(pkey, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// d2i_PUBKEY moves the pointer it is given past what it read, hence the local p. Bytes that do not
// parse give a null PKey, so the caller asserts on it before use.
PKey ParseSpki(const Bytes& der) {
    const unsigned char* p = der.data();
    return PKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

// Returns the number in its shortest big-endian form, without leading zero bytes. A comparison
// with a fixed-width record field therefore has to allow for padding, as the check of the prime p
// does. The BIGNUM is allocated by the getter and freed here.
Bytes BnBytes(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(pkey, name, &bn)) << name;
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// The buffer holds the largest point in the table: 1 + 2 * 66 = 133 bytes for P-521.
Bytes EncodedPoint(EVP_PKEY* pkey) {
    unsigned char buf[200];
    size_t len = 0;
    EXPECT_EQ(
        1, EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len));
    return Bytes(buf, buf + len);
}

// One key type under test. keyLen is in bytes: the modulus length for RSA, the length of one
// coordinate for a curve, so an encoded point has 2 * keyLen + 1 bytes.
struct KeyCase {
    const char* name;
    const char* type;
    const char* curve;  // null for RSA
    uint32_t alg;
    uint32_t keyLen;
};

// The lengths are rounded up to whole bytes: 521 bits need 66 bytes, not 65.
const KeyCase kKeyCases[] = {
    {"RSA-1024", "RSA", nullptr, KV_ASYM_RSA, 128},
    {"RSA-2048", "RSA", nullptr, KV_ASYM_RSA, 256},
    {"P-256", "EC", "P-256", KV_ASYM_SECP256R1, 32},
    {"P-384", "EC", "P-384", KV_ASYM_SECP384R1, 48},
    {"P-521", "EC", "P-521", KV_ASYM_SECP521R1, 66},
    {"secp256k1", "EC", "secp256k1", KV_ASYM_SECP256K1, 32},
    {"SM2", "SM2", nullptr, KV_ASYM_SM2, 32},
};

// The algorithm is tested before the curve because the RSA and SM2 rows both have a null curve;
// the last branch is left for SM2.
PKey Generate(const KeyCase& c) {
    EVP_PKEY* pkey = nullptr;
    if (c.alg == KV_ASYM_RSA) {
        // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t, so the cast is needed:
        // a plain uint32_t would be passed with the wrong type. 128 bytes ask for 1024 bits.
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(c.keyLen * 8));
    } else if (c.curve != nullptr) {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.curve);
    } else {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    }
    return PKey(pkey, EVP_PKEY_free);
}

TEST(KeyEncoding, SpkiBothWaysWithOpenSsl) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        PKey pkey = Generate(c);
        ASSERT_TRUE(pkey);
        const Bytes theirs = OpenSslSpki(pkey.get());

        // OpenSSL's SubjectPublicKeyInfo read by both readers.
        BlkAsymKeyTag key{};
        // This reader works on the encoded bytes; the one below takes a parsed tree. They have to
        // agree on the whole record.
        ASSERT_EQ(KV_OK, KvDerGetPubKeyViaSequence(theirs.data(),
                                                   static_cast<int32_t>(theirs.size()), &key));
        EXPECT_EQ(c.alg, key.algorithm);
        EXPECT_EQ(c.keyLen, key.keyLen);
        BlkBerTreeTag* tree = nullptr;
        ASSERT_EQ(KV_OK,
                  KvBerTreeDeflat(theirs.data(), static_cast<int32_t>(theirs.size()), &tree));
        BlkAsymKeyTag fromTree{};
        ASSERT_EQ(KV_OK, KvDerTreeGetPublicKey(tree, &fromTree));
        KvDerTreeFree(&tree);
        // Both records start zeroed, so bytes that the key type does not use compare equal and a
        // stray write by one reader shows up.
        EXPECT_EQ(0, std::memcmp(&key, &fromTree, sizeof key));

        // n and e start at the front of their fields. A modulus of the generated size has its top
        // bit set, so its shortest form already has keyLen bytes and can be compared directly; e
        // is compared over eLen bytes.
        if (c.alg == KV_ASYM_RSA) {
            EXPECT_EQ(BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_N),
                      Bytes(key.rsa.n, key.rsa.n + key.keyLen));
            EXPECT_EQ(BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_E),
                      Bytes(key.rsa.e, key.rsa.e + key.rsa.eLen));
        }
        // For RSA the result is not compared here, but the two passes inside Output are still
        // checked against each other.
        const Bytes point =
            Output([&](uint8_t* out, uint32_t* len) { return KvDerEncodePubKey(&key, out, len); });
        if (c.alg != KV_ASYM_RSA) {
            EXPECT_EQ(EncodedPoint(pkey.get()), point);
        }

        // Ours, byte for byte the same, and OpenSSL takes it as the same key.
        const Bytes ours = OurSpki(key);
        // Compared as hex so that a mismatch prints readable text.
        EXPECT_EQ(ToHex(theirs), ToHex(ours));
        PKey back = ParseSpki(ours);
        ASSERT_TRUE(back);
        EXPECT_EQ(1, EVP_PKEY_eq(pkey.get(), back.get()));
    }
}

TEST(KeyEncoding, RsaPrivateKeyBothWaysWithOpenSsl) {
    for (uint32_t bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        PKey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)),
                  EVP_PKEY_free);
        ASSERT_TRUE(pkey);
        unsigned char* der = nullptr;
        const int n = i2d_PrivateKey(pkey.get(), &der);  // RSAPrivateKey
        ASSERT_GT(n, 0);
        const Bytes theirs(der, der + n);
        // The buffer holds a private key, so it is wiped as it is freed.
        OPENSSL_clear_free(der, static_cast<size_t>(n));

        BlkAsymKeyTag key{};
        ASSERT_EQ(KV_OK, KvDerDecodePriKey(theirs.data(), n, &key));
        EXPECT_EQ(KV_ASYM_RSA, key.algorithm);
        EXPECT_EQ(bits / 8, key.keyLen);
        // The CRT parts sit right-aligned in half the modulus length.
        const Bytes p = BnBytes(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
        const uint32_t half = key.keyLen / 2;
        // BnBytes drops leading zeros, so the start is moved by the missing bytes. For 1024 bits
        // half is 64: a prime of 64 bytes starts at offset 0, one of 63 bytes would start at
        // offset 1.
        EXPECT_EQ(p, Bytes(key.rsa.p + half - p.size(), key.rsa.p + half));
        const Bytes ours =
            Output([&](uint8_t* out, uint32_t* len) { return KvDerEncodePriKey(&key, out, len); });
        // Equality needs the fixed-width fields written as shortest INTEGERs again: padding zeros
        // dropped, and one 00 put in front where the top bit is set.
        EXPECT_EQ(theirs, ours);
        const unsigned char* q = ours.data();
        PKey back(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &q, static_cast<long>(ours.size())),
                  EVP_PKEY_free);
        ASSERT_TRUE(back);
        EXPECT_EQ(1, EVP_PKEY_eq(pkey.get(), back.get()));
    }
}

// The numbers form no working RSA key: p and q are equal and n is not their product. Only the
// encoding is tested, and the round trip relies on the decoder not checking the arithmetic.
TEST(KeyEncoding, RsaPrivateRoundTripPadsFields) {
    // A 128-byte modulus whose d and CRT parts have leading zero bytes.
    BlkAsymKeyTag key{};
    key.algorithm = KV_ASYM_RSA;
    key.keyLen = 128;
    key.rsa.eLen = 3;
    // With the middle byte left at zero, e is 01 00 01, that is 65537.
    key.rsa.e[0] = 0x01;
    key.rsa.e[2] = 0x01;
    for (uint32_t i = 0; i < 128; ++i) {
        // n starts with 0x80, so its INTEGER needs a leading 00 that must not come back as part of
        // the modulus. d starts with two zero bytes, which the encoder drops and the decoder has
        // to restore.
        key.rsa.n[i] = static_cast<uint8_t>(0x80 + i);
        key.rsa.d[i] = i < 2 ? 0 : static_cast<uint8_t>(i);
    }
    uint8_t* crt[] = {key.rsa.p, key.rsa.q, key.rsa.dp, key.rsa.dq, key.rsa.qinv};
    for (uint8_t* f : crt) {
        // Starting at 1 leaves the first byte of each CRT part zero. The parts are 64 bytes long,
        // half of the modulus.
        for (uint32_t i = 1; i < 64; ++i) {
            f[i] = static_cast<uint8_t>(i * 3);
        }
    }
    const Bytes der =
        Output([&](uint8_t* out, uint32_t* len) { return KvDerEncodePriKey(&key, out, len); });
    BlkAsymKeyTag back{};
    // The target is filled with 0xEE so that the decoder has to write or clear the whole record;
    // an untouched padding byte would fail the comparison below.
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(KV_OK, KvDerDecodePriKey(der.data(), static_cast<int32_t>(der.size()), &back));
    EXPECT_EQ(0, std::memcmp(&key, &back, sizeof key));
}

// A bare INTEGER is taken as an SM2 private key, with no algorithm given by the caller.
TEST(KeyEncoding, Sm2PrivateKey) {
    Bytes d(32);
    for (size_t i = 0; i < d.size(); ++i) {
        // The first byte is 0xF0, so the scalar has its top bit set and its INTEGER needs a 00 in
        // front.
        d[i] = static_cast<uint8_t>(0xF0 - i);
    }
    // The first form is the DER one, 33 content bytes with the leading 00. The second has 32 bytes
    // without it, which strict DER would read as negative; the decoder takes it as the same
    // scalar, and the encoder writes the 33-byte form for both.
    for (const Bytes& der : {Hex("02 21 00") + d, Hex("02 20") + d}) {
        BlkAsymKeyTag key{};
        ASSERT_EQ(KV_OK, KvDerDecodePriKey(der.data(), static_cast<int32_t>(der.size()), &key));
        EXPECT_EQ(KV_ASYM_SM2, key.algorithm);
        EXPECT_EQ(32u, key.keyLen);
        EXPECT_EQ(d, Bytes(key.sm2.d, key.sm2.d + 32));
        EXPECT_EQ(Hex("02 21 00") + d, Output([&](uint8_t* out, uint32_t* len) {
                      return KvDerEncodePriKey(&key, out, len);
                  }));
    }
    // A short scalar is right-aligned.
    BlkAsymKeyTag key{};
    const Bytes small = Hex("02 01 05");
    ASSERT_EQ(KV_OK, KvDerDecodePriKey(small.data(), 3, &key));
    EXPECT_EQ(5, key.sm2.d[31]);
    EXPECT_EQ(0, key.sm2.d[30]);
}

TEST(KeyEncoding, PublicKeyForms) {
    // 65 bytes that start with 04 are taken as an SM2 point when no algorithm is given.
    Bytes point = Hex("04") + Bytes(64, 0x11);
    BlkAsymKeyTag key{};
    ASSERT_EQ(KV_OK, KvDerDecodePubKey(point.data(), 65, &key));
    EXPECT_EQ(KV_ASYM_SM2, key.algorithm);
    EXPECT_EQ(32u, key.keyLen);
    // 0x30 is the SEQUENCE tag. Read that way, the next byte 0x11 announces 17 content bytes while
    // 63 follow, so the input fits neither form.
    point[0] = 0x30;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerDecodePubKey(point.data(), 65, &key));

    // A named curve needs exactly 2L + 1 bytes.
    const Bytes p384 = Hex("04") + Bytes(96, 0x22);
    ASSERT_EQ(KV_OK, KvDerDecodePubKeyEx(p384.data(), 97, KV_ASYM_SECP384R1, &key));
    EXPECT_EQ(48u, key.keyLen);
    // Coordinates start at the front of their fields: with L = 48, y ends at index 47 and the byte
    // after it is zero.
    EXPECT_EQ(0x22, key.ecc.y[47]);
    EXPECT_EQ(0, key.ecc.y[48]);
    // secp256r1 would need 2 * 32 + 1 = 65 bytes. The two calls after this one give 97 bytes with
    // algorithm values that are refused in the same way.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerDecodePubKeyEx(p384.data(), 97, KV_ASYM_SECP256R1, &key));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerDecodePubKeyEx(p384.data(), 97, 0x1FF, &key));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerDecodePubKeyEx(p384.data(), 97, 7, &key));

    // secp521r1: a BIT STRING of 00, 04, x and y of 66 bytes each.
    BlkAsymKeyTag p521{};
    p521.algorithm = KV_ASYM_SECP521R1;
    p521.keyLen = 66;
    BlkBerTreeTag* bits = nullptr;
    ASSERT_EQ(KV_OK, KvDerTreeNewPubKey(&p521, &bits));
    // 134 = 1 + 1 + 2 * 66. The 00 in front is the BIT STRING's count of unused bits, the 04 marks
    // an uncompressed point.
    EXPECT_EQ(134u, bits->length);
    EXPECT_EQ(Hex("00 04"), Bytes(bits->content, bits->content + 2));
    KvDerTreeFree(&bits);

    // RSA up to the record's largest fields (a 4096-bit modulus, an exponent as long): the
    // RSAPublicKey node, which reads back as the same key.
    for (const uint32_t eLen : {3u, 512u}) {
        SCOPED_TRACE(eLen);
        BlkAsymKeyTag rsa{};
        rsa.algorithm = KV_ASYM_RSA;
        rsa.keyLen = sizeof rsa.rsa.n;
        rsa.rsa.eLen = eLen;
        // 0xC5 and 0x81 both have the top bit set, so n and e get a sign byte each: a 512-byte
        // modulus becomes 513 content bytes. The reader has to drop that byte before it measures
        // the value against its field.
        std::memset(rsa.rsa.n, 0xC5, sizeof rsa.rsa.n);
        std::memset(rsa.rsa.e, 0x81, eLen);
        ASSERT_EQ(KV_OK, KvDerTreeNewPubKey(&rsa, &bits));
        const Bytes der = FlatTree(bits);
        KvDerTreeFree(&bits);
        BlkAsymKeyTag back{};
        ASSERT_EQ(KV_OK, KvDerDecodePubKey(der.data(), static_cast<int32_t>(der.size()), &back));
        EXPECT_EQ(0, std::memcmp(&rsa, &back, sizeof rsa));
    }

    // Other algorithms have no public key form.
    BlkAsymKeyTag none{};
    // len starts at 9 to show that it is overwritten. The encoder reports success with nothing to
    // write, while the tree builder below refuses the same record.
    uint32_t len = 9;
    EXPECT_EQ(KV_OK, KvDerEncodePubKey(&none, nullptr, &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerTreeNewPubKey(&none, &bits));
}

TEST(KeyEncoding, AlgorithmIdentifiers) {
    // A tuple of encoded identifier, expected return code, and the key and hash algorithms read
    // from it. A zero asym or hash on success means that the identifier does not name one.
    const struct {
        const char* der;
        uint32_t rc;
        int32_t asym;
        int32_t hash;
    } cases[] = {
        // id-ecPublicKey with secp384r1
        {"30 10 06 07 2A 86 48 CE 3D 02 01 06 05 2B 81 04 00 22", KV_OK, 0x104, 0},
        // id-ecPublicKey with the SM2 curve
        {"30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D", KV_OK, 2, 0},
        // ecdsa-with-SHA256 without parameters: the key type stays open
        {"30 0A 06 08 2A 86 48 CE 3D 04 03 02", KV_OK, 0, static_cast<int32_t>(KV_HASH_SHA256)},
        // sha256WithRSAEncryption
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00", KV_OK, 1,
         static_cast<int32_t>(KV_HASH_SHA256)},
        {"30 0B 06 09 2A 86 48 86 F7 0D 01 01 0A", KV_ERR_INVALID_DATA, 0, 0},  // RSASSA-PSS
        {"31 0B 06 09 2A 86 48 86 F7 0D 01 01 01", KV_ERR_INVALID_DATA, 0, 0},
        {"30 00", KV_ERR_INVALID_DATA, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = Hex(c.der);
        BlkBerTreeTag* tree = nullptr;
        // Parsing is asserted for the bad rows too: they are well-formed DER, so their error has
        // to come from the identifier reader and not from the parser.
        ASSERT_EQ(KV_OK, KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &tree));
        // Started at -1, so an expected 0 proves that the reader wrote it. After a failure the two
        // values are not looked at.
        int32_t asym = -1, hash = -1;
        EXPECT_EQ(c.rc, KvDerGetAlgIdFromAlgSequence(tree, &asym, &hash));
        if (c.rc == KV_OK) {
            EXPECT_EQ(c.asym, asym);
            EXPECT_EQ(c.hash, hash);
        }
        KvDerTreeFree(&tree);
    }
    // The asymmetric-only reader insists on the curve of id-ecPublicKey and ecdsa.
    const Bytes ecdsa = Hex("30 0A 06 08 2A 86 48 CE 3D 04 03 02");
    int32_t asym = 0;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerGetAsymAlgIdFromSequence(
                                       ecdsa.data(), static_cast<uint32_t>(ecdsa.size()), &asym));
    // The SEQUENCE is 2 + 16 = 18 bytes and the FF lies behind it. This reader takes only the
    // SEQUENCE at the front and accepts what follows, but with a length of 17 the SEQUENCE is cut
    // by one byte and refused.
    const Bytes p384 = Hex("30 10 06 07 2A 86 48 CE 3D 02 01 06 05 2B 81 04 00 22 FF");
    ASSERT_EQ(KV_OK, KvDerGetAsymAlgIdFromSequence(p384.data(), static_cast<uint32_t>(p384.size()),
                                                   &asym));
    EXPECT_EQ(0x104, asym);
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerGetAsymAlgIdFromSequence(p384.data(), 17, &asym));
}

TEST(KeyEncoding, SpkiMismatchAndShape) {
    // An SM2 point under an RSA identifier, and a third element.
    const Bytes sm2Bits = Hex("03 42 00 04") + Bytes(64, 0x33);
    const Bytes rsaAlg = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
    // 0x53 = 83: 15 bytes of identifier and 68 of BIT STRING. The outer lengths are right, so what
    // is refused is a BIT STRING that holds an 04 point where RSA needs a SEQUENCE.
    Bytes wrong = Hex("30 53") + rsaAlg + sm2Bits;
    BlkAsymKeyTag key{};
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvDerGetPubKeyViaSequence(wrong.data(), static_cast<int32_t>(wrong.size()), &key));
    BlkBerTreeTag* tree = nullptr;
    ASSERT_EQ(KV_OK, KvBerTreeDeflat(wrong.data(), static_cast<int32_t>(wrong.size()), &tree));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerTreeGetPublicKey(tree, &key));
    KvDerTreeFree(&tree);
    // 0x57 = 83 + 4, for two NULL elements behind the expected pair. Too many elements give a
    // different code from a key that does not match its identifier.
    const Bytes three = Hex("30 57") + rsaAlg + sm2Bits + Hex("05 00") + Hex("05 00");
    ASSERT_EQ(KV_OK, KvBerTreeDeflat(three.data(), static_cast<int32_t>(three.size()), &tree));
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvDerTreeGetPublicKey(tree, &key));
    KvDerTreeFree(&tree);
}

TEST(Signature, EncodeDecodeVectors) {
    const Bytes rs = Hex("80 01");
    const Bytes der = Output([&](uint8_t* out, uint32_t* len) {
        return KvDerEncodeEccSignature(rs.data(), 2, out, len);
    });
    // The raw input is split in the middle: r = 80 becomes 02 02 00 80 because of its top bit, s =
    // 01 becomes 02 01 01, 4 + 3 = 7 content bytes.
    EXPECT_EQ(Hex("30 07 02 02 00 80 02 01 01"), der);
    EXPECT_EQ(rs, Output([&](uint8_t* out, uint32_t* len) {
                  return KvDerDecodeEccSignature(der.data(), static_cast<int32_t>(der.size()), out,
                                                 len);
              }));
    const Bytes sm2 = Output([&](uint8_t* out, uint32_t* len) {
        return KvDerDecodeSm2Signature(der.data(), static_cast<int32_t>(der.size()), out, len);
    });
    // The SM2 reader has fixed halves of 32 bytes, right-aligned, so r ends at index 31 and s at
    // 63. The general reader above returned just 2 bytes for the same signature.
    ASSERT_EQ(64u, sm2.size());
    EXPECT_EQ(0x80, sm2[31]);
    EXPECT_EQ(0x01, sm2[63]);
    EXPECT_EQ(Bytes(31, 0), Bytes(sm2.begin(), sm2.begin() + 31));
    // Halves of different width: the shorter is padded to the longer.
    const Bytes uneven = Hex("30 08 02 03 01 02 03 02 01 04");
    EXPECT_EQ(Hex("01 02 03 00 00 04"), Output([&](uint8_t* out, uint32_t* len) {
                  return KvDerDecodeEccSignature(uneven.data(), 10, out, len);
              }));
    uint32_t len = 0;
    // Three bytes cannot be split into equal halves, and zero bytes hold no r or s. In the last
    // call the width of 2 is below the 3 bytes of r.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerEncodeEccSignature(rs.data(), 3, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerEncodeSm2Signature(rs.data(), 0, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerDecodeEccSignatureEx(uneven.data(), 10, 2, nullptr, &len));
}

TEST(Signature, MalformedInputsFailCleanly) {
    const Bytes big = Hex("02 82 01 02 00") + Bytes(257, 0x01);  // 258 content bytes
    // Each row is refused by both decoders. In "trailing byte" the SEQUENCE covers six bytes and a
    // seventh follows; in "negative r" the content 81 has its top bit set with no 00 before it;
    // "non-minimal s" has a 00 that 01 does not need; "indefinite" uses a length form that BER
    // allows and DER does not.
    const struct {
        const char* name;
        Bytes der;
    } cases[] = {
        {"r of 258 bytes", Hex("30 82 01 09") + big + Hex("02 01 01")},
        {"not a SEQUENCE", Hex("31 06 02 01 01 02 01 01")},
        {"one INTEGER", Hex("30 03 02 01 01")},
        {"three INTEGERs", Hex("30 09 02 01 01 02 01 01 02 01 01")},
        {"trailing byte", Hex("30 06 02 01 01 02 01 01 00")},
        {"negative r", Hex("30 06 02 01 81 02 01 01")},
        {"non-minimal s", Hex("30 07 02 01 01 02 02 00 01")},
        {"empty r", Hex("30 05 02 00 02 01 01")},
        {"OCTET STRING s", Hex("30 06 02 01 01 04 01 01")},
        {"cut", Hex("30 06 02 01 01 02 01")},
        {"indefinite", Hex("30 80 02 01 01 02 01 01 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Large enough for two halves of 258 bytes, so the first row cannot fail for lack of
        // output space. len is set again before the second call because it is also an output.
        uint8_t out[600];
        uint32_t len = sizeof out;
        EXPECT_EQ(
            KV_ERR_INVALID_DATA,
            KvDerDecodeEccSignature(c.der.data(), static_cast<int32_t>(c.der.size()), out, &len));
        len = sizeof out;
        EXPECT_EQ(
            KV_ERR_INVALID_DATA,
            KvDerDecodeSm2Signature(c.der.data(), static_cast<int32_t>(c.der.size()), out, &len));
    }
}

TEST(Signature, InnerPadding) {
    const Bytes rs = Hex("01 02 03 04");
    // Four bytes are two halves of 2; each is widened to 3 by a zero on its left, which gives 6
    // bytes.
    EXPECT_EQ(Hex("00 01 02 00 03 04"), Output([&](uint8_t* out, uint32_t* len) {
                  return innerPaddingEccSignature(3, rs.data(), 4, out, len);
              }));
    // In place.
    uint8_t buf[6] = {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE};
    uint32_t len = 6;
    ASSERT_EQ(KV_OK, innerPaddingEccSignature(3, buf, 4, buf, &len));
    EXPECT_EQ(Hex("00 01 02 00 03 04"), Bytes(buf, buf + 6));
    // A width of 1 is below the halves of 2 bytes, since padding never shortens a value. A width
    // of 0 is reported as a bad parameter instead.
    EXPECT_EQ(KV_ERR_INVALID_DATA, innerPaddingEccSignature(1, rs.data(), 4, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, innerPaddingEccSignature(0, rs.data(), 4, nullptr, &len));
    // One byte short. The call fails but leaves the size needed, 6, in len, so the caller can try
    // again.
    len = 5;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, innerPaddingEccSignature(3, rs.data(), 4, buf, &len));
    EXPECT_EQ(6u, len);
}

TEST(Signature, OpenSslSignaturesReadAndWriteBack) {
    const unsigned char msg[] = "message";
    for (const KeyCase& c : kKeyCases) {
        // RSA signatures are not an r and s pair.
        if (c.alg == KV_ASYM_RSA) {
            continue;
        }
        SCOPED_TRACE(c.name);
        PKey pkey = Generate(c);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        ASSERT_EQ(1, EVP_DigestSignInit(md.get(), nullptr,
                                        c.alg == KV_ASYM_SM2 ? EVP_sm3() : EVP_sha256(), nullptr,
                                        pkey.get()));
        // The largest is P-521: two INTEGERs of at most 68 bytes and a 3-byte header, 139 bytes.
        unsigned char sig[200];
        size_t sigLen = sizeof sig;
        ASSERT_EQ(1, EVP_DigestSign(md.get(), sig, &sigLen, msg, sizeof msg));
        const Bytes der(sig, sig + sigLen);

        // r || s padded to the key length, as the signature of a signed structure gives it.
        BlkBerTreeTag* bits = nullptr;
        // KvDerTreeGetSignature takes a node, so the DER signature is first wrapped in a BIT
        // STRING.
        ASSERT_EQ(KV_OK,
                  KvDerTreeNewBitString(der.data(), static_cast<uint32_t>(der.size()), &bits));
        const Bytes rs = Output([&](uint8_t* out, uint32_t* len) {
            return KvDerTreeGetSignature(bits, c.alg, out, len);
        });
        KvDerTreeFree(&bits);
        // r and s vary in length from one signature to the next, but each is padded to keyLen: 64
        // bytes together for P-256, 132 for P-521. The encoder below has to drop that padding to
        // match OpenSSL's bytes.
        EXPECT_EQ(2 * c.keyLen, rs.size());
        EXPECT_EQ(der, Output([&](uint8_t* out, uint32_t* len) {
                      return KvDerEncodeEccSignature(rs.data(), static_cast<uint32_t>(rs.size()),
                                                     out, len);
                  }));
    }
}

TEST(KeyEncoding, MalformedKeysFailCleanly) {
    // 0x0201 = 513 content bytes. The first one is 01, not a sign byte, so the value really is one
    // byte longer than the 512-byte modulus field.
    const Bytes n513 = Hex("02 82 02 01 01") + Bytes(512, 0x01);
    const Bytes okInt = Hex("02 01 03");
    const struct {
        const char* name;
        Bytes der;
        uint32_t rc;
    } pubCases[] = {
        {"RSA trailing byte", Hex("30 06 02 01 05 02 01 03 00"), KV_ERR_INVALID_DATA},
        {"RSA third element", Hex("30 09 02 01 05 02 01 03 02 01 00"), KV_ERR_INVALID_DATA},
        {"RSA one element", Hex("30 03 02 01 05"), KV_ERR_INVALID_DATA},
        {"RSA modulus longer than its field", Hex("30 82 02 08") + n513 + okInt,
         KV_ERR_INVALID_DATA},
        {"RSA empty modulus", Hex("30 05 02 00 02 01 03"), KV_ERR_INVALID_DATA},
        {"RSA cut", Hex("30 06 02 01 05 02 01"), KV_ERR_INVALID_DATA},
        {"RSAPrivateKey as public", Hex("30 09 02 01 00 02 01 05 02 01 03"), KV_ERR_INVALID_DATA},
        {"not a SEQUENCE", Hex("04 03 02 01 05"), KV_ERR_INVALID_DATA},
    };
    for (const auto& c : pubCases) {
        SCOPED_TRACE(c.name);
        BlkAsymKeyTag key{};
        EXPECT_EQ(c.rc, KvDerDecodePubKey(c.der.data(), static_cast<int32_t>(c.der.size()), &key));
        // The same bytes with RSA named by the caller have to fail with the same code as when the
        // form is detected.
        EXPECT_EQ(c.rc, KvDerDecodePubKeyEx(c.der.data(), static_cast<int32_t>(c.der.size()),
                                            KV_ASYM_RSA, &key));
    }
    // An RSAPrivateKey has nine INTEGERs, so the rows with 8 and 10 differ from it only in the
    // count, with matching outer lengths 24 and 30. The 33-byte scalar starts with 01, unlike the
    // accepted 33-byte form, whose first byte is 00.
    const struct {
        const char* name;
        Bytes der;
        uint32_t rc;
    } priCases[] = {
        {"SM2 scalar of 33 bytes", Hex("02 21 01") + Bytes(32, 1), KV_ERR_INVALID_DATA},
        {"SM2 trailing byte", Hex("02 01 05 00"), KV_ERR_INVALID_DATA},
        {"RSA missing qinv", Hex("30 18") + Repeat(okInt, 8), KV_ERR_INVALID_DATA},
        {"RSA multi-prime", Hex("30 1E") + Repeat(okInt, 10), KV_ERR_INVALID_DATA},
        {"RSA modulus longer than its field", Hex("30 82 02 1D") + okInt + n513 + Repeat(okInt, 7),
         KV_ERR_BUFFER_TOO_SMALL},
        {"RSA d longer than the modulus",
         Hex("30 1C 02 01 00 02 01 05 02 01 03 02 02 01 01") + Repeat(okInt, 5),
         KV_ERR_INVALID_DATA},
        {"RSA OCTET STRING inside", Hex("30 1B 02 01 00 04 01 05") + Repeat(okInt, 7),
         KV_ERR_INVALID_DATA},
        {"BIT STRING", Hex("03 02 00 01"), KV_ERR_INVALID_DATA},
    };
    for (const auto& c : priCases) {
        SCOPED_TRACE(c.name);
        BlkAsymKeyTag key{};
        EXPECT_EQ(c.rc, KvDerDecodePriKey(c.der.data(), static_cast<int32_t>(c.der.size()), &key));
        // A failed decode must leave the record all zero, even when it fails after some fields of
        // the private key were already read.
        BlkAsymKeyTag zero{};
        EXPECT_EQ(0, std::memcmp(&key, &zero, sizeof key)) << "a partial key was left behind";
    }
    BlkAsymKeyTag key{};
    // An empty or null input is a bad parameter, kept apart from malformed bytes, which give
    // KV_ERR_INVALID_DATA.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerDecodePriKey(okInt.data(), 0, &key));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvDerDecodePubKey(nullptr, 3, &key));
    // A record whose length exceeds its field is not read past the field.
    key.algorithm = KV_ASYM_RSA;
    // One more than the 512 bytes of the modulus field. The refusal has to come in the size pass
    // already, where no output buffer is given.
    key.keyLen = 513;
    uint32_t len = 0;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerEncodePubKey(&key, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvDerEncodePriKey(&key, nullptr, &len));
}

}  // namespace
