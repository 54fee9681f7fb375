// PSS verification vectors of PKCS#1 v2.1 (pss-vect, example 1: 1024-bit key, SHA-1, MGF1,
// 20-byte salt) and the MGF1 definition.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvRsa.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins hex digits in pairs and skips everything else, so the vectors can keep their spaces. hi
// holds the first digit of a pair, or -1 when none is waiting; a lone last digit would be dropped.
Bytes Hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        // Setting bit 0x20 turns an upper-case letter into lower case, so both forms work: 'E'
        // (0x45) becomes 'e' (0x65), which gives 14.
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// The modulus has 128 bytes and its first, a5, has the top bit set, so it is a full 1024 bits
// long.
const Bytes kN =
    Hex("a5 6e 4a 0e 70 10 17 58 9a 51 87 dc 7e a8 41 d1 56 f2 ec 0e 36 ad 52 a4 4d fe b1 e6 1f 7a "
        "d9 91 d8 c5 10 56 ff ed b1 62 b4 c0 f2 83 a1 2a 88 a3 94 df f5 26 ab 72 91 cb b3 07 ce ab "
        "fc e0 b1 df d5 cd 95 08 09 6d 5b 2b 8b 6d f5 d6 71 ef 63 77 c0 92 1c b2 3c 27 0a 70 e2 59 "
        "8e 6f f8 9d 19 f1 05 ac c2 d3 f0 cb 35 f2 92 80 e1 38 6b 6f 64 c4 ef 22 e1 e1 f2 0d 0c e8 "
        "cf fb 22 49 bd 9a 21 37");
const Bytes kE = Hex("01 00 01");

// One example, with message and signature as spaced hex text for Hex(); the name only labels
// failures.
struct PssVector {
    const char* name;
    const char* message;
    const char* signature;
};

const PssVector kVectors[] = {
    {"1.1",
     "cd c8 7d a2 23 d7 86 df 3b 45 e0 bb bc 72 13 26 d1 ee 2a f8 06 cc 31 54 75 cc 6f 0d 9c 66 "
     "e1 b6 23 71 d4 5c e2 39 2e 1a c9 28 44 c3 10 10 2f 15 6a 0d 8d 52 c1 f4 c4 0b a3 aa 65 09 "
     "57 86 cb 76 97 57 a6 56 3b a9 58 fe d0 bc c9 84 e8 b5 17 a3 d5 f5 15 b2 3b 8a 41 e7 4a a8 "
     "67 69 3f 90 df b0 61 a6 e8 6d fa ae e6 44 72 c0 0e 5f 20 94 57 29 cb eb e7 7f 06 ce 78 e0 "
     "8f 40 98 fb a4 1f 9d 61 93 c0 31 7e 8b 60 d4 b6 08 4a cb 42 d2 9e 38 08 a3 bc 37 2d 85 e3 "
     "31 17 0f cb f7 cc 72 d0 b7 1c 29 66 48 b3 a4 d1 0f 41 62 95 d0 80 7a a6 25 ca b2 74 4f d9 "
     "ea 8f d2 23 c4 25 37 02 98 28 bd 16 be 02 54 6f 13 0f d2 e3 3b 93 6d 26 76 e0 8a ed 1b 73 "
     "31 8b 75 0a 01 67 d0",
     "90 74 30 8f b5 98 e9 70 1b 22 94 38 8e 52 f9 71 fa ac 2b 60 a5 14 5a f1 85 df 52 87 b5 ed "
     "28 87 e5 7c e7 fd 44 dc 86 34 e4 07 c8 e0 e4 36 0b c2 26 f3 ec 22 7f 9d 9e 54 63 8e 8d 31 "
     "f5 05 12 15 df 6e bb 9c 2f 95 79 aa 77 59 8a 38 f9 14 b5 b9 c1 bd 83 c4 e2 f9 f3 82 a0 d0 "
     "aa 35 42 ff ee 65 98 4a 60 1b c6 9e b2 8d eb 27 dc a1 2c 82 c2 d4 c3 f6 6c d5 00 f1 ff 2b "
     "99 4d 8a 4e 30 cb b3 3c"},
    {"1.2",
     "85 13 84 cd fe 81 9c 22 ed 6c 4c cb 30 da eb 5c f0 59 bc 8e 11 66 b7 e3 53 0c 4c 23 3e 2b "
     "5f 8f 71 a1 cc a5 82 d4 3e cc 72 b1 bc a1 6d fc 70 13 22 6b 9e",
     "3e f7 f4 6e 83 1b f9 2b 32 27 41 42 a5 85 ff ce fb dc a7 b3 2a e9 0d 10 fb 0f 0c 72 99 84 "
     "f0 4e f2 9a 9d f0 78 07 75 ce 43 73 9b 97 83 83 90 db 0a 55 05 e6 3d e9 27 02 8d 9d 29 b2 "
     "19 ca 2c 45 17 83 25 58 a5 5d 69 4a 6d 25 b9 da b6 60 03 c4 cc cd 90 78 02 19 3b e5 17 0d "
     "26 14 7d 37 b9 35 90 24 1b e5 1c 25 05 5f 47 ef 62 75 2c fb e2 14 18 fa fe 98 c2 2c 4d 4d "
     "47 72 4f db 56 69 e8 43"},
    {"1.4", "bc 65 67 47 fa 9e af b3 f0",
     "46 09 79 3b 23 e9 d0 93 62 dc 21 bb 47 da 0b 4f 3a 76 22 64 9a 47 d4 64 01 9b 9a ea fe 53 "
     "35 9c 17 8c 91 cd 58 ba 6b cb 78 be 03 46 a7 bc 63 7f 4b 87 3d 4b ab 38 ee 66 1f 19 96 34 "
     "c5 47 a1 ad 84 42 e0 3d a0 15 b1 36 e5 43 f7 ab 07 c0 c1 3e 42 25 b8 de 8c ce 25 d4 f6 eb "
     "84 00 f8 1f 7e 18 33 b7 ee 6e 33 4d 37 09 64 ca 79 fd b8 72 b4 d7 52 23 b5 ee b0 81 01 59 "
     "1f b5 32 d1 55 a6 de 87"},
};

