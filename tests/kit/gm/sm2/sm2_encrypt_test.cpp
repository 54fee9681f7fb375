// SM2 encryption: the published example with its k, round trips through OpenSSL's decryption,
// the capacity rule, the key stream that would leave a message in clear, the generator's
// forms and the certificate forms.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <functional>
#include <string>

#include "gm/sm2/kdf.h"
#include "gm/sm2/scalar_source.h"
#include "gm/sm2/sm2_encrypt.h"
#include "ptx_gmt_examples.h"
#include "ptx_openssl_sm2.h"
#include "ptx_test_handle.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::FromHex;
using ptx_test::Handle;
using ptx_test::NewHandle;
using ptx_test::ToHex;
namespace gmt = ptx_test::gmt;

// The key is a 65-byte uncompressed point. gm::sm2::Encrypt takes just the pointer and no length,
// so a shorter constant here would be read past its end.
const Bytes kEncryptKey = FromHex(gmt::kPublicKey);
// The example's ciphertext in DER: x (32 bytes), y (a leading zero: its top bit is set), C3, C2.
const char* const kExampleDer =
    "307c"
    "022004ebfc718e8d1798620432268e77feb6415e2ede0e073c0f4f640ecd2e149a73"
    "022100e858f9d81e5430a57b36daab8f950a3c64e6ee6a63094d99283aff767e124df0"
    "042059983c18f809e262923c53aec295d30383b54e39d609d160afcb1908d0bd8766"
    "041321886ca989ca9c7d58087307ca93092d651efa";

Bytes AsBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Repeatable filler: 5, 36, 67 and so on modulo 256. The step 31 is odd, so no value repeats
// within 256 bytes and a shifted or swapped block shows up in a comparison.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 31 + 5);
    }
    return b;
}

// Writes k big-endian into 32 bytes, low byte last, and stops once k has run out, so the front
// stays zero. Scalar(258) ends in 01 02. The fixed width matters because FixedScalars and
// BN_bin2bn are both given 32-byte numbers.
Bytes Scalar(unsigned long k) {
    Bytes b(32, 0);
    for (int i = 31; i >= 0 && k != 0; --i, k >>= 8) {
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(k);
    }
    return b;
}

// k P with OpenSSL, as x || y.
Bytes SharedPoint(const Bytes& k, const Bytes& point) {
    // The point is decoded into p and multiplied in place, so p is first the public key and then
    // the result. The curve is built anew for each call, which is slow but keeps the helper free
    // of shared state.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* p = EC_POINT_new(group);
    EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr);
    BIGNUM* scalar = BN_bin2bn(k.data(), 32, nullptr);
    // The null third argument leaves out the generator term, so the result is scalar times p and
    // nothing is added to it.
    EC_POINT_mul(group, p, nullptr, p, scalar, nullptr);
    Bytes out(65);
    EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), 65, nullptr);
    BN_free(scalar);
    EC_POINT_free(p);
    EC_GROUP_free(group);
    // The form byte in front is dropped. The 64 bytes left are what the tests pass to Kdf as its
    // secret.
    return Bytes(out.begin() + 1, out.end());
}

TEST(Sm2Encrypt, PublishedExampleWithItsK) {
    const Bytes k = FromHex(gmt::kK);
    // With the random number pinned to the example's k the ciphertext is fully determined, so it
    // can be compared byte for byte. The source holds a single scalar, which is enough as long as
    // that k is not rejected.
    gm::sm2::FixedScalars source(k.data(), k.size());
    const Bytes m = AsBytes(gmt::kPlaintext);
    std::vector<uint8_t> der;
    ASSERT_EQ(0u, gm::sm2::Encrypt(m.data(), m.size(), kEncryptKey.data(), source, der));
    // The SEQUENCE body adds up to 34 + 35 + 34 + 21 = 124 bytes, the 7c in the header: x, y with
    // its extra zero, the 32-byte digest and the 19-byte text, each with two header bytes.
    EXPECT_EQ(kExampleDer, ToHex(der));
    // And OpenSSL reads the published ciphertext back with the example's private key.
    const auto key = ptx_test::Sm2PrivateKey(FromHex(gmt::kPrivateKey).data());
    std::vector<uint8_t> plain;
    // The false argument selects decryption. An independent reader guards against an encoding that
    // matches the constant but that others would not accept.
    ASSERT_TRUE(ptx_test::OpenSslSm2Crypt(key.get(), false, der.data(), der.size(), plain));
    EXPECT_EQ(m, plain);
}

