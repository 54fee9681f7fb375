// The worked examples that GM/T 0044-2016 prints: keys, the signature for "Alice", encryption
// and key encapsulation for "Bob", and the key exchange between "Alice" and "Bob", with the
// examples' random values given to the operations that take them from the caller; with the
// example's encryption keys, the sender drawing r again when the key stream comes out all zero.
#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/sm9/KvSm9Core.h"
#include "Sm9TestUtil.h"

namespace {

using namespace sm9test;

// The function identifier is mixed with the user's name when a key is derived, so the same value
// has to be given to key generation and to the operation that uses the key.
constexpr int kHidSign = 1;
constexpr int kHidExchange = 2;
constexpr int kHidEnc = 3;

const Bytes kKs = Hex("000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4");
// Signing puts the master public key in the larger group (128 bytes) and the user's key in the
// smaller one (64 bytes). Encryption and key exchange do the reverse, which explains the buffer
// sizes in the tests.
const Bytes kPpubS =
    Hex("9F64080B3084F733E48AFF4B41B565011CE0711C5E392CFB0AB1B6791B94C408"
        "29DBA116152D1F786CE843ED24A3B573414D2177386A92DD8F14D65696EA5E32"
        "69850938ABEA0112B57329F447E3A0CBAD3E2FDB1A77F335E89E1408D0EF1C25"
        "41E00A53DDA532DA1A7CE027B7A46F741006E85F5CDFF0730E75C05FB4E3216D");
const Bytes kDsA =
    Hex("A5702F05CF1315305E2D6EB64B0DEB923DB1A0BCF0CAFF90523AC8754AA69820"
        "78559A844411F9825C109F5EE3F52D720DD01785392A727BB1556952B2B013D3");
const Bytes kSignR = Hex("00033C8616B06704813203DFD00965022ED15975C662337AED648835DC4B1CBE");
const Bytes kSigH = Hex("823C4B21E4BD2DFE1ED92C606653E996668563152FC33F55D7BFBB9BD9705ADB");
const Bytes kSigS =
    Hex("73BF96923CE58B6AD0E13E9643A406D8EB98417C50EF1B29CEF9ADB48B6D598C"
        "856712F1C2E0968AB7769F42A99586AED139D5B8B3E15891827CC2ACED9BAA05");

const Bytes kKe = Hex("0001EDEE3778F441F8DEA3D9FA0ACC4E07EE36C93F9A08618AF4AD85CEDE1C22");
const Bytes kPpubE =
    Hex("787ED7B8A51F3AB84E0A66003F32DA5C720B17ECA7137D39ABC66E3C80A892FF"
        "769DE61791E5ADC4B9FF85A31354900B202871279A8C49DC3F220F644C57A7B1");
const Bytes kDeB =
    Hex("94736ACD2C8C8796CC4785E938301A139A059D3537B6414140B2D31EECF41683"
        "115BAE85F5D8BC6C3DBD9E5342979ACCCF3C2F4F28420B1CB4F8C0B59A19B158"
        "7AA5E47570DA7600CD760A0CF7BEAF71C447F3844753FE74FA7BA92CA7D3B55F"
        "27538A62E7F7BFB51DCE08704796D94C9D56734F119EA44732B50E31CDEB75C1");
const Bytes kEncR = Hex("0000AAC0541779C8FC45E3E2CB25C12B5D2576B2129AE8BB5EE2CBE5EC9E785C");
// Laid out as a 64-byte point, a 32-byte check value and the masked message, here 20 bytes, 116 in
// all.
const Bytes kCipher =
    Hex("2445471164490618E1EE20528FF1D545B0F14C8BCAA44544F03DAB5DAC07D8FF"
        "42FFCA97D57CDDC05EA405F2E586FEB3A6930715532B8000759F13059ED59AC0"
        "BA672387BCD6DE5016A158A52BB2E7FC429197BCAB70B25AFEE37A2B9DB9F367"
        "1B5F5B0E951489682F3E64E1378CDD5DA9513B1C");

const Bytes kEncapR = Hex("000074015F8489C01EF4270456F9E6475BFB602BDE7F33FD482AB4E3684A6722");
const Bytes kEncapC =
    Hex("1EDEE2C3F465914491DE44CEFB2CB434AB02C308D9DC5E2067B4FED5AAAC8A0F"
        "1C9B4C435ECA35AB83BB734174C0F78FDE81A53374AFF3B3602BBC5E37BE9A4C");
const Bytes kEncapK = Hex("4FF5CF86D2AD40C8F4BAC98D76ABDBDE0C0E2F0A829D3F911EF5B2BCE0695480");

const Bytes kKeKx = Hex("0002E65B0762D042F51F0D23542B13ED8CFA2E9A0E7206361E013A283905E31F");
const Bytes kPpubKx =
    Hex("9174542668E8F14AB273C0945C3690C66E5DD09678B86F734C4350567ED06283"
        "54E598C6BF749A3DACC9FFFEDD9DB6866C50457CFC7AA2A4AD65C3168FF74210");
const Bytes kRa = Hex("00005879DD1D51E175946F23B1B41E93BA31C584AE59A426EC1046A4D03B06C8");
const Bytes kRb = Hex("00018B98C44BEF9F8537FB7D071B2C928B3BC65BD3D69E1EEE213564905634FE");
const Bytes kPointRa =
    Hex("7CBA5B19069EE66AA79D490413D11846B9BA76DD22567F809CF23B6D964BB265"
        "A9760C99CB6F706343FED05637085864958D6C90902ABA7D405FBEDF7B781599");
const Bytes kPointRb =
    Hex("861E91485FB7623D2794F495031A35598B493BD45BE37813ABC710FCC1F34482"
        "32D906A469EBC1216A802A7052D5617CD430FB56FBA729D41D9BD668E9EB9600");
const Bytes kSk = Hex("C5C13A8F59A97CDEAE64F16A2272A9E7");
const Bytes kSb = Hex("3BB4BCEE8139C960B4D6566DB1E0D5F0B2767680E5E1BF934103E6C66E40FFEE");
const Bytes kSa = Hex("195D1B7256BA7E0E67C71202A25F8C94FF8241702C2F55D613AE1C6B98215172");

TEST_F(Sm9Test, SignatureExampleForAlice) {
    Bytes ks = kKs, ppubs(128), dsA(64);
    ASSERT_EQ(KvSM9GenMasterSignKey(ks.data(), ppubs.data()), KV_SM9_OK);
    EXPECT_EQ(ppubs, kPpubS);
    ASSERT_EQ(KvSM9GenUserSignKey(kHidSign, ks.data(), "Alice", dsA.data()), KV_SM9_OK);
    EXPECT_EQ(dsA, kDsA);

    // From here on the calls take the printed keys and not the ones just computed, so an error in
    // key derivation does not also show up as a wrong signature.
    const Bytes msg = Text("Chinese IBS standard");
    Bytes h(32), s(64);
    // This call takes r from the caller. With a fresh r the values h and S would differ on every
    // run and could not be compared with printed ones.
    ASSERT_EQ(kvsm9::SM9_Sign(kPpubS.data(), kDsA.data(), msg.data(), int32_t(msg.size()),
                              kSignR.data(), h.data(), s.data()),
              KV_SM9_OK);
    EXPECT_EQ(h, kSigH);
    EXPECT_EQ(s, kSigS);
    // No public key of Alice is passed: the verifier works from her name, the identifier and the
    // master public key.
    EXPECT_EQ(KvSM9Verify(kHidSign, kPpubS.data(), "Alice", msg.data(), int32_t(msg.size()),
                          kSigH.data(), kSigS.data()),
              KV_SM9_OK);
    Bytes changed = msg;
    // Flips the lowest bit of the first letter, turning 'C' (0x43) into 'B' (0x42). A well-formed
    // signature over other text must give the verification error in particular.
    changed[0] ^= 1;
    EXPECT_EQ(KvSM9Verify(kHidSign, kPpubS.data(), "Alice", changed.data(), int32_t(changed.size()),
                          kSigH.data(), kSigS.data()),
              KV_SM9_ERR_VERIFY);
}

TEST_F(Sm9Test, EncryptionExampleForBob) {
    Bytes ke = kKe, ppube(64), deB(128);
    ASSERT_EQ(KvSM9GenMasterEncKey(ke.data(), ppube.data()), KV_SM9_OK);
    EXPECT_EQ(ppube, kPpubE);
    ASSERT_EQ(KvSM9GenUserEncKey(kHidEnc, ke.data(), "Bob", deB.data()), KV_SM9_OK);
    EXPECT_EQ(deB, kDeB);

    const Bytes msg = Text("Chinese IBE standard");
    Bytes cipher(96 + msg.size());
    // Purely a result, unlike the length in KvPaddingRemove: it is 0 on entry and the call still
    // succeeds, so the caller must size the buffer itself, as 96 bytes plus the message in stream
    // mode.
    uint32_t cipherLen = 0;
    ASSERT_EQ(kvsm9::SM9_Enc(kHidEnc, kPpubE.data(), "Bob", msg.data(), int32_t(msg.size()),
                             KV_SM9_MODE_STREAM, 0, nullptr, 0, 32, kEncR.data(), cipher.data(),
                             &cipherLen),
              KV_SM9_OK);
    EXPECT_EQ(cipherLen, cipher.size());
    EXPECT_EQ(cipher, kCipher);

    Bytes out(msg.size());
    uint32_t outLen = 0;
    ASSERT_EQ(KvSM9Dec(kDeB.data(), "Bob", kCipher.data(), int32_t(kCipher.size()),
                       KV_SM9_MODE_STREAM, 0, nullptr, 0, 32, out.data(), &outLen),
              KV_SM9_OK);
    EXPECT_EQ(outLen, msg.size());
    EXPECT_EQ(out, msg);
}

// Scalars handed out in order to SM9_EncDrawn, the last one again once the list is used up.
std::vector<Bytes> gDraws;
// The draw function receives nothing but r, so its list and counter live outside it and have to be
// set again before each SM9_EncDrawn call.
size_t gDrawn = 0;

uint32_t DrawFromList(uint8_t r[32]) {
    // gDraws must not be empty, or size() - 1 wraps round and the index is out of range. With one
    // entry, the third draw takes index min(2, 0) = 0.
    const Bytes& next = gDraws[std::min(gDrawn, gDraws.size() - 1)];
    // Counts calls, also those that repeat the last scalar, so a test can tell how often the
    // sender asked.
    ++gDrawn;
    std::memcpy(r, next.data(), 32);
    return KV_SM9_OK;
}

// Scalars are big-endian, so a small value sits in the last byte.
Bytes SmallScalar(uint8_t value) {
    Bytes r(32, 0);
    r[31] = value;
    return r;
}

TEST_F(Sm9Test, EncryptionDrawsAgainWhileTheKeyStreamIsZero) {
    // With the example's keys, r = 63 derives a zero first key byte for Bob.
    const Bytes zeroK1 = SmallScalar(63), good = SmallScalar(64);
    // In stream mode the key stream is as long as the message. One byte makes an all-zero stream a
    // 1 in 256 event, common enough to find an r that causes it; with the 20-byte example it would
    // be out of reach.
    const Bytes msg{0x5A};
    Bytes cipher(97), expected(97);
    uint32_t cipherLen = 0, expectedLen = 0;
    // With r fixed by the caller there is nothing to draw again, so the zero key stream is
    // reported as an error.
    ASSERT_EQ(kvsm9::SM9_Enc(kHidEnc, kPpubE.data(), "Bob", msg.data(), 1, KV_SM9_MODE_STREAM, 0,
                             nullptr, 0, 32, zeroK1.data(), cipher.data(), &cipherLen),
              KV_SM9_ERR_KEY_ZERO);
    // The ciphertext for r = 64 alone is the reference for the first case below: a rejected draw
    // must leave no trace in the result.
    ASSERT_EQ(kvsm9::SM9_Enc(kHidEnc, kPpubE.data(), "Bob", msg.data(), 1, KV_SM9_MODE_STREAM, 0,
                             nullptr, 0, 32, good.data(), expected.data(), &expectedLen),
              KV_SM9_OK);

    struct Case {
        const char* name;
        std::vector<Bytes> draws;
        int32_t len;
        uint32_t rc;
        // Expected number of draws. A scalar that keeps failing is tried kSm9EncDraws times, which
        // bounds the loop. An empty message has an empty key stream whatever r is, so the sender
        // gives up after the first draw.
        size_t drawn;
    } cases[] = {
        {"zero key stream, then a good r", {zeroK1, good}, 1, KV_SM9_OK, 2},
        {"a draw that never changes", {zeroK1}, 1, KV_SM9_ERR_KEY_ZERO, kvsm9::kSm9EncDraws},
        {"empty message: no draw helps", {good}, 0, KV_SM9_ERR_KEY_ZERO, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDraws = c.draws;
        gDrawn = 0;
        // Cleared so that the length checked below comes from this call and not from an earlier
        // case.
        cipherLen = 0;
        EXPECT_EQ(kvsm9::SM9_EncDrawn(kHidEnc, kPpubE.data(), "Bob", msg.data(), c.len,
                                      KV_SM9_MODE_STREAM, 0, nullptr, 0, 32, DrawFromList,
                                      cipher.data(), &cipherLen),
                  c.rc);
        EXPECT_EQ(gDrawn, c.drawn);
        if (c.rc == KV_SM9_OK) {
            EXPECT_EQ(cipherLen, expectedLen);
            EXPECT_EQ(cipher, expected);
        }
    }
}

TEST_F(Sm9Test, KeyEncapsulationExampleForBob) {
    Bytes c(64), k(32);
    ASSERT_EQ(
        kvsm9::SM9_KeyEncap(kHidEnc, kPpubE.data(), "Bob", 32, kEncapR.data(), c.data(), k.data()),
        KV_SM9_OK);
    EXPECT_EQ(c, kEncapC);
    EXPECT_EQ(k, kEncapK);
    Bytes k2(32);
    // Bob recovers the key from the encapsulation, his name and his private key; neither r nor the
    // master key is needed. The 32 is the key length in bytes and must match the one used to
    // encapsulate.
    ASSERT_EQ(KvSM9KeyDecap("Bob", kDeB.data(), kEncapC.data(), 32, k2.data()), KV_SM9_OK);
    EXPECT_EQ(k2, kEncapK);
}

// The four steps depend on each other's output: A1 makes RA, B1 answers with RB and SB, A2 uses
// both to get the key and SA, and B2 checks SA. Either side's values are compared with the printed
// ones before the other side uses them.
TEST_F(Sm9Test, KeyExchangeExampleBetweenAliceAndBob) {
    Bytes ke = kKeKx, ppub(64), deA(128), deB(128);
    ASSERT_EQ(KvSM9GenMasterEncKey(ke.data(), ppub.data()), KV_SM9_OK);
    EXPECT_EQ(ppub, kPpubKx);
    ASSERT_EQ(KvSM9GenUserEncKey(kHidExchange, ke.data(), "Alice", deA.data()), KV_SM9_OK);
    ASSERT_EQ(KvSM9GenUserEncKey(kHidExchange, ke.data(), "Bob", deB.data()), KV_SM9_OK);

    Bytes rA = kRa, RA(64);
    ASSERT_EQ(KvSM9KeyExA1(kHidExchange, ppub.data(), "Bob", rA.data(), RA.data()), KV_SM9_OK);
    // The scalar is passed in a writable buffer and must come back unchanged, because KvSM9KeyExA2
    // needs the same rA that produced RA.
    EXPECT_EQ(rA, kRa);
    EXPECT_EQ(RA, kPointRa);

    // g1, g2 and g3 are pairing values of 12 coordinates of 32 bytes, 384 in all. Bob has to keep
    // them until Alice's confirmation arrives, since KvSM9KeyExB2 takes them in place of his
    // scalar and private key.
    Bytes rB = kRb, RB(64), SB(32), g1(384), g2(384), g3(384), skB(16);
    ASSERT_EQ(
        KvSM9KeyExB1(kHidExchange, ppub.data(), "Alice", RA.data(), "Bob", deB.data(), 16,
                     rB.data(), RB.data(), SB.data(), g1.data(), g2.data(), g3.data(), skB.data()),
        KV_SM9_OK);
    EXPECT_EQ(RB, kPointRb);
    EXPECT_EQ(skB, kSk);
    EXPECT_EQ(SB, kSb);

    Bytes skA(16), SA(32);
    ASSERT_EQ(KvSM9KeyExA2(ppub.data(), "Alice", deA.data(), rA.data(), RA.data(), "Bob", RB.data(),
                           SB.data(), 16, skA.data(), SA.data()),
              KV_SM9_OK);
    // The same constant was expected of skB, so this also shows that both sides hold one key.
    EXPECT_EQ(skA, kSk);
    EXPECT_EQ(SA, kSa);
    EXPECT_EQ(KvSM9KeyExB2("Alice", "Bob", g1.data(), g2.data(), g3.data(), RA.data(), RB.data(),
                           SA.data()),
              KV_SM9_OK);
}

}  // namespace
