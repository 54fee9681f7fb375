// The JSON command frame of the build the test is linked with: request parsing into the record
// (synonyms, shares, limits), the response text (as the tree would print it, and its limit),
// dispatch through the 150 slots, the frame's own rejections as a table of malformed requests,
// the sizes a request may ask for, file inputs that are no files, the checked entry point, and
// masked logging.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitLogRecords.h"
#include "KitMockSkf.h"
#include "KitScratch.h"
#include "KitVirtualToken.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "cfg/drav_c_config.h"
#include "ci/frame/drav_ci.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_limits.h"
#include "log/drav_logger.h"

namespace {

// The frame prints its own rejections in this unsigned form, while many handlers print the same 32
// bits signed: 2181562459 - 4294967296 = -2113404837. Expected texts must use the form that fits
// the command.
constexpr char kRejected[] = "2181562459";  // 0x8208005B printed unsigned

// The entry point returns 0 even for a request it refuses; the failure stands only in the answer's
// "code". It is not told the size of the buffer, so the buffer must hold the longest answer the
// frame will write.
std::string Ci(const std::string& request) {
    std::vector<char> response(1 << 20);
    EXPECT_EQ(DRAV_C_CI(request.c_str(), response.data()), 0);
    return response.data();
}

// The parsed record of a request (released by the test through Free).
struct Parsed {
    // make_unique value-initialises the record, so its pointers start out null and the destructor
    // can release it whatever the parser did.
    std::unique_ptr<DRAV_REQ_PARAM> req = std::make_unique<DRAV_REQ_PARAM>();
    uint32_t rc = 0;
    // The body runs before the members are destroyed, so what the record points to is released
    // while the record itself still exists.
    ~Parsed() { l_freeMallocInDRAV_REQ_PARAM(req.get()); }
};

// Handed back through a pointer because a Parsed can be neither copied nor moved: its destructor
// is declared and it holds a unique_ptr.
std::unique_ptr<Parsed> Parse(const std::string& text) {
    auto parsed = std::make_unique<Parsed>();
    parsed->rc = l_GetDRAV_REQ_PARAM(text.c_str(), parsed->req.get());
    return parsed;
}

// Configures two token libraries before the first test. MOCK is the mock library whose tokens
// appear as "MOCK_" names; GONE points to a path that does not exist, and it is the one name that
// command 103 is later expected to list.
class CiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(DRAV_C_SetConfigInfo(
                      KitTest::ConfigArray({KitTest::ConfigRecord(10, "MOCK", KIT_MOCK_SKF),
                                            KitTest::ConfigRecord(10, "GONE", "/no/such.so")})
                          .c_str()),
                  0);
    }
};
// Registered while static objects are initialised, which is before the tests are run. GoogleTest
// owns the environment from then on, so nothing here may delete it.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CiEnvironment());

TEST(RequestRecord, NumbersSynonymsAndTexts) {
    // "Type" and "KeySN" are spelled with capitals on purpose of the match: member names are
    // compared without regard to case. Several names share one field, and where two of them are
    // present the reader's order decides, not the request's: "dn" is written before "raw", yet val
    // becomes "RAW".
    const auto p = Parse(R"({"Type":300,"devType":7,"asymid":2,"ptx_c2_len":9,"nocrl":1,
        "appID":4,"isRaw":5,"retryCnt":6,"idx":8,"modLen":2048,"randLen":3,
        "KeySN":"VT_1","adminPin":"87654321","pin":"123456","deviceID":"dev","url":"http://x",
        "signData":"sd","prikey":"pk","symKey":"sk","pubkey":"PUB","filepath":"F",
        "dn":"CN=x","raw":"RAW"})");
    ASSERT_EQ(p->rc, 0u);
    const DRAV_REQ_PARAM& r = *p->req;
    EXPECT_EQ(r.type, 300u);
    EXPECT_EQ(r.devType, 7u);
    EXPECT_EQ(r.asymid, 2u);
    EXPECT_EQ(r.ptx_c2_len, 9u);
#if DRAV_PROFILE_NOCRL
    EXPECT_EQ(r.nocrl, 1u);
#endif
    EXPECT_EQ(r.usage, 4u);     // "appID" before "isRaw"
    EXPECT_EQ(r.typID, 6u);     // "retryCnt" before "idx"
    EXPECT_EQ(r.algID, 2048u);  // "modLen" before "randLen"
    EXPECT_STREQ(r.keySN, "VT_1");
    // The administrator's PIN travels in the oid field, just as a public key travels in cert
    // below. A handler must therefore know which meaning its command gives the field.
    EXPECT_STREQ(r.oid, "87654321");
    EXPECT_STREQ(r.pin, "123456");
    EXPECT_STREQ(r.deviceID, "dev");
    EXPECT_STREQ(r.url, "http://x");
    EXPECT_STREQ(r.signData, "sd");
    EXPECT_STREQ(r.prikey, "pk");
    EXPECT_STREQ(r.symKey, "sk");
    EXPECT_STREQ(r.cert, "PUB");
    // The length is that of the text without its NUL, here the three characters of "PUB".
    EXPECT_EQ(r.certLen, 3u);
    EXPECT_STREQ(r.val, "RAW");  // "raw" before "dn"
    EXPECT_EQ(r.valLen, 3u);
}

