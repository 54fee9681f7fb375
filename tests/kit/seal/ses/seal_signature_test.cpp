// The data to sign and the seal signatures of both standards: what the kit builds is what
// OpenSSL checks, and the verifiers accept a signature only over its own seal, unaltered.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SealTestFactory.h"
#include "base/drav_c_codes.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"
#include "seal/ses/drav_c_seal.h"

namespace {

using namespace SealTest;

// The final zero byte would be lost if the digest were handled as text or had its trailing zeros
// removed.
const Bytes kHash = {0x3a, 0x79, 0xeb, 0x5b, 0x88, 0x62, 0xd5, 0x87, 0x2b, 0xc7, 0x00};
const std::string kTime = "20250601120000Z";
const std::string kProperty = "/Doc_0/Signs/Sign_0/Signature.xml";

// A function of the output rule, called twice: for the size, then into a buffer of that size.
template <typename Call>
Bytes Out(Call call, long expected = 0) {
    // With a non-zero expected code only the size call is made, its code is checked and the result
    // is empty. A successful call runs twice, and both runs must return 0.
    uint32_t n = 0;
    EXPECT_EQ(call(nullptr, &n), expected);
    Bytes out(n);
    if (expected == 0) {
        EXPECT_EQ(call(out.data(), &n), 0);
        out.resize(n);
    }
    return out;
}

// For GM the signer's certificate and the algorithm belong to the data to sign, so data made for
// one signer cannot be reused for another. An expected error code is checked inside Out, and the
// caller gets empty bytes.
Bytes GmTbs(const Bytes& seal, const Signer& signer, const char* alg = kSm2WithSm3,
            long expected = 0) {
    return Out(
        [&](unsigned char* out, uint32_t* n) {
            return getTBSSignData(
                2, seal.data(), seal.size(), reinterpret_cast<const unsigned char*>(kTime.data()),
                kTime.size(), kHash.data(), kHash.size(), kProperty.c_str(), kProperty.size(),
                signer.cert.data(), signer.cert.size(), alg, out, n);
        },
        expected);
}

// For GB the time goes in as a terminated string instead of bytes with a length, and no
// certificate or algorithm is needed yet.
Bytes GbTbs(const Bytes& seal, const char* time = kTime.c_str()) {
    return Out([&](unsigned char* out, uint32_t* n) {
        return getGBTBSSignData(2, seal.data(), seal.size(), time, 0, kHash.data(), kHash.size(),
                                kProperty.c_str(), kProperty.size(), out, n);
    });
}

Bytes GmSignature(const Bytes& tbs, const Bytes& value) {
    return Out([&](unsigned char* out, uint32_t* n) {
        return getSESSignature(tbs.data(), tbs.size(), value.data(), value.size(), out, n);
    });
}

// Certificate and algorithm join the GB structure only here, outside the signed data. That lets
// the tests put different signers around the same data.
Bytes GbSignature(const Bytes& tbs, const Bytes& value, const Signer& signer) {
    return Out([&](unsigned char* out, uint32_t* n) {
        return getGBSESSignature(tbs.data(), tbs.size(), value.data(), value.size(),
                                 signer.cert.data(), signer.cert.size(), kSm2WithSm3, out, n);
    });
}

// Fills the four arguments between the seal and the signature. They have to be present, as the
// last checks of this file show, but the good cases pass with this single byte, so its value does
// not decide the result.
const unsigned char kAny[] = {1};

long VerifyGm(const Bytes& seal, const Bytes& signature) {
    return verifySESSignature(seal.data(), seal.size(), kAny, 1, kAny, 1, kAny, 1, kAny, 1,
                              signature.data(), signature.size());
}

long VerifyGb(const Bytes& seal, const Bytes& signature) {
    return verifyGBSESSignature(seal.data(), seal.size(), kAny, 1, kAny, 1, kAny, 1, kAny, 1,
                                signature.data(), signature.size());
}

// Works on its own copy, so the caller's bytes stay intact. The index must lie within the data.
Bytes Flip(Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
}

// Alters a byte of the signed property text: a fixed offset could land on a DER tag or
// length of the freshly made certificates and test the parser instead of the signature.
Bytes AlterProperty(const Bytes& b) {
    const auto at = std::search(b.begin(), b.end(), kProperty.begin(), kProperty.end());
    EXPECT_NE(at, b.end());
    // The text has 33 characters, so the altered one is at index 16, where "n" becomes "o". The
    // length and the tags around it stay the same and the structure still decodes.
    return Flip(b, static_cast<size_t>(at - b.begin()) + kProperty.size() / 2);
}

// Members are initialised in the order of declaration, so the maker has to stand before the two
// seals that are made with it.
class SealSignatureTest : public ::testing::Test {
protected:
    Signer maker = MakeSm2Signer("Seal Maker");
    Signer signer = MakeSm2Signer("Document Signer");
    Signer rsa = MakeRsaSigner("RSA Signer");
    Bytes gm = MakeGmSeal(maker);
    Bytes gb = MakeGbSeal(maker);
};

TEST_F(SealSignatureTest, DataToSignCarriesTheCallersValues) {
    const Bytes tbs = GmTbs(gm, signer);
    const SealAsn1Ptr<TBS_Sign> record = SealAsn1Decode<TBS_Sign>(tbs.data(), tbs.size());
    ASSERT_TRUE(record != nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(record->version), 2);
    // The digest keeps its trailing zero byte.
    EXPECT_EQ(Bytes(record->dataHash->data, record->dataHash->data + record->dataHash->length),
              kHash);
    char dotted[64];
    OBJ_obj2txt(dotted, sizeof(dotted), record->signatureAlgorithm, 1);
    EXPECT_STREQ(dotted, kSm2WithSm3);
    std::vector<uint8_t> seal;
    // Encoding the embedded seal again must give the input byte for byte, which shows that it was
    // carried over unchanged.
    ASSERT_TRUE(SealAsn1Encode(*record->eseal, &seal));
    EXPECT_EQ(Bytes(seal), gm);

    // An algorithm name is no dotted OID: refused rather than written undecodable.
    GmTbs(gm, signer, "SM2-with-SM3", DRAV_E_INVALID_ARGUMENT);
    GmTbs(gb, signer, kSm2WithSm3, DRAV_E_INVALID_ARGUMENT);

    const Bytes gbTbs = GbTbs(gb);
    const SealAsn1Ptr<GBTBS_Sign> gbRecord = SealAsn1Decode<GBTBS_Sign>(gbTbs.data(), gbTbs.size());
    ASSERT_TRUE(gbRecord != nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(gbRecord->timeInfo->data), gbRecord->timeInfo->length),
        kTime);
    // A time that cannot be read is not refused: the call succeeds and the record still decodes,
    // with an empty time field.
    const Bytes badTime = GbTbs(gb, "not a time");
    const SealAsn1Ptr<GBTBS_Sign> empty =
        SealAsn1Decode<GBTBS_Sign>(badTime.data(), badTime.size());
    ASSERT_TRUE(empty != nullptr);
    EXPECT_EQ(empty->timeInfo->length, 0);
}

