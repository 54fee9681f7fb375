// The kit's configuration, library table and device discovery. What the kit keeps for the life
// of a process (the cached text, the library table) is tested in a child process per case.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KitLogRecords.h"
#include "KitMockSkf.h"
#include "KitScratch.h"
#include "KitVirtualToken.h"
#include "base/drav_c_codes.h"
#include "cfg/drav_c_config.h"
#include "cfg/drav_c_skf_libs.h"
#include "cfg/drav_c_ukey_detection.h"
#include "log/drav_logger.h"

namespace {

using KitTest::CKitMockSkf;
using KitTest::CKitScratch;
using KitTest::ConfigArray;
using KitTest::ConfigRecord;
using KitTest::RunForked;
using namespace std::string_literals;

std::string Real(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string text = resolved != nullptr ? resolved : "";
    free(resolved);
    return text;
}

struct Parsed {
    uint32_t rc;
    uint32_t type;
    std::string library;
    std::string serial;
};

Parsed Parse(const char* keySN) {
    Parsed p{0, 0xFFFF, "", ""};
    char library[260] = "unchanged";
    char serial[260] = "unchanged";
    p.rc = DRAV_C_ukey_detection_parseInfoWithKSN(keySN, &p.type, library, serial);
    p.library = library;
    p.serial = serial;
    return p;
}

// One listing (a size query would be a listing of its own).
std::string List(uint32_t* rc) {
    std::string text(65536, '\0');
    uint32_t length = static_cast<uint32_t>(text.size());
    *rc = DRAV_C_ukey_detection_getList(text.data(), &length);
    text.resize(*rc == 0 ? text.find('\0') : 0);
    return text;
}

std::string ErrStatus() {
    uint32_t length = 0;
    EXPECT_EQ(DRAV_C_ukey_detection_getDevErrStatus(nullptr, &length), 0u);
    std::string text(length, '\0');
    EXPECT_EQ(DRAV_C_ukey_detection_getDevErrStatus(text.data(), &length), 0u);
    text.resize(length);
    // Printed in cJSON's formatted style; compared without its blanks.
    cJSON* json = cJSON_Parse(text.c_str());
    char* compact = cJSON_PrintUnformatted(json);
    const std::string result = compact != nullptr ? compact : "<not JSON: " + text + ">";
    cJSON_free(compact);
    cJSON_Delete(json);
    return result;
}

// A child starts from the parent's cached configuration text: emptied, the file is read.
void ForgetCachedText() {
    ASSERT_EQ(DRAV_C_SetConfigInfo(""), 0);
}

TEST(ConfigFile, LookupOrderDirectoryThenWorkingDirectory) {
    CKitScratch scratch;
    const std::string configured = scratch.Path("configured");
    const std::string working = scratch.Path("working");
    const std::string empty = scratch.Path("empty");
    for (const std::string& dir : {configured, working, empty}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    ASSERT_TRUE(KitTest::WriteFile(configured + "/velto_ukey_cfg.json",
                                   ConfigArray({ConfigRecord(1, "VT", "/a.so")})));
    ASSERT_TRUE(KitTest::WriteFile(working + "/velto_ukey_cfg.json",
                                   ConfigArray({ConfigRecord(2, "VT", "/b.so")})));
    const std::string other = scratch.Path("other");
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    const std::string missing = "no configuration file velto_ukey_cfg.json: looked for ";
    const struct {
        const char* name;
        std::string directory;
        std::string cwd;
        uint32_t rc;
        uint32_t type;
        std::string said;  // a record of the log callback holds it
    } cases[] = {
        {"configured directory first", configured, working, 0, 1, "velto_ukey_cfg.json'"},
        {"then the working directory", empty, working, 0, 2, "velto_ukey_cfg.json'"},
        {"nowhere", empty, other, DRAV_E_CONFIG, 0xFFFF,
         missing + empty + "/velto_ukey_cfg.json and " + other + "/velto_ukey_cfg.json ("},
        {"nowhere, the working directory given", empty, empty, DRAV_E_CONFIG, 0xFFFF,
         missing + empty + "/velto_ukey_cfg.json ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RunForked([&] {
            ForgetCachedText();
            ASSERT_EQ(chdir(c.cwd.c_str()), 0);
            ASSERT_EQ(DRAV_C_SetConfig(c.directory.c_str()), 0);
            // The path chosen is told at the debug level.
            setenv("DRAV_LOG_DEBUG", "1", 1);
            KitTest::CKitLogRecords logs;
            const Parsed p = Parse("VT_1");
            EXPECT_EQ(p.rc, c.rc);
            EXPECT_EQ(p.type, c.type);
            EXPECT_TRUE(logs.Said(c.said)) << "no record says: " << c.said;
        }));
    }
}

