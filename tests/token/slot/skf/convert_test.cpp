// Key blobs, the SM2 cipher blob and the algorithm ids, checked against OpenSSL's own keys and
// ciphertexts.

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/hash/KvHash.h"
#include "crypto/symm/KvSymm.h"
#include "slot/skf/SkfConvert.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Reads one number of an OpenSSL key as exactly len big-endian bytes, padded with zeros on the
// left. A value too wide for len makes BN_bn2binpad return -1, which fails the check. The public
// exponent 65537 with len 3 gives 01 00 01.
Bytes BnParam(const EVP_PKEY* key, const char* name, size_t len) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    // The null bn made OpenSSL allocate the number, so the caller owns it and has to free it.
    BnPtr owned(bn, BN_free);
    Bytes out(len);
    EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(len)), static_cast<int>(len));
    return out;
}

// True for n = 0 as well, which the RSA test relies on when a 2048-bit modulus leaves no padding
// to check.
bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Takes the bytes as big-endian, so leading zeros do not change the value and a padded blob field
// can be passed in whole.
BnPtr Bn(const uint8_t* p, size_t n) {
    return BnPtr(BN_bin2bn(p, static_cast<int>(n), nullptr), BN_free);
}

// An OpenSSL RSA key built only from a private blob's fields.
PkeyPtr RsaFromBlob(const RSAPRIVATEKEYBLOB& blob) {
    // The fields are read at full width for either key size. A 1024-bit key's shorter values still
    // come out right, provided that they sit at the end of their fields with zeros in front.
    BnPtr n = Bn(blob.Modulus, sizeof blob.Modulus), e = Bn(blob.PublicExponent, 4),
          d = Bn(blob.PrivateExponent, sizeof blob.PrivateExponent), p = Bn(blob.Prime1, 128),
          q = Bn(blob.Prime2, 128), dp = Bn(blob.Prime1Exponent, 128),
          dq = Bn(blob.Prime2Exponent, 128), qi = Bn(blob.Coefficient, 128);
    // The builder keeps references to the pushed numbers, not copies, so n to qi must stay alive
    // until OSSL_PARAM_BLD_to_param has run.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    // The new key holds its own copy of the values, so the parameters can be freed right after. On
    // failure key stays null and the caller's assertion on the returned pointer reports it.
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params), 1);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return PkeyPtr(key, EVP_PKEY_free);
}

// Signs with SHA-256 in the usual two calls: the first, without an output buffer, asks for the
// length and the second writes the signature.
Bytes Sign(EVP_PKEY* key, const Bytes& msg) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    size_t len = 0;
    EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()), 1);
    Bytes sig(len);
    EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()), 1);
    // The first call may report an upper bound, so the buffer is cut to the length that was really
    // written.
    sig.resize(len);
    return sig;
}

// EVP_DigestVerify returns 1 for a good signature, 0 for a bad one and may return a negative value
// on errors. Comparing with 1 turns both of the latter into false.
bool Verify(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key);
    return EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// The key record of an OpenSSL RSA key, as the token library keeps it.
BlkAsymKeyTag RsaRecord(EVP_PKEY* key, uint32_t bits) {
    // Zeroed first because the round trip compares whole records with memcmp: for a 1024-bit key
    // the unused tail of each array must have known contents too.
    BlkAsymKeyTag rec{};
    rec.algorithm = KV_ASYM_RSA;
    rec.keyLen = bits / 8;
    // The record counts in bytes: 2048 bits give len 256 for n and d, and half 128 for the primes,
    // the CRT exponents and the coefficient.
    const size_t len = rec.keyLen, half = len / 2;
    // Three bytes are enough for 65537, the exponent that EVP_RSA_gen uses. A wider one would fail
    // inside BnParam.
    Bytes e = BnParam(key, OSSL_PKEY_PARAM_RSA_E, 3);
    rec.rsa.eLen = 3;
    memcpy(rec.rsa.e, e.data(), 3);
    memcpy(rec.rsa.n, BnParam(key, OSSL_PKEY_PARAM_RSA_N, len).data(), len);
    memcpy(rec.rsa.d, BnParam(key, OSSL_PKEY_PARAM_RSA_D, len).data(), len);
    memcpy(rec.rsa.p, BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1, half).data(), half);
    memcpy(rec.rsa.q, BnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2, half).data(), half);
    memcpy(rec.rsa.dp, BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, half).data(), half);
    memcpy(rec.rsa.dq, BnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, half).data(), half);
    memcpy(rec.rsa.qinv, BnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half).data(), half);
    return rec;
}