TEST_F(SealSignatureTest, OpenSslChecksWhatTheKitAssembles) {
    const Bytes tbs = GmTbs(gm, signer);
    // The signature is made over the complete DER of the data to sign.
    const Bytes signature = GmSignature(tbs, Sign(signer, tbs));
    const SealAsn1Ptr<SES_Signature> record =
        SealAsn1Decode<SES_Signature>(signature.data(), signature.size());
    ASSERT_TRUE(record != nullptr);
    std::vector<uint8_t> signedPart;
    ASSERT_TRUE(SealAsn1Encode(*record->toSign, &signedPart));
    // The signed part must come out of the finished structure unchanged, because a verifier
    // computes over these bytes. One differing byte would make a correct signature value fail.
    EXPECT_EQ(Bytes(signedPart), tbs);
    const Bytes value(record->signature->data, record->signature->data + record->signature->length);
    EXPECT_TRUE(Sm2Verifies(signer.cert, tbs, value));

    const Bytes gbTbs = GbTbs(gb);
    const Bytes gbSignature = GbSignature(gbTbs, Sign(signer, gbTbs), signer);
    uint32_t n = 0;
    EXPECT_EQ(getCertWithGBSESSignature(gbSignature.data(), gbSignature.size(), nullptr, &n), 0);
    Bytes cert(n);
    EXPECT_EQ(getCertWithGBSESSignature(gbSignature.data(), gbSignature.size(), cert.data(), &n),
              0);
    EXPECT_EQ(cert, signer.cert);
    // The buffer itself is large enough; only the stated capacity of 1 makes the call fail. The
    // needed size is then written to n.
    n = 1;
    EXPECT_EQ(getCertWithGBSESSignature(gbSignature.data(), gbSignature.size(), cert.data(), &n),
              DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, signer.cert.size());
}