TEST(RequestRecord, ValueKindsAndAbsentKeys) {
    // An object under "dn" is kept as its compact JSON text, while an array there is ignored. A
    // member of the wrong kind does not fail the request: a number field stays 0 and a text field
    // stays empty. The fraction of 3.9 is dropped.
    const struct {
        const char* request;
        const char* val;  // null: no val
        uint32_t type;
    } cases[] = {
        {R"({"dn":{"CN":"x","O":["a"]}})", R"({"CN":"x","O":["a"]})", 0},
        {R"({"dn":["CN=x"]})", nullptr, 0},
        {R"({"raw":5,"dn":"later"})", nullptr, 0},  // the first present key wins, ignored or not
        {R"({"type":"300","pin":5,"keySN":null})", nullptr, 0},
        {R"({"type":3.9})", nullptr, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto p = Parse(c.request);
        ASSERT_EQ(p->rc, 0u);
        EXPECT_EQ(p->req->type, c.type);
        EXPECT_STREQ(p->req->pin, "");
        EXPECT_STREQ(p->req->keySN, "");
        if (c.val == nullptr) {
            // val is a pointer and stays null when absent, whereas pin and keySN are arrays inside
            // the record and can only be empty. Handlers can tell a missing val from an empty one,
            // but not a missing pin.
            EXPECT_EQ(p->req->val, nullptr);
        } else {
            EXPECT_STREQ(p->req->val, c.val);
        }
    }
}

TEST(RequestRecord, SharesFromBase64) {
    // "AQID" decodes to the bytes 1, 2, 3 and "BA==" to the single byte 4. Text that is not base64
    // leaves its share all zero without refusing the request, unlike a share that is too long.
    const auto p = Parse(R"({"ptx_d1":"AQID","ptx_pubkey":"BA==","ptx_k1":"not base64!",
        "ptx_c2":")" + std::string(172, 'A') +
                         R"("})");
    ASSERT_EQ(p->rc, 0u);
    EXPECT_EQ(p->req->ptx_d1[0], 1);
    EXPECT_EQ(p->req->ptx_d1[2], 3);
    EXPECT_EQ(p->req->ptx_d1[3], 0);
    EXPECT_EQ(p->req->ptx_pubkey[0], 4);
    EXPECT_EQ(p->req->ptx_k1[0], 0);
    EXPECT_EQ(p->req->ptx_c2[128], 0);  // 172 characters are 129 zero bytes: they fit
    // 176 characters decode to 132 bytes, more than a slot holds: the request is refused.
    EXPECT_EQ(Parse(R"({"ptx_c2":")" + std::string(176, 'A') + R"("})")->rc,
              DRAV_E_INVALID_ARGUMENT);
}

TEST(RequestRecord, FieldLimitsRefuseRatherThanCut) {
    // The fixed fields need a byte for the NUL: 259 characters fit keySN and pin, 260 do not.
    // "raw" has no such bound and takes a whole mebibyte. An overlong keySN has a return code of
    // its own here; in an answer of the frame it looks like the other refusals.
    const struct {
        std::string request;
        uint32_t rc;
    } cases[] = {
        {R"({"keySN":")" + std::string(259, 'k') + R"("})", 0},
        {R"({"keySN":")" + std::string(260, 'k') + R"("})", 0xFFFFFFFF},
        {R"({"pin":")" + std::string(259, 'p') + R"("})", 0},
        {R"({"pin":")" + std::string(260, 'p') + R"("})", DRAV_E_INVALID_ARGUMENT},
        {R"({"adminPin":")" + std::string(300, 'a') + R"("})", DRAV_E_INVALID_ARGUMENT},
        {R"({"signData":")" + std::string(1024, 's') + R"("})", DRAV_E_INVALID_ARGUMENT},
        {R"({"prikey":")" + std::string(4095, 'k') + R"("})", 0},
        {R"({"symKey":")" + std::string(4096, 'k') + R"("})", DRAV_E_INVALID_ARGUMENT},
        {R"({"raw":")" + std::string(1 << 20, 'r') + R"("})", 0},
        {"not JSON", DRAV_E_JSON},
        {"", DRAV_E_JSON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 20));
        const auto p = Parse(c.request + "");
        EXPECT_EQ(p->rc, c.rc);
        if (c.rc != 0) {
            // A refused record holds nothing.
            EXPECT_EQ(p->req->val, nullptr);
            EXPECT_STREQ(p->req->keySN, "");
        }
    }
    // The val of a refused request is not left behind.
    const auto refused = Parse(R"({"raw":"RAW","pin":")" + std::string(300, 'p') + R"("})");
    EXPECT_EQ(refused->rc, DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(refused->req->val, nullptr);
}

