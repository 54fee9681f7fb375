// The seal commands through DRAV_C_CI with JSON requests, on the virtual token.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "SealToken.h"
#include "ci/frame/drav_ci.h"
#include "drav_build_profile.h"

namespace {

using namespace SealTest;

// A code with its top bit set comes back as a negative number: 0x8208005B is 2181562459 unsigned,
// and less 4294967296 that is -2113404837.
constexpr long long kInvalid = -2113404837;     // 0x8208005B signed
constexpr long long kNoSeal = -2113404831;      // 0x82080061 signed
constexpr long long kNumberZero = -2113404832;  // 0x82080060 signed
// The top bit is clear here, so this code stays positive and can be written in hex.
constexpr long long kCiPinIncorrect = 0x0A000024;

struct Answer {
    long long code = 0;
    bool hasData = false;
    std::string data;  // a string's value, or an object's unformatted text
};

// Sends one request and unpacks the JSON answer. DRAV_C_CI is given no buffer size, so the buffer
// is a generous 1 MiB. An answer that does not parse is recorded as a failure here, because the
// default code 0 returned for it would look like success to the caller.
Answer Call(const std::string& request) {
    std::vector<char> response(1 << 20);
    DRAV_C_CI(request.c_str(), response.data());
    Answer answer;
    cJSON* json = cJSON_Parse(response.data());
    EXPECT_NE(json, nullptr) << response.data();
    if (json == nullptr) {
        return answer;
    }
    answer.code = static_cast<long long>(cJSON_GetObjectItem(json, "code")->valuedouble);
    const cJSON* data = cJSON_GetObjectItem(json, "data");
    // Presence is kept apart from content, so that a refusal can be checked for having no data
    // member at all, which an empty string would not show.
    answer.hasData = data != nullptr;
    if (cJSON_IsString(data)) {
        answer.data = data->valuestring;
    } else if (data != nullptr) {
        // An object is printed again without whitespace, so expected texts depend on member names,
        // order and values. The printed text is allocated by cJSON and goes back through
        // cJSON_free once copied.
        char* text = cJSON_PrintUnformatted(data);
        answer.data = text;
        cJSON_free(text);
    }
    // The data pointer belongs to this tree, so its content has to be copied into the answer
    // before this point.
    cJSON_Delete(json);
    return answer;
}

// The members go in as ready-made JSON text without escaping and must not be empty, since a comma
// always precedes them. Request(801, "\"idx\":1") yields type 801, the token's serial number and
// then idx 1.
std::string Request(int type, const std::string& members) {
    return "{\"type\":" + std::to_string(type) + ",\"keySN\":\"" + KitTest::TokenKeySn() + "\"," +
           members + "}";
}

std::string Pin(const char* pin = KitTest::kUserPin) {
    return std::string("\"pin\":\"") + pin + "\"";
}

// Member order and the lack of spaces match what Call prints for an object, so a seal read back
// can be compared with this text directly.
std::string VendorJson(const Bytes& record, const Bytes& picture, const Bytes& cert) {
    return "{\"info\":\"" + Base64(record) + "\",\"pic\":\"" + Base64(picture) + "\",\"cert\":\"" +
           Base64(cert) + "\"}";
}

// GoogleTest builds a new fixture for each test, so seals stored by one test are not carried in
// the fixture of the next.
class SealCommandTest : public ::testing::Test {
protected:
    CSealToken token;
    Signer maker = MakeSm2Signer("Seal Maker", "Seal Office");
    Bytes record = MakeRecord();
    Bytes picture = {1, 2, 3, 4, 5, 6, 7};
    // Member initialisers run in declaration order, so this has to stay below maker, record and
    // picture, which it reads.
    std::string vendor = VendorJson(record, picture, maker.cert);

