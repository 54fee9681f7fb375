// The command layer's one reader and one writer: request members read as bytes (base64 or
// characters; fixed fields, NUL-ended heap texts and texts by their length; plain or cleared
// buffers) and the answer's code written in the form the command answers it, with its data.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_limits.h"
#include "ci/record/drav_c_ci_read.h"

namespace {

// A marker for "the code of an empty text": DRAV_E_INVALID_ARGUMENT where the member is required,
// else DRAV_E_BASE64_DECODE.
constexpr uint32_t kEmpty = 0x12345678;

// Copies by the buffer's own size and not up to a NUL, so bytes such as "ab\0c" compare in full,
// all four of them.
std::string Bytes(const CDravWiped& out) {
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}
std::string Bytes(const DravCiBytes& out) {
    return std::string(out.begin(), out.end());
}

// The same text read into both kinds of output: both agree, and the bytes are returned.
uint32_t ReadBoth(DravCiText text, DravCiEmpty empty, std::string* bytes) {
    static const DRAV_REQ_PARAM req{};
    CDravWiped wiped;
    DravCiBytes plain;
    const uint32_t rc = drav_c_ci_readBase64(&req, text, empty, &wiped);
    EXPECT_EQ(drav_c_ci_readBase64(&req, text, empty, &plain), rc);
    // The contents are compared after DRAV_OK; for other codes both sides are the same value and
    // the check holds by itself, so what a failed read leaves in a buffer is left open.
    EXPECT_EQ(Bytes(wiped), rc == DRAV_OK ? Bytes(plain) : Bytes(wiped));
    *bytes = Bytes(plain);
    return rc;
}

// Each text is read under both policies for an empty one. The policy may change the code of an
// empty or absent text, while good and malformed base64 must give the same result under either.
TEST(CiRecordRead, Base64FromEveryKindOfMember) {
    struct Case {
        const char* name;
        DravCiText text;
        uint32_t rc;
        const char* bytes;
    };
    // Eight characters fill the array and leave no room for a NUL, which C++ does not accept as a
    // string initialiser for char[8]; hence the memcpy. A reader that ran past the field's size
    // would leave the array.
    static char full[8];
    std::memcpy(full, "YWJjZA==", 8);  // a field filled to its end: no NUL behind the text
    static char field[16] = "YWJj";
    static const char heap[] = "YWJjZA==";
    static const char junk[] = "Y!==";
    // In base64 the length is an upper limit and a NUL within it still ends the text: of
    // "YWJjZA==" a length of 4 leaves "YWJj", which is "abc", and "\0YWJj" with length 5 counts as
    // empty. Padding alone is not empty but malformed, so "====" gives DRAV_E_BASE64_DECODE under
    // both policies.
    const Case cases[] = {
        {"fixed field", drav_c_ci_field("m", field), DRAV_OK, "abc"},
        {"field without a NUL", drav_c_ci_field("m", full), DRAV_OK, "abcd"},
        {"NUL-ended heap text", drav_c_ci_nulEnded("m", heap), DRAV_OK, "abcd"},
        {"heap text by its length", drav_c_ci_byLength("m", heap, 8), DRAV_OK, "abcd"},
        {"length cuts the text", drav_c_ci_byLength("m", heap, 4), DRAV_OK, "abc"},
        {"absent heap text", drav_c_ci_nulEnded("m", nullptr), kEmpty, ""},
        {"absent text with a length", drav_c_ci_byLength("m", nullptr, 8), kEmpty, ""},
        {"empty text", drav_c_ci_nulEnded("m", ""), kEmpty, ""},
        {"NUL first within the length", drav_c_ci_byLength("m", "\0YWJj", 5), kEmpty, ""},
        {"not base64", drav_c_ci_nulEnded("m", junk), DRAV_E_BASE64_DECODE, ""},
        {"only padding", drav_c_ci_nulEnded("m", "===="), DRAV_E_BASE64_DECODE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        EXPECT_EQ(ReadBoth(c.text, DravCiEmpty::kRefused, &bytes),
                  c.rc == kEmpty ? DRAV_E_INVALID_ARGUMENT : c.rc);
        EXPECT_EQ(ReadBoth(c.text, DravCiEmpty::kUndecodable, &bytes),
                  c.rc == kEmpty ? DRAV_E_BASE64_DECODE : c.rc);
        if (c.rc == DRAV_OK) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(CiRecordRead, ValByItsFormAndEnd) {
    // rc: val read where an empty one is undecodable; required: read where the command requires
    // it (the same but for an empty val, refused in either form).
    struct Case {
        const char* name;
        const char* val;
        uint32_t valLen;
        uint32_t typID;
        bool byLength;
        uint32_t rc;
        uint32_t required;
        // A std::string and not a C string, because a val read by its length may hold a NUL that
        // belongs to the value.
        std::string bytes;
    };
    constexpr uint32_t kRefused = DRAV_E_INVALID_ARGUMENT;
    // The form decides what a NUL means and what empty means. Characters "ab\0c" give "ab" when
    // NUL-ended and all four bytes when read by valLen 4. No characters are a good, empty value
    // under kUndecodable, while no base64 is an error there; under kRefused both give
    // DRAV_E_INVALID_ARGUMENT.
    const Case cases[] = {
        {"characters up to the NUL", "ab\0c", 4, 0, false, DRAV_OK, DRAV_OK, "ab"},
        {"characters by valLen", "ab\0c", 4, 0, true, DRAV_OK, DRAV_OK, std::string("ab\0c", 4)},
        {"any typID but 1 is characters", "YWJj", 4, 2, false, DRAV_OK, DRAV_OK, "YWJj"},
        {"absent val is no bytes", nullptr, 0, 0, false, DRAV_OK, kRefused, ""},
        {"absent val by valLen", nullptr, 5, 0, true, DRAV_OK, kRefused, ""},
        {"empty characters", "", 0, 0, false, DRAV_OK, kRefused, ""},
        {"characters by a valLen of 0", "ab", 0, 0, true, DRAV_OK, kRefused, ""},
        {"base64", "YWJj", 4, 1, false, DRAV_OK, DRAV_OK, "abc"},
        {"base64 by valLen", "YWJj", 4, 1, true, DRAV_OK, DRAV_OK, "abc"},
        {"empty base64", "", 0, 1, false, DRAV_E_BASE64_DECODE, kRefused, ""},
        {"absent base64", nullptr, 0, 1, true, DRAV_E_BASE64_DECODE, kRefused, ""},
        {"bad base64", "%%%%", 4, 1, false, DRAV_E_BASE64_DECODE, DRAV_E_BASE64_DECODE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = std::make_unique<DRAV_REQ_PARAM>();
        std::memset(req.get(), 0, sizeof(*req));
        // The member points at a literal that the test does not own, so nothing may write through
        // it or free it with the record.
        req->val = const_cast<char*>(c.val);
        req->valLen = c.valLen;
        req->typID = c.typID;
        const DravCiText val = c.byLength ? drav_c_ci_byLength("raw", req->val, req->valLen)
                                          : drav_c_ci_nulEnded("raw", req->val);
        for (const DravCiEmpty empty : {DravCiEmpty::kUndecodable, DravCiEmpty::kRefused}) {
            // For "empty base64" this picks DRAV_E_BASE64_DECODE in the first round and
            // DRAV_E_INVALID_ARGUMENT in the second; for "bad base64" the two columns are the
            // same.
            const uint32_t rc = empty == DravCiEmpty::kRefused ? c.required : c.rc;
            CDravWiped wiped;
            DravCiBytes plain;
            EXPECT_EQ(drav_c_ci_readVal(req.get(), val, empty, &wiped), rc);
            EXPECT_EQ(drav_c_ci_readVal(req.get(), val, empty, &plain), rc);
            if (rc == DRAV_OK) {
                EXPECT_EQ(Bytes(wiped), c.bytes);
                EXPECT_EQ(Bytes(plain), c.bytes);
            }
        }
    }
}

// The response record as the frame would answer it.
std::string Answer(const DRAV_RES_PARAM& res) {
    CDravWiped text;
    EXPECT_TRUE(drav_c_ci_writeResponse(&res, DRAV_CI_ANSWER_LIMIT, &text));
    return text.chars();
}

TEST(CiRecordWrite, CodeInTheCommandsFormWithItsData) {
    // Under kUnsignedOwnNegative -1 and -2 keep their sign while a DRAV_E code is written
    // unsigned; under kUnsigned the same -1 becomes 4294967295.
    constexpr long kMissing = -1;
    constexpr long kNoMemory = -2;
    struct Case {
        const char* name;
        long rc;
        DravCiSign sign;
        std::string data;
        uint32_t kind;
        // Also the code in the answer's text. The 32-bit code is taken as signed or unsigned:
        // -2113404837 + 4294967296 = 2181562459, so one code has two written forms, and long must
        // be wider than 32 bits to hold the second.
        long returned;
        const char* answer;
    };
    const Case cases[] = {
        {"success with text", DRAV_OK, DravCiSign::kSigned, "a\"b", DRAV_CI_DATA_TEXT, 0,
         R"({"type":7,"code":0,"data":"a\"b"})"},
        {"success with JSON", DRAV_OK, DravCiSign::kUnsigned, R"({"a": [1]})", DRAV_CI_DATA_JSON, 0,
         R"({"type":7,"code":0,"data":{"a":[1]}})"},
        {"success with no data", DRAV_OK, DravCiSign::kSigned, "", DRAV_CI_DATA_TEXT, 0,
         R"({"type":7,"code":0})"},
        {"signed failure, data dropped", DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned, "x",
         DRAV_CI_DATA_TEXT, -2113404837, R"({"type":7,"code":-2113404837})"},
        {"unsigned failure", DRAV_E_INVALID_ARGUMENT, DravCiSign::kUnsigned, "", DRAV_CI_DATA_TEXT,
         2181562459, R"({"type":7,"code":2181562459})"},
        {"unsigned -1", kMissing, DravCiSign::kUnsigned, "", DRAV_CI_DATA_TEXT, 4294967295,
         R"({"type":7,"code":4294967295})"},
        {"own -1 stays negative", kMissing, DravCiSign::kUnsignedOwnNegative, "", DRAV_CI_DATA_TEXT,
         -1, R"({"type":7,"code":-1})"},
        {"own -2 stays negative", kNoMemory, DravCiSign::kUnsignedOwnNegative, "",
         DRAV_CI_DATA_TEXT, -2, R"({"type":7,"code":-2})"},
        {"other codes unsigned", DRAV_E_INVALID_ARGUMENT, DravCiSign::kUnsignedOwnNegative, "",
         DRAV_CI_DATA_TEXT, 2181562459, R"({"type":7,"code":2181562459})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DRAV_RES_PARAM res = {};
        res.type = 7;
        EXPECT_EQ(drav_c_ci_reply(&res, c.rc, c.sign, c.data, c.kind), c.returned);
        EXPECT_EQ(Answer(res), c.answer);
        // Comes after Answer, which still reads the data that the reply left in the record.
        l_freeMallocInDRAV_RES_PARAM(&res);
    }
}

TEST(CiRecordWrite, Base64Data) {
    // The first byte is 0, so the length has to count and not a NUL. The bits 000000 001111 111101
    // 100001 are the indexes 0, 15, 61 and 33, which base64 writes as AP9h; three bytes need no
    // padding.
    const uint8_t bytes[] = {0, 0xFF, 'a'};
    struct Case {
        const char* name;
        long rc;
        size_t length;
        const char* answer;
    };
    const Case cases[] = {
        {"bytes", DRAV_OK, sizeof(bytes), R"({"type":7,"code":0,"data":"AP9h"})"},
        {"no bytes, no data", DRAV_OK, 0, R"({"type":7,"code":0})"},
        {"failure", DRAV_E_BASE64_DECODE, sizeof(bytes), R"({"type":7,"code":-2113404891})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DRAV_RES_PARAM res = {};
        res.type = 7;
        drav_c_ci_replyBase64(&res, c.rc, DravCiSign::kSigned, bytes, c.length);
        EXPECT_EQ(Answer(res), c.answer);
        l_freeMallocInDRAV_RES_PARAM(&res);
    }
    std::string text = "x";
    EXPECT_TRUE(drav_c_ci_appendBase64(bytes, sizeof(bytes), &text));
    EXPECT_EQ(text, "xAP9h");
}

}  // namespace