TEST(RequestRecord, LayoutOfThisBuild) {
    // The second build's request has no "nocrl" word after "url".
    const size_t gap = offsetof(DRAV_REQ_PARAM, signData) - offsetof(DRAV_REQ_PARAM, url);
    // The url field takes 260 bytes; the extra 4 in the other build are its "nocrl" word. Code
    // built for one layout would read signData and what follows at the wrong place in the other.
    EXPECT_EQ(gap, DravBuildProfile::kThis.readsNocrl ? 264u : 260u);
    EXPECT_EQ(offsetof(DRAV_REQ_PARAM, ptx_userId), 8u);
    // 18 slots of 130 bytes follow the first 8 bytes, so this field lies at 8 + 2340 = 2348.
    // Adding, removing or resizing a slot moves it.
    EXPECT_EQ(offsetof(DRAV_REQ_PARAM, ptx_c2_len), 8u + 18 * 130);
}

TEST(ResponseText, DataRulesAndCodeForms) {
    // The code is held in 64 bits so that both forms of one 32-bit value print as given,
    // -2113404837 as well as 2181562459. JSON data that does not parse is left out without turning
    // the answer into a failure.
    const struct {
        const char* name;
        uint32_t type;
        int64_t code;
        const char* data;
        uint32_t kind;
        const char* text;
    } cases[] = {
        {"plain data", 102, 0, "95560", DRAV_CI_DATA_TEXT,
         R"({"type":102,"code":0,"data":"95560"})"},
        {"JSON data as a value", 104, 0, R"({"RSA":1})", DRAV_CI_DATA_JSON,
         R"({"type":104,"code":0,"data":{"RSA":1}})"},
        {"JSON data that does not parse", 104, 0, "{", DRAV_CI_DATA_JSON,
         R"({"type":104,"code":0})"},
        {"data of a failure is dropped", 300, -2113404837, "x", DRAV_CI_DATA_TEXT,
         R"({"type":300,"code":-2113404837})"},
        {"except for command 101", 101, -2113404837, R"({"retryCnt":3})", DRAV_CI_DATA_TEXT,
         R"({"type":101,"code":-2113404837,"data":"{\"retryCnt\":3}"})"},
        {"unsigned form", 107, 2181562459, nullptr, 0, R"({"type":107,"code":2181562459})"},
        {"all ones", 4294967291u, -1, nullptr, 0, R"({"type":4294967291,"code":-1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DRAV_RES_PARAM res{};
        res.type = c.type;
        res.code = c.code;
        // A row without data leaves the pointer null, and the answer then has no "data" member at
        // all.
        if (c.data != nullptr) {
            ASSERT_TRUE(drav_c_ci_setData(&res, c.data, strlen(c.data), c.kind));
        }
        char text[256];
        EXPECT_EQ(l_genJson4DRAV_RES_PARAM(&res, text), 0u);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(l_freeMallocInDRAV_RES_PARAM(&res), 0u);
        // Releasing must also reset the pointer, so that the record does not keep the address of
        // freed memory.
        EXPECT_EQ(res.data, nullptr);
    }
}

// The tree's print of a response, as the frame once wrote every answer: the reference the
// answer written in one pass must match byte for byte.
std::string TreePrint(const DRAV_RES_PARAM& res) {
    cJSON* json = cJSON_CreateObject();
    // Both numbers pass through a double, which holds any 32-bit value exactly, signed or
    // unsigned.
    cJSON_AddNumberToObject(json, "type", static_cast<double>(res.type));
    cJSON_AddNumberToObject(json, "code", static_cast<double>(res.code));
    // Data goes out with a success only, except that command 101 keeps it with a failure too, as
    // its retry count is needed just then.
    if (res.data != nullptr && (res.code == 0 || res.type == 101)) {
        if (res.kind == DRAV_CI_DATA_JSON) {
            if (cJSON* value = cJSON_ParseWithLength(res.data, res.dataLen)) {
                // The object owns the parsed value from here on, so deleting the object below
                // frees both.
                cJSON_AddItemToObject(json, "data", value);
            }
        } else {
            // Passing c_str() ends the text at its first NUL although dataLen may go on, so the
            // writer under test has to cut there as well.
            cJSON_AddStringToObject(json, "data", std::string(res.data, res.dataLen).c_str());
        }
    }
    char* text = cJSON_PrintUnformatted(json);
    const std::string printed = text;
    cJSON_free(text);
    cJSON_Delete(json);
    return printed;
}

std::string Written(const DRAV_RES_PARAM& res, size_t limit) {
    CDravWiped text;
    EXPECT_TRUE(drav_c_ci_writeResponse(&res, limit, &text));
    // The size counts the NUL. That strlen agrees with it also shows that no NUL stands earlier in
    // the text.
    EXPECT_EQ(strlen(text.chars()) + 1, text.size());
    return text.chars();
}

TEST(ResponseText, WrittenOnceAsTheTreePrintsIt) {
    std::string everyByte;
    // Starts at 1 because a NUL would end the text. The upper half is not valid UTF-8 on its own,
    // which is fine here: both printers only have to produce the same bytes.
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    // The row with a NUL gives its length, 5, since a plain literal would already end at the NUL.
    // In the JSON row the text cannot simply be copied through: the tree drops the blanks and
    // prints 1e2 as 100 and "\/" as "/".
    const struct {
        const char* name;
        uint32_t type;
        int64_t code;
        std::string data;
        uint32_t kind;
    } cases[] = {
        {"every byte but NUL as text", 100, 0, everyByte, DRAV_CI_DATA_TEXT},
        {"a token list", 100, 0, R"([{"keySN":"VT_1","skfLib":"/usr/lib/a.so","type":41}])",
         DRAV_CI_DATA_TEXT},
        {"UTF-8 and escapes", 108, 0, "\xe4\xb8\xad \"q\" \\ / \t\r\n\b\f\x7f", DRAV_CI_DATA_TEXT},
        {"empty text", 102, 0, "", DRAV_CI_DATA_TEXT},
        {"text cut at its first NUL", 102, 0, std::string("ab\0cd", 5), DRAV_CI_DATA_TEXT},
        {"JSON with blanks and escapes", 308, 0,
         "{ \"a\" : [1, 2.5, -0, 1e2, 1E+300, true, null],\n \"b\":\"\\u00e9\\u0001\\/\" }",
         DRAV_CI_DATA_JSON},
        {"JSON that does not parse", 308, 0, "{\"a\":", DRAV_CI_DATA_JSON},
        {"a failure's data dropped", 300, -2113404837, "x", DRAV_CI_DATA_TEXT},
        {"101's data kept with a failure", 101, -2113404837, R"({"retryCnt":3})",
         DRAV_CI_DATA_TEXT},
        {"unsigned code", 311, 2181562480LL, "", DRAV_CI_DATA_TEXT},
        {"largest type", 4294967295u, -1, "", DRAV_CI_DATA_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DRAV_RES_PARAM res{};
        res.type = c.type;
        res.code = c.code;
        ASSERT_TRUE(drav_c_ci_setData(&res, c.data.data(), c.data.size(), c.kind));
        EXPECT_EQ(Written(res, DRAV_CI_ANSWER_LIMIT), TreePrint(res));
        l_freeMallocInDRAV_RES_PARAM(&res);
    }
}

TEST(ResponseText, AnswerLimit) {
    // {"type":300,"code":0,"data":"…"} with its NUL: 32 bytes beyond the data's characters.
    const std::string tooLong = R"({"type":300,"code":2181562377})";
    const struct {
        const char* name;
        std::string data;
        bool fits;
    } cases[] = {
        {"exactly the limit", std::string(DRAV_CI_ANSWER_LIMIT - 32, 'x'), true},
        {"one byte more", std::string(DRAV_CI_ANSWER_LIMIT - 31, 'x'), false},
        {"escapes counted: exactly the limit",
         std::string(DRAV_CI_ANSWER_LIMIT - 40, 'x') + "\n\t\\\"", true},
        {"escapes counted: one byte more",
         std::string(DRAV_CI_ANSWER_LIMIT - 40, 'x') + "\n\t\\\"x", false},
        {"a control character as six", std::string(DRAV_CI_ANSWER_LIMIT - 38, 'x') + "\x01", true},
        {"a control character as six, one more",
         std::string(DRAV_CI_ANSWER_LIMIT - 37, 'x') + "\x01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed, so the code is 0; with a failure code the data would be dropped and no row could
        // reach the limit.
        DRAV_RES_PARAM res{};
        res.type = 300;
        ASSERT_TRUE(drav_c_ci_setData(&res, c.data.data(), c.data.size(), DRAV_CI_DATA_TEXT));
        const std::string text = Written(res, DRAV_CI_ANSWER_LIMIT);
        if (c.fits) {
            EXPECT_EQ(text.size() + 1, DRAV_CI_ANSWER_LIMIT);
            EXPECT_EQ(text, TreePrint(res));
        } else {
            // An answer that is too long is replaced as a whole by a failure under the same type.
            // It is never cut, as a cut text would no longer be JSON.
            EXPECT_EQ(text, tooLong);
        }
        // The checked entry point's own limit is its length word's.
        EXPECT_EQ(Written(res, UINT32_MAX), TreePrint(res));
        l_freeMallocInDRAV_RES_PARAM(&res);
    }
}

// An answer of a real command on either side of the limit: the software cipher of 307 answers
// base64 of the padded ciphertext of the request's bytes.
TEST(ResponseText, CommandAnswersAtTheLimit) {
    const std::string key = "MDEyMzQ1Njc4OWFiY2RlZg==";  // 16 bytes
    // 786383 is one short of a multiple of 16 and 786400 is exactly one. With padding that always
    // adds at least a byte, the ciphertexts are 786384 and 786416 bytes, their base64 1048512 and
    // 1048556 characters.
    for (size_t plain : {size_t{786383}, size_t{786400}}) {
        SCOPED_TRACE(plain);
        // Four characters stand for three bytes, and an 'A' for six zero bits. 786383 leaves 2
        // when divided by 3, so one '=' replaces the last character; 786400 leaves 1, so there are
        // two.
        std::string raw(4 * ((plain + 2) / 3), 'A');  // base64 of `plain` zero bytes
        if (plain % 3 != 0) {
            raw.replace(raw.size() - (3 - plain % 3), std::string::npos, 3 - plain % 3, '=');
        }
        const std::string request =
            R"({"type":307,"algID":1025,"usage":0,"symKey":")" + key + R"(","raw":")" + raw + "\"}";
        std::vector<char> whole(4 << 20);
        // Goes in as the size of the buffer and comes back as the size of the answer with its NUL.
        // That second value decides below which answer the unchecked entry point must give.
        uint32_t capacity = static_cast<uint32_t>(whole.size());
        ASSERT_EQ(DRAV_C_CI_Ex(request.c_str(), whole.data(), &capacity), 0);
        EXPECT_EQ(std::string(whole.data()).find(R"({"type":307,"code":0,"data":")"), 0u);
        // The filler and the 64 spare bytes make a write beyond the limit visible instead of
        // letting it run off the buffer.
        std::vector<char> limited(DRAV_CI_ANSWER_LIMIT + 64, '#');
        ASSERT_EQ(DRAV_C_CI(request.c_str(), limited.data()), 0);
        if (capacity <= DRAV_CI_ANSWER_LIMIT) {
            EXPECT_EQ(std::string(limited.data()), std::string(whole.data()));
        } else {
            EXPECT_EQ(std::string(limited.data()), R"({"type":307,"code":2181562377})");
            EXPECT_EQ(limited[DRAV_CI_ANSWER_LIMIT], '#') << "nothing written past the limit";
        }
    }
}

// Numbers of a request that size the kit's work are refused before anything is allocated or
// generated.
TEST(Dispatch, SizesARequestMayAskFor) {
    const std::string invalid = "-2113404837";  // 0x8208005B signed
    // randLen 0 and 65537 lie just outside 1 to 65536, and modLen 4097 just above 4096. A modLen
    // of -2 becomes 4294967294 in the unsigned field, so the upper bound catches it too.
    const struct {
        std::string request;
        std::string code;
    } cases[] = {
        {R"({"type":106,"keySN":"MOCK_S1","randLen":0})", invalid},
        {R"({"type":106,"keySN":"MOCK_S1","randLen":65537})", invalid},
        {R"({"type":106,"keySN":"MOCK_S1","randLen":16777216})", invalid},
        {R"({"type":106,"keySN":"MOCK_S1","randLen":4294967294})", invalid},
        {R"({"type":700,"asymid":1,"modLen":4097})", invalid},
        {R"({"type":700,"asymid":1,"modLen":-2})", invalid},
        {R"({"type":606,"deviceID":"d","pin":"11223344","modLen":4294967295})", invalid},
        {R"({"type":606,"deviceID":"d","pin":"11223344","modLen":8192})", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string answer = Ci(c.request);
        // The closing brace directly after the code shows that no data follows it.
        EXPECT_NE(answer.find(R"(,"code":)" + c.code + "}"), std::string::npos) << answer;
    }
}

// The file commands' inputs: what is not a regular file is refused at once, not waited on (a
// FIFO without a writer) or read without end (/dev/zero); a link is followed to its file.
TEST(Dispatch, FileInputsThatAreNoFiles) {
    KitTest::CKitScratch scratch;
    const std::string fifo = scratch.Path("fifo");
    const std::string file = scratch.Path("file");
    const std::string link = scratch.Path("link");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here ever does.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(KitTest::WriteFile(file, "content"));
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // One failure in two forms: commands 310 to 312 print the code unsigned, command 1 prints it
    // signed.
    const std::string openFailed = "2181562480";  // 0x82080070 unsigned
    const std::string openFailedSigned = "-2113404816";
    for (const std::string& input :
         {fifo, std::string("/dev/zero"), std::string("/dev/urandom"), scratch.Dir()}) {
        SCOPED_TRACE(input);
        const struct {
            std::string request;
            std::string code;
        } cases[] = {
            {R"({"type":310,"raw":")" + input + "\"}", openFailed},
            {R"({"type":311,"pin":"11223344","raw":")" + input + "\"}", openFailed},
            {R"({"type":312,"pin":"11223344","raw":")" + input + "\"}", openFailed},
            {R"({"type":1,"oid":")" + input + R"(","pin":")" + file + "\"}", openFailedSigned},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request);
            // In a child of its own with a time limit: a command that waits fails the case.
            EXPECT_TRUE(KitTest::RunForked(
                [&] {
                    const std::string answer = Ci(c.request);
                    EXPECT_NE(answer.find(R"(,"code":)" + c.code + "}"), std::string::npos)
                        << answer;
                },
                20));
        }
    }
    EXPECT_EQ(access((fifo + ".enc").c_str(), F_OK), -1) << "no output for a refused input";
    const std::string viaLink = Ci(R"({"type":310,"raw":")" + link + "\"}");
    // Equal answers alone could be two equal failures, so the next check also demands a success
    // with data.
    EXPECT_EQ(viaLink, Ci(R"({"type":310,"raw":")" + file + "\"}"));
    EXPECT_NE(viaLink.find(R"("code":0,"data":")"), std::string::npos) << viaLink;
}

