#pragma once
// Stand-in for the slot layer's token information query, steered by the tests.

#include <cstdint>

struct TokenInfoStub {
    uint32_t result = 0;  // what SlotGetTokenInfo answers
    uint32_t state = 2;   // the state word written on success
    uint32_t calls = 0;
    uint32_t lastSlot = 0;
    bool headerSeen = false;  // the caller had set size 588 and version 2
};

extern TokenInfoStub g_tokenInfo;