TEST_F(SealSignatureTest, VerifiersAcceptOnlyTheirOwnSealUnaltered) {
    // Seals that are valid in themselves but come from another maker, so a refusal is due to the
    // mismatch with the signature and not to a broken seal.
    const Bytes otherGm = MakeGmSeal(MakeSm2Signer("Other Maker"));
    const Bytes otherGb = MakeGbSeal(MakeSm2Signer("Other Maker"));

    const Bytes gmTbs = GmTbs(gm, signer);
    const Bytes gmGood = GmSignature(gmTbs, Sign(signer, gmTbs));
    // The RSA case needs its own data to sign, because the certificate is part of it for GM.
    const Bytes gmRsaTbs = GmTbs(gm, rsa);
    const Bytes gmRsa = GmSignature(gmRsaTbs, Sign(rsa, gmRsaTbs));
    // The signature of one TBS under another: a changed property or digest.
    const Bytes gmOtherTbs = GmTbs(otherGm, signer);
    // The structure holds the other seal and its data, but the value was computed over gmTbs. It
    // is checked against otherGm, so the seals match and only the signature value can fail.
    const Bytes gmSwapped = GmSignature(gmOtherTbs, Sign(signer, gmTbs));

    const Bytes gbTbs = GbTbs(gb);
    const Bytes gbGood = GbSignature(gbTbs, Sign(signer, gbTbs), signer);
    const Bytes gbRsa = GbSignature(gbTbs, Sign(rsa, gbTbs), rsa);
    // The value comes from the signer's key while the certificate is the maker's, so the two do
    // not belong together.
    const Bytes gbWrongCert = GbSignature(gbTbs, Sign(signer, gbTbs), maker);

    const long bad = DRAV_E_SIGNATURE_INVALID;
    // A structure that decodes but does not verify gives the same code for both standards. Input
    // that does not decode gives the invalid argument code for GM, while GB tells a cut signature,
    // -1, from a cut seal, -2. In the GM case with an altered value, the fifth byte from the end
    // lies in the signature value, which is the last field.
    const struct {
        const char* what;
        bool isGm;
        Bytes seal;
        Bytes signature;
        long expected;
    } cases[] = {
        {"GM good", true, gm, gmGood, 0},
        {"GM other valid seal", true, otherGm, gmGood, bad},
        {"GM signature value altered", true, gm, Flip(gmGood, gmGood.size() - 5), bad},
        {"GM signed data altered", true, gm, AlterProperty(gmGood), bad},
        {"GM signed by RSA", true, gm, gmRsa, bad},
        {"GM signature of other data", true, otherGm, gmSwapped, bad},
        {"GM truncated signature", true, gm, Bytes(gmGood.begin(), gmGood.end() - 1),
         DRAV_E_INVALID_ARGUMENT},
        {"GM truncated seal", true, Bytes(gm.begin(), gm.end() - 1), gmGood,
         DRAV_E_INVALID_ARGUMENT},
        {"GM given a GB seal", true, gb, gmGood, DRAV_E_INVALID_ARGUMENT},
        {"GB good", false, gb, gbGood, 0},
        {"GB other valid seal", false, otherGb, gbGood, bad},
        {"GB signature value altered", false, gb, Flip(gbGood, gbGood.size() - 5), bad},
        {"GB signed data altered", false, gb, AlterProperty(gbGood), bad},
        {"GB signed by RSA", false, gb, gbRsa, bad},
        {"GB certificate of another key", false, gb, gbWrongCert, bad},
        {"GB truncated signature", false, gb, Bytes(gbGood.begin(), gbGood.end() - 1), -1},
        {"GB truncated seal", false, Bytes(gb.begin(), gb.end() - 1), gbGood, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.isGm ? VerifyGm(c.seal, c.signature) : VerifyGb(c.seal, c.signature),
                  c.expected);
    }
    // Signature and seal are the good pair, so only the missing second value can cause the
    // refusal.
    EXPECT_EQ(verifySESSignature(gm.data(), gm.size(), kAny, 1, nullptr, 0, kAny, 1, kAny, 1,
                                 gmGood.data(), gmGood.size()),
              DRAV_E_INVALID_ARGUMENT);
    // For GB the missing fourth value has a code of its own, -5, rather than the general one that
    // GM returns.
    EXPECT_EQ(verifyGBSESSignature(gb.data(), gb.size(), kAny, 1, kAny, 1, kAny, 1, nullptr, 0,
                                   gbGood.data(), gbGood.size()),
              -5);
}

}  // namespace
