#include "base/usb/KvCcidLink.h"

#include <vector>

#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {
constexpr int kRestarts = 3;
constexpr uint32_t kAnswerMax = 65538;
constexpr uint8_t kGetResponse[] = {0x00, 0xC0, 0x00, 0x00, 0x00};

bool IsStillWorking(const uint8_t* answer, uint32_t n) {
    return answer[n - 2] == 0x90 && answer[n - 1] == 0x60;
}
constexpr uint32_t kHeader = CKvUsbDeviceCcid::kHeader;
}  // namespace

bool KvCcidParseBlock(const uint8_t* block, uint32_t received, uint32_t* dataLength,
                      uint8_t* chain) {
    if (received < kHeader || block[0] != KV_CCID_DATA_BLOCK) {
        return false;
    }
    const uint32_t n = static_cast<uint32_t>(block[1]) | static_cast<uint32_t>(block[2]) << 8 |
                       static_cast<uint32_t>(block[3]) << 16 |
                       static_cast<uint32_t>(block[4]) << 24;
    if (n != received - kHeader) {
        return false;
    }
    *dataLength = n;
    *chain = block[9];
    return true;
}

uint32_t KvCcidExchange(IKvUsbDevice* device, const uint8_t* command, uint32_t length,
                        uint8_t* answer, uint32_t* answerLen) {
    CKvAnswerSink sink(answer, answerLen);
    if (device == nullptr) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (command == nullptr && length != 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    CKvLinkDeadline deadline;
    const bool pseudo = deadline.LimitByPseudo(command, length);
    const bool hasCommand = length != 0;
    // The pseudo-command is never sent: GET RESPONSE fetches what the token still holds.
    const uint8_t* first = pseudo ? kGetResponse : command;
    const uint32_t firstLength = pseudo ? sizeof kGetResponse : length;
    std::vector<uint8_t> buffer(kAnswerMax);
    int failures = 0;
    const uint8_t* out = first;
    uint32_t outLength = firstLength;
    for (;;) {
        uint32_t rc = device->Write(out, outLength, KV_CCID_TIMEOUT_MS);
        uint32_t n = static_cast<uint32_t>(buffer.size());
        if (rc == KV_OK) {
            rc = device->Read(buffer.data(), &n, KV_CCID_TIMEOUT_MS);
            if (rc != KV_OK && ++failures > kRestarts) {
                return KV_ERR_DEV_READ;
            }
        } else if (++failures > kRestarts) {
            return KV_ERR_DEV_WRITE;
        }
        if (rc != KV_OK) {
            out = first;
            outLength = firstLength;
            continue;
        }
        if (n < 2) {
            return KV_ERR_DEV_PIPE;
        }
        if (!hasCommand) {
            return sink.Raw(buffer.data(), n);
        }
        if (!IsStillWorking(buffer.data(), n)) {
            return sink.Apdu(buffer.data(), n);
        }
        if (deadline.Expired()) {
            return KV_ERR_LINK_BUSY_TIMEOUT;
        }
        out = kGetResponse;
        outLength = sizeof kGetResponse;
    }
}

}  // namespace KvUsb
