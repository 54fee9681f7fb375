// Keys from passwords checked against OpenSSL's PKCS#12 derivation and PBKDF2, and the
// parameter readers of the PKCS#12 and PBES2 schemes on AlgorithmIdentifiers that OpenSSL
// writes.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "crypto/hash/KvHash.h"
#include "crypto/pki/KvPbe.h"
#include "crypto/pki/KvPkiTree.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "PkiTestUtil.h"

namespace {

// OpenSSL's derivation over the BMP form that ours builds: 00 c for every byte, then 00 00.
Bytes OpensslPkcs12Key(const std::string& password, bool noPassword, const Bytes& salt, int id,
                       int iterations, const EVP_MD* md, size_t n) {
    // The password "ab" becomes 00 61 00 62 00 00. An empty password still yields the two
    // terminator bytes, and only noPassword leaves the buffer empty, so the two cases reach
    // OpenSSL as different inputs.
    Bytes bmp;
    if (!noPassword) {
        for (char c : password) {
            bmp.push_back(0);
            // The cast keeps a byte such as E9 from being handled as a negative char.
            bmp.push_back(static_cast<uint8_t>(c));
        }
        bmp.push_back(0);
        bmp.push_back(0);
    }
    Bytes out(n);
    // PKCS12_key_gen_uni takes a pointer to non-const salt, so it works on a copy.
    Bytes s = salt;
    // gtest's ASSERT macros need a function returning void, so this helper uses EXPECT. After a
    // failure the caller still gets n bytes to compare, and the failed call is reported next to
    // the mismatch.
    EXPECT_EQ(1,
              PKCS12_key_gen_uni(bmp.empty() ? nullptr : bmp.data(), static_cast<int>(bmp.size()),
                                 s.data(), static_cast<int>(s.size()), id, iterations,
                                 static_cast<int>(n), out.data(), md));
    return out;
}

// The length goes through untouched, so callers choose between an explicit byte count, which may
// stop before the terminator, and KV_PBE_TEXT_LENGTH, which has the text measured.
Bytes OurPkcs12Key(const char* password, uint32_t length, const Bytes& salt, int id, int iterations,
                   uint32_t hash, size_t n) {
    Bytes out(n);
    EXPECT_EQ(KV_OK,
              PKCS12_gen_key(password, length, salt.data(), static_cast<int32_t>(salt.size()), id,
                             iterations, hash, out.data(), static_cast<int32_t>(n)));
    return out;
}

// Each hash runs with a short and a long salt and with all three ids. The expected and the actual
// key start from the same password bytes, but only the OpenSSL side gets its BMP form built here;
// ours has to build it itself.
TEST(Pkcs12Kdf, MatchesOpenssl) {
    struct Case {
        const char* name;
        std::string password;
        uint32_t hash;
        const EVP_MD* md;
        int iterations;
        size_t n;
    };
    const std::string longPassword(40, 'x');  // its BMP form spans two 64-byte blocks
    // The output sizes are picked against the digest sizes: 20 bytes is exactly one SHA-1 digest,
    // 8 truncates one, 24 needs two, 100 needs four of SHA-256 (3 * 32 = 96) and 130 needs three
    // of SHA-512 (2 * 64 = 128). Sizes past one digest exercise the step that updates the salt and
    // password blocks between rounds. The three bytes of the sm3 password each become their own 00
    // c pair; they are not decoded as one UTF-8 character.
    const Case cases[] = {
        {"sha1 short", "secret", KV_HASH_SHA1, EVP_sha1(), 2048, 24},
        {"sha1 one digest", "pass", KV_HASH_SHA1, EVP_sha1(), 1, 20},
        {"sha1 long password", longPassword, KV_HASH_SHA1, EVP_sha1(), 3, 64},
        {"sha1 latin-1 byte", "p\xE9w", KV_HASH_SHA1, EVP_sha1(), 5, 8},
        {"sha256 several digests", "secret", KV_HASH_SHA256, EVP_sha256(), 1000, 100},
        {"sha512 block 128", "secret", KV_HASH_SHA512, EVP_sha512(), 2, 130},
        {"sm3", "\xE5\xAF\x86", KV_HASH_SM3, EVP_sm3(), 10, 48},
        {"md5", "secret", KV_HASH_MD5, EVP_md5(), 7, 33},
    };
    // The derivation repeats the salt to fill whole hash blocks. The 8-byte salt fills one block;
    // the 70-byte salt needs two blocks of 64 bytes, or one of 128 for SHA-512.
    const Bytes salts[] = {Hex("0102030405060708"), Hex(std::string(2 * 70, 'A'))};
    for (const Case& c : cases) {
        for (const Bytes& salt : salts) {
            for (int id : {KV_P12_ID_KEY, KV_P12_ID_IV, KV_P12_ID_MAC}) {
                SCOPED_TRACE(std::string(c.name) + " id " + std::to_string(id) + " salt " +
                             std::to_string(salt.size()));
                EXPECT_EQ(OpensslPkcs12Key(c.password, false, salt, id, c.iterations, c.md, c.n),
                          OurPkcs12Key(c.password.c_str(), KV_PBE_TEXT_LENGTH, salt, id,
                                       c.iterations, c.hash, c.n));
            }
        }
    }
}

TEST(Pkcs12Kdf, PasswordLengthAndAbsentPassword) {
    const Bytes salt = Hex("A1A2A3A4");
    const Bytes byText = OurPkcs12Key("abcdef", KV_PBE_TEXT_LENGTH, salt, 1, 10, KV_HASH_SHA1, 24);
    // The explicit length 6 cuts off "XYZ", so the key must equal the one from the measured text
    // "abcdef".
    EXPECT_EQ(byText, OurPkcs12Key("abcdefXYZ", 6, salt, 1, 10, KV_HASH_SHA1, 24));
    // No password and an empty one give no password bytes at all, not even the terminator.
    const Bytes none = OurPkcs12Key(nullptr, 0, salt, 3, 10, KV_HASH_SHA1, 20);
    EXPECT_EQ(none, OurPkcs12Key("", KV_PBE_TEXT_LENGTH, salt, 3, 10, KV_HASH_SHA1, 20));
    EXPECT_EQ(none, OurPkcs12Key("ignored", 0, salt, 3, 10, KV_HASH_SHA1, 20));
    // Here noPassword is true, so OpenSSL gets a null pointer and length 0, which is the input our
    // empty password must match.
    EXPECT_EQ(OpensslPkcs12Key("", true, salt, 3, 10, EVP_sha1(), 20), none);
    // With noPassword false, OpenSSL gets the terminator 00 00, which is repeated to fill a whole
    // block of zeros. That block is hashed along with the salt, so the key differs from the one
    // with no password bytes.
    EXPECT_NE(OpensslPkcs12Key("", false, salt, 3, 10, EVP_sha1(), 20), none);
    // Iteration counts of 1 or less hash once.
    EXPECT_EQ(OurPkcs12Key("pw", KV_PBE_TEXT_LENGTH, salt, 1, 1, KV_HASH_SHA1, 20),
              OurPkcs12Key("pw", KV_PBE_TEXT_LENGTH, salt, 1, -5, KV_HASH_SHA1, 20));
}

// The largest hash block accepted in the tests above is SHA-512's 128 bytes; a hash with a wider
// block has to be refused with its own code.
TEST(Pkcs12Kdf, RefusesHashesBeyondItsLimits) {
    uint8_t out[32];
    const uint8_t salt[4] = {1, 2, 3, 4};
    // SHA3-256 hashes in blocks of 136 bytes.
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED,
              PKCS12_gen_key("pw", 2, salt, 4, 1, 1, KV_HASH_SHA3_256, out, sizeof out));
    // An unknown hash id only has to fail; which error it gives is left open.
    EXPECT_NE(KV_OK, PKCS12_gen_key("pw", 2, salt, 4, 1, 1, 0x12345678, out, sizeof out));
    // The salt length is signed, so a negative value can reach the function and must be rejected
    // as a bad parameter.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, PKCS12_gen_key("pw", 2, salt, -1, 1, 1, KV_HASH_SHA1, out, 8));
}