// Takes a fresh key of each size from OpenSSL to a record, from there to both blobs, and back to
// records. OpenSSL serves as the independent judge, so a mistake made alike in both conversion
// directions does not cancel out unseen.
TEST(SkfConvertRsa, BlobsCarryOpenSslKeysBothWays) {
    for (uint32_t bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        PkeyPtr key(EVP_RSA_gen(bits), EVP_PKEY_free);
        ASSERT_TRUE(key);
        const BlkAsymKeyTag rec = RsaRecord(key.get(), bits);

        RSAPUBLICKEYBLOB pub;
        ASSERT_EQ(SkfKeyToBlob(&rec, SGD_RSA, 0, &pub), SAR_OK);
        EXPECT_EQ(pub.AlgID, SGD_RSA);
        EXPECT_EQ(pub.BitLen, bits);
        // The blob's exponent field is four bytes wide, so the record's 01 00 01 gains a zero in
        // front.
        const uint8_t e65537[4] = {0, 1, 0, 1};
        EXPECT_EQ(memcmp(pub.PublicExponent, e65537, 4), 0);
        // The modulus field has 256 bytes: a 1024-bit key leaves 256 - 128 = 128 zero bytes before
        // the modulus, a 2048-bit key leaves none.
        const size_t pad = 256 - bits / 8;
        EXPECT_TRUE(AllZero(pub.Modulus, pad));
        EXPECT_EQ(memcmp(pub.Modulus + pad, rec.rsa.n, bits / 8), 0);

        RSAPRIVATEKEYBLOB priv;
        ASSERT_EQ(SkfKeyToBlob(&rec, SGD_RSA, 1, &priv), SAR_OK);
        // A key made by OpenSSL from the blob alone signs what the original key verifies.
        PkeyPtr fromBlob = RsaFromBlob(priv);
        ASSERT_TRUE(fromBlob);
        const Bytes msg = {'s', 'k', 'f'};
        EXPECT_TRUE(Verify(key.get(), msg, Sign(fromBlob.get(), msg)));

        // Left uninitialised on purpose of the comparison below: it matches only if the conversion
        // sets the whole record, including the algorithm, the lengths and the unused tails.
        BlkAsymKeyTag back;
        ASSERT_EQ(SkfBlobToKey(&priv, SGD_RSA, 1, &back), SAR_OK);
        EXPECT_EQ(memcmp(&back, &rec, sizeof rec), 0);
        // back still holds the private key from the previous call, so the zero check on d shows
        // that converting a public blob clears old private data.
        ASSERT_EQ(SkfBlobToKey(&pub, SGD_RSA, 0, &back), SAR_OK);
        EXPECT_EQ(back.keyLen, bits / 8);
        EXPECT_EQ(memcmp(back.rsa.n, rec.rsa.n, bits / 8), 0);
        EXPECT_TRUE(AllZero(back.rsa.d, sizeof back.rsa.d));
    }
}

// Checks the layout by raw byte offsets instead of struct members. AlgID and BitLen take bytes 0
// to 7 and the modulus field bytes 8 to 263, so a 128-byte modulus fills 136 to 263 and leaves 8
// to 135 zero.
TEST(SkfConvertRsa, A1024BitModulusSitsAtTheEndOfItsField) {
    BlkAsymKeyTag rec{};
    rec.keyLen = 128;
    rec.rsa.eLen = 3;
    memset(rec.rsa.n, 0xA5, 128);
    uint8_t blob[sizeof(RSAPUBLICKEYBLOB)];
    ASSERT_EQ(SkfKeyToBlob(&rec, SGD_RSA, 0, blob), SAR_OK);
    EXPECT_TRUE(AllZero(blob + 8, 128));
    EXPECT_EQ(blob[136], 0xA5);
    EXPECT_EQ(blob[263], 0xA5);
}

