// The seal exports on the virtual token: seal files written under the seal PIN and read back,
// and the seal PIN handed over only after a proof.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <string>

#include "SealToken.h"
#include "base/drav_c_codes.h"
#include "seal/area/drav_c_seal_area.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

using namespace SealTest;

constexpr long kPinIncorrect = 0x0A000024;

// GoogleTest builds a new fixture for each test, so every test starts with newly created areas and
// none sees seals stored by another. The handle is finalised with the token member.
class SealAreaTest : public ::testing::Test {
protected:
    CSealToken token;
    std::string pin = SealPin();
    Signer maker = MakeSm2Signer("Seal Maker");
};

TEST_F(SealAreaTest, SealOneByKind) {
    const Bytes gm = MakeGmSeal(maker);
    // A DER seal goes to "Picture" with "0" in "Cert", whatever file kind is given.
    ASSERT_EQ(DRAV_C_SetSealInfo(token.handle, pin.c_str(), nullptr, 3, gm.data(), gm.size()), 0);
    EXPECT_EQ(TextOf(token.File(1)), "0");
    EXPECT_EQ(token.File(2), gm);

    // Other data to the file of the kind; a 968-byte record with kind 1 to "Cert".
    const Bytes record = MakeRecord();
    // This replaces the "0" that the DER seal left in "Cert".
    ASSERT_EQ(
        DRAV_C_SetSealInfo(token.handle, pin.c_str(), nullptr, 1, record.data(), record.size()), 0);
    EXPECT_EQ(token.File(1), record);
    const Bytes chain = BytesOf("chain");
    // Kind 3 now does choose the file, unlike in the first call, because this data is no DER seal.
    ASSERT_EQ(DRAV_C_SetSealInfo(token.handle, pin.c_str(), nullptr, 3, chain.data(), chain.size()),
              0);
    EXPECT_EQ(token.File(3), chain);

    // Starts at 9, so the 0 expected below has to come from the call.
    int32_t kind = 9;
    EXPECT_EQ(DRAV_C_CheckSealType(record.data(), record.size(), &kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(DRAV_C_CheckSealType(gm.data(), gm.size(), &kind), 0);
    EXPECT_EQ(kind, 1);
}

TEST_F(SealAreaTest, NothingStoredWithoutTheSealPin) {
    const Bytes data = BytesOf("data");
    const struct {
        const char* what;
        const char* pin;
        long expected;
    } cases[] = {
        {"empty PIN", "", DRAV_E_INVALID_ARGUMENT},
        {"no PIN", nullptr, DRAV_E_INVALID_ARGUMENT},
        {"wrong PIN", "00000000", kPinIncorrect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DRAV_C_SetSealInfo(token.handle, c.pin, nullptr, 2, data.data(), data.size()),
                  c.expected);
        // The numbered export must refuse each PIN with the same code as the export by kind.
        EXPECT_EQ(DRAV_C_SetSealInfoEx(token.handle, c.pin, nullptr, 1, 0, data.data(), 4,
                                       data.data(), 4, data.data(), 4),
                  c.expected);
    }
    // The areas are new and the refused calls above were aimed at kind 2, so an empty file shows
    // that none of them stored anything.
    EXPECT_TRUE(token.File(2).empty());
    // The PIN is right here; the null handle alone gives -1, not one of the DRAV_E codes.
    EXPECT_EQ(DRAV_C_SetSealInfo(nullptr, pin.c_str(), nullptr, 2, data.data(), 4), -1);
}

TEST_F(SealAreaTest, NumberedSeals) {
    const unsigned char* aa = reinterpret_cast<const unsigned char*>("AA");
    const unsigned char* bb = reinterpret_cast<const unsigned char*>("BB");
    const unsigned char* cc = reinterpret_cast<const unsigned char*>("CC");
    // The arguments after the PIN and the null are the seal's number, 3, and its kind, 0. The
    // three parts follow in the order in which they appear in the stored text.
    ASSERT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 3, 0, aa, 2, bb, 2, cc, 2),
              0);
    EXPECT_EQ(TextOf(token.Numbered(3)), "<I>AA</I><P>BB</P><C>CC</C>");
    // A part holding "<" could not be split again.
    const unsigned char* bad = reinterpret_cast<const unsigned char*>("A<B");
    EXPECT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 4, 0, aa, 2, bad, 3, cc, 2),
              DRAV_E_INVALID_ARGUMENT);
    // The parts are acceptable this time, so number 0 fails with the code of the write and not
    // with that of a bad argument.
    EXPECT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 0, 0, aa, 2, bb, 2, cc, 2),
              DRAV_E_FILE_WRITE);
    // Kind 1 as seal 2: the base64 text itself; an unknown kind writes nothing.
    const std::string b64 = Base64(MakeGbSeal(maker));
    ASSERT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 2, 2,
                                   reinterpret_cast<const unsigned char*>(b64.data()), b64.size(),
                                   nullptr, 0, nullptr, 0),
              0);
    // The first part is stored as it is, without the tags that kind 0 puts around its parts.
    EXPECT_EQ(TextOf(token.Numbered(2)), b64);
    EXPECT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 5, 7, aa, 2, bb, 2, cc, 2),
              0);
    // The call above returned 0, so only reading back shows that nothing was written.
    EXPECT_TRUE(token.Numbered(5).empty());

    // Seal 1 of a vendor seal: three files.
    const Bytes record = MakeRecord();
    // Number 1 with a record is not joined into one tagged text: its parts go to the files that
    // File reads as kinds 1, 2 and 3.
    ASSERT_EQ(DRAV_C_SetSealInfoEx(token.handle, pin.c_str(), nullptr, 1, 0, record.data(),
                                   record.size(), bb, 2, cc, 2),
              0);
    EXPECT_EQ(token.File(1), record);
    EXPECT_EQ(TextOf(token.File(2)), "BB");
    EXPECT_EQ(TextOf(token.File(3)), "CC");
}