// A file at the configuration's name that cannot be one is refused, and the diagnostic says
// which file and why.
TEST(ConfigFile, WhatIsNoConfigurationIsSaid) {
    const struct {
        const char* name;
        std::function<bool(const std::string& path)> make;
        const char* said;  // after "configuration file <path> "
    } cases[] = {
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
         "is not a regular file"},
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
         "is not a regular file"},
        {"an empty file", [](const std::string& p) { return KitTest::WriteFile(p, ""); },
         "is empty"},
        {"2,048 characters",
         [](const std::string& p) { return KitTest::WriteFile(p, std::string(2048, ' ')); },
         "holds more than 2047 characters"},
        {"a NUL byte", [](const std::string& p) { return KitTest::WriteFile(p, "[]\0"s); },
         "holds a NUL byte"},
        {"unreadable",
         [](const std::string& p) {
             return KitTest::WriteFile(p, "[]") && chmod(p.c_str(), 0) == 0 && geteuid() != 0;
         },
         "cannot be opened: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKitScratch scratch;
        const std::string path = scratch.Path("velto_ukey_cfg.json");
        if (!c.make(path)) {
            continue;  // root reads any file
        }
        EXPECT_TRUE(RunForked([&] {
            ForgetCachedText();
            ASSERT_EQ(DRAV_C_SetConfig(scratch.Dir().c_str()), 0);
            KitTest::CKitLogRecords logs;
            EXPECT_EQ(Parse("VT_1").rc, DRAV_E_CONFIG);
            const std::string said = "configuration file " + path + " " + c.said;
            EXPECT_TRUE(logs.Said(said)) << "no record says: " << said;
        }));
    }
}

// What the kit writes to standard error while body runs (in a child process: the descriptor is
// the process's).
std::string StandardErrorOf(const std::function<void()>& body, const std::string& file) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return KitTest::ReadFile(file);
}

// A program that installs no log callback still learns why its configuration was refused: the
// line goes to standard error too, once however often the configuration is read again.
TEST(ConfigFile, RefusalsReachStandardErrorWithoutACallback) {
    CKitScratch scratch;
    const std::string given = scratch.Path("given");
    const std::string working = scratch.Path("working");
    ASSERT_EQ(mkdir(given.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(working.c_str(), 0700), 0);
    const std::string inWorking = working + "/velto_ukey_cfg.json";
    const std::string inGiven = given + "/velto_ukey_cfg.json";
    const struct {
        const char* name;
        const char* folder;  // given with DRAV_C_SetConfig
        std::function<bool()> make;
        std::string line;
    } cases[] = {
        {"no folder given, none in the working directory", "", [] { return true; },
         "no configuration file velto_ukey_cfg.json: looked for " + inWorking +
             " (no folder given with DRAV_C_SetConfig).\n"},
        {"none in the folder given", given.c_str(), [] { return true; },
         "no configuration file velto_ukey_cfg.json: looked for " + inGiven + " and " + inWorking +
             " (DRAV_C_SetConfig names its folder).\n"},
        {"a file others may write", given.c_str(),
         [&] {
             return KitTest::WriteFile(inGiven, ConfigArray({ConfigRecord(1, "VT", "/a.so")})) &&
                    chmod(inGiven.c_str(), 0664) == 0;
         },
         "configuration file " + inGiven +
             " is writable by group or others (mode 0664): the libraries it names are not "
             "loaded.\n"},
        {"not JSON", given.c_str(),
         [&] { return KitTest::WriteFile(inGiven, "[{") && chmod(inGiven.c_str(), 0600) == 0; },
         "configuration is not JSON.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        EXPECT_TRUE(RunForked([&] {
            ForgetCachedText();
            ASSERT_EQ(chdir(working.c_str()), 0);
            ASSERT_EQ(DRAV_C_SetConfig(c.folder), 0);
            ASSERT_EQ(gLogCb.load(), nullptr);
            const std::string printed = StandardErrorOf(
                [] {
                    Parse("VT_1");
                    Parse("VT_1");
                },
                scratch.Path("stderr"));
            EXPECT_EQ(printed, c.line);
        }));
    }
}

