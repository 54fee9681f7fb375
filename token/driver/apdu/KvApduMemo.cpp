#include "driver/apdu/KvApduMemo.h"

#include <cstring>
#include <vector>

#include "platform/base/KvResult.h"
#include "base/device/KvDevice.h"

namespace {

enum class EnCommandKind { kListing, kRead, kChange };

constexpr uint8_t kCla = 0x80;
constexpr uint8_t kKeyObjInfoTag = 0xE6;  // the tagged 80 33 form that reads key-object sizes
constexpr size_t kMaxKept = 64;

struct BlkKeptTag {
    std::vector<uint8_t> command;
    std::vector<uint8_t> answer;
    uint32_t rc;
};

struct BlkMemoTag {
    uint64_t hold = 0;
    uint64_t transmits = 0;
    std::vector<BlkKeptTag> kept;
};

// One per device number. Each is touched only by the thread holding that device, so no lock
// of its own. Freed by the library's last finaliser (the library may close its tokens from
// another finaliser before it); any later send goes without them.
BlkMemoTag* g_memos = new BlkMemoTag[KV_DEV_SLOTS + 1];

__attribute__((destructor(101))) void FreeMemos() {
    delete[] g_memos;
    g_memos = nullptr;
}

// The first data byte: after a one-byte Lc, or after the extended form's 00 and two-byte Lc.
const uint8_t* FirstDataByte(const uint8_t* command, uint32_t length) {
    const uint32_t at = length > 4 && command[4] != 0 ? 5 : 7;
    return length > at ? command + at : nullptr;
}

EnCommandKind KindOf(const uint8_t* command, uint32_t length) {
    if (length < 4 || command[0] != kCla) {
        return EnCommandKind::kChange;
    }
    switch (command[1]) {
        case 0x22:  // applications
        case 0x34:  // files
        case 0x36:  // a file's information
        case 0x46:  // containers
            return EnCommandKind::kListing;
        case 0x04:  // device information
        case 0x14:  // PIN information
        case 0x38:  // file contents
        case 0x42:  // a container's id
        case 0x4A:  // container information
        case 0x4E:  // certificate
        case 0x50:  // random numbers
        case 0x88:  // public key
            return EnCommandKind::kRead;
        case 0x33: {
            const uint8_t* tag = FirstDataByte(command, length);
            return tag != nullptr && *tag == kKeyObjInfoTag ? EnCommandKind::kRead
                                                            : EnCommandKind::kChange;
        }
        default:
            return EnCommandKind::kChange;
    }
}

// Answers that say what the token holds: data, "not found", and the empty lists.
bool Keepable(uint32_t rc) {
    switch (rc) {
        case KV_OK:
        case KV_ERR_CARD_BASE | 0x6A82:
        case KV_ERR_CARD_BASE | 0x6A88:
        case KV_ERR_CARD_BASE | 0x6A94:
            return true;
        default:
            return false;
    }
}

const BlkKeptTag* Find(const BlkMemoTag& memo, const uint8_t* command, uint32_t length) {
    for (const BlkKeptTag& kept : memo.kept) {
        if (kept.command.size() == length &&
            std::memcmp(kept.command.data(), command, length) == 0) {
            return &kept;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t KvApduMemoSend(uint32_t device, const uint8_t* command, uint32_t length, uint8_t* answer,
                        uint32_t* answerLen, KvApduTransmitFn transmit) {
    uint64_t hold = 0;
    uint64_t transmits = 0;
    BlkMemoTag* memos = g_memos;
    if (memos == nullptr || device > KV_DEV_SLOTS || command == nullptr || answerLen == nullptr ||
        KvDevHoldSerial(device, &hold, &transmits) != KV_OK || hold == 0) {
        return transmit(device, command, length, answer, answerLen);
    }
    BlkMemoTag& memo = memos[device];
    if (memo.hold != hold || memo.transmits != transmits) {
        memo.kept.clear();
        memo.hold = hold;
    }
    const EnCommandKind kind = KindOf(command, length);
    if (kind == EnCommandKind::kListing) {
        const BlkKeptTag* kept = Find(memo, command, length);
        if (kept != nullptr && answer != nullptr && kept->answer.size() <= *answerLen) {
            if (!kept->answer.empty()) {
                std::memcpy(answer, kept->answer.data(), kept->answer.size());
            }
            *answerLen = static_cast<uint32_t>(kept->answer.size());
            return kept->rc;
        }
    }
    const uint32_t rc = transmit(device, command, length, answer, answerLen);
    KvDevHoldSerial(device, &hold, &memo.transmits);
    if (kind == EnCommandKind::kChange) {
        memo.kept.clear();
    } else if (kind == EnCommandKind::kListing && Keepable(rc) && answer != nullptr &&
               memo.kept.size() < kMaxKept && Find(memo, command, length) == nullptr) {
        // A status answer carries no data, whatever the length word says.
        const uint32_t kept = rc == KV_OK ? *answerLen : 0;
        memo.kept.push_back({std::vector<uint8_t>(command, command + length),
                             std::vector<uint8_t>(answer, answer + kept), rc});
    }
    return rc;
}
