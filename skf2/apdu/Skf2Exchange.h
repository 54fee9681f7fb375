#pragma once
// Complete command exchanges with the card.
//
// The status buffer receives SW2 then SW1, so that read as a little-endian 16-bit value
// (Skf2StatusWord) it is SW1 * 256 + SW2; it may be null. A transport failure is stored as the
// status 0xFED4 (the low 16 bits of -300), which no caller accepts.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

constexpr uint16_t SKF2_SW_OK = 0x9000;
constexpr uint16_t SKF2_SW_TRANSPORT = 0xFED4;
// GET RESPONSE rounds after which a card that keeps announcing more data is given up.
constexpr int SKF2_GET_RESPONSE_ROUNDS = 64;

inline uint16_t Skf2StatusWord(const uint8_t status[2]) {
    return static_cast<uint16_t>(status[0] | (status[1] << 8));
}

// Sends a command and, while the card answers 61xx, GET RESPONSE (00 C0 00 00 xx), each
// reply replacing the last from the start of `reply`. Returns the last reply's data length
// (0 after a transport failure), or -1 when the card answered SW1 = FF (nothing stored). A
// reply with more data than `replyCapacity` is a transport failure.
int ZQ_Application_Manager(zr_handle* h, uint16_t length, const uint8_t* command, uint8_t* reply,
                           uint16_t replyCapacity, uint8_t* status);
