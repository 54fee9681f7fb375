#include "KvDevHidLink.h"

#include <cstring>
#include <vector>

#include "KvDevResult.h"
#include "KvDevHostKey.h"
#include "KvHidSizedFrame.h"
#include "KvLinkAnswer.h"
#include "KvSymm.h"
#include "KvUsbVariant.h"

using namespace KvUsb;

namespace {

constexpr uint32_t kHeader = 3;  // report id, padding count, command byte
constexpr uint32_t kK = KV_DEV_HOST_RSA;
constexpr uint32_t kBlock = 8;

// Payload offset and length of a received frame, or false when its size is inconsistent.
bool FramePayload(const uint8_t* frame, uint32_t received, uint32_t* payload) {
    const uint32_t size = KvHidFrameSizeOfId(frame[0]);
    if (size < kHeader || size > received || uint32_t(frame[1]) + kHeader > size) {
        return false;
    }
    *payload = size - frame[1] - kHeader;
    return true;
}

uint32_t LinkExchange(KvHidLink* link, uint8_t* frame, uint32_t frameSize,
                      std::vector<uint8_t>& reply, uint32_t* received) {
    reply.assign(KV_HID_SIZED_READ, 0);
    *received = KV_HID_SIZED_READ;
    return KvHidExchange(link, reply.data(), received, frame, frameSize);
}

uint32_t SendEncrypted(KvHidLink* link, const uint8_t* command, uint32_t length, uint8_t* answer,
                       uint32_t* answerLen) {
    std::vector<uint8_t> frame(KV_HID_SIZED_MAX);
    uint32_t frameSize = 0;
    uint32_t rc = KvHidEncryptCmd(link, command, length, frame.data(), &frameSize);
    if (rc != KV_OK) {
        return rc;
    }
    std::vector<uint8_t> reply;
    uint32_t received = 0;
    rc = LinkExchange(link, frame.data(), frameSize, reply, &received);
    if (rc != KV_OK) {
        return KvHidLinkFailure(rc);
    }
    rc = reply[2] == KV_HID_CMD_ENCRYPTED
             ? KvHidDecryptReply(link, reply.data(), received, answer, answerLen)
             : KvHidParseReply(link, answer, answerLen, reply.data(), received);
    KvMemSafeClear(reply.data(), received);
    return rc;
}

}  // namespace

uint32_t KvHidSetupLinkKey(KvHidLink* link) {
    CKvHostRsaKey host;
    CKvWipedBytes<kK> block;
    std::vector<uint8_t> frame(KV_HID_SIZED_MAX);
    uint32_t rc = host.Generate();
    const uint32_t frameSize = KvHidFrameSize(frame.data(), 1 + kK);
    if (rc == KV_OK && frameSize != 0) {
        frame[2] = KV_HID_CMD_LINK_KEY;
        frame[3] = 0x00;
        std::memcpy(frame.data() + 4, host.n, kK);
        std::vector<uint8_t> reply;
        uint32_t received = 0;
        uint32_t payload = 0;
        rc = LinkExchange(link, frame.data(), frameSize, reply, &received);
        if (rc == KV_OK && reply[2] == KV_HID_CMD_LINK_KEY &&
            FramePayload(reply.data(), received, &payload) && payload >= 1 + kK &&
            host.Private(reply.data() + kHeader + 1, block.b) == KV_OK) {
            std::memcpy(&link->linkSession, block.b + 108, 4);
            std::memcpy(link->linkKey, block.b + 112, 16);
        }
    }
    if (link->linkSession == 0) {
        link->linkOff = 1;
        KvMemSafeClear(link->linkKey, sizeof link->linkKey);
        return rc != KV_OK ? rc : KV_ERR_SC_NEGOTIATION;
    }
    return KV_OK;
}

