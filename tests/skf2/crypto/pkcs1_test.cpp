// PKCS#1 v1.5 blocks: ours go through OpenSSL's raw RSA and come out of its padded RSA, and
// the reverse; the decoders' rules as a table.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "Skf2Ossl.h"
#include "skf2/crypto/Skf2Pkcs1.h"

using namespace Skf2Test;

namespace {

// Lets the smart pointer free the key, also when an ASSERT leaves the test early.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey NewRsa(unsigned bits) {
    // The cast matters because the function is variadic and reads the RSA size as a size_t. A
    // failure gives a null key, which the caller has to check.
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// Encrypt and Recover work with the public key, Decrypt and Sign with the private key.
enum class Op { Encrypt, Decrypt, Sign, Recover };

// One RSA operation with the given padding.
Bytes Rsa(EVP_PKEY* key, Op op, int padding, const Bytes& in) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(512);
    // The length goes in as the room available and comes back as the size of the result. 512 bytes
    // are enough for a modulus of up to 4096 bits; the tests use 1024 and 2048.
    size_t len = out.size();
    // Each later step runs only while this holds, so a null context or a failed init skips the
    // rest and still reaches the free below.
    bool ok = ctx != nullptr;
    switch (op) {
        case Op::Encrypt:
            ok = ok && EVP_PKEY_encrypt_init(ctx) == 1;
            break;
        case Op::Decrypt:
            ok = ok && EVP_PKEY_decrypt_init(ctx) == 1;
            break;
        case Op::Sign:
            ok = ok && EVP_PKEY_sign_init(ctx) == 1;
            break;
        case Op::Recover:
            ok = ok && EVP_PKEY_verify_recover_init(ctx) == 1;
            break;
    }
    // The padding can be set only once the init call has fixed the operation, hence the two
    // switches around it.
    ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
    if (ok) {
        const uint8_t* p = in.data();
        switch (op) {
            case Op::Encrypt:
                ok = EVP_PKEY_encrypt(ctx, out.data(), &len, p, in.size()) == 1;
                break;
            case Op::Decrypt:
                ok = EVP_PKEY_decrypt(ctx, out.data(), &len, p, in.size()) == 1;
                break;
            case Op::Sign:
                ok = EVP_PKEY_sign(ctx, out.data(), &len, p, in.size()) == 1;
                break;
            case Op::Recover:
                ok = EVP_PKEY_verify_recover(ctx, out.data(), &len, p, in.size()) == 1;
                break;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    // A failure comes back as an empty result, which looks the same as a message of length zero.
    out.resize(ok ? len : 0);
    return out;
}

// Raw RSA on a whole block; OpenSSL's raw result is as long as the modulus.
Bytes RawPublic(EVP_PKEY* key, const Bytes& block) {
    return Rsa(key, Op::Encrypt, RSA_NO_PADDING, block);
}
// Raw decryption is the bare private-key power, so it serves both to sign a type 1 block and to
// open a ciphertext with its padding left in place. The block's leading zero byte keeps its value
// below the modulus.
Bytes RawPrivate(EVP_PKEY* key, const Bytes& block) {
    return Rsa(key, Op::Decrypt, RSA_NO_PADDING, block);
}

// The buffer is as long as the block, which is more than the data can need. The length is used
// only when the decoder returns 0; on failure the result is empty.
Bytes Decode(bool type2, const Bytes& block, int expected, int* rc) {
    Bytes data(block.size());
    int len = -1;
    *rc = (type2 ? Decode_PubDataBlockEx : Decode_PriDataBlockEx)(
        data.data(), &len, block.data(), static_cast<int>(block.size()), expected);
    data.resize(*rc == 0 ? static_cast<size_t>(len) : 0);
    return data;
}

TEST(Skf2Pkcs1, InteroperatesWithOpenSsl) {
    for (const unsigned bits : {1024u, 2048u}) {
        const Pkey key = NewRsa(bits);
        ASSERT_TRUE(key);
        const int k = static_cast<int>(bits / 8);
        // The padding costs at least 11 bytes: two leading bytes, eight of padding and a
        // separator. The largest data is therefore 117 bytes for 1024 bits and 245 for 2048.
        for (const int n : {0, 1, 20, k - 11}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " data " + std::to_string(n));
            const Bytes data = Random(static_cast<size_t>(n));
            Bytes block(static_cast<size_t>(k));
            int rc = 0;

            // Type 2 ours -> OpenSSL decrypts with PKCS#1 padding.
            ASSERT_EQ(0, Encode_PubEncryptDataEx(block.data(), data.data(), n, k));
            EXPECT_EQ(data,
                      Rsa(key.get(), Op::Decrypt, RSA_PKCS1_PADDING, RawPublic(key.get(), block)));
            // OpenSSL encrypts with PKCS#1 padding -> our decoder of the raw block.
            const Bytes c = Rsa(key.get(), Op::Encrypt, RSA_PKCS1_PADDING, data);
            EXPECT_EQ(data, Decode(true, RawPrivate(key.get(), c), k, &rc));
            EXPECT_EQ(0, rc);

            // Type 1 ours -> OpenSSL recovers with PKCS#1 padding.
            ASSERT_EQ(0, Encode_PriEncryptDataEx(block.data(), data.data(), n, k));
            EXPECT_EQ(data,
                      Rsa(key.get(), Op::Recover, RSA_PKCS1_PADDING, RawPrivate(key.get(), block)));
            // OpenSSL signs raw data with PKCS#1 padding -> our decoder.
            if (n > 0) {
                // No digest is set on the context, so OpenSSL pads the bytes as they are and adds
                // no digest identifier. Our decoder can then return exactly the input.
                const Bytes s = Rsa(key.get(), Op::Sign, RSA_PKCS1_PADDING, data);
                EXPECT_EQ(data, Decode(false, RawPublic(key.get(), s), k, &rc));
                EXPECT_EQ(0, rc);
            }
        }
    }
}

TEST(Skf2Pkcs1, EncodingLayoutAndLimits) {
    const Bytes data = Random(117);
    Bytes block(128);
    ASSERT_EQ(0, Encode_PriEncryptDataEx(block.data(), data.data(), 117, 128));
    // 2 + 8 + 1 + 117 = 128, so the padding is at its minimum of eight bytes. One more data byte
    // would leave seven, and both encoders refuse that.
    EXPECT_EQ(Cat(Hex("0001 ffffffffffffffff 00"), data), block);
    EXPECT_EQ(-1, Encode_PriEncryptDataEx(block.data(), data.data(), 118, 128));
    EXPECT_EQ(-1, Encode_PubEncryptDataEx(block.data(), data.data(), 118, 128));
    // Even empty data needs 11 bytes, so a block of 10 is refused.
    EXPECT_EQ(-1, Encode_PubEncryptDataEx(block.data(), data.data(), 0, 10));

    // Type 2 padding is random and never zero.
    Bytes a(128), b(128);
    ASSERT_EQ(0, Encode_PubEncryptDataEx(a.data(), data.data(), 10, 128));
    ASSERT_EQ(0, Encode_PubEncryptDataEx(b.data(), data.data(), 10, 128));
    EXPECT_NE(a, b);
    // With 10 data bytes in 128, the padding takes indexes 2 to 116 and the separator index 117. A
    // zero inside the padding would be taken for the separator and cut the block too early.
    for (int i = 2; i < 128 - 11; ++i) {
        EXPECT_NE(0, a[i]) << i;
    }
    EXPECT_EQ(Hex("0002"), Bytes(a.begin(), a.begin() + 2));
    EXPECT_EQ(0, a[128 - 11]);
}

TEST(Skf2Pkcs1, DecodingRules) {
    const Bytes data = Hex("c0ffee");
    // Each rule has a block just on either side of it, such as eight padding bytes against seven.
    // The "other length" block has 14 bytes while 15 are expected, so only the length makes it
    // fail.
    struct Case {
        const char* name;
        bool type2;
        Bytes block;
        int expected;  // 0: the block's own length
        int rc;
    } const cases[] = {
        {"type 2, eight padding bytes", true, Cat(Hex("0002 0101010101010101 00"), data), 0, 0},
        {"type 2, seven padding bytes", true, Cat(Hex("0002 01010101010101 00"), data), 0, -1},
        {"type 2, no separator", true, Hex("0002 0101010101010101 0101"), 0, -1},
        {"type 2, separator last", true, Hex("0002 0101010101010101 00"), 0, 0},
        {"type 2, first byte not zero", true, Cat(Hex("0102 0101010101010101 00"), data), 0, -1},
        {"type 2 as type 1", true, Cat(Hex("0001 ffffffffffffffff 00"), data), 0, -1},
        {"type 2, other length", true, Cat(Hex("0002 0101010101010101 00"), data), 15, -1},
        {"type 1, eight FF", false, Cat(Hex("0001 ffffffffffffffff 00"), data), 0, 0},
        {"type 1, seven FF", false, Cat(Hex("0001 ffffffffffffff 00"), data), 0, -1},
        {"type 1, a padding byte not FF", false, Cat(Hex("0001 fffffffffffffffe ff 00"), data), 0,
         -1},
        {"type 1, first byte not zero", false, Cat(Hex("ff01 ffffffffffffffff 00"), data), 0, -1},
        {"type 1 as type 2", false, Cat(Hex("0002 0101010101010101 00"), data), 0, -1},
        {"too short for any padding", false, Hex("0001 ffffffffffffff 00"), 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        const int expected = c.expected != 0 ? c.expected : static_cast<int>(c.block.size());
        const Bytes out = Decode(c.type2, c.block, expected, &rc);
        EXPECT_EQ(c.rc, rc);
        if (rc == 0) {
            // The sample data ends in 0xee, so an accepted block that ends in zero is the one
            // whose separator comes last, and it carries no data.
            EXPECT_EQ(c.block.back() == 0 ? Bytes() : data, out);
        }
    }
}

}  // namespace
