// The device, PIN, token-file and user-record commands of DRAV_C_CI on the virtual token, and
// their malformed requests as a table.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "KitCiCall.h"
#include "KitLogRecords.h"
#include "KitPrinted.h"
#include "KitTokenContext.h"
#include "ci/licence/drav_c_licence_records.h"

namespace {

using KitTest::CiAnswer;
using KitTest::CiCall;

using namespace KitTest;

// Drives the JSON command interface from end to end: Request builds the text, CiCall runs it, and
// the tests judge the answer's code and data. CommandTest recreates the four areas before a test,
// so changed PINs and used tries do not carry over. The device key is not reset there, so a test
// that changes it must put it back. The record functions and the malformed requests are tested
// without that fixture.
constexpr long long kInvalid = -2113404837;       // 0x8208005B signed
constexpr long long kNotSupported = -2113404838;  // 0x8208005A signed
// This code is positive as a signed 32-bit number, so unlike the two above it needs no signed
// form.
constexpr long long kCiPinIncorrect = 0x0A000024;

// A request of the command with the token's keySN and the members given (JSON text without braces).
std::string Request(int type, const std::string& members = "") {
    // The members are pasted in as they are, so the caller quotes and escapes them. Request(106,
    // "\"randLen\":32") gives type, keySN and randLen in one object; without members no trailing
    // comma is left.
    return "{\"type\":" + std::to_string(type) + ",\"keySN\":\"" + TokenKeySn() + "\"" +
           (members.empty() ? "" : "," + members) + "}";
}

int RetryCount(const CiAnswer& answer) {
    cJSON* json = cJSON_Parse(answer.data.c_str());
    // -1 stands for data that is not JSON and cannot be mistaken for a count. JSON that does parse
    // must hold retryCnt, since the item is read without a check.
    const int n = json != nullptr ? cJSON_GetObjectItem(json, "retryCnt")->valueint : -1;
    cJSON_Delete(json);
    return n;
}

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The areas are selected by single bits. The 10 tries given here are the starting point
        // for the counts the tests expect.
        for (int area : {1, 2, 4, 8}) {
            ASSERT_EQ(
                CiCall(Request(501, "\"asymid\":" + std::to_string(area) + ",\"authCode\":\"" +
                                        kDeviceKey + "\",\"adminPin\":\"" + kAdminPin +
                                        "\",\"retryCnt\":10,\"pin\":\"" + kUserPin + "\""))
                    .code,
                0)
                << area;
        }
    }
};

TEST_F(CommandTest, PinsAndAreas) {
    const std::string pin = std::string("\"pin\":\"") + kUserPin + "\"";
    CiAnswer a = CiCall(Request(101, "\"asymid\":2," + pin));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(RetryCount(a), 10);
    a = CiCall(Request(101, "\"asymid\":2,\"pin\":\"00000000\""));
    EXPECT_EQ(a.code, kCiPinIncorrect);
    // One wrong PIN takes one of the 10 tries given in SetUp.
    EXPECT_EQ(RetryCount(a), 9);
    a = CiCall(Request(101, "\"asymid\":2,\"pin\":\"12345678901234567\""));
    EXPECT_EQ(a.code, kInvalid);
    // 17 characters are refused as a bad argument, not as a wrong PIN, and so no retry count comes
    // with the answer.
    EXPECT_FALSE(a.hasData);

    EXPECT_EQ(CiCall(Request(500, "\"asymid\":2," + pin + ",\"newPin\":\"88776655\"")).code, 0);
    EXPECT_EQ(CiCall(Request(101, "\"asymid\":2,\"pin\":\"88776655\"")).code, 0);
    // Command 502 sets the user PIN on the administrator's authority: the current one, 88776655,
    // is not given. The literal has to match the kAdminPin used in SetUp.
    EXPECT_EQ(CiCall(Request(502, "\"asymid\":2,\"adminPin\":\"12345678\"," + pin)).code, 0);
    EXPECT_EQ(CiCall(Request(101, "\"asymid\":2," + pin)).code, 0);

    // Recreated without a retry count: 15 tries.
    EXPECT_EQ(CiCall(Request(501, std::string("\"asymid\":1,\"authCode\":\"") + kDeviceKey +
                                      "\",\"adminPin\":\"12345678\"," + pin))
                  .code,
              0);
    // The wrong PIN is itself one of the 15 tries, which leaves 14.
    EXPECT_EQ(RetryCount(CiCall(Request(101, "\"asymid\":1,\"pin\":\"00000000\""))), 14);
    // The device key changed and back.
    EXPECT_EQ(CiCall(Request(503, std::string("\"pin\":\"") + kDeviceKey +
                                      "\",\"authCode\":\"abcdefghijklmnop\""))
                  .code,
              0);
    // For 503 "pin" is the present device key and "authCode" the new one. SetUp authenticates with
    // kDeviceKey, so the next test depends on this step.
    EXPECT_EQ(CiCall(Request(503, std::string("\"pin\":\"abcdefghijklmnop\",\"authCode\":\"") +
                                      kDeviceKey + "\""))
                  .code,
              0);
}

