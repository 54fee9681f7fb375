// The public SM9 operations with keys drawn at random: round trips, the refusals of bad keys,
// points and parameters, tampered data, and calls from several threads.
#include <cstring>
#include <string>
#include <thread>

#include "crypto/sm9/KvSm9Core.h"
#include "Sm9TestUtil.h"

namespace {

using namespace sm9test;

// Key generation and verification have to use the same value: the "other hid" case below verifies
// with 4 and is refused.
constexpr int kHid = 3;
// The group order N, big-endian. Valid secret scalars lie below it, so N itself is the smallest
// value refused for being too large.
const Bytes kN = Hex("B640000002A3A6F1D603AB4FF58EC74449F2934B18EA8BEEE56EE19CD69ECF25");

// A fresh signing and encryption master key with users "alice" and "bob".
class Sm9Ops : public Sm9Test {
protected:
    // The base set-up runs first because key generation answers KV_SM9_ERR_NOT_INIT until the
    // library is started. The master keys come before the user keys, which are derived from them.
    void SetUp() override {
        Sm9Test::SetUp();
        // A buffer of 32 zero bytes asks the generator to draw a key and write it back here. Any
        // other content is taken as the key, and just the public half is computed.
        ks_.assign(32, 0);
        ke_.assign(32, 0);
        // A G1 point takes 64 bytes and a G2 point 128. Signing has its master public key in G2
        // and user keys in G1; encryption has them the other way round, hence the swapped sizes.
        ppubs_.resize(128);
        ppube_.resize(64);
        dsA_.resize(64);
        deA_.resize(128);
        deB_.resize(128);
        ASSERT_EQ(KvSM9GenMasterSignKey(ks_.data(), ppubs_.data()), KV_SM9_OK);
        ASSERT_EQ(KvSM9GenMasterEncKey(ke_.data(), ppube_.data()), KV_SM9_OK);
        ASSERT_EQ(KvSM9GenUserSignKey(kHid, ks_.data(), "alice", dsA_.data()), KV_SM9_OK);
        ASSERT_EQ(KvSM9GenUserEncKey(kHid, ke_.data(), "alice", deA_.data()), KV_SM9_OK);
        ASSERT_EQ(KvSM9GenUserEncKey(kHid, ke_.data(), "bob", deB_.data()), KV_SM9_OK);
    }

    // Signs as "alice" and sizes both outputs itself. The code is returned rather than asserted,
    // so the threaded test can call this from its workers and compare the codes afterwards.
    uint32_t Sign(const Bytes& msg, Bytes& h, Bytes& s) {
        h.resize(32);
        s.resize(64);
        return KvSM9Sign(ppubs_.data(), dsA_.data(), msg.data(), int32_t(msg.size()), h.data(),
                         s.data());
    }
    // The defaults match the key made in SetUp, so a test can vary the identity or hid alone and
    // put a refusal down to that one change.
    uint32_t Verify(const Bytes& msg, const Bytes& h, const Bytes& s, const char* id = "alice",
                    int hid = kHid) {
        return KvSM9Verify(hid, ppubs_.data(), id, msg.data(), int32_t(msg.size()), h.data(),
                           s.data());
    }