// Makes a new random key on each call; the pointer is empty if key generation fails.
PkeyPtr Sm2Key() {
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_PKEY_free);
}

// Follows one OpenSSL key through the record into the public and private blobs and back, comparing
// with the bytes OpenSSL gave at each stage.
TEST(SkfConvertSm2, BlobsHoldOpenSslPointAndScalar) {
    PkeyPtr key = Sm2Key();
    ASSERT_TRUE(key);
    // An uncompressed point: one prefix byte, then x and y of 32 bytes each, hence x at offset 1
    // and y at offset 33.
    uint8_t point[65];
    size_t pointLen = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                              sizeof point, &pointLen),
              1);
    ASSERT_EQ(pointLen, 65u);
    const Bytes d = BnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32);

    BlkAsymKeyTag rec{};
    rec.algorithm = KV_ASYM_SM2;
    rec.keyLen = 32;
    memcpy(rec.sm2.x, point + 1, 32);
    memcpy(rec.sm2.y, point + 33, 32);
    memcpy(rec.sm2.d, d.data(), 32);

    ECCPUBLICKEYBLOB pub;
    ASSERT_EQ(SkfKeyToBlob(&rec, SGD_SM2, 0, &pub), SAR_OK);
    EXPECT_EQ(pub.BitLen, 256u);
    // The coordinate fields are wider than an SM2 value, which sits behind 32 zero bytes. The
    // private scalar is placed the same way.
    EXPECT_TRUE(AllZero(pub.XCoordinate, 32));
    EXPECT_EQ(memcmp(pub.XCoordinate + 32, point + 1, 32), 0);
    EXPECT_EQ(memcmp(pub.YCoordinate + 32, point + 33, 32), 0);
    ECCPRIVATEKEYBLOB priv;
    ASSERT_EQ(SkfKeyToBlob(&rec, SGD_SM2, 1, &priv), SAR_OK);
    EXPECT_EQ(memcmp(priv.PrivateKey + 32, d.data(), 32), 0);

    BlkAsymKeyTag back;
    ASSERT_EQ(SkfBlobToKey(&pub, SGD_SM2, 0, &back), SAR_OK);
    EXPECT_EQ(back.algorithm, KV_ASYM_SM2);
    // One comparison of 64 bytes covers both coordinates, which counts on y following x directly
    // in the record.
    EXPECT_EQ(memcmp(back.sm2.x, rec.sm2.x, 64), 0);
    ASSERT_EQ(SkfBlobToKey(&priv, SGD_SM2, 1, &back), SAR_OK);
    EXPECT_EQ(memcmp(back.sm2.d, d.data(), 32), 0);
}

