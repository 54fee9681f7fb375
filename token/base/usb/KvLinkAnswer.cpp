#include "base/usb/KvLinkAnswer.h"

#include <cstring>

#include "platform/os/KvOs.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {
constexpr uint8_t kPseudoMark[4] = {0xFF, 0xFF, 0xFF, 0xFF};
thread_local uint32_t t_waitCap = KV_LINK_WAIT_MAX_MS;
}  // namespace

uint32_t KvLinkSetWaitCap(uint32_t ms) {
    const uint32_t previous = t_waitCap;
    t_waitCap = ms < KV_LINK_WAIT_MAX_MS ? ms : KV_LINK_WAIT_MAX_MS;
    return previous;
}

bool KvIsPseudoCommand(const uint8_t* command, uint32_t length, uint32_t* waitMs) {
    if (command == nullptr || length != KV_PSEUDO_CMD_LEN ||
        std::memcmp(command, kPseudoMark, sizeof kPseudoMark) != 0) {
        return false;
    }
    if (waitMs != nullptr) {
        std::memcpy(waitMs, command + 4, sizeof *waitMs);
    }
    return true;
}

void KvMakePseudoCommand(uint32_t waitMs, uint8_t out[KV_PSEUDO_CMD_LEN]) {
    std::memcpy(out, kPseudoMark, sizeof kPseudoMark);
    std::memcpy(out + 4, &waitMs, sizeof waitMs);
}

uint32_t KvStatusWordResult(uint8_t sw1, uint8_t sw2) {
    const uint32_t sw = static_cast<uint32_t>(sw1) << 8 | sw2;
    return sw == 0x9000 ? KV_OK : (KV_ERR_CARD_BASE | sw);
}

uint32_t KvLinkCopyAnswer(const uint8_t* data, uint32_t n, uint8_t* out, uint32_t* outLen) {
    if (outLen == nullptr) {
        return KV_OK;
    }
    if (out != nullptr) {
        if (n > *outLen) {
            *outLen = 0;
            return KV_ERR_LINK_MALFORMED;
        }
        if (n != 0) {
            std::memcpy(out, data, n);
        }
    }
    *outLen = n;
    return KV_OK;
}

uint32_t KvLinkDeliverApdu(const uint8_t* answer, uint32_t n, uint8_t* out, uint32_t* outLen) {
    if (n < 2) {
        if (outLen != nullptr) {
            *outLen = 0;
        }
        return KV_ERR_LINK_MALFORMED;
    }
    const uint32_t rc = KvLinkCopyAnswer(answer, n - 2, out, outLen);
    return rc != KV_OK ? rc : KvStatusWordResult(answer[n - 2], answer[n - 1]);
}

uint32_t KvLinkBusyWaitMs(uint8_t mode, uint8_t value) {
    switch (mode) {
        case 2:
            return value * 1000u + 100u;
        case 3:
            return value * 5u;
        default:
            return 0;
    }
}

CKvAnswerSink::CKvAnswerSink(uint8_t* out, uint32_t* outLen)
    : out_(out), outLen_(outLen), given_(outLen != nullptr ? *outLen : 0) {
    if (outLen_ != nullptr) {
        *outLen_ = 0;
    }
}

uint32_t CKvAnswerSink::Capacity(uint32_t unbounded) const {
    return out_ != nullptr && outLen_ != nullptr && given_ < unbounded ? given_ : unbounded;
}

uint32_t CKvAnswerSink::Apdu(const uint8_t* answer, uint32_t n) {
    if (outLen_ != nullptr) {
        *outLen_ = given_;
    }
    return KvLinkDeliverApdu(answer, n, out_, outLen_);
}

uint32_t CKvAnswerSink::Raw(const uint8_t* data, uint32_t n) {
    if (outLen_ != nullptr) {
        *outLen_ = given_;
    }
    return KvLinkCopyAnswer(data, n, out_, outLen_);
}

CKvLinkDeadline::CKvLinkDeadline() : start_(KvOsGetTickCount64()), limit_(t_waitCap) {}

void CKvLinkDeadline::Limit(uint32_t ms) {
    limit_ = ms < t_waitCap ? ms : t_waitCap;
}

bool CKvLinkDeadline::LimitByPseudo(const uint8_t* command, uint32_t length) {
    uint32_t waitMs = 0;
    if (!KvIsPseudoCommand(command, length, &waitMs)) {
        return false;
    }
    Limit(waitMs);
    return true;
}

uint32_t CKvLinkDeadline::Elapsed() const {
    return static_cast<uint32_t>(KvOsGetTickCount64() - start_);
}

bool CKvLinkDeadline::Expired() const {
    return Elapsed() > limit_;
}

}  // namespace KvUsb
