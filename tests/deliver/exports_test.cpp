// The token library's dynamic symbol table is exactly its export list: nothing of the common
// library, the crypto code or the C++ runtime enters an application's namespace.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

}  // namespace
