// RSA on the second card: key pairs generated into a container's key files, the temporary key
// files that take a caller's keys, the temporary pair a host reads out, numbers least
// significant byte first; every result checked by OpenSSL.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "KvSim2KeyFixture.h"

namespace KvSim {
namespace {

using Apdu2::Reversed;

constexpr uint8_t kPublicParts = 0x20;
constexpr uint8_t kTemporaryParts = 0x00;

Bytes Param(EVP_PKEY* key, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
    Bytes out(width);
    BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    BN_free(bn);
    return out;
}

// The DER DigestInfo of SHA-256 over a message, as a host puts it in a signature block.
Bytes Sha256Info(const Bytes& message) {
    Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Append(info, Digest("SHA256", message));
    return info;
}

class RsaTest : public CKvSim2KeyTest {
protected:
    // The public key of the selected public key file as an OpenSSL key.
    SimPkey ReadPublic(size_t bits) {
        const Bytes e = Reversed(Data(Apdu2::RsaGet(kPublicParts, 1, 4)));
        const Bytes n = Reversed(Data(Apdu2::RsaGet(kPublicParts, 2, bits / 8)));
        EXPECT_EQ(n.size(), bits / 8);
        return RsaPublic(n, e);
    }
    // Stores a caller's key into the temporary files of its size (0001/0002 or 0003/0004).
    void StoreTemporary(EVP_PKEY* key, size_t bits) {
        const uint16_t pub = bits == 1024 ? 0x0001 : 0x0003;
        ASSERT_EQ(Sw(Apdu2::SelectEf(pub)), 0x9000);
        ASSERT_EQ(Sw(Apdu2::RsaStore(0x20, 1, Param(key, OSSL_PKEY_PARAM_RSA_E, 4))), 0x9000);
        ASSERT_EQ(Sw(Apdu2::RsaStore(0x20, 2, Param(key, OSSL_PKEY_PARAM_RSA_N, bits / 8))),
                  0x9000);
        ASSERT_EQ(Sw(Apdu2::SelectEf(pub + 1)), 0x9000);
        const std::pair<uint8_t, const char*> parts[] = {{3, OSSL_PKEY_PARAM_RSA_FACTOR1},
                                                         {4, OSSL_PKEY_PARAM_RSA_FACTOR2},
                                                         {5, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
                                                         {6, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                                                         {7, OSSL_PKEY_PARAM_RSA_EXPONENT2}};
        for (const auto& part : parts) {
            ASSERT_EQ(Sw(Apdu2::RsaStore(0xA0, part.first, Param(key, part.second, bits / 16))),
                      0x9000);
        }
    }
};

TEST_P(RsaTest, AContainerPairSignsForOpenSsl) {
    // Key files of the size of their first key take a key of the other size as well.
    ASSERT_EQ(Sw(Apdu2::CreateRsaFile(0x001C, false, 1024)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::CreateRsaFile(0x001D, true, 1024)), 0x9000);
    // Generation needs the user PIN.
    EXPECT_EQ(Sw(Apdu2::RsaGenerate(0x1C, 0x1D)), 0x6982);
    VerifyUser();
    for (size_t bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(Sw(Apdu2::RsaGenerate(bits == 2048 ? 0x5C : 0x1C, 0x1D)), 0x9000);
        ASSERT_EQ(Sw(Apdu2::SelectEf(0x001C)), 0x9000);
        const SimPkey pub = ReadPublic(bits);
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), static_cast<int>(bits));

        const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
        ASSERT_EQ(Sw(Apdu2::SelectEf(0x001D)), 0x9000);
        const Bytes sig =
            Reversed(Data(Apdu2::RsaPrivate(PadType1(Sha256Info(message), bits / 8))));
        EXPECT_TRUE(RsaVerifies(pub.get(), message, sig));
        // The private parts never leave the card.
        EXPECT_EQ(Sw(Apdu2::RsaGet(0xA0, 3, bits / 16)), 0x6982);
        EXPECT_EQ(Sw(Apdu2::RsaGet(kPublicParts, 1, 4)), 0x6981);
    }
}

TEST_P(RsaTest, TemporaryFilesTakeTheCallersKeys) {
    for (size_t bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        const SimPkey key = RsaGenerate(static_cast<unsigned>(bits));
        // A caller's key needs no PIN.
        StoreTemporary(key.get(), bits);
        // The public operation as OpenSSL's raw encryption.
        Bytes block(bits / 8, 0x42);
        block[0] = 0x00;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        Bytes expected(bits / 8);
        size_t len = expected.size();
        ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
        ASSERT_EQ(EVP_PKEY_encrypt(ctx, expected.data(), &len, block.data(), block.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        ASSERT_EQ(Sw(Apdu2::SelectEf(bits == 1024 ? 0x0001 : 0x0003)), 0x9000);
        EXPECT_EQ(Reversed(Data(Apdu2::RsaPublic(block))), expected);
        // The private operation opens OpenSSL's PKCS#1 v1.5 encryption.
        const Bytes secret = {'k', 'e', 'y', ' ', 0x01, 0x02};
        ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        Bytes cipher(bits / 8);
        len = cipher.size();
        ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &len, secret.data(), secret.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        ASSERT_EQ(Sw(Apdu2::SelectEf(bits == 1024 ? 0x0002 : 0x0004)), 0x9000);
        Bytes plain;
        ASSERT_TRUE(UnpadType2(Reversed(Data(Apdu2::RsaPrivate(cipher))), &plain));
        EXPECT_EQ(plain, secret);
    }
}

TEST_P(RsaTest, OperationsRefuseWhatDoesNotFit) {
    const SimPkey key = RsaGenerate(1024);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0002)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::RsaPrivate(Bytes(128, 1))), 0x6A88);  // no key in the file yet
    StoreTemporary(key.get(), 1024);
    const Bytes n = Param(key.get(), OSSL_PKEY_PARAM_RSA_N, 128);
    struct {
        const char* what;
        uint16_t file;
        Bytes apdu;
        uint16_t sw;
    } const cases[] = {
        {"block of 127 bytes", 0x0002, Apdu2::RsaPrivate(Bytes(127, 1)), 0x6700},
        {"block not below n", 0x0002, Apdu2::RsaPrivate(n), 0x6A80},
        {"public block not below n", 0x0001, Apdu2::RsaPublic(n), 0x6A80},
        {"public block of 129 bytes", 0x0001, Apdu2::RsaPublic(Bytes(129, 0)), 0x6700},
        {"exponent of 3 bytes", 0x0001, Apdu2::RsaStore(0x20, 1, {1, 0, 1}), 0x6700},
        {"modulus of 100 bytes", 0x0001, Apdu2::RsaStore(0x20, 2, Bytes(100, 1)), 0x6700},
        {"prime of 65 bytes", 0x0002, Apdu2::RsaStore(0xA0, 3, Bytes(65, 1)), 0x6700},
        {"public part to a private file", 0x0002, Apdu2::RsaStore(0x20, 2, n), 0x6981},
        {"private operation with a public file", 0x0001, Apdu2::RsaPrivate(Bytes(128, 0)), 0x6981},
        {"SM2 file", 0x0005, Apdu2::RsaPublic(Bytes(128, 0)), 0x6981},
        {"part 8", 0x0001, Apdu2::RsaStore(0x20, 8, Bytes(4, 1)), 0x6A86},
        {"other P1", 0x0001, Apdu2::Short({0x80, 0xF6, 0x41, 0x00}, Bytes(128, 0)), 0x6A86},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Sw(Apdu2::SelectEf(c.file)), 0x9000);
        EXPECT_EQ(Sw(c.apdu), c.sw);
    }
    // Container key files need the user PIN to take keys.
    ASSERT_EQ(Sw(Apdu2::CreateRsaFile(0x001B, true, 1024)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::RsaStore(0xA0, 3, Bytes(64, 1))), 0x6982);
    VerifyUser();
    EXPECT_EQ(Sw(Apdu2::RsaStore(0xA0, 3, Bytes(64, 1))), 0x9000);
    EXPECT_EQ(Sw(Apdu2::RsaGenerate(0x1A, 0x1B)), 0x6A82);  // no public file 001A
}

