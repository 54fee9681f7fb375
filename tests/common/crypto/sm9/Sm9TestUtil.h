/*
 * Turns literals into byte vectors and brackets each fixture test with KvSm9Init and KvSm9Release.
 */
#pragma once
// Helpers of the SM9 tests: hexadecimal byte strings and a fixture that starts SM9.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/sm9/KvSm9.h"

namespace sm9test {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    // Takes whole pairs only: an odd last digit is dropped, so "ABC" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes Text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

class Sm9Test : public ::testing::Test {
protected:
    // A failed start is fatal, so the test body is skipped.
    void SetUp() override { ASSERT_EQ(KvSm9Init(), KV_SM9_OK); }
    void TearDown() override { KvSm9Release(); }
};

}  // namespace sm9test
