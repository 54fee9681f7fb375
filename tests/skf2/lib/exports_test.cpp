// The driver's dynamic symbol table is exactly its export list (nothing of its folders, its
// cryptography or the C++ runtime enters an application's namespace), and of the system's
// libraries it needs libusb and the C and C++ runtimes only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The lines a tool prints, or why it could not run.
std::vector<std::string> ToolLines(const std::string& command) {
    // The pipe is closed by pclose on every way out. A missing tool still gives a pipe, because
    // the shell does start; it just yields no lines, and the tests below fail on that.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::vector<std::string> lines;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::string text(line);
        // The last line may come without a newline, so it is removed only where present.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        lines.push_back(text);
    }
    return lines;
}

// std::set_difference needs both ranges sorted, and neither the file nor nm has to list names in
// that order.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Skf2Library, DynamicSymbolsAreExactlyTheExportList) {
    std::vector<std::string> expected;
    std::ifstream in(SKF2_EXPORTS_FILE);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            expected.push_back(line);
        }
    }
    // A file that cannot be opened reads as empty, so it is caught here.
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> actual;
    for (const std::string& line :
         ToolLines(std::string("nm -D --defined-only '") + SKF2_LIBRARY + "'")) {
        // nm prints address, type and name, so the name is what follows the last space.
        actual.push_back(line.substr(line.rfind(' ') + 1));
    }
    expected = Sorted(expected);
    actual = Sorted(actual);
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    // One difference in each direction, so a failure names the symbols that are missing apart from
    // those that leaked.
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "leaked: " << ::testing::PrintToString(extra);
}

TEST(Skf2Library, NeedsLibusbAndTheRuntimesOnly) {
    // These are prefixes, so the version suffix does not matter. The dot in "libc." and "libm."
    // counts: without it "libc" would also let libcrypto through. The last two entries allow
    // sanitizer builds.
    const std::vector<std::string> allowed = {"libusb-1.0", "libstdc++", "libm.",   "libgcc_s",
                                              "libc.",      "ld-linux",  "libasan", "libubsan"};
    bool usb = false;
    for (const std::string& line : ToolLines(std::string("readelf -d '") + SKF2_LIBRARY + "'")) {
        const size_t open = line.find("(NEEDED)");
        if (open == std::string::npos) {
            continue;
        }
        // The name keeps its closing bracket, as in "libusb-1.0.so.0]", which does no harm when
        // only the start is compared.
        const std::string name = line.substr(line.find('[') + 1);
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
            return name.compare(0, a.size(), a) == 0;
        }));
        usb = usb || name.compare(0, 10, "libusb-1.0") == 0;
    }
    // Also fails when readelf printed nothing, in which case the loop checked no library.
    EXPECT_TRUE(usb);
}

}  // namespace