// The pair a host generates for itself: every part read out fits OpenSSL's checks of a key.
TEST_P(RsaTest, ATemporaryPairIsReadOut) {
    EXPECT_EQ(Sw(Apdu2::RsaGet(kTemporaryParts, 2, 128)), 0x6A88);
    for (size_t bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(Sw(Apdu2::RsaGenerate(bits == 1024 ? 0x80 : 0xC0, 0x80)), 0x9000);
        const Bytes n = Reversed(Data(Apdu2::RsaGet(kTemporaryParts, 2, bits / 8)));
        const Bytes e = Reversed(Data(Apdu2::RsaGet(kTemporaryParts, 1, 4)));
        Bytes parts[8] = {n, e};
        // The card's part numbers and their places in RsaPrivate's list.
        const std::pair<uint8_t, size_t> crt[] = {{3, 3}, {4, 4}, {6, 5}, {7, 6}, {5, 7}};
        for (const auto& part : crt) {
            parts[part.second] =
                Reversed(Data(Apdu2::RsaGet(kTemporaryParts, part.first, bits / 16)));
        }
        ASSERT_EQ(n.size(), bits / 8);
        ASSERT_EQ(e, Bytes({0, 1, 0, 1}));
        // d = e^-1 mod (p-1)(q-1), which the card never gives out.
        BN_CTX* bnCtx = BN_CTX_new();
        BIGNUM* p1 = BN_bin2bn(parts[3].data(), static_cast<int>(parts[3].size()), nullptr);
        BIGNUM* q1 = BN_bin2bn(parts[4].data(), static_cast<int>(parts[4].size()), nullptr);
        BIGNUM* phi = BN_new();
        BIGNUM* eBn = BN_bin2bn(e.data(), 4, nullptr);
        BN_sub_word(p1, 1);
        BN_sub_word(q1, 1);
        BN_mul(phi, p1, q1, bnCtx);
        BIGNUM* d = BN_mod_inverse(nullptr, eBn, phi, bnCtx);
        ASSERT_NE(d, nullptr);
        parts[2].resize(static_cast<size_t>(BN_num_bytes(d)));
        BN_bn2bin(d, parts[2].data());
        for (BIGNUM* b : {p1, q1, phi, eBn, d}) {
            BN_free(b);
        }
        BN_CTX_free(bnCtx);
        EXPECT_NE(RsaPrivate(parts), nullptr);  // a pairwise check inside
    }
}

KV_SIM2_BOTH_TRANSPORTS(RsaTest);

}  // namespace
}  // namespace KvSim