// The frame answers every malformed request with one code; its diagnostic names what is wrong
// and which member (never the member's value).
TEST(Dispatch, MalformedAndUnknownRequests) {
    // The type is 0 even when the request named a command: a request refused while it is parsed
    // leaves an empty record, so {"type":102} with an overlong pin answers type 0. A request that
    // parses but names an unknown command gets its own number back.
    const std::string refused = std::string(R"({"type":0,"code":)") + kRejected + "}";
    // "[1,2]" and "{}" are sound JSON without a type, so they fall through to command 0, which
    // does not exist. The character in the first diagnostics is an offset: {"type":300, breaks off
    // after its 12 characters. A member is named in the reader's spelling, "adminPin" for
    // "ADMINPIN".
    const struct {
        std::string request;
        std::string response;
        const char* said;  // a record of the log callback holds it
    } cases[] = {
        {"not JSON", refused, "request is not JSON (it breaks off at character 0)"},
        {"", refused, "request is not JSON"},
        {R"({"type":300,)", refused, "request is not JSON (it breaks off at character 12)"},
        {"[1,2]", refused, "no command 0"},
        {"{}", refused, "no command 0"},
        {R"({"type":"300"})", refused, R"(request member "type" is not a number: read as 0)"},
        {R"({"type":1000})", std::string(R"({"type":1000,"code":)") + kRejected + "}",
         R"(no command 1000 in this build (request member "type"))"},
        {R"({"type":315})", std::string(R"({"type":315,"code":)") + kRejected + "}",
         "no command 315"},
        {R"({"type":115})", std::string(R"({"type":115,"code":)") + kRejected + "}",
         "no command 115"},
        {R"({"type":-5})", std::string(R"({"type":4294967291,"code":)") + kRejected + "}",
         "no command 4294967291"},
        {R"({"type":102,"keySN":")" + std::string(261, 'k') + R"("})", refused,
         R"(request member "keySN" holds more than its 259 characters)"},
        {R"({"type":102,"pin":")" + std::string(5000, 'p') + R"("})", refused,
         R"(request member "pin" holds more than its 259 characters)"},
        {R"({"type":102,"ADMINPIN":")" + std::string(300, 'a') + R"("})", refused,
         R"(request member "adminPin" holds more than its 259 characters)"},
        {R"({"type":102,"ptx_d1":")" + std::string(176, 'A') + R"("})", refused,
         R"(request member "ptx_d1" decodes to more than 130 bytes)"},
        {R"({"type":102,"pin":5,"dn":[1]})", R"({"type":102,"code":0,"data":"95560"})",
         R"(request member "pin" is not a text: taken as absent)"},
        {R"({"type":102,"dn":[1]})", R"({"type":102,"code":0,"data":"95560"})",
         R"(request member "dn" is not a text: taken as absent)"},
        {R"({"type":102})", R"({"type":102,"code":0,"data":"95560"})", ""},
        {R"({"TYPE":102,"raw":")" + std::string(1 << 20, 'r') + R"("})",
         R"({"type":102,"code":0,"data":"95560"})", ""},
        {R"({"type":103})", R"({"type":103,"code":0,"data":"[\"GONE\"]"})", ""},
    };
    KitTest::CKitLogRecords logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        // Without this a record left by an earlier case could satisfy the check for this one.
        logs.Clear();
        EXPECT_EQ(Ci(c.request), c.response);
        EXPECT_TRUE(logs.Said(c.said)) << "no record says: " << c.said;
        // Five characters of the filler used in the overlong values are enough to find a value in
        // the log even if it was shortened there.
        for (const char* value : {"ppppp", "aaaaa", "AAAAA"}) {
            EXPECT_FALSE(logs.Said(value)) << "a member's value was logged";
        }
    }
    // Every documented command that is not built yet answers as an unknown one.