TEST(ConfigFile, TextGivenReplacesTheFileUntilEmptied) {
    CKitScratch scratch;
    ASSERT_TRUE(KitTest::WriteFile(scratch.Path("velto_ukey_cfg.json"),
                                   ConfigArray({ConfigRecord(1, "VT", "/a.so")})));
    EXPECT_TRUE(RunForked([&] {
        ForgetCachedText();
        ASSERT_EQ(DRAV_C_SetConfig(scratch.Dir().c_str()), 0);
        EXPECT_EQ(Parse("VT_1").type, 1u);
        ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(7, "VT", "/c.so")}).c_str()), 0);
        EXPECT_EQ(Parse("VT_1").type, 7u);
        // The file is read once and cached: changing it changes nothing until the text is
        // emptied.
        ASSERT_TRUE(KitTest::WriteFile(scratch.Path("velto_ukey_cfg.json"),
                                       ConfigArray({ConfigRecord(3, "VT", "/a.so")})));
        EXPECT_EQ(Parse("VT_1").type, 7u);
        ASSERT_EQ(DRAV_C_SetConfigInfo(""), 0);
        EXPECT_EQ(Parse("VT_1").type, 3u);
    }));
}

TEST(ConfigFile, DirectoryAndTextLimits) {
    EXPECT_TRUE(RunForked([] {
        ForgetCachedText();
        EXPECT_EQ(DRAV_C_SetConfig(std::string(1023, 'd').c_str()), 0);
        EXPECT_EQ(DRAV_C_SetConfig(std::string(1024, 'd').c_str()), -1);
        EXPECT_EQ(DRAV_C_SetConfig(nullptr), -1);
        // A directory that makes the path too long for its 260 bytes is not cut: nothing is read.
        EXPECT_EQ(Parse("VT_1").rc, DRAV_E_CONFIG);
        const std::string record = ConfigArray({ConfigRecord(5, "VT", "/a.so")});
        EXPECT_EQ(DRAV_C_SetConfigInfo((record + std::string(2047 - record.size(), ' ')).c_str()),
                  0);
        EXPECT_EQ(Parse("VT_1").type, 5u);
        EXPECT_EQ(DRAV_C_SetConfigInfo((record + std::string(2048 - record.size(), ' ')).c_str()),
                  DRAV_E_INVALID_ARGUMENT);
        EXPECT_EQ(DRAV_C_SetConfigInfo(nullptr), DRAV_E_INVALID_ARGUMENT);
        EXPECT_EQ(Parse("VT_1").type, 5u);
    }));
}

