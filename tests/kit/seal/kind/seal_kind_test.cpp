// How the kit tells seals apart, reads the vendor record, splits and joins its texts and
// converts seal names between code pages.

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>

#include "SealTestFactory.h"
#include "base/drav_c_codes.h"
#include "seal/kind/seal_charset.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_record.h"
#include "seal/kind/velto_seal_text.h"

namespace {

using namespace SealTest;

// The seals are made once for the whole suite and shared through static pointers. Tests must only
// read them and copy before changing anything, as KindsOfBlobs does for its longer and shortened
// seals.
class SealKindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The signer has to exist first, because both seals are made with it.
        maker_ = new Signer(MakeSm2Signer("Seal Maker"));
        gm_ = new Bytes(MakeGmSeal(*maker_));
        gb_ = new Bytes(MakeGbSeal(*maker_));
    }
    static void TearDownTestSuite() {
        delete maker_;
        delete gm_;
        delete gb_;
    }
    static Signer* maker_;
    static Bytes* gm_;
    static Bytes* gb_;
};
Signer* SealKindTest::maker_ = nullptr;
Bytes* SealKindTest::gm_ = nullptr;
Bytes* SealKindTest::gb_ = nullptr;

// The two functions disagree on purpose-made rows of the table: chkSealType reports the 968-byte
// record and the 5-byte item but not the text form, while chkSealTypeEx reports the text form and
// neither of the other two. Both agree on the DER seals.
TEST_F(SealKindTest, KindsOfBlobs) {
    const Bytes textForm = BytesOf("<I>AA</I><P>BB</P><C>CC</C>");
    Bytes gmLonger = *gm_;
    // Appends two complete DER elements, a NULL and an empty SEQUENCE. Bytes after a whole seal do
    // not change its kind, whereas the loss of a single byte, as in gmCut, does.
    gmLonger.insert(gmLonger.end(), {0x05, 0x00, 0x30, 0x00});
    Bytes gmCut(gm_->begin(), gm_->end() - 1);
    const struct {
        const char* what;
        Bytes data;
        int32_t kind;    // chkSealType
        int32_t kindEx;  // chkSealTypeEx
    } cases[] = {
        {"vendor record of zeros", Bytes(968, 0), DRAV_SEAL_VELTO, DRAV_SEAL_NONE},
        {"picture-only item", Bytes(5, 'x'), DRAV_SEAL_PICTURE_ONLY, DRAV_SEAL_NONE},
        {"GM/T 0031 seal", *gm_, DRAV_SEAL_GM, DRAV_SEAL_GM},
        {"GB/T 38540 seal", *gb_, DRAV_SEAL_GB, DRAV_SEAL_GB},
        {"seal and more bytes", gmLonger, DRAV_SEAL_GM, DRAV_SEAL_GM},
        {"truncated seal", gmCut, DRAV_SEAL_NONE, DRAV_SEAL_NONE},
        {"text form", textForm, DRAV_SEAL_NONE, DRAV_SEAL_VELTO},
        {"garbage", BytesOf("not a seal"), DRAV_SEAL_NONE, DRAV_SEAL_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chkSealType(c.data.data(), static_cast<uint32_t>(c.data.size())), c.kind);
        EXPECT_EQ(chkSealTypeEx(c.data.data(), static_cast<uint32_t>(c.data.size())), c.kindEx);
    }
    EXPECT_EQ(chkSealType(nullptr, 968), DRAV_SEAL_VELTO);  // by length alone
    EXPECT_EQ(chkSealType(nullptr, 100), DRAV_SEAL_NONE);
    // The same null pointer and length that chkSealType calls a vendor record give no kind here.
    EXPECT_EQ(chkSealTypeEx(nullptr, 968), DRAV_SEAL_NONE);
    EXPECT_STREQ(drav_c_sealKindLabel(DRAV_SEAL_GB), "TYPE3");
    // Not every kind has a label; callers must expect a null pointer for the picture-only kind.
    EXPECT_EQ(drav_c_sealKindLabel(DRAV_SEAL_PICTURE_ONLY), nullptr);
}