TEST(RsaVectors, PssExamplesVerify) {
    for (const PssVector& v : kVectors) {
        const Bytes msg = Hex(v.message);
        const Bytes sig = Hex(v.signature);
        Bytes em(128);
        // The PSS check works on the encoded block, not on the signature, so the public operation
        // first recovers em = sig^e mod n.
        ASSERT_EQ(KvRsaEnc(128, kN.data(), kE.data(), 3, sig.data(), em.data()), KV_OK) << v.name;
        // The salt may be given as a number or as the length of the hash; for SHA-1 both mean 20
        // bytes, so both must accept the same block.
        for (int32_t salt : {20, KV_PSS_SALT_HASH_LEN}) {
            EXPECT_EQ(
                KvRsaVerify_PKCS1_PSS(kN.data(), 128, KV_HASH_SHA1, KV_PSS_MGF1, salt, msg.data(),
                                      static_cast<int32_t>(msg.size()), em.data()),
                KV_OK)
                << v.name;
        }
        // Another salt length, another mask generator, a changed block.
        EXPECT_EQ(KvRsaVerify_PKCS1_PSS(kN.data(), 128, KV_HASH_SHA1, KV_PSS_MGF1, 19, msg.data(),
                                        static_cast<int32_t>(msg.size()), em.data()),
                  KV_ERR_VERIFY_FAILED);
        // An unknown mask generator is a bad argument, not a bad signature, so the error code
        // differs from the cases around it.
        EXPECT_EQ(KvRsaVerify_PKCS1_PSS(kN.data(), 128, KV_HASH_SHA1, 2, 20, msg.data(),
                                        static_cast<int32_t>(msg.size()), em.data()),
                  KV_ERR_INVALID_PARAM);
        // Byte 40 lies in the masked part, which takes 128 - 20 - 1 = 107 bytes. Unmasked, the
        // first 128 - 20 - 20 - 2 = 86 of them must be zero, so the flipped bit shows up as 0x04
        // in that padding. This case comes last because it changes em in place.
        em[40] ^= 0x04;
        EXPECT_EQ(KvRsaVerify_PKCS1_PSS(kN.data(), 128, KV_HASH_SHA1, KV_PSS_MGF1, 20, msg.data(),
                                        static_cast<int32_t>(msg.size()), em.data()),
                  KV_ERR_VERIFY_FAILED);
    }
}

TEST(RsaVectors, Mgf1IsHashOfSeedAndCounter) {
    Bytes seed(20);
    for (size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<uint8_t>(i * 7);
    }
    // Fifty is no multiple of SHA-1's 20 bytes, so the mask needs three hash blocks with the last
    // one cut short.
    Bytes mask(50);
    ASSERT_EQ(PKCS1_MGF1(KV_HASH_SHA1, seed.data(), 20, mask.data(), 50), KV_OK);
    Bytes expect;
    for (uint8_t counter = 0; counter < 3; ++counter) {
        Bytes in = seed;
        // The counter is hashed as four bytes, most significant first, and starts at 0.
        in.insert(in.end(), {0, 0, 0, counter});
        uint8_t d[20];
        ASSERT_EQ(KvHashData(KV_HASH_SHA1, in.data(), static_cast<uint32_t>(in.size()), d), 20u);
        expect.insert(expect.end(), d, d + 20);
    }
    // Three blocks make 60 bytes; the last 10 are dropped, as the mask function has to do.
    expect.resize(50);
    EXPECT_EQ(mask, expect);
}

TEST(RsaVectors, PssEncodingOfAModulusWithMsbitsZero) {
    // A 1025-bit modulus: the encoded message is one byte shorter and the block starts with 0.
    Bytes n(129, 0x55);
    // A leading byte of 01 followed by 128 bytes gives 1 + 8 * 128 = 1025 bits. The encoded
    // message has one bit less, 1024, and so fits in 128 bytes. No RSA operation runs here, so n
    // need not be a real product of primes.
    n[0] = 0x01;
    const Bytes msg = {1, 2, 3};
    // Filled with a value other than 0, so that a zero in block[0] shows the padding wrote it.
    Bytes block(129, 0xEE);
    ASSERT_EQ(KvRsaPadding_PKCS1_PSS(n.data(), 129, KV_HASH_SHA256, KV_PSS_MGF1,
                                     KV_PSS_SALT_HASH_LEN, msg.data(), 3, block.data()),
              KV_OK);
    EXPECT_EQ(block[0], 0);
    // 0xBC is the fixed last byte of every PSS block; the leading zero must not push it out of
    // place.
    EXPECT_EQ(block[128], 0xBC);
    // The verifier has to skip the same leading byte, so it gets the full 129-byte block back.
    EXPECT_EQ(KvRsaVerify_PKCS1_PSS(n.data(), 129, KV_HASH_SHA256, KV_PSS_MGF1,
                                    KV_PSS_SALT_HASH_LEN, msg.data(), 3, block.data()),
              KV_OK);
}

}  // namespace
