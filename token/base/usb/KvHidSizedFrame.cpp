#include "base/usb/KvHidSizedFrame.h"

#include <cstring>

#include "platform/os/KvOs.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

constexpr uint32_t kHeader = 3;  // report id, padding count, command byte

// The size classes: frames up to `upTo` bytes grow in steps of `step` from `base`, whose
// report id is `firstId`.
struct SizeClass {
    uint32_t upTo;
    uint32_t base;
    uint32_t step;
    uint32_t firstId;
};
constexpr SizeClass kClasses[] = {
    {272, 0, 8, 0},
    {528, 272, 64, 34},
    {1040, 528, 128, 38},
    {0xFFFFFFFF, 1040, 256, 42},
};

const SizeClass& ClassOfSize(uint32_t t) {
    for (const SizeClass& c : kClasses) {
        if (t <= c.upTo) {
            return c;
        }
    }
    return kClasses[3];
}

const SizeClass* ClassOfId(uint8_t id) {
    if (id == 0) {
        return nullptr;
    }
    for (const SizeClass& c : kClasses) {
        if (id <= c.firstId + (c.upTo - c.base) / c.step) {
            return &c;
        }
    }
    return &kClasses[3];
}

uint32_t PlainFrame(uint8_t* frame, uint8_t command, const uint8_t* payload, uint32_t length) {
    const uint32_t size = KvHidFrameSize(frame, length);
    if (size != 0) {
        frame[2] = command;
        if (length != 0) {
            std::memcpy(frame + kHeader, payload, length);
        }
    }
    return size;
}

bool IsStatusReport(const uint8_t* frame) {
    return frame[2] == 0 && frame[0] != 0;
}

}  // namespace

uint32_t KvHidFrameSize(uint8_t* frame, uint32_t payloadLength) {
    if (payloadLength > KV_HID_SIZED_MAX - kHeader) {
        return 0;
    }
    const uint32_t t = payloadLength + kHeader;
    const SizeClass& c = ClassOfSize(t);
    const uint32_t size = c.base + (t - c.base + c.step - 1) / c.step * c.step;
    if (size > KV_HID_SIZED_MAX) {
        return 0;
    }
    frame[0] = static_cast<uint8_t>(c.firstId + (size - c.base) / c.step);
    frame[1] = static_cast<uint8_t>(size - t);
    std::memset(frame + t, 0, size - t);
    return size;
}

uint32_t KvHidFrameSizeOfId(uint8_t reportId) {
    const SizeClass* c = ClassOfId(reportId);
    return c == nullptr ? 0 : c->base + (reportId - c->firstId) * c->step;
}

uint32_t KvHidParseReply(KvHidLink* link, uint8_t* answer, uint32_t* length, const uint8_t* frame,
                         uint32_t received) {
    const SizeClass* c = ClassOfId(frame[0]);
    const uint32_t size = KvHidFrameSizeOfId(frame[0]);
    const uint32_t padding = received >= 2 ? frame[1] : 0;
    if (c == nullptr || size > received || padding >= c->step || padding + 2 >= size) {
        if (length != nullptr) {
            *length = 0;
        }
        return KV_ERR_LINK_MALFORMED;
    }
    const uint32_t payload = size - padding - kHeader;
    switch (frame[2]) {
        case KV_HID_CMD_PLAIN:
            return KvLinkDeliverApdu(frame + kHeader, payload, answer, length);
        case KV_HID_CMD_ENCRYPTED:
            return KvHidDecryptReply(link, frame + kHeader, payload, answer, length);
        case KV_HID_CMD_POLL:
        case KV_HID_CMD_LINK_KEY:
            return KvLinkCopyAnswer(frame + kHeader, payload, answer, length);
        default:
            if (length != nullptr) {
                *length = payload;
            }
            return KV_ERR_LINK_UNKNOWN_FRAME;
    }
}