    // The seal is raw JSON: an object for a vendor seal, or base64 that already has its quotes for
    // a DER seal. The pin argument is the whole member and not just the digits, which lets a test
    // send an empty one.
    long long Store(int idx, const std::string& seal, const std::string& pin = Pin()) {
        return Call(Request(800, pin + ",\"idx\":" + std::to_string(idx) + ",\"seal\":" + seal))
            .code;
    }
};

TEST_F(SealCommandTest, VendorSealsStoredAndReadBack) {
    ASSERT_EQ(Store(1, vendor), 0);
    // Seal 1 is split over three files: record, picture and certificate. Seal 2 below goes into
    // one numbered entry, with the same parts in base64 between I, P and C tags.
    EXPECT_EQ(token.File(1), record);
    EXPECT_EQ(token.File(2), picture);
    EXPECT_EQ(token.File(3), maker.cert);
    ASSERT_EQ(Store(2, vendor), 0);
    EXPECT_EQ(TextOf(token.Numbered(2)), "<I>" + Base64(record) + "</I><P>" + Base64(picture) +
                                             "</P><C>" + Base64(maker.cert) + "</C>");
    // The two storage layouts must not show in the answers: both indexes give back the same object
    // and the same type label.
    for (int idx : {1, 2}) {
        SCOPED_TRACE(idx);
        Answer a = Call(Request(801, "\"idx\":" + std::to_string(idx)));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, vendor);  // inserted as an object
        a = Call(Request(802, "\"idx\":" + std::to_string(idx)));
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, "TYPE1");
    }
    // Both stored seals are identical, so these expected details hold whichever of them index 0
    // leads to.
    Answer details = Call(Request(203, "\"idx\":0"));
    ASSERT_EQ(details.code, 0);
    EXPECT_EQ(details.data, "{\"algorithm\":\"SHA256withRSA\",\"cert\":\"" + Base64(maker.cert) +
                                "\",\"createtime\":\"20250101080000\",\"starttime\":"
                                "\"20250102000000\",\"endtime\":\"20350101000000\",\"pic\":\"" +
                                Base64(picture) + "\"}");
    const Answer structure = Call(Request(205, "\"idx\":1"));
    ASSERT_EQ(structure.code, 0);
    // The spaces after the commas show that this answer arrives as a string, as an object printed
    // by Call would have none.
    EXPECT_EQ(structure.data, "{\"type\":1, \"SealStruct\":\"" + Base64(record) + "\", \"Pic\":\"" +
                                  Base64(picture) + "\", \"Cert\":\"" + Base64(maker.cert) + "\"}");
    EXPECT_EQ(Call(Request(405, "\"idx\":1")).data, structure.data);
}

TEST_F(SealCommandTest, DerSealsAndAllSummaries) {
    const Bytes gm = MakeGmSeal(maker);
    const Bytes gb = MakeGbSeal(maker);
    ASSERT_EQ(Store(1, "\"" + Base64(gm) + "\""), 0);
    // For a DER seal at index 1, file 1 holds just the text "0" and the seal itself goes into file
    // 2, where a vendor seal keeps its picture.
    EXPECT_EQ(TextOf(token.File(1)), "0");
    EXPECT_EQ(token.File(2), gm);
    // Index 2 is left empty on purpose: the list from 803 below must then report indexes 1 and 3,
    // not positions 1 and 2. The numbered entry of a DER seal is plain base64 without tags.
    ASSERT_EQ(Store(3, "\"" + Base64(gb) + "\""), 0);
    EXPECT_EQ(TextOf(token.Numbered(3)), Base64(gb));

    Answer a = Call(Request(801, "\"idx\":1"));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, Base64(gm));
    EXPECT_EQ(Call(Request(802, "\"idx\":3")).data, "TYPE3");
    // A DER seal is type 2 here and has no separate picture or certificate members, unlike the
    // type 1 answer of a vendor seal.
    EXPECT_EQ(Call(Request(205, "\"idx\":1")).data,
              "{\"type\":2, \"SealStruct\":\"" + Base64(gm) + "\"}");

    // Details of both DER seals: names, certificate and picture; times as 14 digits.
    for (int idx : {1, 3}) {
        SCOPED_TRACE(idx);
        const Answer details = Call(Request(203, "\"idx\":" + std::to_string(idx)));
        if (!DravBuildProfile::kThis.seal203FirstToken && idx == 3) {
            continue;  // this build's 203 answers seal 1 only
        }
        ASSERT_EQ(details.code, 0);
        cJSON* d = cJSON_Parse(details.data.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(cJSON_GetObjectItem(d, "algorithm")->valuestring, "SM2-with-SM3");
        EXPECT_STREQ(cJSON_GetObjectItem(d, "cert")->valuestring, Base64(maker.cert).c_str());
        // The DER seals carry the picture of a default SealSpec, not the seven bytes of the
        // fixture.
        EXPECT_STREQ(cJSON_GetObjectItem(d, "pic")->valuestring,
                     Base64(SealSpec().picture).c_str());
        // Fourteen characters rule out both ASN.1 forms: 350101000000Z has 13 and 20350101000000Z
        // has 15.
        EXPECT_EQ(strlen(cJSON_GetObjectItem(d, "endtime")->valuestring), 14u);
        cJSON_Delete(d);
    }

    a = Call(Request(803, "\"idx\":0"));
    ASSERT_EQ(a.code, 0);
    cJSON* all = cJSON_Parse(a.data.c_str());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(all, "quantity")->valueint, 2);
    const cJSON* list = cJSON_GetObjectItem(all, "keyList");
    ASSERT_EQ(cJSON_GetArraySize(list), 2);
    const struct {
        int idx;
        const char* type;
    } expected[] = {{1, "TYPE2"}, {3, "TYPE3"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const cJSON* entry = cJSON_GetArrayItem(list, i);
        EXPECT_EQ(cJSON_GetObjectItem(entry, "idx")->valueint, expected[i].idx);
        const cJSON* data = cJSON_GetObjectItem(entry, "data");
        EXPECT_STREQ(cJSON_GetObjectItem(data, "sealType")->valuestring, expected[i].type);
        EXPECT_STREQ(cJSON_GetObjectItem(data, "stampName")->valuestring,
                     "\u6d4b\u8bd5\u4e13\u7528\u7ae0");
        EXPECT_EQ(cJSON_GetObjectItem(data, "picWidth")->valueint, 4000);
        EXPECT_STREQ(cJSON_GetObjectItem(data, "issuerCert")->valuestring,
                     Base64(maker.cert).c_str());
    }
    cJSON_Delete(all);
}