TEST(Pbkdf2, Rfc6070AndOpenssl) {
    struct Case {
        std::string password;
        std::string salt;
        int iterations;
        const char* expected;
    };
    // The length of the expected hex sets how much is derived: 40 digits ask for 20 bytes, one
    // SHA-1 digest, while 50 ask for 25 and so need a second block. The passwords and salts with
    // an embedded zero are built with explicit lengths, since a plain C string would end at "pass"
    // and "sa".
    const Case rfc6070[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : rfc6070) {
        SCOPED_TRACE(c.expected);
        const Bytes expected = Hex(c.expected);
        Bytes out(expected.size());
        ASSERT_EQ(KV_OK, KvPbkdf2(KV_HASH_SHA1, reinterpret_cast<const uint8_t*>(c.password.data()),
                                  static_cast<uint32_t>(c.password.size()),
                                  reinterpret_cast<const uint8_t*>(c.salt.data()),
                                  static_cast<uint32_t>(c.salt.size()), c.iterations, out.data(),
                                  static_cast<uint32_t>(out.size())));
        EXPECT_EQ(expected, out);
    }
    const Bytes salt = Hex("00112233445566778899AABBCCDDEEFF");
    // With 32-byte SHA-256 digests these lengths take part of one block, exactly one, one plus a
    // single byte, and three plus four bytes.
    for (uint32_t n : {16u, 32u, 33u, 100u}) {
        SCOPED_TRACE(n);
        Bytes theirs(n);
        Bytes ours(n);
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC("pw", 2, salt.data(), 16, 2048, EVP_sha256(),
                                       static_cast<int>(n), theirs.data()));
        ASSERT_EQ(KV_OK, KvPbkdf2(KV_HASH_SHA256, reinterpret_cast<const uint8_t*>("pw"), 2,
                                  salt.data(), 16, 2048, ours.data(), n));
        EXPECT_EQ(theirs, ours);
    }
}