// A keySN that names no plugged token, and one that no library serves: each answers a code that
// says so, and with no tries (no token was asked: a count of 0 would read as a blocked PIN); the
// log says why.
TEST_F(CommandTest, UnknownKeySnsAreSaidAsSuch) {
    // The first keySN keeps the prefix of a served token and fails on the serial after the
    // underscore; the second already fails on the prefix.
    const struct {
        std::string keySN;
        long long code;
        std::string said;
    } cases[] = {
        {std::string(kTokenVid) + "_NOSUCHSERIAL", CiSigned(0x82080051),
         R"(no plugged token has the serial "NOSUCHSERIAL")"},
        {"ZZ_1", CiSigned(0x82080000), R"(no loaded library serves the keySN "ZZ_1")"},
    };
    KitTest::CKitLogRecords logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keySN);
        // Without this, a record from the row before could satisfy the search.
        logs.Clear();
        // Written out by hand because Request would put in the plugged token's keySN.
        const CiAnswer a = CiCall(R"({"type":101,"asymid":2,"keySN":")" + c.keySN + R"(","pin":")" +
                                  kUserPin + "\"}");
        EXPECT_EQ(a.code, c.code);
        EXPECT_FALSE(a.hasData);
        EXPECT_TRUE(logs.Said(c.said)) << "no record says: " << c.said;
    }
    // The plugged token's PIN was not touched.
    const CiAnswer a = CiCall(Request(101, std::string(R"("asymid":2,"pin":")") + kUserPin + "\""));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(RetryCount(a), 10);
}

TEST_F(CommandTest, PresenceListAndRandom) {
    CiAnswer a = CiCall(Request(104));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, "{\"RSA\":0,\"SM2\":0,\"SEAL\":0}");
    a = CiCall("{\"type\":105}");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, TokenKeySn());
    a = CiCall(Request(106, "\"randLen\":32"));
    EXPECT_EQ(a.code, 0);
    // The bytes come as Base64: 32 bytes take 11 groups of three, so 4 * 11 = 44 characters. In
    // the same way 65536 bytes take 21846 groups, which is 87384 characters.
    EXPECT_EQ(a.data.size(), 44u);
    // The most a request may ask for, and one byte more.
    a = CiCall(Request(106, "\"randLen\":65536"));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data.size(), 87384u);
    EXPECT_EQ(CiCall(Request(106, "\"randLen\":65537")).code, kInvalid);
}

TEST_F(CommandTest, TokenFile) {
    // Writing, reading and deleting share these members, since usage and PIN must be the same for
    // all three to reach the same file.
    const std::string where = std::string("\"usage\":3,\"pin\":\"") + kUserPin + "\"";
    EXPECT_EQ(CiCall(Request(107, where + ",\"signData\":\"a \\\"quoted\\\" text\"")).code, 0);
    CiAnswer a = CiCall(Request(108, where));
    EXPECT_EQ(a.code, 0);
    // The content is the value of "raw", escaped as JSON.
    cJSON* json = cJSON_Parse(a.data.c_str());
    ASSERT_NE(json, nullptr) << a.data;
    EXPECT_STREQ(cJSON_GetObjectItem(json, "raw")->valuestring, "a \"quoted\" text");
    cJSON_Delete(json);
    EXPECT_EQ(CiCall(Request(109, where)).code, 0);
    // The file is gone by now. The failure is told on the error stream, and standard output, which
    // belongs to the application, stays empty.
    const KitTest::Printed printed =
        KitTest::WhilePrinting([&] { a = CiCall(Request(108, where)); });
    EXPECT_NE(printed.err.find("read file error"), std::string::npos);
    EXPECT_EQ(printed.out, "");
    EXPECT_NE(a.code, 0);
    EXPECT_FALSE(a.hasData);
    EXPECT_EQ(CiCall("{\"type\":107,\"keySN\":\"\",\"signData\":\"x\"}").code, -1);
}

