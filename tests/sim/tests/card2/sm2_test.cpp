// SM2 on the second card: container pairs, the temporary key files and pair, encryption as
// X || Y || C2 || C3, signatures over a digest, and the GM/T 0003 key agreement, which the test
// computes on the other side with OpenSSL's point arithmetic.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <gtest/gtest.h>

#include "KvSim2KeyFixture.h"

namespace KvSim {
namespace {

// Runs the simulated card's SM2 commands and checks the results against OpenSSL, so that neither
// side is tested with its own arithmetic alone. A command takes its key from the file selected
// before it: the tests use 0005 or 000C for a public point and 0006 or 000D for signing or
// decrypting. For the key agreement the card makes a temporary pair, the test reads it out and
// sends it back in the command, and BlkPartyTag derives the same key from the peer's side.
constexpr uint8_t kPublicKey = 0x20;

// The other party of a key agreement: its static and temporary pairs and the key it derives
// (GM/T 0003.3: t = d + x̄(own R)·r, V = t·(P + x̄(peer R)·R), K = KDF(xV || yV || ZA || ZB)).
struct BlkPartyTag {
    SimPkey key = Sm2Generate();
    SimPkey temp = Sm2Generate();

    Bytes Point() const { return Sm2PublicXY(key.get()); }
    Bytes TempPoint() const { return Sm2PublicXY(temp.get()); }

