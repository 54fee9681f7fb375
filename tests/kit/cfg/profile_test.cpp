// The INI profile reader the kit exports, and the path of its profile.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "KitScratch.h"
#include "base/drav_c_codes.h"
#include "cfg/drav_c_profile.h"

namespace {

// GoogleTest builds a new Profile object for each TEST_F, so both tests start from their own
// scratch object and a freshly written profile.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of the lines matters: "name" stands in [other] before it stands in [main], so
        // a reader that ignored sections would answer "elsewhere" for main. The indented header
        // and key must still be recognised, and the value keeps its inner blanks but loses those
        // around it.
        ASSERT_TRUE(KitTest::WriteFile(path_,
                                       "[other]\n"
                                       "name = elsewhere\n"
                                       "  [main]\n"
                                       "\tname =  value with blanks   # a comment\n"
                                       "number=-42\n"
                                       "word = abc\n"
                                       "long = 0123456789\n"
                                       "keylonger = 1\n"
                                       "key = 2\n"
                                       "eq_missing  value\n"
                                       "[main]\n"
                                       "late = 3\n"
                                       "[next]\n"
                                       "after = 4\n"));
    }
    KitTest::CKitScratch scratch_;
    // Must stay below scratch_: members are initialised in the order of their declaration, and
    // this initialiser calls scratch_.
    std::string path_ = scratch_.Path("profile.ini");
};

TEST_F(Profile, StringValues) {
    const struct {
        const char* section;
        const char* key;
        const char* value;  // null: the default
        // Counts the closing NUL, so 5 leaves room for four characters. No row may pass the 64
        // bytes of out.
        uint32_t capacity;
    } cases[] = {
        {"main", "name", "value with blanks", 64},
        {"other", "name", "elsewhere", 64},
        {"main", "long", "0123", 5},          // cut to the capacity
        {"main", "key", nullptr, 64},         // "keylonger" comes first and ends the search
        {"main", "eq_missing", nullptr, 64},  // no "=" after the key
        {"main", "late", nullptr, 64},        // the header met again ends the search
        {"next", "after", "4", 64},
        {"missing", "name", nullptr, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "." + c.key);
        char out[64];
        const uint32_t n =
            GetPrivateProfileString(c.section, c.key, "dflt", out, c.capacity, path_.c_str());
        if (c.value != nullptr) {
            EXPECT_STREQ(out, c.value);
            EXPECT_EQ(n, strlen(c.value));
        } else {
            // The default is copied out, yet the count returned is 0 and not the 4 characters of
            // "dflt".
            EXPECT_STREQ(out, "dflt");
            EXPECT_EQ(n, 0u);
        }
    }
    char out[8];
    EXPECT_EQ(GetPrivateProfileString("main", "name", "dflt", out, sizeof(out), "/no/such.ini"),
              0u);
    EXPECT_STREQ(out, "dflt");
}

TEST_F(Profile, IntegerValues) {
    EXPECT_EQ(GetPrivateProfileInt("main", "number", 7, path_.c_str()), -42);
    // The key is present here, but its value is no number, which counts the same as an absent key.
    EXPECT_EQ(GetPrivateProfileInt("main", "word", 7, path_.c_str()), 7);
    EXPECT_EQ(GetPrivateProfileInt("main", "absent", 7, path_.c_str()), 7);
    EXPECT_EQ(GetPrivateProfileInt("next", "after", 7, path_.c_str()), 4);
}

TEST(ProfilePath, FromTheEnvironmentOrEtc) {
    char path[260];
    // The variable belongs to the whole process: it is cleared first so that a value set outside
    // cannot decide the first case, and cleared at the end for the tests that follow.
    unsetenv("MERIVANT_CONFIG_FILE_PATH");
    EXPECT_EQ(GetMerivantRQBConfigPath(path), 0u);
    EXPECT_STREQ(path, "//etc//MerivantRQBConfig.ini");
    setenv("MERIVANT_CONFIG_FILE_PATH", "/opt/m", 1);
    EXPECT_EQ(GetMerivantRQBConfigPath(path), 0u);
    EXPECT_STREQ(path, "/opt/m//MerivantRQBConfig.ini");
    // 240 characters, the 23 of "//MerivantRQBConfig.ini" and the NUL make 264 bytes, more than
    // the 260 of path. The call must then leave an empty string, not a cut path.
    setenv("MERIVANT_CONFIG_FILE_PATH", std::string(240, 'd').c_str(), 1);
    EXPECT_EQ(GetMerivantRQBConfigPath(path), DRAV_E_INVALID_ARGUMENT);
    EXPECT_STREQ(path, "");
    unsetenv("MERIVANT_CONFIG_FILE_PATH");
}

}  // namespace