    // Written in SetUp and afterwards only read. Tests that need a damaged key change a copy, and
    // the threaded test depends on this because its workers share these buffers without a lock.
    Bytes ks_, ke_, ppubs_, ppube_, dsA_, deA_, deB_;
};

TEST_F(Sm9Ops, DrawnMasterKeysAreInRangeAndMatchTheirPublicKeys) {
    EXPECT_TRUE(kvsm9::ScalarInRange(ks_.data()));
    EXPECT_TRUE(kvsm9::ScalarInRange(ke_.data()));
    Bytes again(128), againE(64);
    // ks_ now holds the drawn key instead of zeros, so this call keeps it and recomputes the
    // public key. If it drew again, the comparison below would fail.
    ASSERT_EQ(KvSM9GenMasterSignKey(ks_.data(), again.data()), KV_SM9_OK);
    EXPECT_EQ(again, ppubs_);
    ASSERT_EQ(KvSM9GenMasterEncKey(ke_.data(), againE.data()), KV_SM9_OK);
    EXPECT_EQ(againE, ppube_);
}

TEST_F(Sm9Ops, MasterAndUserKeysRefuseBadScalars) {
    // The output has 128 bytes so that it can take a signing user key (64 bytes) as well as an
    // encryption user key or a signing master public key (128 bytes).
    Bytes zero(32, 0), n = kN, out(128);
    // Zero is drawn for a master key, but refused as the key of a user key.
    EXPECT_EQ(KvSM9GenUserSignKey(kHid, zero.data(), "alice", out.data()), KV_SM9_ERR_BAD_KEY);
    EXPECT_EQ(KvSM9GenUserEncKey(kHid, zero.data(), "alice", out.data()), KV_SM9_ERR_BAD_KEY);
    EXPECT_EQ(KvSM9GenMasterSignKey(n.data(), out.data()), KV_SM9_ERR_BAD_KEY);
    EXPECT_EQ(KvSM9GenUserSignKey(kHid, n.data(), "alice", out.data()), KV_SM9_ERR_BAD_KEY);
    // A master key with h1 + k = 0 (mod N) has no user key for that identity.
    Bytes h1(32);
    ASSERT_EQ(kvsm9::IdentityHash("carol", kHid, h1.data()), KV_SM9_OK);
    Bytes k(32);
    int borrow = 0;
    // Computes k = N - h1 by long subtraction from the lowest byte up. If the last byte of h1 were
    // 0x30, d = 0x25 - 0x30 = -11 would store 0xF5 and set the borrow for the next byte. The
    // smallest possible d is -256, which stores 0 and still borrows.
    for (int i = 31; i >= 0; --i) {
        const int d = int(kN[size_t(i)]) - h1[size_t(i)] - borrow;
        k[size_t(i)] = uint8_t(d & 0xff);
        borrow = d < 0;
    }
    // A user key needs the inverse of h1 + k modulo N, and here that sum is 0. The master key
    // itself is in range, so the answer is KV_SM9_ERR_ID_KEY and not KV_SM9_ERR_BAD_KEY.
    EXPECT_EQ(KvSM9GenUserSignKey(kHid, k.data(), "carol", out.data()), KV_SM9_ERR_ID_KEY);
    EXPECT_EQ(KvSM9GenUserEncKey(kHid, k.data(), "carol", out.data()), KV_SM9_ERR_ID_KEY);
}

TEST_F(Sm9Ops, SignaturesVerifyInOneOrTwoSteps) {
    // The empty message has to work although data() of an empty vector may be null. A null message
    // with a length above 0 is refused, as NullArgumentsAreRefused checks.
    for (const Bytes& msg : {Bytes{}, Text("x"), Bytes(1000, 0x5A)}) {
        SCOPED_TRACE(msg.size());
        Bytes h, s;
        ASSERT_EQ(Sign(msg, h, s), KV_SM9_OK);
        EXPECT_EQ(Verify(msg, h, s), KV_SM9_OK);
        Bytes p(128);
        // The first step folds hid, master key and identity into one G2 point. The second step
        // takes that point in their place, so it can be reused for further signatures of the same
        // user.
        ASSERT_EQ(KvSM9VerifyPre(kHid, ppubs_.data(), "alice", p.data()), KV_SM9_OK);
        EXPECT_EQ(KvSM9Verify2(ppubs_.data(), p.data(), msg.data(), int32_t(msg.size()), h.data(),
                               s.data()),
                  KV_SM9_OK);
    }
}

// The two-step verification keeps the points that passed their checks: its answers stay those
// of the one-step verification, for points seen before or not, valid or not.
TEST_F(Sm9Ops, TwoStepVerificationAnswersAsTheOneStep) {
    const Bytes msg = Text("twice");
    Bytes h, s;
    ASSERT_EQ(Sign(msg, h, s), KV_SM9_OK);
    Bytes otherS = s;
    // Byte 63 is the low byte of y in the encoding x || y. Changing y alone breaks the curve
    // equation.
    otherS[63] ^= 1;  // off the curve
    Bytes outside(128, 0);
    const Bytes changed = Text("twicd");  // the message with its last bit flipped
    // Enough identities to push the signer's point out of the kept ones and back.
    for (int round = 0; round < 2; ++round) {
        // Index 0 is the real signer and the others are strangers to this signature. The second
        // round meets all nine identities again, after eight others have been used in between.
        for (int i = 0; i < 9; ++i) {
            const std::string id = i == 0 ? "alice" : "user" + std::to_string(i);
            SCOPED_TRACE(id);
            Bytes p(128);
            ASSERT_EQ(KvSM9VerifyPre(kHid, ppubs_.data(), id.c_str(), p.data()), KV_SM9_OK);
            // The expected value is whatever the one-step call answers, so acceptance for "alice"
            // and refusal for the others are compared by the same line.
            for (const Bytes* m : {&msg, &changed}) {
                EXPECT_EQ(KvSM9Verify2(ppubs_.data(), p.data(), m->data(), int32_t(m->size()),
                                       h.data(), s.data()),
                          Verify(*m, h, s, id.c_str()));
            }
            // Only S is wrong here, and in the next check only the verification point. A point
            // that was accepted a moment ago must not let either of them through.
            EXPECT_EQ(KvSM9Verify2(ppubs_.data(), p.data(), msg.data(), int32_t(msg.size()),
                                   h.data(), otherS.data()),
                      KV_SM9_ERR_S_POINT);
            EXPECT_EQ(KvSM9Verify2(ppubs_.data(), outside.data(), msg.data(), int32_t(msg.size()),
                                   h.data(), s.data()),
                      KV_SM9_ERR_BAD_KEY);
        }
    }
}

TEST_F(Sm9Ops, VerificationRejectsEachKindOfBadSignature) {
    const Bytes msg = Text("pay 100");
    Bytes h, s;
    ASSERT_EQ(Sign(msg, h, s), KV_SM9_OK);
    Bytes offCurve = s;
    offCurve[63] ^= 1;
    Bytes hPlus = h;
    // Flipping the lowest bit keeps h between 1 and N - 1 in all but a few extreme cases, so the
    // refusal comes from the final comparison and not from the range check.
    hPlus[31] ^= 1;
    Bytes badMaster = ppubs_;
    badMaster[127] ^= 1;
    // Each row changes one input of a valid signature and leaves the rest intact, so the expected
    // code names the check that must catch it. The two range rows use 0 and N, the values just
    // outside the valid range of h on either side.
    struct Case {
        const char* name;
        Bytes h, s;
        const char* id;
        int hid;
        Bytes master;
        uint32_t expect;
    } cases[] = {
        {"h = 0", Bytes(32, 0), s, "alice", kHid, ppubs_, KV_SM9_ERR_H_RANGE},
        {"h = N", kN, s, "alice", kHid, ppubs_, KV_SM9_ERR_H_RANGE},
        {"S off the curve", h, offCurve, "alice", kHid, ppubs_, KV_SM9_ERR_S_POINT},
        {"S at infinity", h, Bytes(64, 0), "alice", kHid, ppubs_, KV_SM9_ERR_S_POINT},
        {"other h", hPlus, s, "alice", kHid, ppubs_, KV_SM9_ERR_VERIFY},
        {"other identity", h, s, "alicE", kHid, ppubs_, KV_SM9_ERR_VERIFY},
        {"other hid", h, s, "alice", kHid + 1, ppubs_, KV_SM9_ERR_VERIFY},
        {"master key off the twist", h, s, "alice", kHid, badMaster, KV_SM9_ERR_BAD_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KvSM9Verify(c.hid, c.master.data(), c.id, msg.data(), int32_t(msg.size()),
                              c.h.data(), c.s.data()),
                  c.expect);
    }
    // Flipping the low bit of the final '0' (0x30) gives '1', so the text becomes "pay 101".
    Bytes changed = msg;
    changed.back() ^= 1;
    EXPECT_EQ(Verify(changed, h, s), KV_SM9_ERR_VERIFY);
    // A verification point outside G2 is refused too.
    Bytes p(128, 0);
    // h and S are valid here, which leaves the all-zero point as the sole reason for the refusal.
    EXPECT_EQ(
        KvSM9Verify2(ppubs_.data(), p.data(), msg.data(), int32_t(msg.size()), h.data(), s.data()),
        KV_SM9_ERR_BAD_KEY);
    // Signing with a stored key that is not a point.
    Bytes badKey = dsA_;
    // Alters the top byte of x and leaves y, so the pair no longer fits the curve. This comes last
    // because a call to sign may overwrite h and s, which the checks above still need.
    badKey[0] ^= 0x40;
    EXPECT_EQ(KvSM9Sign(ppubs_.data(), badKey.data(), msg.data(), int32_t(msg.size()), h.data(),
                        s.data()),
              KV_SM9_ERR_BAD_KEY);
}

TEST_F(Sm9Ops, EncryptionRoundTripsInEveryMode) {
    const Bytes iv = Hex("000102030405060708090A0B0C0D0E0F");
    // A null iv in CBC mode stands for 16 zero bytes. The SM4 rows use whole 16-byte blocks
    // because the ciphertext gets no padding: C2 is as long as the message.
    struct Case {
        const char* name;
        int32_t mode, cbc;
        const uint8_t* iv;
        size_t len;
    } cases[] = {
        {"key stream", KV_SM9_MODE_STREAM, 0, nullptr, 20},
        {"key stream, one byte", KV_SM9_MODE_STREAM, 0, nullptr, 1},
        {"SM4 ECB", KV_SM9_MODE_SM4, 0, nullptr, 48},
        {"SM4 CBC", KV_SM9_MODE_SM4, 1, iv.data(), 32},
        {"SM4 CBC, zero IV", KV_SM9_MODE_SM4, 1, nullptr, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes msg(c.len);
        for (size_t i = 0; i < c.len; ++i) {
            msg[i] = uint8_t(i + 1);
        }
        // The ciphertext is C1 (64 bytes, a G1 point), C3 (32 bytes, the MAC) and then C2, so a
        // message of 20 bytes gives 116.
        Bytes cipher(96 + c.len);
        uint32_t cipherLen = 0;
        ASSERT_EQ(KvSM9Enc(kHid, ppube_.data(), "bob", msg.data(), int32_t(c.len), c.mode, c.cbc,
                           c.iv, 16, 32, cipher.data(), &cipherLen),
                  KV_SM9_OK);
        EXPECT_EQ(cipherLen, 96 + c.len);
        // In key stream mode C2 may be a single byte, so the comparison is kept to the block
        // modes, where 16 bytes or more coincide with the message only by negligible chance.
        if (c.mode != KV_SM9_MODE_STREAM) {
            EXPECT_NE(Bytes(cipher.begin() + 96, cipher.end()), msg);
        }
        Bytes out(c.len);
        uint32_t outLen = 0;
        ASSERT_EQ(KvSM9Dec(deB_.data(), "bob", cipher.data(), int32_t(cipherLen), c.mode, c.cbc,
                           c.iv, 16, 32, out.data(), &outLen),
                  KV_SM9_OK);
        EXPECT_EQ(outLen, c.len);
        EXPECT_EQ(out, msg);
        // Another user's key gets nothing.
        EXPECT_EQ(KvSM9Dec(deA_.data(), "bob", cipher.data(), int32_t(cipherLen), c.mode, c.cbc,
                           c.iv, 16, 32, out.data(), &outLen),
                  KV_SM9_ERR_MAC);
    }
}

TEST_F(Sm9Ops, DecryptionRefusesTamperedCiphertextsAndClearsTheOutput) {
    const Bytes msg = Text("the launch code is 0000");
    Bytes cipher(96 + msg.size());
    uint32_t cipherLen = 0;
    ASSERT_EQ(KvSM9Enc(kHid, ppube_.data(), "bob", msg.data(), int32_t(msg.size()),
                       KV_SM9_MODE_STREAM, 0, nullptr, 0, 32, cipher.data(), &cipherLen),
              KV_SM9_OK);
    // Offsets follow the layout C1 at 0, C3 at 64, C2 at 96. The message has 23 bytes, so the last
    // row changes byte 118, and offset 100 is the fifth byte of C2.
    struct Case {
        const char* name;
        size_t at;
        uint32_t expect;
    } cases[] = {
        {"C1", 5, KV_SM9_ERR_C1_POINT},
        {"C3", 64, KV_SM9_ERR_MAC},
        {"C2", 100, KV_SM9_ERR_MAC},
        {"last byte of C2", 96 + msg.size() - 1, KV_SM9_ERR_MAC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = cipher;
        bad[c.at] ^= 0x01;
        // The output and its length start with values that a cleared result cannot have, so the
        // zeros expected after a MAC failure must have been written by the call.
        Bytes out(msg.size(), 0xEE);
        uint32_t outLen = 99;
        EXPECT_EQ(KvSM9Dec(deB_.data(), "bob", bad.data(), int32_t(bad.size()), KV_SM9_MODE_STREAM,
                           0, nullptr, 0, 32, out.data(), &outLen),
                  c.expect);
        // For a refused C1 the test makes no statement about the output; clearing is required only
        // once decryption has got as far as the MAC.
        if (c.expect == KV_SM9_ERR_MAC) {
            EXPECT_EQ(out, Bytes(msg.size(), 0));
            EXPECT_EQ(outLen, 0u);
        }
    }
}

TEST_F(Sm9Ops, EncryptionRefusesBadParametersAndKeys) {
    Bytes msg(20, 0x11), cipher(200);
    uint32_t len = 0;
    Bytes badMaster = ppube_;
    badMaster[63] ^= 1;
    // An empty message in key stream mode gives KV_SM9_ERR_KEY_ZERO rather than KV_SM9_ERR_PARAM,
    // the same code that encapsulation gives for a key of length 0. msgLen must not exceed the 20
    // bytes of msg.
    struct Case {
        const char* name;
        const Bytes* master;
        size_t msgLen;
        int32_t mode, cbc, k1Len;
        uint32_t expect;
    } cases[] = {
        {"empty message, key stream", &ppube_, 0, KV_SM9_MODE_STREAM, 0, 0, KV_SM9_ERR_KEY_ZERO},
        {"SM4 with a partial block", &ppube_, 20, KV_SM9_MODE_SM4, 0, 16, KV_SM9_ERR_PARAM},
        {"SM4 with no block", &ppube_, 0, KV_SM9_MODE_SM4, 0, 16, KV_SM9_ERR_PARAM},
        {"cipher selector 1", &ppube_, 16, 1, 0, 16, KV_SM9_ERR_PARAM},
        {"short SM4 key", &ppube_, 16, KV_SM9_MODE_SM4, 0, 8, KV_SM9_ERR_PARAM},
        {"chaining flag 2", &ppube_, 16, KV_SM9_MODE_SM4, 2, 16, KV_SM9_ERR_PARAM},
        {"master key off the curve", &badMaster, 16, KV_SM9_MODE_STREAM, 0, 0, KV_SM9_ERR_BAD_KEY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KvSM9Enc(kHid, c.master->data(), "bob", msg.data(), int32_t(c.msgLen), c.mode,
                           c.cbc, nullptr, c.k1Len, 32, cipher.data(), &len),
                  c.expect);
    }
    Bytes out(20);
    Bytes badUser = deB_;
    badUser[127] ^= 1;
    // No encryption above succeeded, so the buffer holds no finished ciphertext. The test
    // therefore needs the user key to be refused before C1 or the MAC is judged. The length 116 is
    // 96 plus 20.
    EXPECT_EQ(KvSM9Dec(badUser.data(), "bob", cipher.data(), 116, KV_SM9_MODE_STREAM, 0, nullptr, 0,
                       32, out.data(), &len),
              KV_SM9_ERR_BAD_KEY);
    // 95 is one byte less than C1 and C3 take together, so no ciphertext can be that short.
    EXPECT_EQ(KvSM9Dec(deB_.data(), "bob", cipher.data(), 95, KV_SM9_MODE_STREAM, 0, nullptr, 0, 32,
                       out.data(), &len),
              KV_SM9_ERR_PARAM);
}

TEST_F(Sm9Ops, KeyEncapsulationRoundTripsAndRefusesBadPoints) {
    // The key derivation works in 32-byte SM3 blocks. These lengths take half a block, exactly
    // one, one byte of a second, and three blocks plus 4 bytes, so cutting the last block is
    // covered.
    for (int32_t klen : {16, 32, 33, 100}) {
        SCOPED_TRACE(klen);
        Bytes c(64), k(static_cast<size_t>(klen)), k2(static_cast<size_t>(klen));
        ASSERT_EQ(KvSM9KeyEncap(kHid, ppube_.data(), "bob", klen, c.data(), k.data()), KV_SM9_OK);
        ASSERT_EQ(KvSM9KeyDecap("bob", deB_.data(), c.data(), klen, k2.data()), KV_SM9_OK);
        EXPECT_EQ(k, k2);
    }
    Bytes c(64), k(32, 0x77);
    EXPECT_EQ(KvSM9KeyEncap(kHid, ppube_.data(), "bob", 0, c.data(), k.data()),
              KV_SM9_ERR_KEY_ZERO);
    // A refused length must leave the caller's key buffer untouched, which the 0x77 filling makes
    // visible.
    EXPECT_EQ(k, Bytes(32, 0x77));
    // A valid C is made first, so the refusal below can only come from the bit flipped in its x
    // coordinate.
    ASSERT_EQ(KvSM9KeyEncap(kHid, ppube_.data(), "bob", 32, c.data(), k.data()), KV_SM9_OK);
    c[10] ^= 1;
    EXPECT_EQ(KvSM9KeyDecap("bob", deB_.data(), c.data(), 32, k.data()), KV_SM9_ERR_PEER_POINT);
}

// One full exchange between "alice" (A) and "bob" (B).
struct Exchange {
    // rA and rB start as zeros to have them drawn. RA and RB are G1 points, SA and SB 32-byte
    // confirmations, and g1 to g3 elements of 12 x 32 = 384 bytes. The session keys skA and skB
    // have no size until a test picks the key length.
    Bytes rA = Bytes(32, 0), RA = Bytes(64), rB = Bytes(32, 0), RB = Bytes(64), SB = Bytes(32),
          SA = Bytes(32), g1 = Bytes(384), g2 = Bytes(384), g3 = Bytes(384), skA, skB;
};

TEST_F(Sm9Ops, KeyExchangeAgreesForAnyKeyLength) {
    for (int32_t klen : {16, 33, 64}) {
        SCOPED_TRACE(klen);
        Exchange x;
        x.skA.resize(size_t(klen));
        x.skB.resize(size_t(klen));
        // A sends RA; B answers with RB and SB and keeps g1 to g3; A checks SB and answers with
        // SA; B checks SA. Each step needs outputs of the one before it.
        ASSERT_EQ(KvSM9KeyExA1(kHid, ppube_.data(), "bob", x.rA.data(), x.RA.data()), KV_SM9_OK);
        EXPECT_NE(x.rA, Bytes(32, 0));
        ASSERT_EQ(KvSM9KeyExB1(kHid, ppube_.data(), "alice", x.RA.data(), "bob", deB_.data(), klen,
                               x.rB.data(), x.RB.data(), x.SB.data(), x.g1.data(), x.g2.data(),
                               x.g3.data(), x.skB.data()),
                  KV_SM9_OK);
        // A needs the same rA that produced RA, so the first step has to write its draw back. Both
        // sides pass the identities and points in the order A, B.
        ASSERT_EQ(KvSM9KeyExA2(ppube_.data(), "alice", deA_.data(), x.rA.data(), x.RA.data(), "bob",
                               x.RB.data(), x.SB.data(), klen, x.skA.data(), x.SA.data()),
                  KV_SM9_OK);
        EXPECT_EQ(x.skA, x.skB);
        // B confirms from the stored g1 to g3 and takes no key here, so those values must survive
        // from its first step.
        EXPECT_EQ(KvSM9KeyExB2("alice", "bob", x.g1.data(), x.g2.data(), x.g3.data(), x.RA.data(),
                               x.RB.data(), x.SA.data()),
                  KV_SM9_OK);
    }
}

TEST_F(Sm9Ops, KeyExchangeRefusesTamperedMessages) {
    Exchange x;
    x.skA.assign(16, 0x55);
    x.skB.resize(16);
    ASSERT_EQ(KvSM9KeyExA1(kHid, ppube_.data(), "bob", x.rA.data(), x.RA.data()), KV_SM9_OK);
    Bytes badRA = x.RA;
    badRA[63] ^= 1;
    EXPECT_EQ(KvSM9KeyExB1(kHid, ppube_.data(), "alice", badRA.data(), "bob", deB_.data(), 16,
                           x.rB.data(), x.RB.data(), x.SB.data(), x.g1.data(), x.g2.data(),
                           x.g3.data(), x.skB.data()),
              KV_SM9_ERR_PEER_POINT);
    EXPECT_NE(x.RB, Bytes(64, 0));  // R_B is made before R_A is looked at
    // The refused call may have left its draw in rB. Zeros ask for a new one; any other content
    // would be used as the scalar.
    x.rB.assign(32, 0);
    ASSERT_EQ(
        KvSM9KeyExB1(kHid, ppube_.data(), "alice", x.RA.data(), "bob", deB_.data(), 16, x.rB.data(),
                     x.RB.data(), x.SB.data(), x.g1.data(), x.g2.data(), x.g3.data(), x.skB.data()),
        KV_SM9_OK);

    Bytes badSB = x.SB, badRB = x.RB;
    badSB[0] ^= 1;
    badRB[63] ^= 1;
    EXPECT_EQ(KvSM9KeyExA2(ppube_.data(), "alice", deA_.data(), x.rA.data(), x.RA.data(), "bob",
                           x.RB.data(), badSB.data(), 16, x.skA.data(), x.SA.data()),
              KV_SM9_ERR_SB);
    EXPECT_EQ(x.skA, Bytes(16, 0x55));  // no key without confirmation
    EXPECT_EQ(KvSM9KeyExA2(ppube_.data(), "alice", deA_.data(), x.rA.data(), x.RA.data(), "bob",
                           badRB.data(), x.SB.data(), 16, x.skA.data(), x.SA.data()),
              KV_SM9_ERR_PEER_POINT);
    // The same rA and RA still succeed after two refusals, so a failed attempt must not alter
    // them.
    ASSERT_EQ(KvSM9KeyExA2(ppube_.data(), "alice", deA_.data(), x.rA.data(), x.RA.data(), "bob",
                           x.RB.data(), x.SB.data(), 16, x.skA.data(), x.SA.data()),
              KV_SM9_OK);
    Bytes badSA = x.SA;
    badSA[31] ^= 1;
    EXPECT_EQ(KvSM9KeyExB2("alice", "bob", x.g1.data(), x.g2.data(), x.g3.data(), x.RA.data(),
                           x.RB.data(), badSA.data()),
              KV_SM9_ERR_SA);
}

TEST_F(Sm9Ops, SignersAndVerifiersOnSeveralThreads) {
    std::vector<std::thread> threads;
    // 99 is a placeholder: a slot that no worker filled would fail the final comparison. Each
    // worker writes only its own element, so no lock is needed.
    std::vector<uint32_t> results(4, 99);
    for (size_t t = 0; t < results.size(); ++t) {
        // t is captured by value because the loop goes on changing it. results may be captured by
        // reference since all threads are joined before it is read or goes out of scope.
        threads.emplace_back([this, t, &results] {
            Bytes msg(8, uint8_t(t)), h, s;
            uint32_t rc = Sign(msg, h, s);
            if (rc == KV_SM9_OK) {
                rc = Verify(msg, h, s);
            }
            results[t] = rc;
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(results, std::vector<uint32_t>(4, KV_SM9_OK));
}

// Uses TEST and not the fixture, whose set-up would already have the library running.
TEST(Sm9Lifecycle, CallsBeforeStartUpAndRepeatedStartsAndReleases) {
    Bytes ks(32, 0), ppubs(128);
    // Releasing first gives a known stopped state whatever ran earlier, and must succeed even when
    // nothing was started.
    ASSERT_EQ(KvSm9Release(), KV_SM9_OK);
    EXPECT_EQ(KvSM9GenMasterSignKey(ks.data(), ppubs.data()), KV_SM9_ERR_NOT_INIT);
    // The refused call must not have drawn a key into the zero buffer.
    EXPECT_EQ(ks, Bytes(32, 0));
    ASSERT_EQ(KvSm9Init(), KV_SM9_OK);
    // Two starts are followed by two releases, so the library ends up stopped whether or not
    // starts are counted.
    ASSERT_EQ(KvSm9Init(), KV_SM9_OK);
    EXPECT_EQ(KvSM9GenMasterSignKey(ks.data(), ppubs.data()), KV_SM9_OK);
    EXPECT_EQ(KvSm9Release(), KV_SM9_OK);
    EXPECT_EQ(KvSm9Release(), KV_SM9_OK);
    EXPECT_EQ(KvSM9GenMasterSignKey(ks.data(), ppubs.data()), KV_SM9_ERR_NOT_INIT);
}

TEST_F(Sm9Ops, NullArgumentsAreRefused) {
    Bytes h(32), s(64), out(128);
    uint32_t len = 0;
    EXPECT_EQ(KvSM9GenUserSignKey(kHid, ks_.data(), nullptr, out.data()), KV_SM9_ERR_PARAM);
    EXPECT_EQ(KvSM9Sign(ppubs_.data(), dsA_.data(), nullptr, 5, h.data(), s.data()),
              KV_SM9_ERR_PARAM);
    // h only serves as a message pointer that is not null, which leaves the length of -1 as the
    // reason for the refusal.
    EXPECT_EQ(KvSM9Verify(kHid, ppubs_.data(), "alice", h.data(), -1, h.data(), s.data()),
              KV_SM9_ERR_PARAM);
    EXPECT_EQ(
        KvSM9Enc(kHid, ppube_.data(), "bob", h.data(), 4, 0, 0, nullptr, 0, 32, nullptr, &len),
        KV_SM9_ERR_PARAM);
    // The zero bytes in s are not a valid point either, so the length has to be checked before the
    // point is decoded.
    EXPECT_EQ(KvSM9KeyDecap("bob", deB_.data(), s.data(), -1, out.data()), KV_SM9_ERR_PARAM);
    // out has 128 bytes, fewer than the 384 that each of g1 to g3 takes, so this call relies on
    // the null identity being refused before they are read.
    EXPECT_EQ(KvSM9KeyExB2(nullptr, "bob", out.data(), out.data(), out.data(), s.data(), s.data(),
                           h.data()),
              KV_SM9_ERR_PARAM);
}

}  // namespace
