// The debug print helpers' exact output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/misc/KvDebugPrint.h"

namespace {

TEST(DebugPrint, Formats) {
    testing::internal::CaptureStdout();
    // Neither this call nor KvPrintText ends the line, so the title of the dump continues on it.
    KvPrintHex32("rc=", 0xE060000B);
    KvPrintText(" done");
    std::vector<uint8_t> bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 8);
    }
    KvHexDump(std::string(600, 't').c_str(), bytes.data(), 33);
    const std::string out = testing::internal::GetCapturedStdout();
    // Of the 600 title characters 511 are printed.
    std::string expected = "rc=E060000B done" + std::string(511, 't') + "\n";
    // The dump breaks after 32 bytes, which leaves the 33rd alone on a second line.
    for (size_t i = 0; i < 32; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        expected += pair;
    }
    expected += "\n00\n";  // byte 32 is 256 & 0xFF
    EXPECT_EQ(out, expected);
}

}  // namespace
