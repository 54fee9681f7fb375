// Wrap and unwrap values: PKCS#8 made by OpenSSL read back value for value, ours read by
// OpenSSL, and the secret-key value rules.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "p11/object/P11Class.h"
#include "p11/object/P11KeyWrap.h"
#include "p11/object/P11Object.h"
#include "p11/object/P11PrivateKeyDer.h"
#include "p11_template.h"

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Encodes a private key as unencrypted PKCS#8 DER. OpenSSL allocates the buffer because der starts
// as null, so it is released here and the caller gets a copy. A failed encoding gives an empty
// vector.
std::vector<uint8_t> Pkcs8Of(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

Pkey FromPkcs8(const uint8_t* der, size_t n) {
    // d2i moves the pointer it is given past what it has read, so it works on a copy.
    const unsigned char* p = der;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(n));
    if (info == nullptr) {
        return nullptr;
    }
    Pkey key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

// Fetches one RSA number as big-endian bytes. BN_bn2bin writes no leading zeros, which is also the
// form expected of the key attributes, so the two compare byte for byte.
P11Bytes BnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    P11Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// Index i must name the same number as kP11RsaPrivateTypes[i], because the unwrap test pairs the
// two tables by position.
const char* const kOsslNames[8] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

// A new RSA private key unwrapped from `pkcs8` with the caller's template `t`.
CK_RV Unwrap(Tmpl& t, const std::vector<uint8_t>& pkcs8, std::unique_ptr<P11AttrList>* key) {
    const P11ObjectKind kind{CKO_PRIVATE_KEY, CKK_RSA, true};
    // The skeleton holding the template's attributes must exist before the value can be decoded
    // into it. If the value step then fails, the caller's pointer still owns the unfinished key,
    // so the return code decides whether it is usable.
    CK_RV rv = P11ObjectCreateSkeleton(t.data(), t.size(), kP11ModeUnwrap, kind, key);
    if (rv == CKR_OK) {
        rv = P11UnwrapKeyValue(key->get(), CKO_PRIVATE_KEY, CKK_RSA, pkcs8.data(), pkcs8.size(),
                               false);
    }
    return rv;
}

// Shares one RSA key among the tests of the suite, because generating it is slow and the tests
// only read it.
class RsaWrap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rsa_.reset(EVP_RSA_gen(1024)); }
    static void TearDownTestSuite() { rsa_.reset(); }
    static Pkey rsa_;
};
Pkey RsaWrap::rsa_;

TEST_F(RsaWrap, OpenSslPkcs8UnwrapsToTheSameValuesAndTheTemplateSecrecyHolds) {
    ASSERT_NE(rsa_, nullptr);
    Tmpl t = Tmpl().Bool(CKA_SENSITIVE, true).Bool(CKA_EXTRACTABLE, false).Bool(CKA_LOCAL, true);
    std::unique_ptr<P11AttrList> key;
    ASSERT_EQ(Unwrap(t, Pkcs8Of(rsa_.get()), &key), CKR_OK);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(kOsslNames[i]);
        const P11Attr* value = key->Find(kP11RsaPrivateTypes[i]);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->Value(), BnParam(rsa_.get(), kOsslNames[i]));
        EXPECT_NE(value->Data()[0], 0);  // no leading zero
    }
    // 1024 bits fill 128 bytes. With its top bit set the modulus takes 129 bytes in DER, the first
    // being 0x00 to keep it positive; that byte must not reach the attribute.
    EXPECT_EQ(key->Find(CKA_MODULUS)->Length(), 128u);
    EXPECT_EQ(key->AttrByte(CKA_SENSITIVE), 1);
    EXPECT_EQ(key->AttrByte(CKA_EXTRACTABLE), 0);
    // The template asked for CKA_LOCAL true, but an unwrapped key was not generated on the token.
    // Its value also existed outside before, so the always-sensitive and never-extractable
    // histories are 0 despite the current settings.
    EXPECT_EQ(key->AttrByte(CKA_LOCAL), 0);
    EXPECT_EQ(key->AttrByte(CKA_ALWAYS_SENSITIVE), 0);
    EXPECT_EQ(key->AttrByte(CKA_NEVER_EXTRACTABLE), 0);

    Tmpl plain;
    ASSERT_EQ(Unwrap(plain, Pkcs8Of(rsa_.get()), &key), CKR_OK);
    EXPECT_EQ(key->AttrByte(CKA_SENSITIVE), 0);  // the class default
    EXPECT_EQ(key->AttrByte(CKA_EXTRACTABLE), 1);
}

