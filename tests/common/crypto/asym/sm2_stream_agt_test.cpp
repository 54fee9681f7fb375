// Streamed SM2 encryption and SM2 key agreement.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "crypto/asym/KvSm2.h"
#include "ossl_interop.h"

namespace {

// Checks that SM2 encryption fed piece by piece yields one ordinary ciphertext, and that both
// sides of an SM2 key agreement reach the same key. The stream tests carry one zeroed state
// through successive calls and decrypt the joined output twice, with the library and with OpenSSL.
// The agreement tests run sponsor init, responder derivation, sponsor derivation and final in that
// order, the context holding the sponsor's side between steps. PublicOf clears d in its copy, so a
// peer's key is passed with only its point.
BlkAsymKeyTag PublicOf(const BlkAsymKeyTag& key) {
    BlkAsymKeyTag pub = key;
    std::memset(pub.sm2.d, 0, sizeof(pub.sm2.d));
    return pub;
}

TEST(Sm2Stream, PiecesFormOneDecryptableCiphertext) {
    BlkAsymKeyTag key = OurSm2Key();
    Bytes plain(128 + 64 + 5);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<uint8_t>(i * 13);
    }
    BlkSm2EncCtxTag st;
    std::memset(&st, 0, sizeof(st));
    Bytes cipher;
    const uint32_t pieces[] = {128, 64, 5};
    size_t at = 0;
    for (uint32_t n : pieces) {
        const int32_t last = n == 5 ? 1 : 0;
        uint32_t len = 0;
        // With a null output the call only reports the length. It must leave the state as it was,
        // since the same piece is passed again below.
        ASSERT_EQ(KvSm2EncEx(key.sm2.x, key.sm2.y, last, &st, plain.data() + at, n, nullptr, &len),
                  KV_OK);
        // The first piece also carries the 64-byte point C1 and the last one the 32-byte hash C3,
        // so the lengths are 192, 64 and 37: 293 bytes for 197 of plaintext.
        EXPECT_EQ(len, (at == 0 ? 64u : 0u) + n + (last ? 32u : 0u));
        Bytes out(len);
        ASSERT_EQ(
            KvSm2EncEx(key.sm2.x, key.sm2.y, last, &st, plain.data() + at, n, out.data(), &len),
            KV_OK);
        cipher.insert(cipher.end(), out.begin(), out.end());
        at += n;
    }
    EXPECT_EQ(st.started, 0u);  // the last call cleared the key material
    Bytes back(plain.size());
    uint32_t len = static_cast<uint32_t>(back.size());
    // The stream can emit the hash only after the last piece, which fixes the order as C1C2C3.
    ASSERT_EQ(KvSm2DecWithMode(key.sm2.d, cipher.data(), static_cast<uint32_t>(cipher.size()),
                               back.data(), &len, KV_SM2_ORDER_C1C2C3),
              KV_OK);
    EXPECT_EQ(back, plain);
    Pkey ossl = ToOssl(key);
    ASSERT_TRUE(OsslDecrypt(ossl.get(), Sm2RawToDer(Sm2C123ToC132(cipher)), &back));
    EXPECT_EQ(back, plain);
}

TEST(Sm2Stream, PieceRules) {
    BlkAsymKeyTag key = OurSm2Key();
    BlkSm2EncCtxTag st;
    std::memset(&st, 0, sizeof(st));
    uint8_t in[100] = {0}, out[256];
    uint32_t len = sizeof(out);
    // A piece that is not the last must have a suitable length: 128 and 64 pass above, 100 does
    // not.
    EXPECT_EQ(KvSm2EncEx(key.sm2.x, key.sm2.y, 0, &st, in, 100, out, &len), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvSm2EncEx(key.sm2.x, key.sm2.y, 1, &st, in, 0, out, &len), KV_ERR_INVALID_PARAM);
    len = 10;
    EXPECT_EQ(KvSm2EncEx(key.sm2.x, key.sm2.y, 1, &st, in, 5, out, &len), KV_ERR_BUFFER_TOO_SMALL);
    // The refused call still reports the size needed, 101 bytes.
    EXPECT_EQ(len, 64u + 5 + 32);
    EXPECT_EQ(KvSm2EncWithMode(key.sm2.x, key.sm2.y, in, 5, out, &len, 3), KV_ERR_INVALID_PARAM);
    key.sm2.x[5] ^= 1;  // off the curve
    // The earlier calls changed len, so the full capacity is restored and only the bad point can
    // cause the refusal.
    len = sizeof(out);
    EXPECT_EQ(KvSm2EncEx(key.sm2.x, key.sm2.y, 1, &st, in, 5, out, &len), KV_ERR_INVALID_DATA);
}

