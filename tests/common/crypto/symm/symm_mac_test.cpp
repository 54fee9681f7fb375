// The token MAC against the same construction composed from OpenSSL's ciphers.
#include <gtest/gtest.h>

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "symm_test_util.h"

namespace {

// One row says how to rebuild a MAC from two OpenSSL ciphers: CBC over the whole groups, then ECB
// over the final one. ReferenceMac reads the sizes from here, so a new algorithm needs only a new
// row.
struct MacRecipe {
    uint32_t id;
    uint32_t group;    // bytes per group
    uint32_t block;    // cipher block, the IV length the body cipher reads
    const char* body;  // CBC cipher over the whole groups
    // The final step takes the whole key while the body may take less: two-key 3DES runs its body
    // on 8 of its 16 bytes.
    uint32_t bodyKey;  // leading key bytes the body cipher uses
    const char* last;  // ECB cipher over the final group
    // Zero makes EvpReference::Run skip the RC2 control call, which the other ciphers need.
    unsigned rc2Bits;
};

const MacRecipe kRecipes[] = {
    {KV_SYMM_DES, 8, 8, "DES-CBC", 8, "DES-ECB", 0},
    // ISO/IEC 9797-1 MAC algorithm 3: single DES body, two-key 3DES on the last block.
    {KV_SYMM_3DES_2KEY, 8, 8, "DES-CBC", 8, "DES-EDE-ECB", 0},
    // The token's grouping: 16-byte groups even with an 8-byte block.
    {KV_SYMM_3DES_3KEY, 16, 8, "DES-EDE3-CBC", 24, "DES-EDE3-ECB", 0},
    {KV_SYMM_AES128, 16, 16, "AES-128-CBC", 16, "AES-128-ECB", 0},
    {KV_SYMM_AES192, 16, 16, "AES-192-CBC", 24, "AES-192-ECB", 0},
    {KV_SYMM_AES256, 16, 16, "AES-256-CBC", 32, "AES-256-ECB", 0},
    {KV_SYMM_SM4, 16, 16, "SM4-CBC", 16, "SM4-ECB", 0},
    {KV_SYMM_RC2_128, 16, 8, "RC2-CBC", 16, "RC2-ECB", 128},
    {KV_SYMM_RC2_64, 16, 8, "RC2-CBC", 8, "RC2-ECB", 64},
    {KV_SYMM_RC2_40, 16, 8, "RC2-CBC", 5, "RC2-ECB", 40},
};

// Needs an IV of at least group bytes. With 17 bytes and 16-byte groups, the body covers 16, then
// data[16] is folded into chain[0] and the 0x80 marker into chain[1].
Bytes ReferenceMac(const MacRecipe& r, const Bytes& key, const Bytes& iv, const Bytes& data) {
    const size_t bodyLen = data.size() - data.size() % r.group;
    // Data shorter than one group never reaches the body cipher, so its bytes are XORed straight
    // onto the IV.
    Bytes chain(iv.begin(), iv.begin() + r.group);
    if (bodyLen != 0) {
        const Bytes bodyKey(key.begin(), key.begin() + r.bodyKey);
        // With 16-byte groups and an 8-byte block, CBC uses only the first half of the IV, though
        // the chain above takes all 16 bytes.
        const Bytes bodyIv(iv.begin(), iv.begin() + r.block);
        const Bytes body = EvpReference::Run(
            r.body, bodyKey, bodyIv, Bytes(data.begin(), data.begin() + bodyLen), true, r.rc2Bits);
        // Run returns an empty vector on failure, and stepping back one group from its end would
        // then be out of range.
        if (body.size() != bodyLen) {
            return {};
        }
        // For 8-byte blocks in 16-byte groups this keeps the last two cipher blocks, not just the
        // last one.
        chain.assign(body.end() - r.group, body.end());
    }
    for (size_t i = bodyLen; i < data.size(); ++i) {
        chain[i - bodyLen] ^= data[i];
    }
    // The index stays below group because the remainder does. Data that fills its groups exactly
    // has remainder 0, so the marker hits chain[0] and no extra group is added.
    chain[data.size() - bodyLen] ^= 0x80;
    Bytes mac = EvpReference::Run(r.last, key, Bytes(), chain, true, r.rc2Bits);
    mac.resize(4);
    return mac;
}

// Offers 8 bytes and trims to the reported length, so comparing with the 4-byte reference also
// checks that length. A failed call gives an empty vector.
Bytes OurMac(uint32_t id, const Bytes& key, const Bytes& iv, const Bytes& data, uint32_t* rc) {
    Bytes mac(8, 0);
    uint32_t n = 8;
    *rc = KvSymmMac(id, key.data(), iv.data(), data.data(), static_cast<uint32_t>(data.size()),
                    mac.data(), &n);
    mac.resize(*rc == KV_OK ? n : 0);
    return mac;
}

TEST(SymmMac, MatchesOpenSslComposition) {
    ASSERT_TRUE(EvpReference::Ready());
    for (const MacRecipe& r : kRecipes) {
        uint32_t keyLen = 0;
        ASSERT_EQ(KV_OK, KvSymmGetInfo(r.id, nullptr, &keyLen));
        // The fixed lengths sit on and around the 8- and 16-byte group edges: 8 is a full group
        // for DES but only a remainder for AES.
        for (const uint32_t len :
             {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 100u, RandomIn(1, 500)}) {
            const Bytes key = Random(keyLen);
            const Bytes iv = Random(16);
            const Bytes data = Random(len);
            uint32_t rc = 0;
            const Bytes ours = OurMac(r.id, key, iv, data, &rc);
            ASSERT_EQ(KV_OK, rc) << r.id << " length " << len;
            EXPECT_EQ(ReferenceMac(r, key, iv, data), ours) << r.id << " length " << len;
        }
    }
}

// The retail MAC over one 8-byte group written out step by step.
TEST(SymmMac, RetailMacOverOneGroup) {
    const Bytes key = Random(16);
    const Bytes iv = Random(8);
    const Bytes data = Random(8);
    Bytes x(8);
    for (int i = 0; i < 8; ++i) {
        x[i] = data[i] ^ iv[i];
    }
    // CBC over a single block is ECB of data XOR IV, here under the first 8 key bytes.
    Bytes y = EvpReference::Run("DES-ECB", Bytes(key.begin(), key.begin() + 8), Bytes(), x, true);
    ASSERT_EQ(8u, y.size());
    // The group is full, so no data is left over and the marker falls on byte 0.
    y[0] ^= 0x80;
    Bytes expected = EvpReference::Run("DES-EDE-ECB", key, Bytes(), y, true);
    expected.resize(4);
    uint32_t rc = 0;
    EXPECT_EQ(expected, OurMac(KV_SYMM_3DES_2KEY, key, iv, data, &rc));
}

// Each call spoils one argument of an otherwise valid one, so the code returned can be tied to
// that argument.
TEST(SymmMac, RefusesBadArguments) {
    const Bytes key(32, 1);
    const Bytes iv(16, 2);
    const Bytes data(16, 3);
    uint8_t mac[4];
    uint32_t n = 4;
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_SM4, key.data(), iv.data(), data.data(), 0, mac, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSymmMac(3, key.data(), iv.data(), data.data(), 16, mac, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_SM4, nullptr, iv.data(), data.data(), 16, mac, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_SM4, key.data(), nullptr, data.data(), 16, mac, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_SM4, key.data(), iv.data(), nullptr, 16, mac, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_SM4, key.data(), iv.data(), data.data(), 16, nullptr, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_SM4, key.data(), iv.data(), data.data(), 16, mac, nullptr));
    // One byte short of the MAC: the call refuses and writes the needed 4 back into n.
    n = 3;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvSymmMac(KV_SYMM_SM4, key.data(), iv.data(), data.data(), 16, mac, &n));
    EXPECT_EQ(4u, n);
    // The final group goes through the id itself, so the 40-bit RC4 id is refused there.
    n = 4;
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvSymmMac(KV_SYMM_RC4_40, key.data(), iv.data(), data.data(), 5, mac, &n));
}

}  // namespace