uint32_t KvHidEncryptCmd(const KvHidLink* link, const uint8_t* command, uint32_t length,
                         uint8_t* frame, uint32_t* frameSize) {
    uint32_t waitMs = 0;
    const bool pseudo = KvIsPseudoCommand(command, length, &waitMs);
    const uint32_t pad = pseudo ? 0 : (kBlock - length % kBlock) % kBlock;
    const uint32_t payload = pseudo ? length : 5 + length + pad;
    const uint32_t size = KvHidFrameSize(frame, payload);
    if (size == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    frame[2] = KV_HID_CMD_ENCRYPTED;
    uint8_t* body = frame + kHeader;
    if (pseudo) {
        std::memcpy(body, command, length);
    } else {
        body[0] = static_cast<uint8_t>(pad);
        std::memcpy(body + 1, &link->linkSession, 4);
        std::memcpy(body + 5, command, length);
        if (pad > 0) {
            body[5 + length] = 0x80;
            std::memset(body + 6 + length, 0, pad - 1);
        }
        uint32_t outLen = length + pad;
        const uint32_t rc = KvSymmEncEcb(KV_SYMM_3DES_2KEY, link->linkKey, body + 5, length + pad,
                                         body + 5, &outLen);
        if (rc != KV_OK) {
            KvMemSafeClear(body + 5, length + pad);
            return rc;
        }
    }
    *frameSize = size;
    return KV_OK;
}

uint32_t KvHidDecryptReply(const KvHidLink* link, const uint8_t* frame, uint32_t received,
                           uint8_t* answer, uint32_t* answerLen) {
    uint32_t payload = 0;
    if (!FramePayload(frame, received, &payload)) {
        return KV_ERR_LINK_MALFORMED;
    }
    const uint8_t* body = frame + kHeader;
    const uint32_t cipherLen = payload >= 13 ? payload - 5 : 0;
    const uint32_t pad = body[0];
    if (cipherLen == 0 || cipherLen % kBlock != 0 || pad >= kBlock || pad + 2 > cipherLen ||
        std::memcmp(body + 1, &link->linkSession, 4) != 0) {
        return KV_ERR_SW_SESSION_BAD;
    }
    std::vector<uint8_t> plain(cipherLen);
    uint32_t plainLen = cipherLen;
    uint32_t rc = KvSymmDecEcb(KV_SYMM_3DES_2KEY, link->linkKey, body + 5, cipherLen, plain.data(),
                               &plainLen);
    const uint8_t* padding = plain.data() + cipherLen - pad;
    for (uint32_t i = 0; rc == KV_OK && i < pad; ++i) {
        if (padding[i] != (i == 0 ? 0x80 : 0x00)) {
            rc = KV_ERR_SW_SESSION_BAD;
        }
    }
    if (rc == KV_OK) {
        rc = KvLinkDeliverApdu(plain.data(), cipherLen - pad, answer, answerLen);
    } else {
        rc = KV_ERR_SW_SESSION_BAD;
    }
    KvMemSafeClear(plain.data(), cipherLen);
    return rc;
}

uint32_t KvDevHidTransmit(KvHidLink* link, uint32_t mode, const uint8_t* command, uint32_t length,
                          uint8_t* answer, uint32_t* answerLen) {
    if (link == nullptr || mode != 1 || link->variant != KV_VARIANT_SIZED || command == nullptr ||
        length == 0) {
        return KvHidTransmit(link, mode, command, length, answer, answerLen);
    }
    if (link->linkOff == 0 && link->linkSession == 0) {
        KvHidSetupLinkKey(link);
    }
    if (link->linkOff != 0) {
        return KvHidTransmit(link, 0, command, length, answer, answerLen);
    }
    const uint32_t rc = SendEncrypted(link, command, length, answer, answerLen);
    if (rc == KV_ERR_SW_SESSION_BAD) {
        link->linkSession = 0;
        KvMemSafeClear(link->linkKey, sizeof link->linkKey);
    }
    return rc;
}