TEST(Sm2Agreement, BothSidesDeriveTheSameKey) {
    const BlkAsymKeyTag a = OurSm2Key(), b = OurSm2Key();
    struct Ids {
        const char* a;
        const char* b;
    } ids[] = {{nullptr, nullptr}, {"ALICE123@YAHOO.COM", "BILL456@YAHOO.COM"}};
    for (const Ids& id : ids) {
        BlkAsymKeyTag ra;
        std::memset(&ra, 0, sizeof(ra));
        BlkSm2AgtCtxTag* ctx = nullptr;
        ASSERT_EQ(KvSm2AgtSponsorInit(id.a, &a, &ra, &ctx), KV_OK);
        const uint8_t zero[32] = {0};
        EXPECT_EQ(0, std::memcmp(ra.sm2.d, zero, 32));  // r_A does not outlive the step
        BlkAsymKeyTag rb;
        uint8_t kb[16], ka[16];
        ASSERT_EQ(KvSm2AgtResponderGenSKey(id.a, &a, &ra, id.b, &b, 16, &rb, kb), KV_OK);
        const BlkAsymKeyTag bPub = PublicOf(b), rbPub = PublicOf(rb);
        ASSERT_EQ(KvSm2AgtSponsorGenSKey(ctx, id.b, &bPub, &rbPub, 16, ka), KV_OK);
        EXPECT_EQ(0, std::memcmp(ka, kb, 16));
        // The wrong responder ID gives another key.
        ASSERT_EQ(KvSm2AgtSponsorGenSKey(ctx, "someone else", &bPub, &rbPub, 16, ka), KV_OK);
        // The second derivation from the same ctx shows that deriving a key does not use the
        // context up.
        EXPECT_NE(0, std::memcmp(ka, kb, 16));
        KvSm2AgtSponsorFinal(&ctx);
        EXPECT_EQ(ctx, nullptr);
    }
}

TEST(Sm2Agreement, ReceivedPointsAreValidated) {
    const BlkAsymKeyTag a = OurSm2Key(), b = OurSm2Key();
    BlkAsymKeyTag ra;
    std::memset(&ra, 0, sizeof(ra));
    BlkSm2AgtCtxTag* ctx = nullptr;
    ASSERT_EQ(KvSm2AgtSponsorInit(nullptr, &a, &ra, &ctx), KV_OK);
    BlkAsymKeyTag rb;
    uint8_t k[16];
    ASSERT_EQ(KvSm2AgtResponderGenSKey(nullptr, &a, &ra, nullptr, &b, 16, &rb, k), KV_OK);

    BlkAsymKeyTag offCurve = PublicOf(rb);
    // For a given x only y and p - y are on the curve, so a changed low bit of y leaves it.
    offCurve.sm2.y[31] ^= 1;
    BlkAsymKeyTag atInfinity = PublicOf(rb);
    // Clears x and y together, which relies on y following x directly in the struct.
    std::memset(atInfinity.sm2.x, 0, 64);
    const BlkAsymKeyTag bPub = PublicOf(b);
    EXPECT_EQ(KvSm2AgtSponsorGenSKey(ctx, nullptr, &bPub, &offCurve, 16, k), KV_ERR_INVALID_DATA);
    EXPECT_EQ(KvSm2AgtSponsorGenSKey(ctx, nullptr, &bPub, &atInfinity, 16, k), KV_ERR_INVALID_DATA);
    // The points trade places here, so the peer's static key is checked as well as its ephemeral
    // one.
    EXPECT_EQ(KvSm2AgtSponsorGenSKey(ctx, nullptr, &offCurve, &bPub, 16, k), KV_ERR_INVALID_DATA);
    BlkAsymKeyTag raOff = PublicOf(ra);
    raOff.sm2.x[0] ^= 0x40;
    EXPECT_EQ(KvSm2AgtResponderGenSKey(nullptr, &a, &raOff, nullptr, &b, 16, &rb, k),
              KV_ERR_INVALID_DATA);
    // A damaged agreement context is refused.
    BlkSm2AgtCtxTag broken = *ctx;
    broken.tail = 0;
    // Both points are valid here, so the refusal comes from the context, hence a parameter error
    // and not a data error.
    EXPECT_EQ(KvSm2AgtSponsorGenSKey(&broken, nullptr, &bPub, &bPub, 16, k), KV_ERR_INVALID_PARAM);
    // Only the original is released; broken is a plain copy on the stack.
    KvSm2AgtSponsorFinal(&ctx);
}

}  // namespace