uint32_t KvHidExchange(KvHidLink* link, uint8_t* answerFrame, uint32_t* received, uint8_t* frame,
                       uint32_t frameSize) {
    CKvLinkDeadline deadline;
    uint32_t waitMs = 0;
    bool send = true;
    if (KvIsPseudoCommand(frame + kHeader, frameSize - frame[1] - kHeader, &waitMs)) {
        deadline.Limit(waitMs);
        send = false;
    }
    for (;;) {
        if (send) {
            const uint32_t rc = KvHidWriteReportRetry(link, frame, frameSize);
            if (rc != KV_OK) {
                return rc;
            }
            send = false;
        }
        answerFrame[0] = link->reportId;
        *received = KV_HID_SIZED_READ;
        const uint32_t rc = KvHidReadReportRetry(link, answerFrame, received);
        if (rc != KV_OK) {
            return rc;
        }
        link->reportId = KV_HID_REPORT_ANSWER;
        if (*received < kHeader) {
            return KV_ERR_LINK_MALFORMED;
        }
        if (!IsStatusReport(answerFrame)) {
            return KV_OK;
        }
        if (*received < 8) {
            return KV_ERR_LINK_MALFORMED;
        }
        const uint8_t state = answerFrame[7];
        if (state == KV_HID_STATE_BUSY) {
            KvOsSleep(KvLinkBusyWaitMs(answerFrame[5], answerFrame[6]));
        } else if (state == KV_HID_STATE_ERROR && answerFrame[6] != KV_HID_ERR_KEEP_WAITING) {
            return KV_ERR_LINK_CODE_BASE + answerFrame[6];
        } else if (state == KV_HID_STATE_READY) {
            static const uint8_t kGetResponse[] = {0x00, 0xC0, 0x00, 0x00, 0x00};
            frameSize =
                frame[2] == KV_HID_CMD_ENCRYPTED
                    ? KvHidEncryptCmd(link, frame, kGetResponse, sizeof kGetResponse)
                    : PlainFrame(frame, KV_HID_CMD_PLAIN, kGetResponse, sizeof kGetResponse);
            send = true;
        }
        // Every further read waits on the token, so none goes beyond the deadline.
        if (deadline.Expired()) {
            return KV_ERR_LINK_BUSY_TIMEOUT;
        }
    }
}

namespace {

// Whether this command goes encrypted: mode 1 on a channel that has (or now gets) a link key.
bool UseLinkKey(KvHidLink* link, uint32_t mode) {
    if (mode != 1 || link->linkOff != 0) {
        return false;
    }
    if (link->linkSession == 0) {
        const uint32_t rc =
            link->setupLinkKey != nullptr ? link->setupLinkKey(link) : KV_ERR_NOT_SUPPORTED;
        if (rc != KV_OK || link->linkSession == 0) {
            KvHidLinkClear(link);
            link->linkOff = 1;
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t KvHidTransmitSized(KvHidLink* link, uint32_t mode, const uint8_t* command, uint32_t length,
                            uint8_t* answer, uint32_t* answerLen) {
    const uint32_t given = answerLen != nullptr ? *answerLen : 0;
    if (answerLen != nullptr) {
        *answerLen = 0;
    }
    if (link == nullptr || (command == nullptr && length != 0)) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const bool encrypted = length != 0 && UseLinkKey(link, mode);
    uint8_t frame[KV_HID_SIZED_MAX];
    const uint32_t frameSize = encrypted     ? KvHidEncryptCmd(link, frame, command, length)
                               : length != 0 ? PlainFrame(frame, KV_HID_CMD_PLAIN, command, length)
                                             : PlainFrame(frame, KV_HID_CMD_POLL, nullptr, 0);
    if (frameSize == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    uint8_t reply[KV_HID_SIZED_READ];
    uint32_t received = 0;
    const uint32_t rc = KvHidExchange(link, reply, &received, frame, frameSize);
    if (rc != KV_OK) {
        return KvHidLinkFailure(rc);
    }
    if (answerLen != nullptr) {
        *answerLen = given;
    }
    const uint32_t parsed = KvHidParseReply(link, answer, answerLen, reply, received);
    if (encrypted && parsed == (KV_ERR_CARD_BASE | 0x6FFB)) {
        KvHidLinkClear(link);  // the token lost the key: the next exchange agrees a new one
    }
    return parsed;
}

}  // namespace KvUsb