// AlgorithmIdentifiers written by OpenSSL.
Bytes Pbes2AlgId(int cipherNid, int prfNid, int keyLength, int iterations = 2048) {
    // The salt is fixed so that a test can repeat the derivation. KeyAndIvAsOpensslDerivesThem
    // spells out the same bytes and the default count of 2048, so a change here must be made there
    // too.
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Sixteen bytes suit AES; a cipher with a shorter IV, such as 3DES with 8, takes only the
    // leading ones.
    unsigned char iv[16] = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6};
    X509_ALGOR* alg = PKCS5_pbe2_set_iv(EVP_get_cipherbynid(cipherNid), iterations, salt,
                                        sizeof salt, iv, prfNid);
    // An empty result tells the caller that OpenSSL could not build the identifier.
    // RefusedParameters checks for it before deriving.
    if (alg == nullptr) {
        return {};
    }
    Bytes out = I2d(i2d_X509_ALGOR, alg);
    X509_ALGOR_free(alg);
    if (keyLength == 0) {
        return out;
    }
    // PBKDF2-params { salt, iterations, keyLength, prf }: keyLength inserted after the count.
    std::vector<Bytes> outer = Elements(Content(out));
    // Each level is the second or first element of the one around it: outer is { OID, PBES2-params
    // }, params is { key derivation, cipher }, and kdf is { OID, PBKDF2-params }.
    std::vector<Bytes> params = Elements(Content(outer[1]));
    std::vector<Bytes> kdf = Elements(Content(params[0]));
    std::vector<Bytes> kdfParams = Elements(Content(kdf[1]));
    // The INTEGER gets a single content byte, so 32 is written as 02 01 20. This holds for lengths
    // from 1 to 127; from 128 on the top bit would make the value negative.
    kdfParams.insert(kdfParams.begin() + 2, Tlv(0x02, Bytes{static_cast<uint8_t>(keyLength)}));
    // The sequences are rebuilt from the innermost outwards, because the two or more bytes added
    // below change the length of every enclosing one.
    kdf[1] = Tlv(0x30, Join(kdfParams));
    params[0] = Tlv(0x30, Join(kdf));
    outer[1] = Tlv(0x30, Join(params));
    return Tlv(0x30, Join(outer));
}

// Removes the last element of PBKDF2-params, so the input must carry an explicit prf. On an
// identifier where OpenSSL left the prf out, the iteration count would be dropped instead.
Bytes WithoutPrf(const Bytes& algId) {
    std::vector<Bytes> outer = Elements(Content(algId));
    std::vector<Bytes> params = Elements(Content(outer[1]));
    std::vector<Bytes> kdf = Elements(Content(params[0]));
    std::vector<Bytes> kdfParams = Elements(Content(kdf[1]));
    kdfParams.pop_back();
    kdf[1] = Tlv(0x30, Join(kdfParams));
    params[0] = Tlv(0x30, Join(kdf));
    outer[1] = Tlv(0x30, Join(params));
    return Tlv(0x30, Join(outer));
}

// Outcome of one generator call. The sizes of key and iv are the lengths the generator reported,
// also when it refused for lack of room.
struct Derived {
    uint32_t rc;
    int32_t cipher = 0;
    uint32_t mode = 9;
    Bytes key;
    Bytes iv;
};

using KeyIvGen = uint32_t (*)(const BlkBerTreeTag*, const char*, int32_t*, uint32_t*, uint8_t*,
                              uint32_t*, uint8_t*, uint32_t*);