TEST_F(SealAreaTest, SealPinHandedOutOnlyAfterAProof) {
    // The seal PIN proven itself: all its characters copied, the 16 the token uses reported.
    const std::string longPin = pin + "ABCD";
    char out[64] = {};
    uint32_t length = sizeof(out);
    ASSERT_EQ(DRAV_C_GetSealSessionPinSpec(token.handle, longPin.c_str(), out, &length), 0);
    EXPECT_EQ(std::string(out), longPin);
    EXPECT_EQ(length, 16u);
    // The length goes in as the capacity. The 20 characters and their closing zero need 21 bytes,
    // which is what the refused call reports back.
    length = 4;
    EXPECT_EQ(DRAV_C_GetSealSessionPinSpec(token.handle, longPin.c_str(), out, &length),
              DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, longPin.size() + 1);
    // The buffer still holds the PIN from the successful call. Without clearing it, the check of
    // out[0] could not show that the failing call gave nothing away.
    std::memset(out, 0, sizeof(out));
    length = sizeof(out);
    EXPECT_EQ(DRAV_C_GetSealSessionPinSpec(token.handle, "0000000000", out, &length),
              kPinIncorrect);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(DRAV_C_GetSealSessionPinSpec(token.handle, "", out, &length), -1);

    // The user PIN: the SM2 area accepts it where the RSA area does not.
    length = sizeof(out);
    // The caller passes in the seal PIN and gets it back once the user PIN is proven. This call
    // and the one with kRsaUserPin are each accepted by a single area, so together they show that
    // either area's proof is enough. "00000000" fits neither.
    ASSERT_EQ(DRAV_C_GetSealSessionPin(token.handle, pin.c_str(), KitTest::kUserPin, out, &length),
              0);
    EXPECT_EQ(std::string(out), pin);
    length = sizeof(out);
    ASSERT_EQ(DRAV_C_GetSealSessionPin(token.handle, pin.c_str(), kRsaUserPin, out, &length), 0);
    std::memset(out, 0, sizeof(out));
    length = sizeof(out);
    EXPECT_EQ(DRAV_C_GetSealSessionPin(token.handle, pin.c_str(), "00000000", out, &length),
              kPinIncorrect);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(DRAV_C_GetSealSessionPin(nullptr, pin.c_str(), KitTest::kUserPin, out, &length), -1);
}

}  // namespace