    // Returns the first length bytes of the shared key. zA is the initiator's and zB the
    // responder's, whichever of the two this party is; swapping them changes the hash input and so
    // the key.
    Bytes Agree(const Bytes& peerPoint, const Bytes& peerTemp, const Bytes& zA, const Bytes& zB,
                size_t length) const {
        EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
        BN_CTX* ctx = BN_CTX_new();
        const auto bn = [](const Bytes& v) {
            return BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
        };
        // Keeps the low 127 bits of X and sets bit 127: an X of 5 gives 2^127 + 5. BN_mask_bits
        // reports an error for a number already shorter than that but leaves it unchanged, which
        // is the value needed.
        const auto xBar = [&bn](const Bytes& point) {
            BIGNUM* x = bn(Bytes(point.begin(), point.begin() + 32));
            BN_mask_bits(x, 127);
            BN_set_bit(x, 127);
            return x;
        };
        const auto point = [&](const Bytes& xy) {
            Bytes oct = {0x04};
            Append(oct, xy);
            EC_POINT* p = EC_POINT_new(group);
            EC_POINT_oct2point(group, p, oct.data(), oct.size(), ctx);
            return p;
        };
        BIGNUM* d = bn(Sm2PrivateScalar(key.get()));
        BIGNUM* r = bn(Sm2PrivateScalar(temp.get()));
        BIGNUM* xOwn = xBar(TempPoint());
        BIGNUM* xPeer = xBar(peerTemp);
        BIGNUM* t = BN_new();
        EC_POINT* p = point(peerPoint);
        EC_POINT* rPeer = point(peerTemp);
        EC_POINT* v = EC_POINT_new(group);
        BN_mod_mul(t, xOwn, r, EC_GROUP_get0_order(group), ctx);
        BN_mod_add(t, t, d, EC_GROUP_get0_order(group), ctx);
        // The null argument leaves out the generator's term, so v is x̄·R alone. The peer's static
        // point has to be added before the multiplication by t, which covers both terms.
        EC_POINT_mul(group, v, nullptr, rPeer, xPeer, ctx);
        EC_POINT_add(group, v, v, p, ctx);
        EC_POINT_mul(group, v, nullptr, v, t, ctx);
        uint8_t oct[65];
        EC_POINT_point2oct(group, v, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof(oct), ctx);
        Bytes z(oct + 1, oct + 65);
        Append(z, zA);
        Append(z, zB);
        Bytes k;
        // Each round hashes z with a four-byte big-endian counter and adds 32 bytes, so 16 bytes
        // take one round and 40 would take two before the cut. The counter varies in its last
        // byte, enough for 255 rounds or 8160 bytes.
        for (uint8_t counter = 1; k.size() < length; ++counter) {
            Bytes block = z;
            block.insert(block.end(), {0, 0, 0, counter});
            Append(k, Digest("SM3", block));
        }
        k.resize(length);
        for (BIGNUM* b : {d, r, xOwn, xPeer, t}) {
            BN_free(b);
        }
        for (EC_POINT* e : {p, rPeer, v}) {
            EC_POINT_free(e);
        }
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
        return k;
    }
};

// The helpers leave state on the card that later calls build on: MakePair ends with 000C selected,
// and TempPair replaces nothing in the container but leaves a temporary pair behind. Tests select
// their own file afterwards.
class Sm2Test : public CKvSim2KeyTest {
protected:
    // The container's signing pair in 000C and 000D; its public key.
    Bytes MakePair() {
        // As the driver makes them: only the files that cannot be selected.
        for (uint16_t id : {0x000A, 0x000B, 0x000C, 0x000D}) {
            // The first test has already created 000C and 000D when it gets here. The odd ids,
            // 000B and 000D, are created with the flag true.
            if (Sw(Apdu2::SelectEf(id)) != 0x9000) {
                EXPECT_EQ(Sw(Apdu2::CreateSm2File(id, (id & 1) != 0)), 0x9000);
            }
        }
        VerifyUser();
        EXPECT_EQ(Sw(Apdu2::Sm2Generate(0x4C, 0x0D)), 0x9000);
        EXPECT_EQ(Sw(Apdu2::SelectEf(0x000C)), 0x9000);
        return Data(Apdu2::Sm2Get(kPublicKey, 0, 64));
    }
    // The card's temporary pair: point and scalar.
    std::pair<Bytes, Bytes> TempPair() {
        EXPECT_EQ(Sw(Apdu2::Sm2Generate(0xC0, 0x80)), 0x9000);
        return {Data(Apdu2::Sm2Get(0, 0, 64)), Data(Apdu2::Sm2Get(0, 1, 32))};
    }
};

TEST_P(Sm2Test, AContainerPairSignsForOpenSsl) {
    EXPECT_EQ(Sw(Apdu2::CreateSm2File(0x000C, false)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::CreateSm2File(0x000D, true)), 0x9000);
    // Both files exist by now, so the refusal is due to the user PIN, which MakePair verifies
    // before it generates.
    EXPECT_EQ(Sw(Apdu2::Sm2Generate(0x4C, 0x0D)), 0x6982);
    const Bytes point = MakePair();
    const SimPkey pub = Sm2Public(point);
    ASSERT_NE(pub, nullptr);
    // The host hashes Z and the message; the card signs the digest as it is.
    const Bytes id = {'A', 'L', 'I', 'C', 'E'};
    const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    Bytes zm = Sm2Z(point, id);
    Append(zm, message);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x000D)), 0x9000);
    const Bytes rs = Data(Apdu2::Sm2Sign(Digest("SM3", zm)));
    ASSERT_EQ(rs.size(), 64u);
    EXPECT_TRUE(Sm2Verifies(pub.get(), id, message, rs));
    EXPECT_EQ(Sw(Apdu2::Sm2Sign(Bytes(20, 1))), 0x6700);
    // TempPair reads its scalar with the same 1 and 32, but the container's scalar stays closed
    // even after the user PIN was verified.
    EXPECT_EQ(Sw(Apdu2::Sm2Get(0xA0, 1, 32)), 0x6982);
}

