#pragma once
// A scripted transport for the exchange logic: each command is logged and answered with the
// next scripted answer (data and status word, or a transport failure). The answer data is
// copied under the capacity rule of the real framings.

#include <cstdint>
#include <deque>
#include <vector>

#include "base/device/KvDevApdu.h"

namespace KvDevTest {

using Bytes = std::vector<uint8_t>;

struct FakeAnswer {
    Bytes data;
    uint16_t sw = 0x9000;
    uint32_t failure = 0;  // non-zero: the transport fails with it
};

class CFakeCard {
public:
    std::deque<FakeAnswer> script;
    std::vector<Bytes> sent;
    uint32_t split = 0;

    KvApduLink Link() { return KvApduLink{&CFakeCard::Transmit, split, this, 0}; }
    void Answer(Bytes data, uint16_t sw = 0x9000) { script.push_back({std::move(data), sw, 0}); }

    static uint32_t Transmit(void* channel, uint32_t mode, const uint8_t* command, uint32_t length,
                             uint8_t* response, uint32_t* responseLength);
};

Bytes Hex(const char* text);

}  // namespace KvDevTest