TEST(ConfigText, RecordsAndTheirErrors) {
    const std::string vid15 = "VT" + std::string(13, 'v');
    const struct {
        const char* name;
        std::string text;
        uint32_t rc;
        uint32_t type;
        std::string keySN = "VT_1";
        const char* said = "";  // a record of the log callback holds it
    } cases[] = {
        {"not JSON", "[{", DRAV_E_CONFIG, 0xFFFF, "VT_1", "configuration is not JSON"},
        {"an object, not an array", R"({"type":1,"vid":"VT","skfLib":"/a.so"})", DRAV_E_CONFIG,
         0xFFFF, "VT_1", "configuration is not a JSON array of records"},
        {"no records", "[]", 0, 0xFFFF},
        {"type missing", R"([{"vid":"VT","skfLib":"/a.so"}])", 0, 0},
        {"type as text", R"([{"type":"41","vid":"VT","skfLib":"/a.so"}])", 0, 0},
        {"other members ignored", R"([{"type":9,"vid":"VT","skfLib":"/a","x":[1]}])", 0, 9},
        {"vid of 15", ConfigArray({ConfigRecord(3, vid15, "/a")}), 0, 3, vid15 + "_1"},
        {"vid of 16",
         ConfigArray(
             {ConfigRecord(1, "A", "/a"), ConfigRecord(3, "VT" + std::string(14, 'v'), "/a")}),
         DRAV_E_CONFIG, 0xFFFF, "VT_1", R"(configuration record 2: "vid" over 15 characters)"},
        {"library path of 260", ConfigArray({ConfigRecord(3, "VT", "/" + std::string(259, 'l'))}),
         DRAV_E_CONFIG, 0xFFFF, "VT_1", R"(configuration record 1: "skfLib" over 259 characters)"},
    };
    KitTest::CKitLogRecords logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DRAV_C_SetConfigInfo(c.text.c_str()), 0);
        logs.Clear();
        const Parsed p = Parse(c.keySN.c_str());
        EXPECT_EQ(p.rc, c.rc);
        EXPECT_EQ(p.type, c.type);
        EXPECT_TRUE(logs.Said(c.said)) << "no record says: " << c.said;
    }
}

TEST(ConfigText, KeySnToTypeLibraryAndSerial) {
    ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(41, "VT", "/vt.so"),
                                                ConfigRecord(10, "MOCK", "/mock.so")})
                                       .c_str()),
              0);
    const struct {
        const char* keySN;
        uint32_t type;
        const char* library;
        const char* serial;
    } cases[] = {
        {"VT_ABC123", 41, "/vt.so", "ABC123"},
        {"MOCK_S1", 10, "/mock.so", "S1"},
        {"XVT_1", 41, "/vt.so", "1"},        // the vid anywhere in the keySN
        {"VT_", 41, "/vt.so", "unchanged"},  // nothing after the separator: no serial
        {"NONE_1", 0xFFFF, "unchanged", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keySN);
        const Parsed p = Parse(c.keySN);
        EXPECT_EQ(p.rc, 0u);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.library, c.library);
        EXPECT_EQ(p.serial, c.serial);
    }
    EXPECT_EQ(Parse(std::string(260, 'k').c_str()).rc, DRAV_E_INVALID_ARGUMENT);
    ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(5, "", "/any.so")}).c_str()), 0);
    EXPECT_EQ(Parse("whatever").type, 5u);  // an empty vid matches every keySN
}

// The configuration of the library-table cases: the tests' SKF library in full (type 10) and
// lean (type 99), a relative path and a missing library.
std::string TableConfig() {
    return ConfigArray({ConfigRecord(10, "MOCK", KIT_MOCK_SKF),
                        ConfigRecord(99, "LEAN", KIT_MOCK_SKF_LEAN),
                        ConfigRecord(10, "REL", "mock/libkit_mock_skf.so"),
                        ConfigRecord(10, "GONE", "/nonexistent/libgone.so")});
}

