/*
 * Checks the keyed-hash functions against published vectors and against OpenSSL's own HMAC. Mac
 * and OpenSslMac give both sides the same shape, bytes in and trimmed bytes out, so results can be
 * compared as hex. The one-shot call comes first, then pads prepared once per key and reused for
 * several messages, then an incremental context. The last two tests pin down how short buffers,
 * null pointers and unusable ids are answered, and how a key is made to fit the block.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <string>

#include "HashTestUtil.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"

namespace {

using namespace hashtest;

// Passes the buffer's capacity in len, then trims the vector to the length written back. The check
// is an EXPECT because gtest's ASSERT macros need a function returning void; after a failure the
// caller still compares what came back.
Bytes Mac(KvHashAlgId id, const Bytes& key, const Bytes& data) {
    Bytes out(KV_HASH_MAX_DIGEST);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(KV_OK, KvHmac(static_cast<int32_t>(id), key.data(), static_cast<int32_t>(key.size()),
                            data.data(), static_cast<int32_t>(data.size()), out.data(), &len));
    out.resize(len);
    return out;
}

Bytes OpenSslMac(const char* evp, const Bytes& key, const Bytes& data) {
    Bytes want(EVP_MAX_MD_SIZE);
    unsigned int wantLen = 0;
    static const uint8_t kEmpty = 0;  // OpenSSL wants a pointer even for an empty key
    EXPECT_NE(nullptr,
              HMAC(EVP_get_digestbyname(evp), key.empty() ? &kEmpty : key.data(),
                   static_cast<int>(key.size()), data.data(), data.size(), want.data(), &wantLen));
    want.resize(wantLen);
    return want;
}

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2) cases 1, 2 and 6 (key longer than the block).
TEST(Hmac, RfcVectors) {
    const Bytes key1a(16, 0x0b), key1b(20, 0x0b), jefe = Text("Jefe");
    // 80 bytes exceed the 64-byte block of MD5 and SHA-1, and 131 exceed even the 128-byte block
    // of SHA-384 and SHA-512, so both keys have to be hashed before use.
    const Bytes long80(80, 0xaa), long131(131, 0xaa);
    const Bytes hi = Text("Hi There"), what = Text("what do ya want for nothing?");
    const Bytes big = Text("Test Using Larger Than Block-Size Key - Hash Key First");
    const struct {
        KvHashAlgId id;
        const Bytes& key;
        const Bytes& data;
        const char* mac;
    } cases[] = {
        {KV_HASH_MD5, key1a, hi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {KV_HASH_MD5, jefe, what, "750c783e6ab0b503eaa86e310a5db738"},
        {KV_HASH_MD5, long80, big, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {KV_HASH_SHA1, key1b, hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {KV_HASH_SHA1, jefe, what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {KV_HASH_SHA1, long80, big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {KV_HASH_SHA256, key1b, hi,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {KV_HASH_SHA256, jefe, what,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {KV_HASH_SHA256, long131, big,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {KV_HASH_SHA384, key1b, hi,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8"
         "b2fa9cb6"},
        {KV_HASH_SHA384, jefe, what,
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ec"
         "fab21649"},
        {KV_HASH_SHA384, long131, big,
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df1"
         "63f44952"},
        {KV_HASH_SHA512, key1b, hi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274e"
         "aea3f4e4be9d914eeb61f1702e696c203a126854"},
        {KV_HASH_SHA512, jefe, what,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
         "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {KV_HASH_SHA512, long131, big,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
         "5d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " key " << std::dec << c.key.size());
        EXPECT_EQ(c.mac, Hex(Mac(c.id, c.key, c.data)));
    }
}

TEST(Hmac, AgreesWithOpenSslIncludingLongKeys) {
    for (const HashName& h : HashingIds()) {
        if (h.evp == nullptr) {
            continue;
        }
        SCOPED_TRACE(h.evp);
        const uint32_t block = BlockSize(h.id);
        // The lengths straddle the point where a key stops being zero-padded and starts being
        // hashed. With a 64-byte block, 65, 100 and 250 are replaced by their digest; with a
        // 128-byte block, 100 falls on the padded side.
        for (uint32_t keyLen : {0u, 1u, 16u, block - 1, block, block + 1, 100u, 250u}) {
            Bytes key(keyLen), data(333);
            RAND_bytes(key.data(), static_cast<int>(keyLen));
            RAND_bytes(data.data(), static_cast<int>(data.size()));
            EXPECT_EQ(Hex(OpenSslMac(h.evp, key, data)), Hex(Mac(h.id, key, data))) << keyLen;
        }
    }
}

// One set of keyed pads serves many messages, each the MAC OpenSSL gives; a size query or a
// short buffer in between leaves the next message unharmed.
TEST(Hmac, KeyedPadsServeManyMessages) {
    for (const HashName& h : HashingIds()) {
        if (h.evp == nullptr) {
            continue;
        }
        const uint32_t block = BlockSize(h.id);
        for (uint32_t keyLen : {0u, 20u, block, block + 1}) {
            SCOPED_TRACE(testing::Message() << h.evp << " key " << keyLen);
            Bytes key(keyLen);
            RAND_bytes(key.data(), static_cast<int>(keyLen));
            BlkHmacPadsTag* pads = nullptr;
            ASSERT_EQ(KV_OK, KvHmacPadsInit(h.id, key.empty() ? nullptr : key.data(),
                                            static_cast<int32_t>(keyLen), &pads));
            // 10 comes round again after 1000, so anything left in the pads by a longer message
            // would show as a wrong MAC.
            for (uint32_t dataLen : {1u, 10u, block, 93u, 1000u, 10u}) {
                const Bytes data = Pattern(dataLen, static_cast<uint8_t>(dataLen));
                Bytes out(KV_HASH_MAX_DIGEST);
                uint32_t len = 0;
                // A null output asks only for the size: len goes from 0 to the digest length,
                // which the next two calls build on.
                ASSERT_EQ(KV_OK, KvHmacPadsMac(pads, data.data(), static_cast<int32_t>(dataLen),
                                               nullptr, &len));
                // The refused call gets its own length, one byte short (31 for SHA-256), so len
                // keeps the queried size for the real call.
                uint32_t shortLen = len - 1;
                EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
                          KvHmacPadsMac(pads, data.data(), static_cast<int32_t>(dataLen),
                                        out.data(), &shortLen));
                ASSERT_EQ(KV_OK, KvHmacPadsMac(pads, data.data(), static_cast<int32_t>(dataLen),
                                               out.data(), &len));
                out.resize(len);
                EXPECT_EQ(Hex(OpenSslMac(h.evp, key, data)), Hex(out)) << dataLen;
            }
            EXPECT_EQ(KV_OK, KvHmacPadsRelease(pads));
        }
    }
    // The refusals must leave pads untouched, so it is still null after the three calls; releasing
    // null is accepted.
    BlkHmacPadsTag* pads = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHmacPadsInit(KV_HASH_CALLER_VALUE, nullptr, 0, &pads));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHmacPadsInit(KV_HASH_MD5_SHA1, nullptr, 0, &pads));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHmacPadsInit(KV_HASH_SHA256, nullptr, 0, nullptr));
    EXPECT_EQ(nullptr, pads);
    EXPECT_EQ(KV_OK, KvHmacPadsRelease(nullptr));
}

TEST(Hmac, IncrementalContextAndBufferRules) {
    const Bytes key = Pattern(100), data = Pattern(500, 7);
    // The one-shot MAC is the yardstick for the pieces fed below. A 100-byte key is above SM3's
    // 64-byte block, so both routes also have to hash the key.
    const Bytes whole = Mac(KV_HASH_SM3, key, data);

    BlkHmacCtxTag* ctx = nullptr;
    ASSERT_EQ(KV_OK, KvHmacInit(KV_HASH_SM3, nullptr, key.data(), 100, &ctx));
    // 123 bytes end inside a block (64 + 59), so the context has to carry a partial block into the
    // next call; 123 + 377 makes up the 500.
    ASSERT_EQ(KV_OK, KvHmacUpdate(ctx, data.data(), 123));
    uint32_t len = 0;
    // Size query: no data fed, nothing finished.
    ASSERT_EQ(KV_OK, KvHmacOperation(ctx, data.data() + 123, 377, nullptr, &len));
    // Had the query hashed its 377 bytes, the real call below would hash them a second time and
    // miss the expected MAC.
    EXPECT_EQ(32u, len);
    Bytes out(32);
    // One byte short: the call is refused, the needed size replaces 31, and the context stays
    // usable. The next data call relies on both, taking len as its capacity.
    len = 31;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvHmacFinal(ctx, out.data(), &len));
    EXPECT_EQ(32u, len);
    ASSERT_EQ(KV_OK, KvHmacOperation(ctx, data.data() + 123, 377, out.data(), &len));
    EXPECT_EQ(whole, out);
    EXPECT_EQ(KV_OK, KvHmacRelease(ctx));
    EXPECT_EQ(KV_OK, KvHmacRelease(nullptr));

    // The one-shot form answers a short buffer with KV_ERR_INVALID_PARAM, unlike the pads and the
    // context, but it also writes back the needed size.
    len = 31;
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvHmac(KV_HASH_SM3, key.data(), 100, data.data(), 500, out.data(), &len));
    EXPECT_EQ(32u, len);
    len = 0;
    EXPECT_EQ(KV_OK, KvHmac(KV_HASH_SHA512, key.data(), 100, data.data(), 500, nullptr, &len));
    EXPECT_EQ(64u, len);
    // len enters as 64, more than SM3 needs, so it is the zero data length that is refused, not
    // the buffer.
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvHmac(KV_HASH_SM3, key.data(), 100, data.data(), 0, out.data(), &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvHmac(KV_HASH_SM3, key.data(), 100, nullptr, 5, out.data(), &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvHmac(KV_HASH_SM3, key.data(), 100, data.data(), 5, out.data(), nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvHmac(0x1234, key.data(), 100, data.data(), 5, out.data(), &len));

    // Ids that cannot hash are refused without leaving anything allocated.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHmacInit(KV_HASH_MD5_SHA1, nullptr, key.data(), 4, &ctx));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHmacInit(KV_HASH_CALLER_VALUE, nullptr, key.data(), 4, &ctx));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvHmacInit(KV_HASH_SM3, nullptr, key.data(), 4, nullptr));
}

TEST(Hmac, KeyPreparation) {
    const Bytes key = Pattern(100);
    Bytes out(256);
    uint32_t len = 256;
    // SM3's block is 64: a 100-byte key is replaced by its digest.
    ASSERT_EQ(KV_OK, HmacKeyConvert(key.data(), 100, KV_HASH_SM3, 64, out.data(), &len));
    out.resize(len);
    EXPECT_EQ(Digest(KV_HASH_SM3, key), out);
    len = 256;
    out.resize(256);
    // A key of exactly one block is kept as it is; hashing starts one byte later.
    ASSERT_EQ(KV_OK, HmacKeyConvert(key.data(), 64, KV_HASH_SM3, 64, out.data(), &len));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 64), Bytes(out.begin(), out.begin() + 64));
    len = 256;
    // A null key counts as empty even with a stated length of 5.
    ASSERT_EQ(KV_OK, HmacKeyConvert(nullptr, 5, KV_HASH_SM3, 64, out.data(), &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, HmacKeyConvert(key.data(), 5, KV_HASH_SM3, 64, nullptr, &len));

    // No key is involved here: the result is the plain SHA-256 of the two parts joined, so "ab" +
    // "c" and "abc" + nothing give the same digest. The call takes no output length, so the buffer
    // must already hold a full digest.
    Bytes two(32);
    ASSERT_EQ(KV_OK, Hmac2Msg(KV_HASH_SHA256, "ab", 2, "c", 1, two.data()));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(two));
    ASSERT_EQ(KV_OK, Hmac2Msg(KV_HASH_SHA256, "abc", 3, nullptr, 0, two.data()));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex(two));
}

}  // namespace
