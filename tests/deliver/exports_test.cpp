// The token library's dynamic symbol table is exactly its export list: nothing of the common
// library, the crypto code or the C++ runtime enters an application's namespace. An installation
// lists every file it made, so that an uninstall leaves nothing behind.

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

TEST(Installation, ManifestListsEveryInstalledFile) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/kvinstall.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path prefix = pattern;
    std::string output;
    ASSERT_EQ(KvDeliver::RunTool(
                  {KV_CMAKE_COMMAND, "--install", KV_BUILD_DIR, "--prefix", prefix.string()}, {},
                  300, &output),
              0)
        << output;
    std::set<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        if (!entry.is_directory() || entry.is_symlink())
            installed.insert(entry.path().string());
    }
    std::set<std::string> listed;
    std::ifstream manifest(std::string(KV_BUILD_DIR) + "/install_manifest.txt");
    for (std::string line; std::getline(manifest, line);) {
        if (!line.empty())
            listed.insert(line);
    }
    EXPECT_TRUE(installed.count((prefix / "share/p11-kit/modules/kvvelto.module").string()))
        << "the p11-kit module file was not installed";
    EXPECT_EQ(listed, installed);
    std::error_code ec;
    fs::remove_all(prefix, ec);
}

}  // namespace