TEST(LibraryTable, FailedLibrariesReportedOthersServeTheirKeySns) {
    EXPECT_TRUE(RunForked([] {
        ASSERT_EQ(DRAV_C_SetConfigInfo(TableConfig().c_str()), 0);
        KitTest::CKitLogRecords logs;
        EXPECT_EQ(ErrStatus(), R"(["REL","GONE"])");
        // Each library that did not load is said, with its reason.
        EXPECT_TRUE(logs.Said(
            R"(library mock/libkit_mock_skf.so (vid "REL") not loaded: a relative path)"));
        EXPECT_TRUE(
            logs.Said(R"(library /nonexistent/libgone.so (vid "GONE") not loaded: no such file)"));
        EXPECT_FALSE(logs.Said(R"((vid "MOCK") not loaded)"));
        void* mock = dlopen(KIT_MOCK_SKF, RTLD_NOW | RTLD_NOLOAD);
        void* lean = dlopen(KIT_MOCK_SKF_LEAN, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(mock, nullptr);
        ASSERT_NE(lean, nullptr);
        const struct {
            const char* keySN;
            void* module;
        } cases[] = {{"MOCK_S1", mock}, {"MOCK", mock},     {"MO_S1", mock},
                     {"LEAN_1", lean},  {"REL_1", nullptr}, {"GONE_1", nullptr},
                     {"_S1", nullptr},  {"", nullptr},      {"MOCKX_1", nullptr}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.keySN);
            EXPECT_EQ(getCryptoDeviceHandleWithKeySN(c.keySN), c.module);
        }
        EXPECT_EQ(getCryptoDeviceHandleWithKeySN(nullptr), nullptr);
        // The table stays as it was built, whatever the configuration says later.
        ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(1, "NEW", "/new.so")}).c_str()),
                  0);
        EXPECT_EQ(ErrStatus(), R"(["REL","GONE"])");
    }));
}

// A bare file name is looked up by the loader in its search path, never in the working
// directory; a relative path with a "/" is refused, and so is a bare name while LD_LIBRARY_PATH
// has an entry through which the loader would search the working directory.
TEST(LibraryTable, BareNamesGoToTheLoadersSearchPathOnly) {
    CKitScratch scratch;
    ASSERT_EQ(mkdir(scratch.Path("sub").c_str(), 0700), 0);
    for (const char* copy : {"libkitplanted.so", "sub/libkitplanted.so"}) {
        std::ifstream from(KIT_MOCK_SKF, std::ios::binary);
        std::ofstream(scratch.Path(copy), std::ios::binary) << from.rdbuf();
    }
    EXPECT_TRUE(RunForked([&] {
        ASSERT_EQ(chdir(scratch.Dir().c_str()), 0);
        unsetenv("LD_LIBRARY_PATH");
        ASSERT_EQ(
            DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(10, "BARE", "libc.so.6"),
                                              ConfigRecord(10, "CWD", "libkitplanted.so"),
                                              ConfigRecord(10, "DOT", "./libkitplanted.so"),
                                              ConfigRecord(10, "SUB", "sub/libkitplanted.so")})
                                     .c_str()),
            0);
        EXPECT_EQ(ErrStatus(), R"(["CWD","DOT","SUB"])");
        EXPECT_EQ(getCryptoDeviceHandleWithKeySN("BARE_1"),
                  dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
        EXPECT_EQ(dlopen(scratch.Path("libkitplanted.so").c_str(), RTLD_NOW | RTLD_NOLOAD),
                  nullptr);
    }));
    for (const char* path : {":/usr/lib", "/usr/lib:", "/usr/lib::/lib", "lib"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(RunForked([&] {
            setenv("LD_LIBRARY_PATH", path, 1);
            ASSERT_EQ(
                DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(10, "BARE", "libc.so.6")}).c_str()),
                0);
            EXPECT_EQ(ErrStatus(), R"(["BARE"])");
        }));
    }
}