// OpenSSL's SM2 ciphertext is DER SEQUENCE {INTEGER x, INTEGER y, OCTET STRING C3, OCTET
// STRING C2}; the raw form is x | y | C3 | C2 with 32-byte coordinates.
Bytes DerToRaw(const Bytes& der) {
    // d2i moves the pointer it is given past the parsed data, so it gets a copy of the start
    // address.
    const uint8_t* p = der.data();
    ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(seq, nullptr);
    Bytes raw;
    for (int i = 0; i < 4; ++i) {
        ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
        if (i < 2) {
            // A DER INTEGER has no fixed width: a coordinate whose top bit is set takes 33 bytes,
            // and one with leading zero bytes takes fewer than 32. Going through a BIGNUM and
            // padding gives exactly 32 in either case.
            BnPtr bn(ASN1_INTEGER_to_BN(t->value.integer, nullptr), BN_free);
            uint8_t coord[32];
            BN_bn2binpad(bn.get(), coord, 32);
            raw.insert(raw.end(), coord, coord + 32);
        } else {
            const ASN1_OCTET_STRING* s = t->value.octet_string;
            // C3 and C2 are copied at their own lengths, so the result is 96 bytes plus the length
            // of the plaintext.
            raw.insert(raw.end(), s->data, s->data + s->length);
        }
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return raw;
}

// The reverse of DerToRaw. The raw form carries no lengths: x, y and C3 are cut at the fixed
// offsets 0, 32 and 64, and C2 is whatever follows offset 96, so raw must have at least 96 bytes.
Bytes RawToDer(const Bytes& raw) {
    ASN1_SEQUENCE_ANY* seq = sk_ASN1_TYPE_new_null();
    for (int i = 0; i < 4; ++i) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        if (i < 2) {
            BnPtr bn = Bn(raw.data() + 32 * i, 32);
            // ASN1_TYPE_set takes ownership of the value, here and for the octet strings below.
            // They are released with the sequence and must not be freed separately.
            ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(bn.get(), nullptr));
        } else {
            ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
            if (i == 2) {
                ASN1_OCTET_STRING_set(s, raw.data() + 64, 32);
            } else {
                ASN1_OCTET_STRING_set(s, raw.data() + 96, static_cast<int>(raw.size() - 96));
            }
            ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
        }
        sk_ASN1_TYPE_push(seq, t);
    }
    // A null pointer tells i2d to allocate the output itself, which is why it is released with
    // OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    int len = i2d_ASN1_SEQUENCE_ANY(seq, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

// OpenSSL encrypts, the ciphertext goes from DER to raw to blob and back again, and OpenSSL
// decrypts the result. The lengths cover a single byte, 16 bytes and a plaintext longer than the
// 32-byte hash.
TEST(SkfConvertSm2, CipherBlobCarriesOpenSslCiphertextBothWays) {
    PkeyPtr key = Sm2Key();
    for (size_t plainLen : {1u, 16u, 100u}) {
        SCOPED_TRACE(plainLen);
        Bytes plain(plainLen);
        for (size_t i = 0; i < plainLen; ++i) {
            plain[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        CtxPtr enc(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
        size_t derLen = 0;
        ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), nullptr, &derLen, plain.data(), plain.size()), 1);
        Bytes der(derLen);
        ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), der.data(), &derLen, plain.data(), plain.size()), 1);
        // The size query gives an upper bound, since the DER integers vary in length; bytes left
        // over at the end are not part of the ciphertext.
        der.resize(derLen);
        const Bytes raw = DerToRaw(der);
        ASSERT_EQ(raw.size(), 96 + plainLen);

        // The blob is a fixed header with the cipher bytes directly behind it, so the buffer is
        // sized by hand and not with sizeof.
        Bytes blobBuf(SKF_ECC_CIPHER_HEADER + plainLen);
        auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(blobBuf.data());
        ASSERT_EQ(SkfRawToEccCipherBlob(raw.data(), static_cast<uint32_t>(raw.size()), blob,
                                        static_cast<uint32_t>(blobBuf.size())),
                  SAR_OK);
        EXPECT_EQ(blob->CipherLen, plainLen);
        EXPECT_TRUE(AllZero(blob->XCoordinate, 32));
        EXPECT_EQ(memcmp(blob->XCoordinate + 32, raw.data(), 32), 0);
        EXPECT_EQ(memcmp(blob->YCoordinate + 32, raw.data() + 32, 32), 0);
        EXPECT_EQ(memcmp(blob->HASH, raw.data() + 64, 32), 0);

        uint32_t rawLen = 0;
        // With no output buffer the call succeeds and just reports the length needed.
        ASSERT_EQ(
            SkfEccCipherBlobToRaw(blob, static_cast<uint32_t>(blobBuf.size()), nullptr, &rawLen),
            SAR_OK);
        EXPECT_EQ(rawLen, raw.size());
        // One byte short of what is needed: the call must refuse, yet still write the full length
        // to shortLen so that a caller can allocate and retry.
        Bytes back(rawLen - 1);
        uint32_t shortLen = rawLen - 1;
        EXPECT_EQ(SkfEccCipherBlobToRaw(blob, static_cast<uint32_t>(blobBuf.size()), back.data(),
                                        &shortLen),
                  SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(shortLen, rawLen);
        back.resize(rawLen);
        ASSERT_EQ(SkfEccCipherBlobToRaw(blob, static_cast<uint32_t>(blobBuf.size()), back.data(),
                                        &rawLen),
                  SAR_OK);
        EXPECT_EQ(back, raw);

        // OpenSSL decrypts what came back out of the blob.
        const Bytes der2 = RawToDer(back);
        CtxPtr dec(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
        size_t outLen = 0;
        ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), nullptr, &outLen, der2.data(), der2.size()), 1);
        Bytes out(outLen);
        ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), out.data(), &outLen, der2.data(), der2.size()), 1);
        out.resize(outLen);
        EXPECT_EQ(out, plain);
    }
}

