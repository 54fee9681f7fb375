// The default mass-storage command set: the APDU goes out with the send block, the answer is
// fetched in a 4,096-byte block (length, data, SW1 SW2) or a 10-byte status block while the
// token is busy or reports an error.

#include <cstring>

#include "platform/os/KvOs.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvScsiLink.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

constexpr uint32_t kTimeoutSec = 5;
// Three restarts after the first pass: the fourth failure of a kind gives up.
constexpr int kRestarts = 3;
constexpr uint32_t kFetchMax = 4096;
// How far the announced length may differ from the bytes that came, in either direction.
constexpr uint32_t kLengthSlack = 7;
constexpr uint32_t kStatusBlock = 10;
constexpr uint32_t kLengthRetryMs = 10;
constexpr uint8_t kStateError = 0x00;
constexpr uint8_t kStateBusy = 0x60;

// The six mark bytes come first, then the operation and its two parameters in bytes 6 to 8; the
// rest of the 16 bytes stays zero.
void CommandBlock(uint8_t op, uint8_t p1, uint8_t p2, uint8_t block[KV_SCSI_CB_LEN]) {
    static const uint8_t kMark[] = {0xFF, 'K', 'V', 'K', 'E', 'Y'};
    std::memset(block, 0, KV_SCSI_CB_LEN);
    std::memcpy(block, kMark, sizeof kMark);
    block[6] = op;
    block[7] = p1;
    block[8] = p2;
}

// Such a block can't pass for an answer: its first two bytes would announce 256 data bytes where
// only 8 followed, a gap of 248 against the 7 allowed.
bool IsStatusBlock(const uint8_t* reply, uint32_t received) {
    return received == kStatusBlock && reply[0] == 0x01 && reply[1] == 0x00 && reply[2] == 0x00;
}

}  // namespace

bool KvScsiKvkeyAnswerLength(const uint8_t* block, uint32_t received, uint32_t* e) {
    if (received < 2 || received > kFetchMax) {
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(block[0]) << 8 | block[1];
    const uint32_t got = received - 2;
    const uint32_t gap = n > got ? n - got : got - n;
    // For n = 100, between 95 and 109 received bytes pass, the two length bytes included. The
    // bound on n + 2 keeps the accepted data inside the 4,096-byte buffer even when fewer bytes
    // came than announced.
    if (n < 2 || n + 2 > kFetchMax || gap > kLengthSlack) {
        return false;
    }
    *e = n;
    return true;
}

uint32_t KvScsiCmdKvkey(KvScsiLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                        uint32_t* answerLen) {
    CKvAnswerSink sink(answer, answerLen);
    // The send block carries the length in two bytes, high byte first.
    if (length > 0xFFFF) {
        return KV_ERR_DEV_BAD_ARG;
    }
    // Created once before the loop, so restarts share the same deadline and don't extend the wait.
    CKvLinkDeadline deadline;
    const bool pseudo = deadline.LimitByPseudo(command, length);
    const bool hasCommand = length != 0;
    uint8_t reply[kFetchMax];
    // The two counters run over the whole exchange and are not reset by a good transfer in
    // between.
    int failures = 0;
    int badLengths = 0;
    for (;;) {
        uint8_t block[KV_SCSI_CB_LEN];
        uint32_t rc = KV_OK;
        // Every pass of the outer loop sends the command again, whereas a busy token only has its
        // answer fetched again in the inner loop. A pseudo command goes straight to the fetch.
        if (hasCommand && !pseudo) {
            CommandBlock(0x04, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                         block);
            uint32_t n = length;
            rc = link->commandOut(link->device, kTimeoutSec, block, sizeof block,
                                  const_cast<uint8_t*>(command), &n);
        }
        hasCommand ? CommandBlock(0xC0, 0x10, 0x00, block) : CommandBlock(0x08, 0x00, 0x00, block);
        uint32_t received = 0;
        while (rc == KV_OK) {
            // The slack may accept a length beyond what was received; clearing the buffer makes
            // that tail zeros and not bytes of an earlier fetch.
            std::memset(reply, 0, sizeof reply);
            received = sizeof reply;
            rc = link->commandIn(link->device, kTimeoutSec, block, sizeof block, reply, &received);
            // Without a command, a status block is itself the answer and is handed out raw below.
            if (rc != KV_OK || !IsStatusBlock(reply, received) || !hasCommand) {
                break;
            }
            if (reply[7] == kStateError) {
                return KV_ERR_LINK_CODE_BASE + reply[6];
            }
            if (reply[7] != kStateBusy) {
                return KV_OK;  // the token has nothing more to say
            }
            // Bytes 5 and 6 of the status block determine the pause. The deadline is checked after
            // it, so at least one pause is made before the time-out is reported.
            KvOsSleep(KvLinkBusyWaitMs(reply[5], reply[6]));
            if (deadline.Expired()) {
                return KV_ERR_LINK_BUSY_TIMEOUT;
            }
        }
        if (rc != KV_OK) {
            if (++failures > kRestarts) {
                return KV_ERR_DEV_GAVE_UP;
            }
            continue;
        }
        if (!hasCommand) {
            return sink.Raw(reply, received);
        }
        const uint32_t e = received < 2 ? 0 : static_cast<uint32_t>(reply[0]) << 8 | reply[1];
        // These two values stand where the length would be and are far above 4,096, so they must
        // be caught before the length check, which would treat them as bad lengths and restart.
        if (received < 2 || e == 0x6FFA || e == 0x6FFB) {
            return received < 2 ? KV_OK : (KV_ERR_CARD_BASE | e);
        }
        uint32_t accepted = 0;
        if (KvScsiKvkeyAnswerLength(reply, received, &accepted)) {
            return sink.Apdu(reply + 2, accepted);
        }
        if (++badLengths > kRestarts) {
            return KV_ERR_DEV_GAVE_UP;
        }
        // The next pass repeats the whole exchange, the send included.
        KvOsSleep(kLengthRetryMs);
    }
}

}  // namespace KvUsb