TEST(LibraryTable, ListingOfEveryLibrarysTokens) {
    EXPECT_TRUE(RunForked([] {
        ASSERT_EQ(DRAV_C_SetConfigInfo(TableConfig().c_str()), 0);
        const CKitMockSkf mock(KIT_MOCK_SKF);
        const CKitMockSkf lean(KIT_MOCK_SKF_LEAN);
        ASSERT_TRUE(mock.Ready() && lean.Ready());
        mock.Reset("");
        lean.Reset("");
        uint32_t rc = 0;
        uint32_t length = 0;
        EXPECT_EQ(DRAV_C_ukey_detection_getList(nullptr, &length), 0u);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(List(&rc), "[]");

        mock.Reset("S1,S2");
        lean.Reset("L1");
        const std::string expected =
            std::string(R"([{"keySN":"MOCK_S1","vid":"MOCK","skfLib":")") + KIT_MOCK_SKF +
            R"(","type":10},{"keySN":"MOCK_S2","vid":"MOCK","skfLib":")" + KIT_MOCK_SKF +
            R"(","type":10},{"keySN":"LEAN_L1","vid":"LEAN","skfLib":")" + KIT_MOCK_SKF_LEAN +
            R"(","type":99}])";
        EXPECT_EQ(List(&rc), expected);
        EXPECT_EQ(rc, 0u);
        // Every device connected for the listing is disconnected again.
        EXPECT_EQ(mock.OpenHandles(), 0u);

        // The output rule: a capacity of the text length is short; one more fits, the length
        // word left as it was.
        std::string buffer(expected.size() + 1, '#');
        length = static_cast<uint32_t>(expected.size());
        EXPECT_EQ(DRAV_C_ukey_detection_getList(buffer.data(), &length), DRAV_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, expected.size() + 1);
        EXPECT_EQ(DRAV_C_ukey_detection_getList(buffer.data(), &length), 0u);
        EXPECT_EQ(length, expected.size() + 1);
        EXPECT_EQ(buffer.c_str(), expected);

        // A failing library or device only leaves its tokens out.
        mock.FailNext("SKF_EnumDev", 0x0A000001);
        EXPECT_EQ(List(&rc), R"([{"keySN":"LEAN_L1","vid":"LEAN","skfLib":")" +
                                 std::string(KIT_MOCK_SKF_LEAN) + R"(","type":99}])");
        mock.FailNext("SKF_GetDevInfo", 0x0A000001);
        const std::string partial = List(&rc);
        EXPECT_EQ(partial.find("MOCK_S1"), std::string::npos);
        EXPECT_NE(partial.find("MOCK_S2"), std::string::npos);
        EXPECT_EQ(mock.OpenHandles(), 0u);
    }));
}

TEST(LibraryTable, NoRecordsNoTableAndUnreadableConfiguration) {
    EXPECT_TRUE(RunForked([] {
        ForgetCachedText();
        CKitScratch empty;
        ASSERT_EQ(DRAV_C_SetConfig(empty.Dir().c_str()), 0);
        ASSERT_EQ(chdir(empty.Dir().c_str()), 0);
        uint32_t rc = 0;
        EXPECT_EQ(List(&rc), "");
        EXPECT_EQ(rc, DRAV_E_CONFIG);
        EXPECT_EQ(ErrStatus(), "[]");
        ASSERT_EQ(DRAV_C_SetConfigInfo("[]"), 0);
        EXPECT_EQ(loadAllOfCryptoDeviceHandle(), 0u);
        size_t count = 0;
        EXPECT_EQ(drav_c_skfLibs(&count), nullptr);
        EXPECT_EQ(List(&rc), "[]");
        EXPECT_EQ(rc, 0u);
        // The table is built by the first call that finds records.
        ASSERT_EQ(DRAV_C_SetConfigInfo(TableConfig().c_str()), 0);
        EXPECT_EQ(ErrStatus(), R"(["REL","GONE"])");
    }));
}