TEST(Sm2Encrypt, OpenSslDecryptsEveryLength) {
    const auto key = ptx_test::Sm2PrivateKey(FromHex(gmt::kPrivateKey).data());
    // 32 and 33 lie on either side of one SM3 output, where the key stream needs a second block.
    // 200 and 5000 bytes push the DER lengths into their one-byte and two-byte long forms.
    for (const size_t length : {1, 19, 32, 33, 200, 5000}) {
        SCOPED_TRACE(length);
        const Bytes m = Pattern(length);
        const uint32_t capacity =
            PTX_ComputeSm2CiphertextEncodeLength(static_cast<uint32_t>(length));
        // The 112 extra bytes are the worst case for 5000 bytes: 35 + 35 for the coordinates, 34
        // for the digest, 4 for the text's header and 4 for the SEQUENCE's. Shorter messages need
        // smaller headers, so for them it is an upper bound.
        EXPECT_EQ(length + 112, capacity);
        Bytes out(capacity);
        uint32_t outLen = capacity;
        ASSERT_EQ(0u, PTX_Sm2EncryptWithPubKey(m.data(), static_cast<uint32_t>(length),
                                               kEncryptKey.data(), 65, out.data(), &outLen));
        // The real length depends on the coordinates of C1, since a coordinate with its top bit
        // set takes one more byte. It is therefore bounded rather than compared, and outLen, not
        // capacity, goes to the decryption below.
        EXPECT_LE(outLen, capacity);
        std::vector<uint8_t> plain;
        ASSERT_TRUE(ptx_test::OpenSslSm2Crypt(key.get(), false, out.data(), outLen, plain));
        EXPECT_EQ(m, plain);
    }
}

TEST(Sm2Encrypt, ShortOutputIsRefusedWithTheLengthNeeded) {
    const Bytes m = Pattern(19);
    Bytes out(200, 0xAA);
    // A 19-byte message gives 125 to 127 bytes of DER when both coordinates fill 32 bytes, so a
    // capacity of 100 is too small although the buffer itself has 200.
    uint32_t outLen = 100;
    EXPECT_EQ(25u,
              PTX_Sm2EncryptWithPubKey(m.data(), 19, kEncryptKey.data(), 65, out.data(), &outLen));
    // No k is given to this call, so the exact length is not known in advance. The test can check
    // just that it lies above the 100 offered and within the computed capacity of 131.
    EXPECT_GT(outLen, 100u);
    EXPECT_LE(outLen, PTX_ComputeSm2CiphertextEncodeLength(19));
    EXPECT_EQ(Bytes(100, 0), Bytes(out.begin(), out.begin() + 100));  // cleared, nothing written
    // The first byte past the stated capacity keeps its fill, which shows that the clearing
    // follows outLen and does not run on.
    EXPECT_EQ(0xAA, out[100]);
}

TEST(Sm2Encrypt, KeyNotOnTheCurveClearsTheOutput) {
    Bytes key = kEncryptKey;
    // Byte 0 is the form byte, so this flips a bit of x. The length and the form stay right, and
    // the refusal has to come from the point itself.
    key[1] ^= 1;
    // 131 is 19 + 112, the full capacity for this message, so a short buffer cannot be the cause
    // of the error. The 0xAA fill makes the clearing visible.
    Bytes out(131, 0xAA);
    uint32_t outLen = 131;
    const Bytes m = Pattern(19);
    EXPECT_EQ(9u, PTX_Sm2EncryptWithPubKey(m.data(), 19, key.data(), 65, out.data(), &outLen));
    EXPECT_EQ(Bytes(131, 0), out);
}