TEST_F(SealCommandTest, SummaryOfAGivenSeal) {
    // This command gets the seal in the request itself, so it needs no index, no PIN and no
    // earlier Store.
    Answer a = Call(Request(703, "\"seal\":" + vendor));
    ASSERT_EQ(a.code, 0);
    EXPECT_EQ(a.data,
              "{\"sealType\":\"TYPE1\",\"notBefore\":\"20250102000000\",\"notAfter\":"
              "\"20350101000000\",\"signAlgoName\":\"SHA256withRSA\",\"picHight\":67,"
              "\"picWidth\":123,\"sealPic\":\"" +
                  Base64(picture) + "\",\"issuerCert\":\"" + Base64(maker.cert) +
                  "\",\"stampName\":\"\u6d4b\u8bd5\u7ae0\"}");
    a = Call(Request(703, "\"seal\":\"" + Base64(MakeGbSeal(maker)) + "\""));
    ASSERT_EQ(a.code, 0);
    cJSON* summary = cJSON_Parse(a.data.c_str());
    EXPECT_STREQ(cJSON_GetObjectItem(summary, "sealType")->valuestring, "TYPE3");
    EXPECT_STREQ(cJSON_GetObjectItem(summary, "signAlgoName")->valuestring, "SM2-with-SM3");
    cJSON_Delete(summary);

    // The cases fail at different stages, hence the different codes. "AA==" is valid base64 for
    // one zero byte, so in the first case the number given as picture is what differs in kind from
    // the other members.
    const struct {
        const char* what;
        std::string seal;
        long long code;
    } bad[] = {
        {"picture not a string", "{\"info\":\"AA==\",\"pic\":1,\"cert\":\"AA==\"}", -2113404814},
        {"record too short", VendorJson(Bytes(100, 1), picture, maker.cert), kInvalid},
        {"not base64", "\"!!!\"", -2113404891},
        {"not a seal", "\"" + Base64(BytesOf("no seal")) + "\"", kNoSeal},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        const Answer answer = Call(Request(703, "\"seal\":" + c.seal));
        EXPECT_EQ(answer.code, c.code);
        EXPECT_FALSE(answer.hasData);
    }
}

TEST_F(SealCommandTest, RefusalsAndMissingSeals) {
    const std::string gm = "\"" + Base64(MakeGmSeal(maker)) + "\"";
    EXPECT_EQ(Store(0, gm), kNumberZero);
    EXPECT_EQ(Store(1, gm, "\"pin\":\"\""), kInvalid);  // an empty PIN stores nothing
    EXPECT_EQ(Store(1, gm, Pin("00000000")), kCiPinIncorrect);
    // File 2 is where a DER seal 1 would be, so finding it empty shows that the refusals above
    // wrote no seal there.
    EXPECT_TRUE(token.File(2).empty());
    EXPECT_EQ(Store(1, "{\"info\":\"AA==\"}"), -2113404814);  // a part missing

    // Seal 2 alone: 803 wants seal 1.
    ASSERT_EQ(Store(2, gm), 0);
    // With seal 2 present and seal 1 absent, the summary of all seals is refused as a whole
    // instead of listing the one that exists.
    EXPECT_EQ(Call(Request(803, "\"idx\":0")).code, kNoSeal);
    // A picture-only seal 1 has no label but details and a structure.
    ASSERT_EQ(
        Call(Request(404, Pin() + ",\"usage\":1,\"seal\":\"" + Base64(BytesOf("12345")) + "\""))
            .code,
        0);
    // Usage 2 supplies the picture that the answers below return; the "12345" sent with usage 1
    // appears in none of them.
    ASSERT_EQ(Call(Request(404, Pin() + ",\"usage\":2,\"seal\":\"" + Base64(picture) + "\"")).code,
              0);
    EXPECT_EQ(Call(Request(802, "\"idx\":1")).code, kNoSeal);
    const Answer details = Call(Request(203, "\"idx\":1"));
    EXPECT_EQ(details.code, 0);
    EXPECT_EQ(details.data, "{\"pic\":\"" + Base64(picture) + "\"}");
    EXPECT_EQ(Call(Request(205, "\"idx\":1")).data,
              "{\"type\":4, \"SealStruct\":\"" + Base64(picture) + "\"}");
    // Index 7 was never stored. The exact code is left open; what counts is that it is not 0 and
    // that no data comes with it.
    const Answer missing = Call(Request(801, "\"idx\":7"));
    EXPECT_NE(missing.code, 0);
    EXPECT_FALSE(missing.hasData);
}

}  // namespace
