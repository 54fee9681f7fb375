// Link encryption of sized HID frames: two-key 3DES in ECB under the channel's link key, the
// command padded with 0x80 and zeros to whole blocks.

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "base/usb/KvHidSizedFrame.h"
#include "base/usb/KvLinkAnswer.h"
#include "base/usb/KvUsbResult.h"

namespace KvUsb {

namespace {

constexpr uint32_t kHeader = 3;
constexpr uint32_t kBlock = 8;
constexpr uint32_t kSessionAt = 1;  // in the payload, after the padding count
constexpr uint32_t kCipherAt = 5;

}  // namespace

uint32_t KvHidEncryptCmd(KvHidLink* link, uint8_t* frame, const uint8_t* command, uint32_t length) {
    if (KvIsPseudoCommand(command, length, nullptr)) {
        const uint32_t size = KvHidFrameSize(frame, length);
        frame[2] = KV_HID_CMD_ENCRYPTED;
        std::memcpy(frame + kHeader, command, length);
        return size;
    }
    const uint32_t padding = (kBlock - length % kBlock) % kBlock;
    const uint32_t padded = length + padding;
    const uint32_t size = KvHidFrameSize(frame, kCipherAt + padded);
    if (size == 0) {
        return 0;
    }
    KvWipedBytes plain(padded);
    std::memcpy(plain.data(), command, length);
    if (padding != 0) {
        plain.data()[length] = 0x80;
    }
    uint8_t* payload = frame + kHeader;
    frame[2] = KV_HID_CMD_ENCRYPTED;
    payload[0] = static_cast<uint8_t>(padding);
    std::memcpy(payload + kSessionAt, &link->linkSession, sizeof link->linkSession);
    uint32_t outLen = padded;
    if (KvSymmEncEcb(KV_SYMM_3DES_2KEY, link->linkKey, plain.data(), padded, payload + kCipherAt,
                     &outLen) != KV_OK) {
        return 0;
    }
    return size;
}

uint32_t KvHidDecryptReply(KvHidLink* link, const uint8_t* payload, uint32_t n, uint8_t* answer,
                           uint32_t* length) {
    const uint32_t cipherLen = n >= kCipherAt ? n - kCipherAt : 0;
    const uint32_t padding = n != 0 ? payload[0] : 0;
    if (n < kCipherAt + kBlock || cipherLen % kBlock != 0 || padding + 1 >= cipherLen ||
        std::memcmp(payload + kSessionAt, &link->linkSession, sizeof link->linkSession) != 0) {
        if (length != nullptr) {
            *length = 0;
        }
        return KV_ERR_LINK_MALFORMED;
    }
    KvWipedBytes plain(cipherLen);
    uint32_t outLen = cipherLen;
    if (KvSymmDecEcb(KV_SYMM_3DES_2KEY, link->linkKey, payload + kCipherAt, cipherLen, plain.data(),
                     &outLen) != KV_OK) {
        if (length != nullptr) {
            *length = 0;
        }
        return KV_ERR_LINK_MALFORMED;
    }
    return KvLinkDeliverApdu(plain.data(), cipherLen - padding, answer, length);
}

}  // namespace KvUsb