TEST(Sm2Encrypt, CapacityCoversTheLongestHeadersNear64KiB) {
    // Near 64 KiB the SEQUENCE's length takes three bytes: with both coordinates of C1 as
    // 33-byte INTEGERs a 65,535-byte message needs 113 bytes beside it.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* c1 = EC_POINT_new(group);
    Bytes k, c1Bytes(65);
    // Walks small scalars until one fits. Each top bit is set for about half of the points, so
    // about one k in four will do and the open-ended loop ends after a few rounds.
    for (unsigned long i = 2;; ++i) {
        k = Scalar(i);
        BIGNUM* scalar = BN_bin2bn(k.data(), 32, nullptr);
        // Here the scalar stands in the generator's place and the point arguments are null, which
        // gives k G, the C1 of a ciphertext. SharedPoint uses the same call the other way round
        // for k P.
        EC_POINT_mul(group, c1, scalar, nullptr, nullptr, nullptr);
        BN_free(scalar);
        EC_POINT_point2oct(group, c1, POINT_CONVERSION_UNCOMPRESSED, c1Bytes.data(), 65, nullptr);
        // Bytes 1 and 33 are the top bytes of x and y after the form byte. DER integers are
        // signed, so a set top bit forces a leading zero and makes the INTEGER 33 bytes long.
        if ((c1Bytes[1] & 0x80) != 0 && (c1Bytes[33] & 0x80) != 0) {
            break;
        }
    }
    EC_POINT_free(c1);
    EC_GROUP_free(group);
    const Bytes m = Pattern(65535);
    gm::sm2::FixedScalars source(k.data(), k.size());
    std::vector<uint8_t> der;
    ASSERT_EQ(0u, gm::sm2::Encrypt(m.data(), m.size(), kEncryptKey.data(), source, der));
    // The body is 35 + 35 + 34 + 4 + 65535 = 65643 bytes, which no longer fits two length bytes.
    // The SEQUENCE header grows to 5 bytes and the total to 65648.
    EXPECT_EQ(65535u + 113u, der.size());
    EXPECT_LE(der.size(), PTX_ComputeSm2CiphertextEncodeLength(65535));
    // 65427 is the last length with the smaller overhead: 104 + 4 + 65427 = 65535 just fits two
    // length bytes. One byte more needs the fifth header byte.
    EXPECT_EQ(65427u + 112u, PTX_ComputeSm2CiphertextEncodeLength(65427));
    // Adding the overhead would pass 32 bits, so 0 is returned in place of a wrapped, far too
    // small size. A caller must treat 0 as a failure.
    EXPECT_EQ(0u, PTX_ComputeSm2CiphertextEncodeLength(0xFFFFFFFFu));
}

TEST(Sm2Encrypt, AllZeroKeyStreamDrawsAgain) {
    // A 1-byte message whose key stream byte is 0 would go out in clear: find such a k.
    Bytes zeroK;
    // Repeats the sender's own steps, k P and then one byte of key stream, for rising k. A zero
    // byte turns up about once in 256 tries, so a few hundred rounds are normal.
    for (unsigned long i = 2; zeroK.empty(); ++i) {
        const Bytes k = Scalar(i);
        const Bytes xy = SharedPoint(k, kEncryptKey);
        // Starts at 1 so that a Kdf that reports success without writing cannot pass for a zero
        // key stream.
        uint8_t t = 1;
        ASSERT_TRUE(gm::sm2::Kdf(xy.data(), xy.size(), &t, 1));
        if (t == 0) {
            zeroK = k;
        }
    }
    const uint8_t m = 0x5A;
    std::vector<uint8_t> der;
    gm::sm2::FixedScalars only(zeroK.data(), zeroK.size());
    EXPECT_EQ(9u, gm::sm2::Encrypt(&m, 1, kEncryptKey.data(), only, der));  // no second k to draw
    Bytes two = zeroK;
    const Bytes next = Scalar(7);
    // The second scalar follows the first in one buffer, so the source yields the unusable k first
    // and 7 after it.
    two.insert(two.end(), next.begin(), next.end());
    gm::sm2::FixedScalars again(two.data(), two.size());
    ASSERT_EQ(0u, gm::sm2::Encrypt(&m, 1, kEncryptKey.data(), again, der));
    gm::sm2::FixedScalars withNext(next.data(), next.size());
    std::vector<uint8_t> expected;
    ASSERT_EQ(0u, gm::sm2::Encrypt(&m, 1, kEncryptKey.data(), withNext, expected));
    // Equal output shows that the rejected k leaves no trace in the ciphertext. The assertion on 7
    // alone also proves that 7 does not give a zero byte itself.
    EXPECT_EQ(ToHex(expected), ToHex(der));
}

