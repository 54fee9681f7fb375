/*
 * Carries a token's commands and answers over the bulk endpoints as CCID messages, a 10-byte
 * header followed by data. Write sends one command in a single message, and Read collects its
 * answer, asking for further blocks for as long as the chain goes on. The two share the sequence
 * counter, which Write resets and Read advances, so each Read belongs to the Write before it. The
 * interface must have been opened, as both refuse to work without a handle.
 */
#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "base/usb/KvCcidLink.h"
#include "base/usb/KvUsbDevice.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

// 4,102 bytes, so that a command and its header just fill the message buffer.
constexpr uint32_t kCommandMax = CKvUsbDeviceCcid::kMessageMax - CKvUsbDeviceCcid::kHeader;
// A token's longest answer (65,536 data bytes and the status word); a chain that goes on
// beyond it is a broken token, not an answer.
constexpr uint32_t kAnswerMax = 65538;
constexpr uint8_t kLevelContinue[2] = {0x10, 0x00};

// dwLength is little-endian: 4,102 becomes 06 10 00 00.
void PutLength(uint8_t* header, uint32_t n) {
    header[1] = static_cast<uint8_t>(n);
    header[2] = static_cast<uint8_t>(n >> 8);
    header[3] = static_cast<uint8_t>(n >> 16);
    header[4] = static_cast<uint8_t>(n >> 24);
}

}  // namespace

uint32_t CKvUsbDeviceCcid::Write(const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
    if (Handle() == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (length > kCommandMax || (length != 0 && data == nullptr)) {
        return KV_ERR_DEV_BAD_ARG;
    }
    uint8_t message[kMessageMax] = {};
    message[0] = length == 0 ? KV_CCID_POWER_ON : KV_CCID_XFR_BLOCK;
    PutLength(message, length);
    message[6] = 0;  // bSeq of a command block
    if (length == 0) {
        message[7] = 0x01;  // bPowerSelect: automatic voltage
    } else {
        std::memcpy(message + kHeader, data, length);
    }
    // The command itself went with sequence 0, so the first continuation request carries 1.
    seq_ = 1;
    return BulkOut(message, kHeader + length, timeoutMs);
}

uint32_t CKvUsbDeviceCcid::Read(uint8_t* buffer, uint32_t* length, uint32_t timeoutMs) {
    if (Handle() == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (length == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    std::vector<uint8_t> answer;
    uint8_t block[kMessageMax];
    for (;;) {
        uint32_t received = sizeof block;
        const uint32_t rc = BulkIn(block, &received, timeoutMs);
        if (rc != KV_OK) {
            return rc;
        }
        uint32_t n = 0;
        uint8_t chain = 0;
        // The total is checked before the block is appended, so a chain without end can't grow the
        // answer past kAnswerMax.
        if (!KvCcidParseBlock(block, received, &n, &chain) || answer.size() + n > kAnswerMax) {
            return KV_ERR_DEV_READ;
        }
        answer.insert(answer.end(), block + kHeader, block + kHeader + n);
        if (!KvCcidChainContinues(chain)) {
            break;
        }
        // An empty block whose level parameter asks for the next part of the answer. The counter
        // is one byte and wraps from 255 to 0 in a long chain.
        uint8_t more[kHeader] = {KV_CCID_XFR_BLOCK, 0, 0, 0, 0, 0, seq_++, 0, kLevelContinue[0],
                                 kLevelContinue[1]};
        const uint32_t sent = BulkOut(more, sizeof more, timeoutMs);
        if (sent != KV_OK) {
            return sent;
        }
    }
    // The caller's buffer is filled only once the chain is complete; a failure midway drops the
    // parts collected so far.
    return KvGetReturnData(answer.data(), static_cast<uint32_t>(answer.size()), buffer, length);
}

}  // namespace KvUsb