TEST(LibraryTable, FileAnotherUserMayWriteLoadsNoLibrary) {
    CKitScratch scratch;
    const std::string path = scratch.Path("velto_ukey_cfg.json");
    ASSERT_TRUE(KitTest::WriteFile(path, TableConfig()));
    const struct {
        const char* name;
        mode_t mode;
        bool otherOwner;
        const char* status;
        const char* why;  // the diagnostic's reason, empty when the libraries load
    } cases[] = {
        {"this user's, 0644", 0644, false, R"(["REL","GONE"])", ""},
        {"group-writable", 0664, false, R"(["MOCK","LEAN","REL","GONE"])",
         "writable by group or others (mode 0664)"},
        {"world-writable", 0646, false, R"(["MOCK","LEAN","REL","GONE"])",
         "writable by group or others (mode 0646)"},
        {"another user's", 0644, true, R"(["MOCK","LEAN","REL","GONE"])",
         "owned by another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            continue;  // only root can give the file away
        }
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(chown(path.c_str(), c.otherOwner ? 65534 : geteuid(), static_cast<gid_t>(-1)), 0);
        EXPECT_TRUE(RunForked([&] {
            ForgetCachedText();
            ASSERT_EQ(DRAV_C_SetConfig(scratch.Dir().c_str()), 0);
            KitTest::CKitLogRecords logs;
            EXPECT_EQ(ErrStatus(), c.status);
            // The records still name the libraries' types.
            EXPECT_EQ(Parse("MOCK_S1").type, 10u);
            // Which file, and why its libraries are not loaded.
            EXPECT_EQ(logs.Said("configuration file " + path + " is " + c.why +
                                ": the libraries it names are not loaded"),
                      c.why[0] != '\0');
            EXPECT_EQ(logs.Said(std::string("library ") + KIT_MOCK_SKF +
                                R"( (vid "MOCK") not loaded: configuration file )" + path),
                      c.why[0] != '\0');
        }));
    }
}

// A library runs its constructors with the application's rights: one that another user may
// change or replace is not loaded at all.
TEST(LibraryTable, LibraryAnotherUserMayChangeIsNotLoaded) {
    const struct {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool otherOwner;
        const char* status;
        const char* why;  // after "(vid "MOCK") not loaded: "; the folder is <F>, the file <L>
    } cases[] = {
        {"this user's, in a folder of its own", 0755, 0755, false, "[]", ""},
        {"in a folder others may write", 0777, 0755, false, R"(["MOCK"])",
         "the folder <F> is writable by group or others (mode 0777)"},
        {"in a folder the group may write", 0775, 0755, false, R"(["MOCK"])",
         "the folder <F> is writable by group or others (mode 0775)"},
        {"a file others may write", 0755, 0757, false, R"(["MOCK"])",
         "<L> is writable by group or others (mode 0757)"},
        {"in another user's folder", 0755, 0755, true, R"(["MOCK"])",
         "the folder <F> is owned by another user (uid 65534)"},
    };
    const std::string library = KitTest::ReadFile(KIT_MOCK_SKF);
    ASSERT_FALSE(library.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            continue;  // only root can give the folder away
        }
        CKitScratch scratch;
        const std::string folder = scratch.Path("lib");
        const std::string path = folder + "/libplanted.so";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(KitTest::WriteFile(path, library));
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }
        EXPECT_TRUE(RunForked([&] {
            ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(10, "MOCK", path)}).c_str()),
                      0);
            KitTest::CKitLogRecords logs;
            EXPECT_EQ(ErrStatus(), c.status);
            // Refused before the loader saw it: nothing of it was mapped or run.
            void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(loaded != nullptr, std::string(c.status) == "[]");
            // Which part another user may change, and how.
            std::string why = c.why;
            for (const auto& part :
                 {std::make_pair("<F>", Real(folder)), std::make_pair("<L>", Real(path))}) {
                const size_t at = why.find(part.first);
                if (at != std::string::npos) {
                    why.replace(at, 3, part.second);
                }
            }
            if (!why.empty()) {
                const std::string said = "library " + path + R"( (vid "MOCK") not loaded: )" + why;
                EXPECT_TRUE(logs.Said(said)) << "no record says: " << said;
            }
        }));
    }
}