TEST(SealRecordTest, FieldsOfTheRecord) {
    RecordSpec spec;
    spec.userName = std::string(64, 'u');  // fills its field: no NUL inside
    const Bytes bytes = MakeRecord(spec);
    DravSealRecord record;
    ASSERT_TRUE(drav_c_sealRecordRead(bytes.data(), bytes.size(), &record));
    // The reader has to stop at the width of the field. Reading up to a NUL would run on into the
    // field that follows.
    EXPECT_EQ(record.userName, std::string(64, 'u'));
    EXPECT_EQ(record.algorithm, 4);
    EXPECT_EQ(record.width, 12345u);
    EXPECT_EQ(record.height, 6789u);
    // The name is compared with the bytes of the spec as they are, so reading the record does not
    // convert its code page.
    EXPECT_EQ(record.sealName, spec.sealNameGbk);
    EXPECT_EQ(drav_c_sealTimeText(record.created), "20250101080000");
    EXPECT_EQ(drav_c_sealTimeText(record.validStart), "20250102000000");
    EXPECT_EQ(drav_c_sealDateText(record.validEnd), "2035-01-01");
    EXPECT_EQ(drav_c_sealAlgorithmName(record.algorithm), "SHA256withRSA");
    // A number outside the known algorithms gives a fixed text rather than an empty one.
    EXPECT_EQ(drav_c_sealAlgorithmName(9), "unknown signAlgoName");

    // The length must match exactly: 967 and 969 are one byte either side of the 968 used for a
    // vendor record above.
    for (size_t length : {size_t{0}, size_t{767}, size_t{967}, size_t{969}}) {
        SCOPED_TRACE(length);
        Bytes other(length, 1);
        EXPECT_FALSE(drav_c_sealRecordRead(other.data(), other.size(), &record));
    }
}

TEST(SealTextTest, TextFormSplitsByPosition) {
    const DravSealParts parts{"t1+/", "t2==", "t3"};
    const std::string text = drav_c_sealTextJoin(parts);
    EXPECT_EQ(text, "<I>t1+/</I><P>t2==</P><C>t3</C>");
    DravSealParts back;
    ASSERT_TRUE(drav_c_sealTextSplit(text.data(), text.size(), &back));
    EXPECT_EQ(back.info, "t1+/");
    EXPECT_EQ(back.pic, "t2==");
    EXPECT_EQ(back.cert, "t3");

    // Only the tags' lengths count; an unterminated last part ends with the text.
    const std::string loose = "<IxAA<xxxxxxBB<yyyyyyCC";
    // The first tag takes three characters, "<Ix", and AA runs to the next angle bracket. Each
    // later separator takes seven, "<xxxxxx" and "<yyyyyy", just as "</I><P>" and "</P><C>" do,
    // which leaves BB and CC.
    ASSERT_TRUE(drav_c_sealTextSplit(loose.data(), loose.size(), &back));
    EXPECT_EQ(back.info + back.pic + back.cert, "AABBCC");

    // Each text ends before the third part can start. In "<P>AA</P>" the separator after AA has
    // four characters instead of seven, and in the last text the one after BB has three.
    for (const char* bad : {"", "<", "<P>AA</P>", "<I>AA", "<I>AA</I><P>BB", "<I>AA</I><P>BB</P"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(drav_c_sealTextSplit(bad, strlen(bad), &back));
    }

    // On success the function allocates the JSON text and the caller releases it with
    // OPENSSL_free.
    char* json = nullptr;
    ASSERT_EQ(parseVeltoSealInfo(text.data(), text.size(), &json), DRAV_OK);
    EXPECT_STREQ(json, "{\"info\":\"t1+/\",\"pic\":\"t2==\",\"cert\":\"t3\"}");
    OPENSSL_free(json);
    EXPECT_EQ(parseVeltoSealInfo("<P>", 3, &json), DRAV_E_INVALID_ARGUMENT);
}

TEST(SealTextTest, JsonForm) {
    DravSealParts parts;
    ASSERT_EQ(drav_c_sealJsonParts("{\"info\":\"a\",\"pic\":\"b\",\"cert\":\"c\"}", &parts), 0u);
    EXPECT_EQ(parts.info + parts.pic + parts.cert, "abc");
    // All three members must be present and be strings, so a number in place of a string is
    // refused like a missing member, an array or plain text.
    for (const char* bad :
         {"{\"info\":\"a\",\"pic\":1,\"cert\":\"c\"}", "{\"info\":\"a\"}", "[]", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(drav_c_sealJsonParts(bad, &parts), DRAV_E_JSON);
    }
    // A part that is no base64 still leaves sound JSON.
    EXPECT_EQ(drav_c_sealJsonForm({"a\"b", "", "c"}),
              "{\"info\":\"a\\\"b\",\"pic\":\"\",\"cert\":\"c\"}");
    EXPECT_TRUE(drav_c_sealTextIsJson("{\"a\":1}"));
    EXPECT_FALSE(drav_c_sealTextIsJson("MIIB"));
}

TEST(SealCharsetTest, Gb2312) {
    char* gb = Utf8ToGb2312("\u6d4b\u8bd5 OU");
    ASSERT_NE(gb, nullptr);
    // Each of the two Chinese characters becomes two bytes, b2 e2 and ca d4, while the ASCII part
    // stays as it is.
    EXPECT_STREQ(gb, "\xb2\xe2\xca\xd4 OU");
    OPENSSL_free(gb);
    // The byte ff cannot occur in UTF-8. Invalid text gives null like a null input does, with no
    // partial conversion.
    EXPECT_EQ(Utf8ToGb2312("\xff"), nullptr);
    EXPECT_EQ(Utf8ToGb2312(nullptr), nullptr);
}

}  // namespace