TEST_P(Sm2Test, TemporaryFilesWorkWithTheCallersKeys) {
    const SimPkey key = Sm2Generate();
    const Bytes point = Sm2PublicXY(key.get());
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0005)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::Sm2Store(false, point)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0006)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::Sm2Store(true, Sm2PrivateScalar(key.get()))), 0x9000);

    // The card's ciphertext opens with OpenSSL, and OpenSSL's with the card.
    const Bytes plain = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y'};
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0005)), 0x9000);
    const Bytes cipher = Data(Apdu2::Sm2Encrypt(plain));
    // The 11 bytes of plaintext give 64 + 11 + 32 = 107. C2 is as long as the plaintext, so the
    // split below takes it as whatever lies between byte 64 and the last 32.
    ASSERT_EQ(cipher.size(), plain.size() + 96);
    BlkSimSm2CipherTag parts;
    parts.c1.assign(cipher.begin(), cipher.begin() + 64);
    parts.c2.assign(cipher.begin() + 64, cipher.end() - 32);
    parts.c3.assign(cipher.end() - 32, cipher.end());
    Bytes opened;
    ASSERT_TRUE(Sm2Decrypt(key.get(), parts, &opened));
    EXPECT_EQ(opened, plain);
    BlkSimSm2CipherTag theirs;
    ASSERT_TRUE(Sm2Encrypt(key.get(), plain, &theirs));
    Bytes theirCipher = theirs.c1;
    Append(theirCipher, theirs.c2);
    Append(theirCipher, theirs.c3);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0006)), 0x9000);
    EXPECT_EQ(Data(Apdu2::Sm2Decrypt(theirCipher)), plain);
    // The last byte belongs to the hash C3, so C2 still decrypts to the right text; the card has
    // to compare the hash to notice.
    theirCipher.back() ^= 1;
    EXPECT_EQ(Sw(Apdu2::Sm2Decrypt(theirCipher)), 0x6A80);

    // A signature OpenSSL made verifies; another digest does not.
    const Bytes digest(32, 0x3C);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0005)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Sm2Verify(digest, Sm2SignDigest(key.get(), digest))), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Sm2Verify(Bytes(32, 0x3D), Sm2SignDigest(key.get(), digest))), 0x6300);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0006)), 0x9000);
    EXPECT_TRUE(Sm2VerifyDigest(key.get(), digest, Data(Apdu2::Sm2Sign(digest))));
}

TEST_P(Sm2Test, KeysAndDataThatDoNotFitAreRefused) {
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0006)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Sm2Sign(Bytes(32, 1))), 0x6A88);  // no key yet
    // A whole key is stored before the table runs, so that the encrypt, decrypt and verify rows
    // fail for their data and not for a missing key.
    const SimPkey key = Sm2Generate();
    ASSERT_EQ(Sw(Apdu2::Sm2Store(true, Sm2PrivateScalar(key.get()))), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectEf(0x0005)), 0x9000);
    ASSERT_EQ(Sw(Apdu2::Sm2Store(false, Sm2PublicXY(key.get()))), 0x9000);
    Bytes offCurve(64, 0x01);
    // The group order n. A private scalar is nonzero and below n, so 0 and n lie just outside the
    // range.
    Bytes order = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6,
                   0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};
    // A wrong length gives 6700, an impossible value of the right length 6A80. The 96-byte
    // ciphertext is just C1 and C3, 64 + 32, with nothing left for C2.
    struct {
        const char* what;
        uint16_t file;
        Bytes apdu;
        uint16_t sw;
    } const cases[] = {
        {"point off the curve", 0x0005, Apdu2::Sm2Store(false, offCurve), 0x6A80},
        {"point of 63 bytes", 0x0005, Apdu2::Sm2Store(false, Bytes(63, 1)), 0x6700},
        {"scalar 0", 0x0006, Apdu2::Sm2Store(true, Bytes(32, 0)), 0x6A80},
        {"scalar n", 0x0006, Apdu2::Sm2Store(true, order), 0x6A80},
        {"empty plaintext", 0x0005, Apdu2::Extended({0x80, 0x38, 0x40, 0x00}, {}, 96), 0x6700},
        {"plaintext of 257 bytes", 0x0005, Apdu2::Sm2Encrypt(Bytes(257, 1)), 0x6700},
        {"ciphertext without C2", 0x0006, Apdu2::Sm2Decrypt(Bytes(96, 1)), 0x6700},
        {"signature of 63 bytes", 0x0005, Apdu2::Sm2Verify(Bytes(32, 1), Bytes(63, 1)), 0x6700},
        {"RSA file", 0x0001, Apdu2::Sm2Sign(Bytes(32, 1)), 0x6981},
        {"temporary generation with other P2", 0x0001, Apdu2::Sm2Generate(0xC0, 0x81), 0x6A86},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Sw(Apdu2::SelectEf(c.file)), 0x9000);
        EXPECT_EQ(Sw(c.apdu), c.sw);
    }
}