namespace {

using namespace SealTest;

// r || s of the token as the DER SEQUENCE of two INTEGERs that seal signatures carry.
Bytes DerSignature(const Bytes& rs) {
    // Splits the 64 bytes into two big-endian numbers of 32 bytes. DER drops leading zeros and
    // adds a zero byte before a set top bit, so the result's length varies from signature to
    // signature.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    Bytes out = DerOf(i2d_ECDSA_SIG, sig);
    ECDSA_SIG_free(sig);
    return out;
}

// Follows one seal signature from end to end: a key pair made in the token, a certificate issued
// for its public key, the data to be signed built from seal, time and hash, the token's signature
// over it, and the finished structure verified by the export.
TEST(SealTokenSignatureTest, SealSignedInTheTokenVerifies) {
    CSealToken token;
    GM_SKF_CTX* ctx = token.handle->ctx;
    // Key generation and signing share this session and its PIN check, so it stays open until the
    // raw signature has been fetched.
    ASSERT_EQ(GM_SKF_CTX_OpenSession(ctx, DRAV_USAGE_SM2_SIGN), 0);
    ASSERT_EQ(GM_SKF_CTX_VerifyPin(ctx, KitTest::kUserPin, 8), 0);
    // An uncompressed point: one lead byte and two coordinates of 32 bytes, 65 in all.
    Bytes point(65);
    uint32_t length = 65;
    ASSERT_EQ(GM_SKF_CTX_GenKeyPair(ctx, 2, 256, point.data(), &length), 0);
    // Only the public half leaves the token here; the certificate is signed by a CA whose key the
    // test itself holds.
    const KitTest::Pkey key = KitTest::Sm2PublicKey(point);
    const Signer ca = MakeSm2Signer("Test CA");
    const Bytes cert = IssueCertificate(key.get(), ca, "Token Signer");

    const Bytes seal = MakeGmSeal(MakeSm2Signer("Seal Maker"));
    const Bytes time = BytesOf("20250601120000Z");
    const Bytes hash(32, 0x5A);
    Bytes tbs(8192);
    length = static_cast<uint32_t>(tbs.size());
    ASSERT_EQ(DRAV_C_GetTBSSignData(1, seal.data(), seal.size(), time.data(), time.size(),
                                    hash.data(), hash.size(), "p", 1, cert.data(), cert.size(),
                                    kSm2WithSm3, tbs.data(), &length),
              0);
    // Cut to the real length, since the same bytes are hashed, verified and wrapped below, and
    // trailing zeros would change them.
    tbs.resize(length);
    unsigned char value[64];
    uint32_t valueLength = sizeof(value);
    // The token signs the value computed here, while Sm2Verifies gets the whole data, so the check
    // passes only if both sides derive the same value.
    ASSERT_EQ(GM_SKF_CTX_DataOnPretreatment(ctx, tbs.data(), static_cast<uint32_t>(tbs.size()),
                                            value, &valueLength, 1),
              0);
    Bytes rs(64);
    length = 64;
    ASSERT_EQ(GM_SKF_CTX_SignHash(ctx, value, valueLength, rs.data(), &length), 0);
    GM_SKF_CTX_CloseSession(ctx);
    const Bytes signatureValue = DerSignature(rs);
    // Checked before the structure is assembled, so a failure here points at the signing and one
    // further down at the assembly.
    EXPECT_TRUE(Sm2Verifies(cert, tbs, signatureValue));

    Bytes signature(8192);
    length = static_cast<uint32_t>(signature.size());
    ASSERT_EQ(DRAV_C_GetSESSignature(tbs.data(), tbs.size(), signatureValue.data(),
                                     signatureValue.size(), signature.data(), &length),
              0);
    signature.resize(length);
    // One meaningless byte fills each of four arguments. The call is still expected to return 0,
    // so the verdict must not depend on their content.
    const unsigned char any[] = {1};
    EXPECT_EQ(DRAV_C_VerifySESSignature(seal.data(), seal.size(), any, 1, any, 1, any, 1, any, 1,
                                        signature.data(), signature.size()),
              0);
    // One flipped bit near the end leaves the length as it was. All other arguments match the call
    // that passed, so this change alone has to cause the refusal.
    signature[signature.size() - 3] ^= 1;
    EXPECT_EQ(DRAV_C_VerifySESSignature(seal.data(), seal.size(), any, 1, any, 1, any, 1, any, 1,
                                        signature.data(), signature.size()),
              DRAV_E_SIGNATURE_INVALID);
}

}  // namespace
