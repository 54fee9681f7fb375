#include "base/device/KvDevHidLink.h"

#include <cstring>
#include <vector>

#include "platform/base/KvResult.h"
#include "platform/base/KvWiped.h"
#include "base/device/KvDevHostKey.h"
#include "base/usb/KvHidSizedFrame.h"

using namespace KvUsb;

namespace {

constexpr uint32_t kK = KV_DEV_HOST_RSA;
constexpr uint32_t kSessionIdAt = 108;
constexpr uint32_t kKeyAt = 112;

}  // namespace

uint32_t KvHidSetupLinkKey(KvHidLink* link) {
    if (link == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    CKvHostRsaKey host;
    uint32_t rc = host.Generate();
    if (rc != KV_OK) {
        return rc;
    }
    // Key frame: 00 then the host's modulus.
    std::vector<uint8_t> frame(KV_HID_SIZED_MAX);
    const uint32_t frameSize = KvHidFrameSize(frame.data(), 1 + kK);
    frame[2] = KV_HID_CMD_LINK_KEY;
    frame[3] = 0x00;
    std::memcpy(frame.data() + 4, host.n, kK);
    std::vector<uint8_t> reply(KV_HID_SIZED_READ);
    uint32_t received = 0;
    rc = KvHidExchange(link, reply.data(), &received, frame.data(), frameSize);
    if (rc != KV_OK) {
        return rc;
    }
    // The answer: one byte not examined, then the RSA block carrying session id and key.
    std::vector<uint8_t> payload(KV_HID_SIZED_READ);
    uint32_t length = static_cast<uint32_t>(payload.size());
    rc = KvHidParseReply(link, payload.data(), &length, reply.data(), received);
    if (rc != KV_OK || reply[2] != KV_HID_CMD_LINK_KEY || length < 1 + kK) {
        return rc != KV_OK ? rc : KV_ERR_SC_NEGOTIATION;
    }
    KvWipedArray<kK> block;
    rc = host.Private(payload.data() + 1, block.data());
    if (rc != KV_OK) {
        return rc;
    }
    std::memcpy(&link->linkSession, block.data() + kSessionIdAt, sizeof link->linkSession);
    std::memcpy(link->linkKey, block.data() + kKeyAt, sizeof link->linkKey);
    return link->linkSession != 0 ? KV_OK : KV_ERR_SC_NEGOTIATION;
}