TEST_P(Sm2Test, TheTemporaryPairIsReadOut) {
    EXPECT_EQ(Sw(Apdu2::Sm2Get(0, 1, 32)), 0x6A88);
    const auto pair = TempPair();
    // The key is rebuilt from the scalar alone, so equal points show that the two values read out
    // belong together.
    const SimPkey key = Sm2Private(pair.second);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Sm2PublicXY(key.get()), pair.first);
}

// The card with its container pair as initiator and as responder; the test is the other party.
TEST_P(Sm2Test, TheKeyAgreementMatchesTheOtherSide) {
    const Bytes cardPoint = MakePair();
    const Bytes cardId = {'C', 'A', 'R', 'D'};
    const Bytes peerId = {'P', 'E', 'E', 'R', '-', 'I', 'D'};
    const BlkPartyTag peer;
    // Coming down from the master file again drops the user verification, as the last check of
    // this test shows, so VerifyUser is called again before each agreement.
    ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectDf(Layout2::AppDfId(0))), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectDf(kContainer)), 0x9000);
    for (uint8_t role : {0, 1}) {
        SCOPED_TRACE(role);
        const auto temp = TempPair();
        VerifyUser();
        const Bytes command =
            Apdu2::Sm2Agree(role, cardId, peerId, peer.TempPoint(), peer.Point(),
                            Bytes(temp.first.begin(), temp.first.begin() + 32), temp.second);
        // No Le: the key comes after 61 10.
        const BlkSimAnswerTag first = client_->Transmit(command);
        // 61 xx announces xx waiting bytes; 0x10 is the 16-byte key, which GET RESPONSE (C0) then
        // fetches with that length.
        EXPECT_EQ(first.sw, 0x6110);
        EXPECT_TRUE(first.data.empty());
        const Bytes key = Data({0x00, 0xC0, 0x00, 0x00, 0x10});
        const Bytes zCard = Sm2Z(cardPoint, cardId);
        const Bytes zPeer = Sm2Z(peer.Point(), peerId);
        // The initiator's Z goes first: the card's in role 0, the peer's in role 1.
        const Bytes expected = role == 0 ? peer.Agree(cardPoint, temp.first, zCard, zPeer, 16)
                                         : peer.Agree(cardPoint, temp.first, zPeer, zCard, 16);
        EXPECT_EQ(key, expected);
    }
    // Refusals: a temporary X that is not the scalar's, a form byte other than 01, a short
    // command, no user PIN.
    const auto temp = TempPair();
    VerifyUser();
    Bytes wrongX(temp.first.begin(), temp.first.begin() + 32);
    wrongX[0] ^= 1;
    EXPECT_EQ(
        Sw(Apdu2::Sm2Agree(0, cardId, peerId, peer.TempPoint(), peer.Point(), wrongX, temp.second)),
        0x6A80);
    Bytes command =
        Apdu2::Sm2Agree(0, cardId, peerId, peer.TempPoint(), peer.Point(),
                        Bytes(temp.first.begin(), temp.first.begin() + 32), temp.second);
    // Four header bytes and three bytes of extended length come first, so index 7 is the first
    // data byte.
    command[7] = 0x02;
    EXPECT_EQ(Sw(command), 0x6A80);
    // The peer's two points, the temporary X and the scalar alone need 64 + 64 + 32 + 32 = 192
    // bytes.
    EXPECT_EQ(Sw(Apdu2::Extended({0x80, 0x42, 0x0C, 0x0D}, Bytes(150, 1))), 0x6700);
    ASSERT_EQ(Sw(Apdu2::SelectMf()), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectDf(Layout2::AppDfId(0))), 0x9000);
    ASSERT_EQ(Sw(Apdu2::SelectDf(kContainer)), 0x9000);
    EXPECT_EQ(Sw(Apdu2::Sm2Agree(0, cardId, peerId, peer.TempPoint(), peer.Point(),
                                 Bytes(temp.first.begin(), temp.first.begin() + 32), temp.second)),
              0x6982);
}

KV_SIM2_BOTH_TRANSPORTS(Sm2Test);

}  // namespace
}  // namespace KvSim