TEST_F(RsaWrap, WrappedKeyIsTheStandardEncodingOpenSslReads) {
    Tmpl t;
    std::unique_ptr<P11AttrList> key;
    const std::vector<uint8_t> theirs = Pkcs8Of(rsa_.get());
    ASSERT_EQ(Unwrap(t, theirs, &key), CKR_OK);
    P11Bytes ours;
    ASSERT_EQ(P11WrapKeyData(*key, &ours), CKR_OK);
    // DER has one encoding for given values, so comparing bytes is fair. It also covers what the
    // attributes do not hold, such as the version.
    EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.end()), theirs);
    Pkey back = FromPkcs8(ours.data(), ours.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(back.get(), rsa_.get()), 1);
}

TEST(RsaWrapCommand, KeyOfTheOpensslCommandRoundTrips) {
    char dir[] = "/tmp/p11wrapXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/key.der", out = std::string(dir) + "/ours.der";
    const std::string pem = std::string(dir) + "/key.pem";
    // The && lets a failure of either command reach the exit status. The second command rewrites
    // the PEM key as unencrypted PKCS#8 DER.
    const std::string gen = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                            pem + " 2>/dev/null && openssl pkcs8 -topk8 -nocrypt -in " + pem +
                            " -outform DER -out " + in;
    ASSERT_EQ(std::system(gen.c_str()), 0);
    std::ifstream f(in, std::ios::binary);
    const std::vector<uint8_t> der((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());

    Tmpl t;
    std::unique_ptr<P11AttrList> key;
    ASSERT_EQ(Unwrap(t, der, &key), CKR_OK);
    EXPECT_EQ(key->Find(CKA_MODULUS)->Length(), 256u);
    P11Bytes ours;
    ASSERT_EQ(P11WrapKeyData(*key, &ours), CKR_OK);
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the commands below open it.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(ours.data()), ours.size());
    const std::string check =
        "openssl pkey -inform DER -in " + out + " -check -noout >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    const std::string same = "cmp -s " + in + " " + out;
    EXPECT_EQ(std::system(same.c_str()), 0);
    std::remove(pem.c_str());
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

TEST_F(RsaWrap, MalformedPkcs8IsRefused) {
    const std::vector<uint8_t> good = Pkcs8Of(rsa_.get());
    Pkey ec(EVP_EC_gen("prime256v1"));
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> badTag = good;
    badTag[0] = 0x31;
    // The RSAPrivateKey inside with its last INTEGER cut away, lengths adjusted.
    P11Bytes inner;
    ASSERT_EQ(P11BerDecodePrivateKeyInfo(good.data(), good.size(), &inner), CKR_OK);
    std::vector<P11Attr> values;
    // The bare RSAPrivateKey decodes here, so its refusal in the table below comes from the
    // missing PrivateKeyInfo around it.
    ASSERT_EQ(P11BerDecodeRsaPrivateKey(inner.data(), inner.size(), &values), CKR_OK);
    // Nine INTEGERs of three bytes, tag and length included, make 27 = 0x1B bytes of content. Byte
    // 7 is the modulus: 0x81 has its top bit set and no 0x00 before it, so DER reads it as
    // negative.
    const std::vector<uint8_t> negative{0x30, 0x1B, 0x02, 0x01, 0x00, 0x02, 0x01, 0x81, 0x02, 0x01,
                                        0x03, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x02, 0x01, 0x0B,
                                        0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    const std::vector<uint8_t> sevenValues(negative.begin(), negative.end() - 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> der;
    } cases[] = {
        {"empty", {}},
        {"ec key", Pkcs8Of(ec.get())},
        {"truncated", truncated},
        {"trailing byte", trailing},
        {"not a sequence", badTag},
        {"huge length", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
        {"rsa key without wrapper", std::vector<uint8_t>(inner.begin(), inner.end())},
    };
    // The huge length case announces 0xFFFFFFFF bytes of content and delivers one. All cases
    // expect the same code, whether the encoding is broken or a well-formed key has the wrong
    // algorithm.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tmpl t;
        std::unique_ptr<P11AttrList> key;
        EXPECT_EQ(Unwrap(t, c.der, &key), CKR_FUNCTION_FAILED);
    }
    std::vector<uint8_t> fixedNegative = negative;
    EXPECT_EQ(P11BerDecodeRsaPrivateKey(fixedNegative.data(), fixedNegative.size(), &values),
              CKR_FUNCTION_FAILED);
    // The same bytes pass once the modulus is positive, so the sign was the reason for the
    // refusal. The decoder does not check the arithmetic either: a modulus of 1 is not 7 times 11.
    fixedNegative[7] = 0x01;
    EXPECT_EQ(P11BerDecodeRsaPrivateKey(fixedNegative.data(), fixedNegative.size(), &values),
              CKR_OK);
    std::vector<uint8_t> seven = sevenValues;
    // Sets the outer length to 26 - 2 = 24. The sequence is then consistent, and the refusal is
    // due to the absent last number, not to a length mismatch.
    seven[1] = static_cast<uint8_t>(seven.size() - 2);
    EXPECT_EQ(P11BerDecodeRsaPrivateKey(seven.data(), seven.size(), &values), CKR_FUNCTION_FAILED);
}

// A DER length below 128 takes one byte; a longer one follows a byte of 0x80 plus the count of its
// bytes. So 100 is 0x64, 200 is 0x81 0xC8, and 300 = 0x012C is 0x82 0x01 0x2C.
TEST(KeyWrap, PrivateKeyInfoLengthsInShortAndLongForm) {
    struct Case {
        size_t length;
        std::vector<uint8_t> header;
    } cases[] = {
        {100, {0x04, 0x64}},
        {200, {0x04, 0x81, 0xC8}},
        {300, {0x04, 0x82, 0x01, 0x2C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        P11Bytes der;
        // The filler is no RSAPrivateKey, so the round trip also shows that the PrivateKeyInfo
        // functions carry the key without parsing it.
        ASSERT_EQ(P11BerEncodePrivateKeyInfo(P11Bytes(c.length, 0x30), &der), CKR_OK);
        // SEQUENCE { INTEGER 0, SEQUENCE { rsaEncryption, NULL }, OCTET STRING } ends in the key.
        const size_t keyAt = der.size() - c.length;
        ASSERT_GE(keyAt, c.header.size());
        EXPECT_EQ(std::vector<uint8_t>(der.begin() + keyAt - c.header.size(), der.begin() + keyAt),
                  c.header);
        P11Bytes back;
        ASSERT_EQ(P11BerDecodePrivateKeyInfo(der.data(), der.size(), &back), CKR_OK);
        EXPECT_EQ(back, P11Bytes(c.length, 0x30));
    }
}

TEST(KeyWrap, WhatCanBeWrapped) {
    auto key = [](CK_OBJECT_CLASS cls, CK_KEY_TYPE type, bool withValue) {
        P11AttrList l;
        l.Update(P11Attr::Ulong(CKA_CLASS, cls));
        l.Update(P11Attr::Ulong(CKA_KEY_TYPE, type));
        if (withValue) {
            l.Update(P11Attr(CKA_VALUE, "0123456789abcdef", 16));
        }
        return l;
    };
    // The two error codes tell a key of an unsupported class or type from an RSA private key,
    // which is accepted as such but cannot be encoded without its numbers. DES2 is refused even
    // with a value, and a list without CKA_CLASS counts as not wrappable.
    struct Case {
        const char* name;
        P11AttrList key;
        CK_RV expected;
    } cases[] = {
        {"aes", key(CKO_SECRET_KEY, CKK_AES, true), CKR_OK},
        {"generic", key(CKO_SECRET_KEY, CKK_GENERIC_SECRET, true), CKR_OK},
        {"vendor 16", key(CKO_SECRET_KEY, 0x80000001, true), CKR_OK},
        {"des2", key(CKO_SECRET_KEY, CKK_DES2, true), CKR_KEY_NOT_WRAPPABLE},
        {"aes without value", key(CKO_SECRET_KEY, CKK_AES, false), CKR_KEY_NOT_WRAPPABLE},
        {"public key", key(CKO_PUBLIC_KEY, CKK_RSA, true), CKR_KEY_NOT_WRAPPABLE},
        {"ec private key", key(CKO_PRIVATE_KEY, CKK_EC, true), CKR_KEY_NOT_WRAPPABLE},
        {"rsa private key without values", key(CKO_PRIVATE_KEY, CKK_RSA, false),
         CKR_FUNCTION_FAILED},
        {"no class", P11AttrList(), CKR_KEY_NOT_WRAPPABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P11Bytes data;
        EXPECT_EQ(P11WrapKeyData(c.key, &data), c.expected);
        if (c.expected == CKR_OK) {
            EXPECT_EQ(data, P11Bytes(c.key.Find(CKA_VALUE)->Value()));
        }
    }
}

TEST(KeyWrap, SecretKeyValuesTakeTheirLengthFromTypeAndTemplate) {
    std::vector<uint8_t> plain(40);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i);
    }
    // AES needs CKA_VALUE_LEN, while a generic secret without it takes the whole plain text. DES,
    // DES3 and type 0x80000001 have fixed lengths of 8, 24 and 16 bytes. Too little plain text
    // gives CKR_WRAPPED_KEY_INVALID for AES and DES, but a generic secret asking for 41 of 40
    // bytes gets CKR_ATTRIBUTE_VALUE_INVALID.
    struct Case {
        const char* name;
        CK_KEY_TYPE type;
        Tmpl tmpl;
        size_t plainLength;
        // Takes the value from the tail, so its offset is plainLength - length: 40 - 16 = 24 for
        // the generic secret, 40 - 24 = 16 for DES3.
        bool fromEnd;
        CK_RV expected;
        size_t offset, length;  // of the value taken from `plain`
    } cases[] = {
        {"aes without length", CKK_AES, Tmpl(), 40, false, CKR_TEMPLATE_INCOMPLETE, 0, 0},
        {"aes 24", CKK_AES, Tmpl().Ulong(CKA_VALUE_LEN, 24), 40, false, CKR_OK, 0, 24},
        {"aes 20", CKK_AES, Tmpl().Ulong(CKA_VALUE_LEN, 20), 40, false, CKR_ATTRIBUTE_VALUE_INVALID,
         0, 0},
        {"aes short plain", CKK_AES, Tmpl().Ulong(CKA_VALUE_LEN, 32), 31, false,
         CKR_WRAPPED_KEY_INVALID, 0, 0},
        {"generic whole", CKK_GENERIC_SECRET, Tmpl(), 40, false, CKR_OK, 0, 40},
        {"generic 16 from the end", CKK_GENERIC_SECRET, Tmpl().Ulong(CKA_VALUE_LEN, 16), 40, true,
         CKR_OK, 24, 16},
        {"generic longer than plain", CKK_GENERIC_SECRET, Tmpl().Ulong(CKA_VALUE_LEN, 41), 40,
         false, CKR_ATTRIBUTE_VALUE_INVALID, 0, 0},
        {"des", CKK_DES, Tmpl(), 40, false, CKR_OK, 0, 8},
        {"des short", CKK_DES, Tmpl(), 7, false, CKR_WRAPPED_KEY_INVALID, 0, 0},
        {"des3 from the end", CKK_DES3, Tmpl(), 40, true, CKR_OK, 16, 24},
        {"vendor 16", 0x80000001, Tmpl(), 40, false, CKR_OK, 0, 16},
        {"vendor 16 length 32", 0x80000001, Tmpl().Ulong(CKA_VALUE_LEN, 32), 40, false,
         CKR_ATTRIBUTE_VALUE_INVALID, 0, 0},
        {"vendor 32 short", 0x80000002, Tmpl(), 31, false, CKR_WRAPPED_KEY_INVALID, 0, 0},
        {"des2", CKK_DES2, Tmpl(), 40, false, CKR_WRAPPED_KEY_INVALID, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        P11AttrList key;
        // The template must be in the list first: P11UnwrapKeyValue gets no template of its own
        // and can find CKA_VALUE_LEN only there.
        ASSERT_EQ(key.AddTemplate(c.tmpl.data(), c.tmpl.size()), CKR_OK);
        EXPECT_EQ(
            P11UnwrapKeyValue(&key, CKO_SECRET_KEY, c.type, plain.data(), c.plainLength, c.fromEnd),
            c.expected);
        if (c.expected != CKR_OK) {
            EXPECT_EQ(key.Find(CKA_VALUE), nullptr);
            continue;
        }
        EXPECT_EQ(key.Find(CKA_VALUE)->Value(),
                  P11Bytes(plain.begin() + c.offset, plain.begin() + c.offset + c.length));
        // A generic secret must end up with CKA_VALUE_LEN even if the template gave none; "generic
        // whole" expects 40.
        if (c.type == CKK_GENERIC_SECRET) {
            CK_ULONG n = 0;
            ASSERT_TRUE(key.Find(CKA_VALUE_LEN)->GetUlong(&n));
            EXPECT_EQ(n, c.length);
        }
    }
    P11AttrList key;
    EXPECT_EQ(P11UnwrapKeyValue(&key, CKO_PUBLIC_KEY, CKK_RSA, plain.data(), 40, false),
              CKR_WRAPPED_KEY_INVALID);
    EXPECT_EQ(P11UnwrapKeyValue(&key, CKO_PRIVATE_KEY, CKK_EC, plain.data(), 40, false),
              CKR_WRAPPED_KEY_INVALID);
}

}  // namespace