// Converts in place, with input and output starting at the same address. The blob puts x at offset
// 32, where the raw form still holds y, so a plain front-to-back copy would overwrite input not
// yet read. The input bytes 0 to 111 are all different, so a misplaced one shows up.
TEST(SkfConvertSm2, RawCiphertextMayShareTheBlobBuffer) {
    Bytes buf(SKF_ECC_CIPHER_HEADER + 16);
    for (size_t i = 0; i < 96 + 16; ++i) {
        buf[i] = static_cast<uint8_t>(i);
    }
    // Copied before the conversion, which overwrites the input.
    const Bytes raw(buf.begin(), buf.begin() + 112);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    ASSERT_EQ(SkfRawToEccCipherBlob(buf.data(), 112, blob, static_cast<uint32_t>(buf.size())),
              SAR_OK);
    Bytes back(112);
    uint32_t len = 112;
    ASSERT_EQ(SkfEccCipherBlobToRaw(blob, static_cast<uint32_t>(buf.size()), back.data(), &len),
              SAR_OK);
    EXPECT_EQ(back, raw);
}

// One key blob that SkfBlobToKey must refuse. isPrivate is a number and not a bool so that a row
// can pass a flag other than 0 or 1.
struct MalformedKeyBlob {
    const char* name;
    ULONG algorithm;
    uint32_t isPrivate;
    uint32_t bitLen;
    uint8_t exponentTop;  // first byte of PublicExponent (RSA)
};

TEST(SkfConvertMalformed, KeyBlobsOfBadSizeOrKindAreRefused) {
    // Rows that test something other than the size carry a valid one, 2048 or 256 bits, so the
    // size cannot be the cause of the refusal. 0xFFFFFFF8 is divisible by 8, so checking for whole
    // bytes would not catch it.
    const MalformedKeyBlob cases[] = {
        {"RSA 0 bits", SGD_RSA, 0, 0, 0},
        {"RSA 512 bits", SGD_RSA, 1, 512, 0},
        {"RSA 1023 bits", SGD_RSA, 0, 1023, 0},
        {"RSA 4096 bits (field holds 2048)", SGD_RSA, 1, 4096, 0},
        {"RSA huge bit length", SGD_RSA, 1, 0xFFFFFFF8, 0},
        {"RSA exponent wider than the record keeps", SGD_RSA, 0, 2048, 1},
        {"SM2 0 bits", SGD_SM2, 0, 0, 0},
        {"SM2 255 bits", SGD_SM2, 1, 255, 0},
        {"SM2 512 bits", SGD_SM2, 0, 512, 0},
        {"SM2 huge bit length", SGD_SM2, 1, 0xFFFFFFFF, 0},
        {"signature id, not a key algorithm", SGD_SM2_1, 0, 256, 0},
        {"private flag 2", SGD_SM2, 2, 256, 0},
    };
    for (const MalformedKeyBlob& c : cases) {
        SCOPED_TRACE(c.name);
        RSAPRIVATEKEYBLOB blob{};  // the largest blob; ECC blobs open with BitLen at offset 0
        if (c.algorithm == SGD_RSA) {
            blob.AlgID = SGD_RSA;
            blob.BitLen = c.bitLen;
            blob.PublicExponent[0] = c.exponentTop;
            // Gives a nonzero exponent of 3, so that a zero exponent is not what gets refused. In
            // the row with exponentTop 1 the value becomes 0x01000003, which needs all four bytes.
            blob.PublicExponent[3] = 3;
        } else {
            memcpy(&blob, &c.bitLen, 4);
        }
        BlkAsymKeyTag key;
        // A fill pattern makes writes visible: algorithm must still read 0x5A5A5A5A after the
        // refusal.
        memset(&key, 0x5A, sizeof key);
        EXPECT_EQ(SkfBlobToKey(&blob, c.algorithm, c.isPrivate, &key), SAR_INVALIDPARAMERR);
        EXPECT_EQ(key.algorithm, 0x5A5A5A5Au) << "output written on failure";
    }
    EXPECT_EQ(SkfBlobToKey(nullptr, SGD_RSA, 0, nullptr), SAR_INVALIDPARAMERR);
}

