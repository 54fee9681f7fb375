// The "REDODAZOR" command set: a command travels in a data block (12, length, APDU) after the
// send command block, and the answer comes back in the same block form from the fetch block.

#include <cstring>
#include <vector>

#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvScsiLink.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

// This bounds one transfer attempt, not the whole exchange: the send and the fetch may each be
// tried kAttempts times.
constexpr uint32_t kTimeoutSec = 60;
constexpr int kAttempts = 4;
constexpr uint8_t kBlockTag = 0x12;
constexpr uint32_t kBlockHeader = 3;
// With the 3-byte header this makes a block of 65,536 bytes at most, and it keeps the length
// within the two bytes the header has for it.
constexpr uint32_t kCommandMax = 65533;
constexpr uint32_t kFetchMax = 65536;
constexpr char kMark[] = "REDODAZOR";

enum : uint8_t { kSend = 0x01, kFetch = 0x02, kReceive = 0xFF };

// The nine letters of kMark go to bytes 2 to 10 without their terminating zero, and the bytes
// after them stay zero. A kReceive block carries no mark.
void CommandBlock(uint8_t op, uint8_t block[KV_SCSI_CB_LEN]) {
    std::memset(block, 0, KV_SCSI_CB_LEN);
    block[0] = 0xFE;
    block[1] = op;
    if (op != kReceive) {
        std::memcpy(block + 2, kMark, sizeof kMark - 1);
    }
}

// Runs a transfer until it succeeds, kAttempts in all.
template <class Transfer>
uint32_t WithAttempts(Transfer transfer) {
    for (int i = 0; i < kAttempts; ++i) {
        if (transfer() == KV_OK) {
            return KV_OK;
        }
    }
    // The codes of the single attempts are dropped here, so the caller can't tell a time-out from
    // a bad status wrapper.
    return KV_ERR_DEV_GAVE_UP;
}

}  // namespace

// The size is tested before the block is read, and *payloadLength is written only on success. With
// status, 12 00 02 90 00 passes: 5 bytes were received and n = 2 = 5 - 3. One byte more or less
// than the header announces fails the block.
bool KvScsiGmcaPayload(const uint8_t* block, uint32_t received, bool withStatus,
                       uint32_t* payloadLength) {
    if (received <= (withStatus ? 4u : 3u) || block[0] != kBlockTag) {
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(block[1]) << 8 | block[2];
    if (n < (withStatus ? 2u : 1u) || n != received - kBlockHeader) {
        return false;
    }
    *payloadLength = n;
    return true;
}

uint32_t KvScsiCmdGmca(KvScsiLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen) {
    CKvAnswerSink sink(answer, answerLen);
    const bool hasCommand = length != 0;
    if (hasCommand && length > kCommandMax) {
        return KV_ERR_DEV_BAD_ARG;
    }
    uint8_t block[KV_SCSI_CB_LEN];
    if (hasCommand && !KvIsPseudoCommand(command, length, nullptr)) {
        std::vector<uint8_t> data(kBlockHeader + length);
        data[0] = kBlockTag;
        data[1] = static_cast<uint8_t>(length >> 8);
        data[2] = static_cast<uint8_t>(length);
        std::memcpy(data.data() + kBlockHeader, command, length);
        CommandBlock(kSend, block);
        const uint32_t rc = WithAttempts([&] {
            // The length is an in/out argument, so each attempt starts from a fresh copy.
            uint32_t n = static_cast<uint32_t>(data.size());
            return link->commandOut(link->device, kTimeoutSec, block, sizeof block, data.data(),
                                    &n);
        });
        if (rc != KV_OK) {
            return rc;
        }
    }
    // A pseudo command was not sent, yet its answer is fetched with kFetch like that of a real
    // one. Only an empty command uses kReceive.
    CommandBlock(hasCommand ? kFetch : kReceive, block);
    std::vector<uint8_t> reply(kFetchMax);
    uint32_t received = 0;
    const uint32_t rc = WithAttempts([&] {
        // A failed attempt may have changed the count, so the full capacity is set again before
        // each try.
        received = kFetchMax;
        return link->commandIn(link->device, kTimeoutSec, block, sizeof block, reply.data(),
                               &received);
    });
    if (rc != KV_OK) {
        return rc;
    }
    uint32_t n = 0;
    // A malformed block ends the exchange at once, since the attempts cover only the transfer. An
    // answer to a command must hold at least a status word, one without a command at least one
    // byte.
    if (!KvScsiGmcaPayload(reply.data(), received, hasCommand, &n)) {
        return KV_ERR_DEV_GAVE_UP;
    }
    return hasCommand ? sink.Apdu(reply.data() + kBlockHeader, n)
                      : sink.Raw(reply.data() + kBlockHeader, n);
}

}  // namespace KvUsb