// Parses the identifier and runs one of the two generators on its root node. If parsing fails, rc
// is the parser's code, and key and iv stay empty.
Derived Derive(KeyIvGen gen, const Bytes& algId, const char* password, uint32_t keyCap = 256,
               uint32_t ivCap = 256) {
    KvTree tree;
    Derived d{};
    d.rc = KvBerTreeDeflat(algId.data(), static_cast<int32_t>(algId.size()), tree.out());
    if (d.rc != KV_OK) {
        return d;
    }
    d.key.resize(keyCap);
    d.iv.resize(ivCap);
    // The lengths go in as capacities and come back as the lengths produced or needed.
    uint32_t keyLen = keyCap;
    uint32_t ivLen = ivCap;
    d.rc =
        gen(tree.get(), password, &d.cipher, &d.mode, d.key.data(), &keyLen, d.iv.data(), &ivLen);
    // This trims the buffers after a success. After KV_ERR_BUFFER_TOO_SMALL it may grow them: a
    // 16-byte key buffer becomes 32 when AES-256 asks for 32, and the added bytes are only zeros.
    d.key.resize(keyLen);
    d.iv.resize(ivLen);
    return d;
}

TEST(Pbes2, KeyAndIvAsOpensslDerivesThem) {
    struct Case {
        const char* name;
        int cipherNid;
        int prfNid;
        const EVP_MD* md;
        uint32_t cipher;
        size_t keyLen;
    };
    const Case cases[] = {
        {"aes256 sha256", NID_aes_256_cbc, NID_hmacWithSHA256, EVP_sha256(), KV_SYMM_AES256, 32},
        {"aes128 sha256", NID_aes_128_cbc, NID_hmacWithSHA256, EVP_sha256(), KV_SYMM_AES128, 16},
        {"aes192 sha512", NID_aes_192_cbc, NID_hmacWithSHA512, EVP_sha512(), KV_SYMM_AES192, 24},
        {"3des sha384", NID_des_ede3_cbc, NID_hmacWithSHA384, EVP_sha384(), KV_SYMM_3DES_3KEY, 24},
    };
    const Bytes salt = Hex("0102030405060708");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Derived d =
            Derive(KvPKCS5_v2_PBE_keyivgen, Pbes2AlgId(c.cipherNid, c.prfNid, 0), "pw");
        ASSERT_EQ(KV_OK, d.rc);
        Bytes expected(c.keyLen);
        // The key is derived again from the raw parameters rather than from the identifier, so a
        // salt, count or prf misread by the generator shows up as a different key.
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC("pw", 2, salt.data(), 8, 2048, c.md,
                                       static_cast<int>(c.keyLen), expected.data()));
        EXPECT_EQ(expected, d.key);
        EXPECT_EQ(static_cast<int32_t>(c.cipher), d.cipher);
        EXPECT_EQ(KV_PBE_MODE_CBC, d.mode);
        // OpenSSL gives the expected IV size: 16 for the AES ciphers and 8 for 3DES.
        EXPECT_EQ(static_cast<size_t>(EVP_CIPHER_iv_length(EVP_get_cipherbynid(c.cipherNid))),
                  d.iv.size());
    }
}