// The opposite direction: records whose sizes have no place in a blob. keyLen is in bytes, so 512
// means 4096 bits and 125 means 1000 bits. The exponent rows use a valid keyLen of 256, and 5
// bytes exceed the blob's four-byte exponent field.
TEST(SkfConvertMalformed, KeyRecordsThatNoBlobHoldsAreRefused) {
    struct Case {
        const char* name;
        ULONG algorithm;
        uint32_t keyLen;
        uint32_t eLen;
    } cases[] = {
        {"RSA 4096", SGD_RSA, 512, 3},        {"RSA 1000 bits", SGD_RSA, 125, 3},
        {"RSA no exponent", SGD_RSA, 256, 0}, {"RSA 5-byte exponent", SGD_RSA, 256, 5},
        {"SM2 48 bytes", SGD_SM2, 48, 0},     {"other algorithm", 0x00020400, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlkAsymKeyTag key{};
        key.keyLen = c.keyLen;
        key.rsa.eLen = c.eLen;
        RSAPRIVATEKEYBLOB out;
        memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(SkfKeyToBlob(&key, c.algorithm, 1, &out), SAR_INVALIDPARAMERR);
        EXPECT_EQ(out.AlgID, 0x5A5A5A5Au);
    }
}

// The header takes 164 bytes, so this buffer of 180 has room for 16 cipher bytes. A CipherLen of
// 17 would need 181. With 0xFFFFFFF0, adding 164 in 32 bits wraps round to 148, which looks as if
// it fits, so the length has to be checked without that overflow.
TEST(SkfConvertMalformed, CipherBlobLengthsMustLieWithinTheBuffers) {
    Bytes buf(SKF_ECC_CIPHER_HEADER + 16);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
    struct Case {
        const char* name;
        uint32_t cipherLen;
        uint32_t blobLen;
    } cases[] = {
        {"cipher longer than the blob", 17, 180},
        {"blob shorter than its header", 0, 163},
        {"cipher length near 2^32", 0xFFFFFFF0, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blob->CipherLen = c.cipherLen;
        // Ample output space, so a short output buffer cannot be the reason for the refusal.
        // Unlike the too-small case, a malformed blob must leave len as it was.
        uint32_t len = 4096;
        Bytes raw(4096);
        EXPECT_EQ(SkfEccCipherBlobToRaw(blob, c.blobLen, raw.data(), &len), SAR_INVALIDPARAMERR);
        EXPECT_EQ(len, 4096u);
    }
    // 95 bytes are one less than x, y and C3 need. 113 bytes carry 17 cipher bytes, one more than
    // the 180-byte blob can take.
    const Bytes raw(96 + 17);
    EXPECT_EQ(SkfRawToEccCipherBlob(raw.data(), 95, blob, 4096), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SkfRawToEccCipherBlob(raw.data(), 113, blob, static_cast<uint32_t>(buf.size())),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(SkfRawToEccCipherBlob(nullptr, 113, blob, 4096), SAR_INVALIDPARAMERR);
    // Leaving out the output buffer is allowed as a size query, but the length pointer is
    // required.
    EXPECT_EQ(SkfEccCipherBlobToRaw(blob, 180, nullptr, nullptr), SAR_INVALIDPARAMERR);
}

// An id decodes to a cipher and a mode. Refused rows expect 0 for both, the value set before the
// call, so a decoder that writes its outputs before it refuses would fail here.
TEST(SkfConvertIds, SymmetricIdsDecode) {
    struct Case {
        ULONG id;
        ULONG rc;
        uint32_t keyType;
        uint32_t mode;
    } cases[] = {
        {SGD_SM4_CBC, SAR_OK, KV_SYMM_SM4, SKF_MODE_CBC},
        {SGD_SSF33_MAC, SAR_OK, KV_SYMM_SSF33, SKF_MODE_MAC},
        {SGD_SM1_OFB, SAR_OK, KV_SYMM_SM1, SKF_MODE_OFB},
        {0x80000401, SAR_OK, KV_SYMM_3DES_3KEY, SKF_MODE_ECB},
        {0xF1000004, SAR_OK, KV_SYMM_DES, SKF_MODE_CFB},
        {0x00000001, SAR_OK, KV_SYMM_3DES_2KEY, SKF_MODE_ECB},
        {0x00000403, SAR_NOTSUPPORTYETERR, 0, 0},
        {0x00000800, SAR_NOTSUPPORTYETERR, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint32_t keyType = 0, mode = 0;
        EXPECT_EQ(SkfAlgIdDecode(c.id, &keyType, &mode), c.rc);
        EXPECT_EQ(keyType, c.keyType);
        EXPECT_EQ(mode, c.mode);
    }
    // Both outputs may be null when the caller just wants to know whether the id is supported.
    EXPECT_EQ(SkfAlgIdDecode(SGD_SM4_ECB, nullptr, nullptr), SAR_OK);

    // The token has its own key type codes, and the mode counts as well as the cipher: SM4 in CBC
    // has a code, while SM4 in CFB is refused.
    struct TokenCase {
        ULONG id;
        ULONG rc;
        uint32_t code;
    } tokenCases[] = {
        {SGD_SM4_CBC, SAR_OK, 0x80000008},
        {SGD_SM1_ECB, SAR_OK, 4},
        {0x80002001, SAR_OK, 7},
        {SGD_SM4_CFB, SAR_NOTSUPPORTYETERR, 0},
        {0x80000101, SAR_NOTSUPPORTYETERR, 0},
    };
    for (const TokenCase& c : tokenCases) {
        SCOPED_TRACE(c.id);
        uint32_t code = 0;
        EXPECT_EQ(SkfAlgIdToTokenKeyType(c.id, &code), c.rc);
        EXPECT_EQ(code, c.code);
    }
    uint32_t out = 0;
    // A supported key type is passed through unchanged; for AES-128 just the return code is
    // checked.
    EXPECT_EQ(SkfCheckSymmAlg(KV_SYMM_SM4, &out), SAR_OK);
    EXPECT_EQ(out, KV_SYMM_SM4);
    EXPECT_EQ(SkfCheckSymmAlg(KV_SYMM_AES128, &out), SAR_NOTSUPPORTYETERR);
}

// A signature id names a key kind together with a hash. The bare key algorithm SGD_SM2 is
// therefore refused here, just as the signature id SGD_SM2_1 is refused where a key algorithm is
// expected. Refused rows must leave both outputs at 0.
TEST(SkfConvertIds, SignatureIdsDecode) {
    struct Case {
        ULONG id;
        ULONG rc;
        uint32_t kind;
        uint32_t hash;
    } cases[] = {
        {0x00020201, SAR_OK, SKF_KEY_KIND_SM2, KV_HASH_SM3},
        {0x00010002, SAR_OK, SKF_KEY_KIND_RSA, KV_HASH_SHA1},
        {0x00010004, SAR_OK, SKF_KEY_KIND_RSA, KV_HASH_SHA256},
        {SGD_SM2, SAR_NOTSUPPORTYETERR, 0, 0},
        {0x00020208, SAR_NOTSUPPORTYETERR, 0, 0},
        {0x00030001, SAR_NOTSUPPORTYETERR, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint32_t kind = 0, hash = 0;
        EXPECT_EQ(SkfSignAlgDecode(c.id, &kind, &hash), c.rc);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(hash, c.hash);
    }
}

}  // namespace
