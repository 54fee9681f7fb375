// Raw commands to the token, its reset, and the font setting that is read and written by raw
// command. They talk to the token directly and bypass the token driver's caches; the device
// lock is held for the whole exchange.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvWiped.h"
#include "driver/ops/open/KvTokOpen.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"

using namespace slotdev;

namespace {

// Capacity offered for the answers of the two font commands. SlotSendApduPlus takes caller-chosen
// commands and works with kLongestAnswer instead.
constexpr uint32_t kApduAnswerBuffer = 4112;
constexpr uint32_t kLongestAnswer = 65536;  // data bytes; the status word is not kept
constexpr uint32_t kResetAnswerBuffer = 1024;

constexpr uint8_t kReadFontApdu[] = {0x80, 0x36, 0x06, 0x01, 0x00};
// Lacks its last byte: SlotSetFontType appends the font value, so the command sent is 5 + 1 = 6
// bytes long.
constexpr uint8_t kWriteFontHead[] = {0x80, 0x36, 0x06, 0x00, 0x01};
constexpr uint32_t kFontSmall = 16;
constexpr uint32_t kFontLarge = 24;

// The raw exchange shared by SlotSendApduPlus and the font functions. answerLength goes in as the
// capacity of answer and comes back as the length the driver reports, so callers set it before the
// call.
uint32_t Transmit(SlotDeviceObject* device, uint32_t option, const uint8_t* apdu, uint32_t length,
                  uint8_t* answer, uint32_t* answerLength) {
    return SLOT_DRIVER(device, KvTokSendApdu, KV_TOK_FN_SEND_APDU, device->slot, option, apdu,
                       length, answer, answerLength);
}

}  // namespace

// Runs the command into a local buffer first and copies to the caller afterwards. A call with a
// null response and a valid responseLength still sends the command, so asking for the length and
// then calling again executes it twice on the token.
uint32_t SlotSendApduPlus(uint32_t slot, const uint8_t* apdu, uint32_t length, uint8_t* response,
                          uint32_t* responseLength, uint32_t option) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // Both response pointers may be null when the answer is not wanted; a response buffer without
    // a length word is refused because its capacity would be unknown.
    if (apdu == nullptr || length == 0 || (response != nullptr && responseLength == nullptr)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // Room for any answer the token gives: only the caller's buffer is ever too short.
    KvWipedBytes answer;
    if (!KvWipedResize(&answer, kLongestAnswer)) {
        return KV_ERR_SLOT_NO_MEMORY;
    }
    uint32_t n = static_cast<uint32_t>(answer.size());
    const uint32_t rc = Transmit(device, option, apdu, length, answer.data(), &n);
    // Without a length word the answer is dropped, although the command has run.
    if (rc != 0 || responseLength == nullptr) {
        return rc;
    }
    // The reported length is capped at the local buffer's size, so the copy cannot read past it.
    return KvGetReturnData(answer.data(), n < answer.size() ? n : answer.size(), response,
                           responseLength);
}

uint32_t SlotSendApdu(uint32_t slot, const uint8_t* apdu, uint32_t length, uint8_t* response,
                      uint32_t* responseLength) {
    return SlotSendApduPlus(slot, apdu, length, response, responseLength, 0);
}

// The token is reset before the caller's buffer is looked at, so a call that just asks for the
// length resets it too. With both pointers null the answer is discarded.
uint32_t SlotReset(uint32_t slot, uint8_t* answer, uint32_t* length) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (answer != nullptr && length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint8_t reset[kResetAnswerBuffer] = {};
    uint32_t n = sizeof reset;
    const uint32_t rc = SLOT_DRIVER(device, KvTokReset, KV_TOK_FN_RESET, slot, reset, &n);
    if (rc != 0 || length == nullptr) {
        return rc;
    }
    return KvGetReturnData(reset, n < sizeof reset ? n : sizeof reset, answer, length);
}

uint32_t SlotGetFontType(uint32_t slot, uint32_t* type) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    if (type == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint8_t answer[kApduAnswerBuffer] = {};
    uint32_t n = sizeof answer;
    const uint32_t rc = Transmit(device, 0, kReadFontApdu, sizeof kReadFontApdu, answer, &n);
    // The buffer starts zeroed, so bytes the driver does not write read as 0. The first four bytes
    // form the word in host byte order: 18 00 00 00 gives 24 on a little-endian machine. On
    // failure *type keeps its old value.
    if (rc == 0) {
        std::memcpy(type, answer, sizeof *type);
    }
    return rc;
}

uint32_t SlotSetFontType(uint32_t slot, uint32_t type) {
    SlotDeviceLease lease;
    if (const uint32_t rc = lease.Acquire(KvSlotId{slot}); rc != 0) {
        return rc;
    }
    SlotDeviceObject* device = lease.get();
    // Both accepted values fit in one byte, so the narrowing cast below loses nothing.
    if (type != kFontSmall && type != kFontLarge) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    uint8_t apdu[sizeof kWriteFontHead + 1];
    std::memcpy(apdu, kWriteFontHead, sizeof kWriteFontHead);
    apdu[sizeof kWriteFontHead] = static_cast<uint8_t>(type);
    uint8_t answer[kApduAnswerBuffer] = {};
    uint32_t n = sizeof answer;
    // The answer buffer is there for the exchange; its content is ignored and the result code
    // alone tells the outcome.
    return Transmit(device, 0, apdu, sizeof apdu, answer, &n);
}