#define EXPECT_PLANNED(code, handler)      \
    EXPECT_EQ(Ci(R"({"type":)" #code "}"), \
              std::string(R"({"type":)" #code R"(,"code":)") + kRejected + "}");
    // The command list calls one macro for the commands that are built and another for the planned
    // ones. Ignoring the first leaves a check for each planned command, so moving a command
    // between the two changes what is tested here without an edit.
    DRAV_CI_COMMAND_LIST(DRAV_CI_IGNORE, EXPECT_PLANNED)
#undef EXPECT_PLANNED
}

// A handler that refuses a request for one of its members answers the code it always has and
// says, in one record, the command, the member and why; no record holds a member's value.
TEST(Dispatch, HandlersNameTheMemberTheyRefuse) {
    const std::string pin = "S3cr3tPIN";
    // Begins with the same characters as pin, so the single search for pin below would find this
    // one too. It has 17 characters, one more than command 101 takes.
    const std::string longPin = "S3cr3tPIN-17chars";
    const std::string invalid = "-2113404837";       // 0x8208005B signed
    const std::string invalidUnsigned = kRejected;   // the file and test commands' form
    const std::string notBase64 = "-2113404891";     // 0x82080025 signed
    const std::string notSupported = "-2113404838";  // 0x8208005A signed
    // The path row has a slash and 510 characters, 511 in all, which would fit by itself; the four
    // of ".dec" take it to 515. The row with "dn":5 shows two layers at work: the frame drops the
    // number, and the handler then finds the member missing.
    const struct {
        std::string request;
        std::string code;
        std::string said;
    } cases[] = {
        // missing, of a heap member and of a fixed field (where absent and empty look alike)
        {R"({"type":300,"pin":")" + pin + R"("})", invalid,
         R"(command 300: request member "raw" is missing)"},
        {R"({"type":300,"raw":"data"})", invalid,
         R"(command 300: request member "pin" is missing or empty)"},
        {R"({"type":201,"cert":"AAAA"})", invalid,
         R"(command 201: request member "certChain" is missing)"},
        {R"({"type":311,"pin":")" + pin + R"("})", invalidUnsigned,
         R"(command 311: request member "raw" is missing)"},
        {R"({"type":3})", invalidUnsigned, R"(command 3: request member "raw" is missing)"},
        {R"({"type":703})", invalid, R"(command 703: request member "seal" is missing)"},
        {R"({"type":701,"asymid":1,"algID":4,"raw":"data"})", invalid,
         R"(command 701: request member "prikey" is missing or empty)"},
        // empty
        {R"({"type":500,"keySN":"MOCK_S1","pin":")" + pin + R"(","newPin":""})", invalid,
         R"(command 500: request member "newPin" is empty)"},
        {R"({"type":505,"keySN":"MOCK_S1","pin":")" + pin + R"(","oid":"GJJ:","raw":""})", invalid,
         R"(command 505: request member "raw" is empty)"},
        // of the wrong kind: said by the frame, then refused as missing
        {R"({"type":400,"keySN":"MOCK_S1","pin":")" + pin + R"(","dn":5})", invalid,
         R"(command 400: request member "dn" is missing)"},
        // out of range
        {R"({"type":700,"asymid":3})", invalid,
         R"(command 700: request member "asymid" is out of range (1 or 2))"},
        {R"({"type":700,"asymid":1,"modLen":4097})", invalid,
         R"(command 700: request member "modLen" is out of range (at most 4096))"},
        {R"({"type":106,"keySN":"MOCK_S1","randLen":0})", invalid,
         R"(command 106: request member "randLen" is out of range (1 to 65536))"},
        {R"({"type":313,"cert":"AAAA","raw":"data","algID":5})", invalid,
         R"(command 313: request member "algID" is out of range (6 or 7))"},
        {R"({"type":902,"keySN":"MOCK_S1","pin":")" + pin + R"(","raw":"data","signDataType":2})",
         invalid, R"(command 902: request member "signDataType" is out of range (0 or 1))"},
        {R"({"type":504,"keySN":"MOCK_S1","usage":2})", invalid,
         R"(command 504: request member "usage" is out of range (0 or 1))"},
        {R"({"type":501,"keySN":"MOCK_S1","pin":")" + pin + R"(","asymid":3,"authCode":"k"})",
         notSupported, R"(command 501: request member "asymid" is out of range (1, 2, 4 or 8))"},
        {R"({"type":101,"keySN":"MOCK_S1","pin":")" + longPin + R"("})", invalid,
         R"(command 101: request member "pin" holds more than 16 characters)"},
        {R"({"type":505,"keySN":"MOCK_S1","pin":")" + pin + R"(","oid":"XYZ:","raw":"G-1"})",
         invalid, R"(command 505: request member "oid" does not begin with "GJJ:" or "SBJ:")"},
        {R"({"type":312,"pin":")" + pin + R"(","raw":"/)" + std::string(510, 'd') + R"("})",
         invalidUnsigned,
         R"(command 312: request member "raw" is a path too long: with ".dec" added it passes 511)"},
        // not decodable: the reader's refusal, with the code it always answered
        {R"({"type":401,"keySN":"MOCK_S1","pin":")" + pin + R"(","cert":"!!!!"})", notBase64,
         R"(command 401: request member "cert" does not decode as base64)"},
    };
    KitTest::CKitLogRecords logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        logs.Clear();
        const std::string answer = Ci(c.request);
        // Parsed from the request again, so that a row need not repeat its type. The whole answer
        // is compared, which also rules out any data beside the code.
        const std::string type = std::to_string(Parse(c.request)->req->type);
        EXPECT_EQ(answer, R"({"type":)" + type + R"(,"code":)" + c.code + "}");
        EXPECT_TRUE(logs.Said(c.said)) << "no record says: " << c.said;
        EXPECT_FALSE(logs.Said(pin)) << "a PIN was logged";
    }
}

// Without any configuration the first-device rule finds no token (300 answers 0x82080051 as
// before); the log says why: no configuration file, and where it was looked for.
TEST(Dispatch, NoConfigurationIsSaidWhereTheFirstTokenIsLookedFor) {
    KitTest::CKitScratch empty;
    // The configuration and the working directory belong to the whole process. Changing them in a
    // child leaves the tokens set up by CiEnvironment in place for the other tests.
    EXPECT_TRUE(KitTest::RunForked([&] {
        // An empty text takes away the configuration that the child inherited from CiEnvironment.
        ASSERT_EQ(DRAV_C_SetConfigInfo(""), 0);
        ASSERT_EQ(DRAV_C_SetConfig(empty.Dir().c_str()), 0);
        // Moves into the empty directory as well, so that a configuration file lying where the
        // test was started cannot be found.
        ASSERT_EQ(chdir(empty.Dir().c_str()), 0);
        KitTest::CKitLogRecords logs;
        EXPECT_EQ(Ci(R"({"type":300,"pin":"11223344","raw":"data"})"),
                  R"({"type":300,"code":-2113404847})");
        // Stops at the opening parenthesis: the reason that follows is not compared.
        const std::string said = "no configuration file velto_ukey_cfg.json: looked for " +
                                 empty.Dir() + "/velto_ukey_cfg.json (";
        EXPECT_TRUE(logs.Said(said)) << "no record says: " << said;
    }));
}

TEST(Dispatch, TokenListAndFirstKeySn) {
    const KitTest::CKitMockSkf mock(KIT_MOCK_SKF);
    ASSERT_TRUE(mock.Ready());
    // The serials are given as one comma-separated text, and a token's keySN is "MOCK_" and its
    // serial.
    mock.Reset("S1,S2");
    const std::string list = Ci(R"({"type":100})");
    // The list is JSON, but it is sent as text, so its quotes arrive escaped inside a string. Only
    // the beginning is compared, up to the first keySN.
    EXPECT_EQ(list.find(R"({"type":100,"code":0,"data":"[{\"keySN\":\"MOCK_S1\")"), 0u) << list;
    char keySN[256];
    EXPECT_EQ(l_getFirstKeySN(keySN), 0u);
    EXPECT_STREQ(keySN, "MOCK_S1");
    // Having no token is judged differently by the two calls: the list command succeeds with an
    // empty array, while asking for the first keySN is an error.
    mock.Reset("");
    EXPECT_EQ(Ci(R"({"type":100})"), R"({"type":100,"code":0,"data":"[]"})");
    EXPECT_EQ(l_getFirstKeySN(keySN), DRAV_E_NO_TOKEN);
}

TEST(Dispatch, CheckedAndIosEntryPoints) {
    const std::string expected = R"({"type":102,"code":0,"data":"95560"})";
    std::vector<char> response(64, '#');
    // One byte short on purpose: the answer has 36 characters and needs 37 bytes with its NUL. The
    // refused call writes 37 into capacity and leaves the buffer alone, so the next call can pass
    // the same variable and succeed.
    uint32_t capacity = static_cast<uint32_t>(expected.size());
    EXPECT_EQ(DRAV_C_CI_Ex(R"({"type":102})", response.data(), &capacity), DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(capacity, expected.size() + 1);
    EXPECT_EQ(response[0], '#');
    EXPECT_EQ(DRAV_C_CI_Ex(R"({"type":102})", response.data(), &capacity), 0);
    EXPECT_EQ(capacity, expected.size() + 1);
    EXPECT_EQ(response.data(), expected);
    // A null in any of the three places must be refused with a return code, as there may be no
    // place to write an answer.
    EXPECT_EQ(DRAV_C_CI_Ex(nullptr, response.data(), &capacity), DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(DRAV_C_CI_Ex(R"({"type":102})", nullptr, &capacity), DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(DRAV_C_CI_Ex(R"({"type":102})", response.data(), nullptr), DRAV_E_INVALID_ARGUMENT);

    std::vector<char> ios(64);
    EXPECT_EQ(DRAV_C_IOS_Interface(R"({"type":102})", ios.data()), 0);
    EXPECT_EQ(ios.data(), expected);
}

// At namespace scope because the log callback is a plain function that receives nothing but the
// record, so it has no other way to reach the test.
std::vector<std::string> g_logs;
void Collect(const char* record) {
    // The vector stores a copy of the text, so the checks do not depend on how long the logger
    // keeps its record.
    g_logs.push_back(record);
}

// At the debug level the command interface echoes each request and answer, its secrets masked.
TEST(Logging, RequestsAndResponsesWithoutSecrets) {
    // Set before the first request and removed after the last one, since the variable and the
    // callback would otherwise stay in force for later tests.
    setenv("DRAV_LOG_DEBUG", "1", 1);
    setLogCallback(Collect);
    g_logs.clear();
    // The secrets cover a differently spelled name ("AdminPin") and one nested inside the object
    // under "dn", so masking has to ignore case and go below the top level. "CN" and "keySN" are
    // there to show that ordinary values stay readable.
    Ci(R"({"type":102,"pin":"PIN-111111","AdminPin":"ADM-22222","newPin":"NEW-33333",
           "authCode":"AUTH-4444","ptx_d1":"U0hBUkU1NTU1","prikey":"PRI-66666",
           "dn":{"symKey":"SYM-77777","CN":"visible"},"keySN":"VT_serial"})");
    // Text that is not JSON has no members to mask, so none of it may be echoed; the PIN in it is
    // one of the secrets searched for below.
    Ci("not JSON, PIN-111111");
    setLogCallback(nullptr);
    unsetenv("DRAV_LOG_DEBUG");
    // Without a lower bound on the records, a silent log would pass the search for secrets.
    ASSERT_GE(g_logs.size(), 6u);
    bool requestSeen = false;
    for (const std::string& record : g_logs) {
        for (const char* secret : {"PIN-111111", "ADM-22222", "NEW-33333", "AUTH-4444",
                                   "U0hBUkU1NTU1", "PRI-66666", "SYM-77777"}) {
            EXPECT_EQ(record.find(secret), std::string::npos) << record;
        }
        // The serial, the nested name and the mask must stand in one and the same record: the &&
        // is evaluated per record, and only its result is gathered over the loop.
        requestSeen |= record.find("VT_serial") != std::string::npos &&
                       record.find("visible") != std::string::npos &&
                       record.find("***") != std::string::npos;
    }
    EXPECT_TRUE(requestSeen);
}

}  // namespace