// A library that is not there (a misspelt name), or no regular file, is said as such: not as one
// another user may change.
TEST(LibraryTable, MissingOrOddLibrariesAreSaidAsSuch) {
    CKitScratch scratch;
    ASSERT_EQ(mkdir(scratch.Path("lib").c_str(), 0700), 0);
    ASSERT_TRUE(KitTest::WriteFile(scratch.Path("lib/libkitmock.so"), std::string(4096, 'x')));
    const std::string lib = Real(scratch.Path("lib"));
    const struct {
        const char* name;
        std::string path;
        std::string why;
    } cases[] = {
        {"a misspelt file name", lib + "/libkitmocc.so", "no such file"},
        {"a folder that is not there", lib + "/gone/libkitmock.so", "no such file"},
        {"a folder", lib, lib + " is not a regular file"},
        {"a file that is no library", lib + "/libkitmock.so", "invalid ELF header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RunForked([&] {
            ASSERT_EQ(DRAV_C_SetConfigInfo(ConfigArray({ConfigRecord(10, "ODD", c.path)}).c_str()),
                      0);
            KitTest::CKitLogRecords logs;
            EXPECT_EQ(ErrStatus(), R"(["ODD"])");
            const std::string said = "library " + c.path + R"( (vid "ODD") not loaded: )";
            EXPECT_TRUE(logs.Said(said)) << "no record says: " << said;
            EXPECT_TRUE(logs.Said(c.why)) << "no record says: " << c.why;
            EXPECT_FALSE(logs.Said("another user")) << "a library said to be another user's";
        }));
    }
}

// As its callers call it: a buffer of 1,024 bytes and a length word that only receives. A list
// too long for them names the vids that fit, still JSON, and nothing is written past them.
TEST(DevErrStatus, TheLengthOnlyReceivesAndTheTextKeepsItsBound) {
    EXPECT_TRUE(RunForked([] {
        ASSERT_EQ(DRAV_C_SetConfigInfo(TableConfig().c_str()), 0);
        std::string buffer(1100, '#');
        uint32_t length = 0xDEADBEEF;
        ASSERT_EQ(DRAV_C_ukey_detection_getDevErrStatus(buffer.data(), &length), 0u);
        EXPECT_EQ(length, strlen(buffer.c_str()));
        EXPECT_EQ(ErrStatus(), R"(["REL","GONE"])");
    }));
    EXPECT_TRUE(RunForked([] {
        // 17 libraries that do not load, whose vids of control characters print six characters
        // each: over 1,500 characters in all.
        std::string config = "[";
        for (int i = 0; i < 17; ++i) {
            std::string vid;
            for (int c = 0; c < 14; ++c) {
                vid += "\\u0001";
            }
            vid += static_cast<char>('A' + i);
            config += std::string(i == 0 ? "" : ",") + R"({"vid":")" + vid + R"(","skfLib":"/"})";
        }
        ASSERT_EQ(DRAV_C_SetConfigInfo((config + "]").c_str()), 0);
        std::string buffer(1100, '#');
        uint32_t length = 0;
        ASSERT_EQ(DRAV_C_ukey_detection_getDevErrStatus(buffer.data(), &length), 0u);
        EXPECT_LE(length, 1023u);
        EXPECT_EQ(buffer.find_first_not_of('#', 1024), std::string::npos);
        cJSON* list = cJSON_Parse(buffer.c_str());
        ASSERT_NE(list, nullptr);
        EXPECT_GT(cJSON_GetArraySize(list), 0);
        EXPECT_LT(cJSON_GetArraySize(list), 17);
        cJSON_Delete(list);
    }));
}

}  // namespace
