// The token library's dynamic symbol table is exactly its export list: nothing of the common
// library, the crypto code or the C++ runtime enters an application's namespace. An installation
// puts every deliverable in place and lists every file it made, so that an uninstall leaves
// nothing behind; a trial build is installed only on request.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"

namespace {

std::vector<std::string> ExportList() {
    std::ifstream in(KV_EXPORTS_FILE);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Names of `nm -D --defined-only` (the last column of each line).
std::vector<std::string> DefinedDynamicSymbols(const std::string& library, std::string* output) {
    const int code = KvDeliver::RunTool({"nm", "-D", "--defined-only", library}, {}, 60, output);
    std::vector<std::string> names;
    std::istringstream lines(*output);
    for (std::string line; code == 0 && std::getline(lines, line);) {
        const size_t space = line.rfind(' ');
        names.push_back(line.substr(space + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Exports, DynamicSymbolsAreExactlyTheExportList) {
    const std::vector<std::string> expected = ExportList();
    ASSERT_EQ(expected.size(), 155u) << "68 + 1 PKCS#11, the SKF functions, SlotGetFunctionList";
    std::string output;
    const std::vector<std::string> actual = DefinedDynamicSymbols(KV_MODULE_PATH, &output);
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "leaked: " << ::testing::PrintToString(extra);
}

namespace fs = std::filesystem;

// A scratch folder, removed with what is left in it.
class CScratch {
public:
    CScratch() {
        char pattern[] = "/tmp/kvinstall.XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~CScratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every file and folder below `root` (links as files).
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.insert(it->path().string());
    return entries;
}

std::set<std::string> Files(const std::set<std::string>& tree) {
    std::set<std::string> files;
    for (const std::string& entry : tree) {
        if (!fs::is_directory(fs::symlink_status(entry)))
            files.insert(entry);
    }
    return files;
}

std::set<std::string> Manifest() {
    std::set<std::string> listed;
    std::ifstream manifest(std::string(KV_BUILD_DIR) + "/install_manifest.txt");
    for (std::string line; std::getline(manifest, line);) {
        if (!line.empty())
            listed.insert(line);
    }
    return listed;
}

// The test build is a trial (it trusts the simulated tokens): a plain install refuses it and
// names the setting that would let it through, before anything is installed.
TEST(Installation, TrialBuildIsRefused) {
    if (!KV_TRIAL_BUILD)
        GTEST_SKIP() << "this build trusts none of the simulator's keys or ids";
    CScratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    std::string output;
    EXPECT_NE(KvDeliver::RunTool({KV_CMAKE_COMMAND, "--install", KV_BUILD_DIR, "--prefix",
                                  scratch.path().string()},
                                 {}, 300, &output),
              0);
    EXPECT_NE(output.find("trial build"), std::string::npos) << output;
    EXPECT_NE(output.find("-DKV_INSTALL_TRIAL_KEYS=ON"), std::string::npos) << output;
    EXPECT_NE(output.find("KV_DEVICE_AUTH_KEYS"), std::string::npos) << output;
    EXPECT_EQ(Tree(scratch.path()), std::set<std::string>{});
}

// Installed on request, every deliverable is where Installation says; the manifest lists every
// file the install made, and the uninstall takes away those files and the folders the install
// made, while a folder that was there before stays with what it held.
TEST(Installation, ManifestListsEveryFileAndUninstallLeavesNothing) {
    const char* const deliverables[] = {
        KV_INSTALL_LIBDIR "/libKvVeltoSKF.so",          KV_INSTALL_LIBDIR "/kvvelto/KvVELTOExtUI",
        KV_INSTALL_LIBDIR "/kvvelto/res/confirm.glade", KV_INSTALL_LIBDIR "/kvvelto/kit/libdrav.so",
        KV_INSTALL_LIBDIR "/kvvelto/kit2/libdrav.so",   KV_INSTALL_LIBDIR "/libdrav_1r99.so",
        "lib/udev/rules.d/70-kvvelto-token.rules",      "lib/udev/rules.d/71-drav-1r99-token.rules",
        "share/p11-kit/modules/kvvelto.module",
    };
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "into a prefix with a library folder of its own"
                              : "into a fresh prefix");
        CScratch scratch;
        ASSERT_FALSE(scratch.path().empty());
        const fs::path prefix = scratch.path() / "usr";
        if (existing) {
            fs::create_directories(prefix / KV_INSTALL_LIBDIR);
            std::ofstream(prefix / KV_INSTALL_LIBDIR / "other.so") << "someone else's";
        }
        const std::set<std::string> before = Tree(scratch.path());
        std::string output;
        ASSERT_EQ(KvDeliver::RunTool({KV_CMAKE_COMMAND, "-DKV_INSTALL_TRIAL_KEYS=ON",
                                      "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-P",
                                      std::string(KV_BUILD_DIR) + "/cmake_install.cmake"},
                                     {}, 300, &output),
                  0)
            << output;
        const std::set<std::string> installed = Tree(scratch.path());
        for (const char* deliverable : deliverables)
            EXPECT_TRUE(installed.count((prefix / deliverable).string())) << deliverable;
        std::set<std::string> made;
        for (const std::string& file : Files(installed)) {
            if (!before.count(file))
                made.insert(file);
        }
        EXPECT_EQ(Manifest(), made);

        ASSERT_EQ(KvDeliver::RunTool(
                      {KV_CMAKE_COMMAND, "-P", std::string(KV_BUILD_DIR) + "/kv_uninstall.cmake"},
                      {}, 300, &output),
                  0)
            << output;
        EXPECT_EQ(Tree(scratch.path()), before);
    }
}

}  // namespace