TEST(Pbes2, RefusedParameters) {
    const Bytes good = Pbes2AlgId(NID_aes_256_cbc, NID_hmacWithSHA256, 0);
    struct Case {
        const char* name;
        Bytes algId;
        uint32_t rc;
    };
    // The first entry is the accepted counterpart of the second: a keyLength of 32 fits AES-256,
    // 16 does not. An identifier of another scheme gives KV_ERR_NOT_SUPPORTED, while a PBES2 one
    // with bad parameters gives KV_ERR_INVALID_DATA.
    const Case cases[] = {
        {"keyLength as the cipher's", Pbes2AlgId(NID_aes_256_cbc, NID_hmacWithSHA256, 32), KV_OK},
        {"keyLength not the cipher's", Pbes2AlgId(NID_aes_256_cbc, NID_hmacWithSHA256, 16),
         KV_ERR_INVALID_DATA},
        {"hmacWithSHA224", Pbes2AlgId(NID_aes_256_cbc, NID_hmacWithSHA224, 0), KV_ERR_INVALID_DATA},
        {"no prf", WithoutPrf(good), KV_ERR_INVALID_DATA},
        // OpenSSL leaves out the default prf, hmacWithSHA1; here the prf is required.
        {"default prf", Pbes2AlgId(NID_aes_128_cbc, NID_hmacWithSHA1, 0), KV_ERR_INVALID_DATA},
        {"not PBES2", Hex("300D06092A864886F70D01050C3000"), KV_ERR_NOT_SUPPORTED},
        {"no parameters", Hex("300B06092A864886F70D01050D"), KV_ERR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty identifier means that building it failed, and the parser's error could
        // otherwise pass for the expected refusal.
        ASSERT_FALSE(c.algId.empty());
        EXPECT_EQ(c.rc, Derive(KvPKCS5_v2_PBE_keyivgen, c.algId, "pw").rc);
    }
    // A short output learns the needed lengths.
    const Derived shortKey = Derive(KvPKCS5_v2_PBE_keyivgen, good, "pw", 16, 16);
    // Only the key is short here: AES-256 needs 32 bytes of key and 16 of IV, and both capacities
    // are 16. Both needed lengths are still reported.
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, shortKey.rc);
    EXPECT_EQ(32u, shortKey.key.size());
    EXPECT_EQ(16u, shortKey.iv.size());
    int32_t cipher = 0;
    uint32_t mode = 0;
    uint32_t len = 0;
    // A missing tree counts as bad data, but a missing output pointer as a bad parameter. The
    // second call lacks both and must give the parameter error, so the pointers have to be checked
    // before the tree.
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvPKCS5_v2_PBE_keyivgen(nullptr, "x", &cipher, &mode, nullptr, &len, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvPKCS5_v2_PBE_keyivgen(nullptr, "x", &cipher, nullptr, nullptr,
                                                            &len, nullptr, &len));
}

// The identifier holds only the salt and the count; cipher, hash and key length follow from the
// scheme's nid.
Bytes Pkcs12AlgId(int nid, int iterations) {
    unsigned char salt[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    X509_ALGOR* alg = PKCS5_pbe_set(nid, iterations, salt, sizeof salt);
    Bytes out = I2d(i2d_X509_ALGOR, alg);
    X509_ALGOR_free(alg);
    return out;
}

TEST(Pkcs12Pbe, KeyAndIvOfTheIdentifier) {
    const Bytes algId = Pkcs12AlgId(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048);
    const Derived d = Derive(KvPKCS12_PBE_keyivgen, algId, "secret");
    ASSERT_EQ(KV_OK, d.rc);
    const Bytes salt = Hex("0807060504030201");
    // Key and IV come from the same password, salt and count, and only the id, 1 or 2, tells them
    // apart. The identifier carries no IV of its own.
    EXPECT_EQ(OpensslPkcs12Key("secret", false, salt, 1, 2048, EVP_sha1(), 24), d.key);
    EXPECT_EQ(OpensslPkcs12Key("secret", false, salt, 2, 2048, EVP_sha1(), 8), d.iv);
    EXPECT_EQ(static_cast<int32_t>(KV_SYMM_3DES_3KEY), d.cipher);

    // Capacity 16 is below the 24 bytes of a three-key 3DES key, while the IV keeps its ample
    // default.
    const Derived shortKey = Derive(KvPKCS12_PBE_keyivgen, algId, "secret", 16);
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, shortKey.rc);
    EXPECT_EQ(24u, shortKey.key.size());

    const Derived rc2 =
        Derive(KvPKCS12_PBE_keyivgen, Pkcs12AlgId(NID_pbe_WithSHA1And40BitRC2_CBC, 1), "x");
    ASSERT_EQ(KV_OK, rc2.rc);
    // Forty bits are 5 bytes, well short of the 20-byte SHA-1 digest, so the key is a truncated
    // digest.
    EXPECT_EQ(5u, rc2.key.size());
    EXPECT_EQ(static_cast<int32_t>(KV_SYMM_RC2_40), rc2.cipher);

    // PBES2 is not a PKCS#12 scheme.
    EXPECT_EQ(
        KV_ERR_INVALID_DATA,
        Derive(KvPKCS12_PBE_keyivgen, Pbes2AlgId(NID_aes_256_cbc, NID_hmacWithSHA256, 0), "x").rc);
    int32_t cipher = 0;
    uint32_t mode = 0;
    uint32_t len = 0;
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvPKCS12_PBE_keyivgen(nullptr, "x", &cipher, &mode, nullptr, &len, nullptr, &len));
    // As with PBES2, the missing output pointer takes precedence over the missing tree.
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvPKCS12_PBE_keyivgen(nullptr, "x", nullptr, &mode, nullptr, &len, nullptr, &len));
}

