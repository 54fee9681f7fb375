// The well-formedness check that stands before cJSON: every text it passes cJSON parses to the
// end of the same value (so cJSON never stops half-way with a request's strings in its hands),
// and it passes the JSON the command interface is sent.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "base/drav_c_json_syntax.h"

namespace {

TEST(JsonSyntax, PassesOnlyWhatCjsonParsesWhole) {
    const struct {
        const char* text;
        bool formed;
    } cases[] = {
        {R"({"type":300,"asymid":2,"pin":"user1234","raw":"aGVsbG8="})", true},
        {R"( {"a":[1,-2.5e+3,0.0,true,false,null,{"b":[]}],"c":"\u00e9\ud83d\ude00\"\\/"} )", true},
        {R"({"type":300} trailing)", true},
        {"[]", true},
        {"", false},
        {R"({"type":300,"pin":"user1234","raw":)", false},
        {R"({"pin":"user1234")", false},
        {R"({"pin":"user1234)", false},
        {R"({"pin":"a\x"})", false},
        {R"({"pin":"\ud83d"})", false},
        {R"({"pin":"\ude00"})", false},
        {R"({"pin":"\u12G4"})", false},
        {R"({"n":01})", false},
        {R"({"n":1.})", false},
        {R"({"n":-})", false},
        {R"({"n":tru})", false},
        {R"({pin:"x"})", false},
        {R"({"a":1,})", false},
        {R"([1 2])", false},
        {"\"ends\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        size_t end = 0;
        EXPECT_EQ(drav_c_jsonWellFormed(c.text, &end), c.formed);
        if (!c.formed) {
            continue;
        }
        const char* parsedTo = nullptr;
        cJSON* json = cJSON_ParseWithOpts(c.text, &parsedTo, false);
        EXPECT_NE(json, nullptr);
        EXPECT_EQ(static_cast<size_t>(parsedTo - c.text), end);
        cJSON_Delete(json);
    }
    EXPECT_FALSE(drav_c_jsonWellFormed(nullptr, nullptr));
}

// Nesting beyond what cJSON builds is refused here rather than half-built there.
TEST(JsonSyntax, DeepNestingIsRefusedBeforeCjson) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_FALSE(drav_c_jsonWellFormed(deep.c_str(), nullptr));
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(drav_c_jsonWellFormed(fine.c_str(), nullptr));
}

}  // namespace