TEST_F(CommandTest, UserRecords) {
    const std::string pin = std::string("\"pin\":\"") + kUserPin + "\"";
    // The record stored is oid and raw joined, "GJJ:" and "G-1" giving "GJJ:G-1". Writing takes
    // the PIN; reading with 504 does not.
    EXPECT_EQ(CiCall(Request(505, "\"oid\":\"GJJ:\",\"raw\":\"G-1\"," + pin)).code, 0);
    EXPECT_EQ(CiCall(Request(504, "\"usage\":1")).data, "GJJ:G-1");
    // Usage 1 reads the GJJ record and usage 0 the SBJ record. A kind that was not written yet
    // answers success, not an error.
    CiAnswer a = CiCall(Request(504, "\"usage\":0"));
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.data, "");
    EXPECT_EQ(CiCall(Request(505, "\"oid\":\"SBJ:\",\"raw\":\"S-1\"," + pin)).code, 0);
    // The second GJJ record replaces the first and must leave the SBJ record written in between as
    // it was.
    EXPECT_EQ(CiCall(Request(505, "\"oid\":\"GJJ:\",\"raw\":\"G-2\"," + pin)).code, 0);
    EXPECT_EQ(CiCall(Request(504, "\"usage\":1")).data, "GJJ:G-2");
    EXPECT_EQ(CiCall(Request(504, "\"usage\":0")).data, "SBJ:S-1");
}

TEST(Records, LookupFindsTheLastRecordOfEachKind) {
    // The text is a run of NUL-terminated entries, closed by an empty one. "GJJ:1" starts at 5;
    // the entry at 11 has "xx" before its prefix, so the pointer is 13. What follows the empty
    // entry is not looked at.
    const char text[] = "none\0GJJ:1\0xxSBJ:2\0\0GJJ:ignored";
    const char* gjj = nullptr;
    const char* sbj = nullptr;
    l_getLicenceExtension(text, sizeof(text), &gjj, &sbj);
    EXPECT_EQ(gjj, text + 5);
    EXPECT_EQ(sbj, text + 13);
    gjj = sbj = nullptr;
    // The first entry is already empty, so the list ends before GJJ. The length 7 is the leading
    // NUL, five characters and the closing NUL.
    l_getLicenceExtension("\0GJJ:1", 7, &gjj, &sbj);
    EXPECT_EQ(gjj, nullptr);
    std::string stored;
    ASSERT_TRUE(drav_c_licenceWithRecord(text, sizeof(text), "SBJ:3", &stored));
    // Only the recognised records are kept: "none" and "xx" are gone, and SBJ:2 gives way to
    // SBJ:3. The length 12 is needed because the text contains NULs.
    EXPECT_EQ(stored, std::string("GJJ:1\0SBJ:3\0", 12));
    // The prefix and 252 digits make 256 characters, which is too long for a record.
    EXPECT_FALSE(drav_c_licenceWithRecord("", 1, "GJJ:" + std::string(252, '9'), &stored));
}

TEST(CommandRequests, MalformedPerCommand) {
    struct Case {
        const char* request;
        long long code;
    };
    // No library serves the keySN "x", yet the answers are argument codes and not the code for an
    // unknown keySN: the members are checked before a token is looked for. An area selector of 3
    // answers "not supported", while a missing member answers "invalid".
    const Case cases[] = {
        {R"({"type":101,"keySN":"x","pin":"12345678901234567890"})", kInvalid},
        {R"({"type":106,"keySN":"x"})", kInvalid},
        {R"({"type":500,"keySN":"x","pin":"11223344"})", kInvalid},
        {R"({"type":501,"keySN":"x","asymid":3,"authCode":"k"})", kNotSupported},
        {R"({"type":501,"keySN":"x","asymid":1})", kInvalid},
        {R"({"type":503,"keySN":"x","pin":"1234567812345678"})", kInvalid},
        {R"({"type":504,"keySN":"x","usage":2})", kInvalid},
        {R"({"type":504,"usage":1})", kInvalid},
        {R"({"type":505,"keySN":"x","oid":"ABC:","raw":"1","pin":"1"})", kInvalid},
        {R"({"type":505,"keySN":"x","oid":"GJJ:","pin":"1"})", kInvalid},
        {R"({"type":505,"keySN":"x","oid":"GJJ:","raw":"1"})", kInvalid},
        {R"({"type":109,"keySN":"","pin":"1"})", -1},
        {R"({"type":108,"keySN":"","pin":"1"})", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(CiCall(c.request).code, c.code);
    }
    std::string longCode(R"({"type":505,"keySN":"x","oid":"GJJ:","pin":"1","raw":")");
    longCode += std::string(256, '7') + "\"}";
    EXPECT_EQ(CiCall(longCode).code, kInvalid);
}

}  // namespace