// EncryptedContentInfo pieces: the algorithm and the encrypted content after it, as
// innerP7DecryptData finds them.
Bytes Encrypt(int pbeNid, const char* password, const Bytes& plain, Bytes* algId) {
    X509_ALGOR* alg = nullptr;
    unsigned char salt[8] = {1, 1, 2, 3, 5, 8, 13, 21};
    // A fixed IV, as the PBES1 schemes derive theirs: with a random one, about one wrong password
    // in 256 decrypts to a valid padding, and nothing but the padding can tell it is wrong.
    unsigned char iv[16] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};
    // NID_aes_256_cbc is a cipher and not a scheme; here it stands for PBES2 with that cipher. Any
    // other nid is passed on as the scheme itself.
    if (pbeNid == NID_aes_256_cbc) {
        alg = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, salt, 8, iv, NID_hmacWithSHA256);
    } else {
        alg = PKCS5_pbe_set(pbeNid, 2048, salt, 8);
    }
    unsigned char* out = nullptr;
    int outLen = 0;
    // The -1 makes OpenSSL measure the password, and the final 1 selects encryption. The result is
    // not checked here: out starts as null and outLen as 0, so if nothing is produced the caller
    // sees an empty content and stops.
    PKCS12_pbe_crypt(alg, password, -1, plain.data(), static_cast<int>(plain.size()), &out, &outLen,
                     1);
    *algId = I2d(i2d_X509_ALGOR, alg);
    X509_ALGOR_free(alg);
    Bytes enc(out, out + outLen);
    // The buffer was allocated by OpenSSL and must go back through its own free, after the bytes
    // have been copied.
    OPENSSL_free(out);
    return enc;
}

TEST(PbeDecrypt, ContentEncryptedByOpenssl) {
    // RC2 lives in OpenSSL's legacy provider.
    ASSERT_TRUE(LoadLegacyProvider());
    // These 21 bytes are no multiple of either block size, so padding is needed: 3 bytes for the
    // 8-byte blocks of DES and RC2, 11 for the 16-byte blocks of AES.
    const Bytes plain = Hex("00112233445566778899AABBCCDDEEFF0102030405");
    // PKCS#12 schemes, PBES2, and the PBES1 schemes whose keys come from PBKDF1.
    for (int nid :
         {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC,
          NID_pbe_WithSHA1And128BitRC2_CBC, NID_aes_256_cbc, NID_pbeWithMD5AndDES_CBC,
          NID_pbeWithSHA1AndDES_CBC, NID_pbeWithMD5AndRC2_CBC, NID_pbeWithSHA1AndRC2_CBC}) {
        SCOPED_TRACE(nid);
        Bytes algId;
        const Bytes enc = Encrypt(nid, "correct horse", plain, &algId);
        ASSERT_FALSE(enc.empty());
        // SEQUENCE { algorithm, [0] encrypted }: the content follows the algorithm node.
        const Bytes eci = Tlv(0x30, algId + Tlv(0x80, enc));
        KvTree tree;
        ASSERT_EQ(KV_OK, KvBerTreeDeflat(eci.data(), static_cast<int32_t>(eci.size()), tree.out()));
        uint8_t* out = nullptr;
        int32_t outLen = 0;
        // The root's child is the algorithm node, and the function reaches the encrypted content
        // from there as the node after it. Passing the root itself would not match that layout.
        ASSERT_EQ(KV_OK, innerP7DecryptData(tree.get()->child, "correct horse", &out, &outLen));
        EXPECT_EQ(plain, TakeBlock(out, outLen));
        const uint32_t wrong = innerP7DecryptData(tree.get()->child, "wrong", &out, &outLen);
        EXPECT_NE(KV_OK, wrong);
        // EXPECT_NE does not end the test, so if the wrong password were accepted, out would hold
        // a new block that still has to be handed to TakeBlock.
        if (wrong == KV_OK) {
            TakeBlock(out, outLen);
        }
        // Without the encrypted content.
        const Bytes bare = Tlv(0x30, algId);
        // This sequence ends after the algorithm, so its node has no successor to decrypt, and the
        // call must report bad data.
        KvTree bareTree;
        ASSERT_EQ(KV_OK,
                  KvBerTreeDeflat(bare.data(), static_cast<int32_t>(bare.size()), bareTree.out()));
        EXPECT_EQ(KV_ERR_INVALID_DATA,
                  innerP7DecryptData(bareTree.get()->child, "x", &out, &outLen));
    }
}

}  // namespace
