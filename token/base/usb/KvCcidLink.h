#pragma once
// CCID framing: message blocks of the USB CCID specification on the bulk endpoints (10-byte
// header, little-endian dwLength). A command goes in PC_to_RDR_XfrBlock with bSeq 0; an answer
// that continues (bChainParameter 1 or 3) is fetched block by block with continuation
// requests that carry the next sequence numbers. A token that answers 90 60 is still working
// and is asked again with GET RESPONSE until it answers otherwise or the deadline passes.

#include <cstdint>

#include "base/usb/KvUsbDevice.h"

namespace KvUsb {

constexpr uint8_t KV_CCID_XFR_BLOCK = 0x6F;
constexpr uint8_t KV_CCID_POWER_ON = 0x62;
constexpr uint8_t KV_CCID_DATA_BLOCK = 0x80;
constexpr uint32_t KV_CCID_TIMEOUT_MS = 5000;

// A received RDR_to_PC_DataBlock of `received` bytes: at least the header, message type 0x80
// and dwLength + 10 == received. Gives the data length and bChainParameter.
bool KvCcidParseBlock(const uint8_t* block, uint32_t received, uint32_t* dataLength,
                      uint8_t* chain);
// Whether bChainParameter announces more blocks.
inline bool KvCcidChainContinues(uint8_t chain) {
    return chain == 1 || chain == 3;
}

// The CCID Transmit over an open device: command (null/0: power on, answer = the answer to
// reset, result 0), the pseudo-command, or an APDU. Answers as KvLinkAnswer.h; a write or
// read that fails restarts the exchange, 3 times, then KV_ERR_DEV_WRITE / KV_ERR_DEV_READ.
uint32_t KvCcidExchange(IKvUsbDevice* device, const uint8_t* command, uint32_t length,
                        uint8_t* answer, uint32_t* answerLen);

}  // namespace KvUsb
