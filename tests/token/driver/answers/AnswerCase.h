#pragma once
// A table row of the answer tests: a builder call, the answers the token gives it, the result
// expected, and an optional check of the outputs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeToken.h"

namespace KvDrvFake {

// The fake token's device handle, and the status word of success.
constexpr uint32_t kDev = 1;
constexpr uint16_t kOk = 0x9000;

struct BlkAnswerCaseTag {
    std::string name;
    std::vector<std::pair<uint16_t, Bytes>> answers;  // status word, data
    std::function<uint32_t()> call;
    uint32_t expected;
    std::function<void()> check;
};

inline void RunCases(const std::vector<BlkAnswerCaseTag>& cases) {
    for (const BlkAnswerCaseTag& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        for (const auto& [sw, data] : c.answers) {
            PushStatus(sw, data);
        }
        EXPECT_EQ(c.call(), c.expected);
        if (c.check) {
            c.check();
        }
    }
}

inline Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes Fill(size_t n, uint8_t value) {
    return Bytes(n, value);
}

// The last command sent, or empty.
inline Bytes LastSent() {
    return Sent().empty() ? Bytes() : Sent().back().command;
}

}  // namespace KvDrvFake