TEST(Sm2Encrypt, GeneratorForms) {
    const Bytes m = Pattern(40);
    // A null caller selects the plain generator form and anything else the mixed form. That is why
    // the refusal of null caller bytes has to be tested by a direct call further down.
    auto encrypt = [&](PtxHandle h, const uint8_t* caller) {
        Bytes out(152);
        uint32_t outLen = 152;
        const uint32_t rc =
            caller == nullptr
                ? PTX_Sm2EncryptWithPubKeyAndDrbg(h, m.data(), 40, kEncryptKey.data(), 65,
                                                  out.data(), &outLen)
                : PTX_Sm2EncryptWithPubKeyAndMixedSource(h, m.data(), 40, kEncryptKey.data(), 65,
                                                         caller, out.data(), &outLen);
        // The lambda returns a value, so ASSERT_EQ, which leaves with a bare return, would not
        // compile here.
        EXPECT_EQ(0u, rc);
        out.resize(outLen);
        return out;
    };
    const Bytes zeros(32, 0), ones(32, 1);
    // Each call makes a fresh generator, as a reused one could have moved on. The temporary handle
    // lives until the end of the full expression, so the raw pointer stays valid during the call.
    const Bytes plain = encrypt(NewHandle(7).get(), nullptr);
    EXPECT_EQ(plain, encrypt(NewHandle(7).get(), nullptr));  // the generator decides k
    EXPECT_EQ(plain,
              encrypt(NewHandle(7).get(), zeros.data()));  // zero caller bytes change nothing
    EXPECT_NE(plain, encrypt(NewHandle(7).get(), ones.data()));
    EXPECT_NE(plain, encrypt(NewHandle(8).get(), nullptr));
    const auto key = ptx_test::Sm2PrivateKey(FromHex(gmt::kPrivateKey).data());
    std::vector<uint8_t> back;
    ASSERT_TRUE(ptx_test::OpenSslSm2Crypt(key.get(), false, plain.data(), plain.size(), back));
    EXPECT_EQ(m, back);
    Bytes out(152);
    uint32_t outLen = 152;
    EXPECT_EQ(1u, PTX_Sm2EncryptWithPubKeyAndDrbg(nullptr, m.data(), 40, kEncryptKey.data(), 65,
                                                  out.data(), &outLen));
    // The handle is good here and the caller's bytes are null, so the 1 comes from the missing
    // bytes and the mixed form does not fall back to the generator alone.
    EXPECT_EQ(1u, PTX_Sm2EncryptWithPubKeyAndMixedSource(NewHandle(7).get(), m.data(), 40,
                                                         kEncryptKey.data(), 65, nullptr,
                                                         out.data(), &outLen));
}

TEST(Sm2Encrypt, CertificateForms) {
    const auto key = ptx_test::Sm2PrivateKey(FromHex(gmt::kPrivateKey).data());
    const Bytes cert = ptx_test::SelfSignedCertificate(key.get());
    const uint32_t certLen = static_cast<uint32_t>(cert.size());
    ptx_test::TempDir dir;
    const std::string path = dir.File("c.der");
    ptx_test::WriteFileBytes(path, cert);
    const Bytes m = Pattern(16);
    const Bytes caller(32, 3);
    // One generator serves four of the six forms in turn, so what they draw may depend on their
    // order in the table. The loop therefore checks decryption and never compares ciphertexts.
    const Handle h = NewHandle(9);
    using Call = std::function<uint32_t(uint8_t*, uint32_t*)>;
    // The lambdas capture by reference, so the message, certificate, path and handle have to be
    // declared before this table and outlive the loop.
    const struct {
        const char* name;
        Call call;
    } forms[] = {
        {"certificate",
         [&](uint8_t* o, uint32_t* l) {
             return PTX_Sm2Encrypt(m.data(), 16, cert.data(), certLen, o, l);
         }},
        {"file",
         [&](uint8_t* o, uint32_t* l) {
             return PTX_Sm2EncryptWithCertFile(m.data(), 16, path.c_str(), o, l);
         }},
        {"certificate, generator",
         [&](uint8_t* o, uint32_t* l) {
             return PTX_Sm2EncryptWithDrbg(h.get(), m.data(), 16, cert.data(), certLen, o, l);
         }},
        {"file, generator",
         [&](uint8_t* o, uint32_t* l) {
             return PTX_Sm2EncryptWithCertFileAndDrbg(h.get(), m.data(), 16, path.c_str(), o, l);
         }},
        {"certificate, mixed",
         [&](uint8_t* o, uint32_t* l) {
             return PTX_Sm2EncryptWithMixedSource(h.get(), m.data(), 16, cert.data(), certLen,
                                                  caller.data(), o, l);
         }},
        {"file, mixed",
         [&](uint8_t* o, uint32_t* l) {
             return PTX_Sm2EncryptWithCertFileAndMixedSource(h.get(), m.data(), 16, path.c_str(),
                                                             caller.data(), o, l);
         }},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        Bytes out(128);
        uint32_t outLen = 128;
        ASSERT_EQ(0u, f.call(out.data(), &outLen));
        std::vector<uint8_t> back;
        ASSERT_TRUE(ptx_test::OpenSslSm2Crypt(key.get(), false, out.data(), outLen, back));
        EXPECT_EQ(m, back);
    }
    Bytes out(128);
    uint32_t outLen = 128;
    // The 16 message bytes take the certificate's place and are refused as unparsable with 5,
    // while a file that is not there gives 2. The two causes stay distinguishable.
    EXPECT_EQ(5u, PTX_Sm2Encrypt(m.data(), 16, m.data(), 16, out.data(), &outLen));
    EXPECT_EQ(2u, PTX_Sm2EncryptWithCertFile(m.data(), 16, dir.File("none").c_str(), out.data(),
                                             &outLen));
}

}  // namespace
