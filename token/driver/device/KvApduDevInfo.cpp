// The device information and its per-process cache in a device attribute.

#include <cstring>
#include <initializer_list>

#include "platform/base/KvMem.h"
#include "base/device/KvDevice.h"
#include "driver/apdu/KvApduCmd.h"
#include "driver/device/KvApduDevice.h"

namespace {

uint16_t Be16(const uint16_t& field) {
    const auto* p = reinterpret_cast<const uint8_t*>(&field);
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Be32(const uint32_t& field) {
    const auto* p = reinterpret_cast<const uint8_t*>(&field);
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void ToHostOrder(BlkTokenDevInfoTag* info) {
    for (uint32_t* word : {&info->symmCaps, &info->asymCaps, &info->hashCaps, &info->devAuthAlgs,
                           &info->totalSpace, &info->freeSpace}) {
        *word = Be32(*word);
    }
    for (uint16_t* half :
         {&info->transferLimit, &info->authKind, &info->devValue, &info->appDefaultWord}) {
        *half = Be16(*half);
    }
    // The limit sizes chunks into the 4,096-byte answer buffer: a token's 0 or 65,535 must not.
    if (info->transferLimit < KV_TOK_TRANSFER_MIN) {
        info->transferLimit = KV_TOK_TRANSFER_MIN;
    } else if (info->transferLimit > KV_TOK_TRANSFER_MAX) {
        info->transferLimit = KV_TOK_TRANSFER_MAX;
    }
}

BlkTokenDevInfoTag* Cached(uint32_t device) {
    void* blob = nullptr;
    uint32_t size = sizeof(blob);
    if (KvDevGetAttr(device, KV_DEV_ATTR_BLOB, &blob, &size) != KV_OK ||
        size < sizeof(BlkTokenDevInfoTag)) {
        return nullptr;
    }
    return static_cast<BlkTokenDevInfoTag*>(blob);
}

uint32_t Read(uint32_t device, BlkTokenDevInfoTag* info) {
    CKvApduAnswer answer;
    uint32_t rc = CKvApduCmd(0x80, 0x04, 0, 0, KvApduForm::kExtendedNoData)
                      .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    if (answer.Length() != sizeof(*info)) {
        return KV_ERR_APDU_MALFORMED;
    }
    std::memcpy(info, answer.Data(), sizeof(*info));
    ToHostOrder(info);
    return KV_OK;
}

}  // namespace

uint32_t KvApduGetDevInfo(uint32_t device, BlkTokenDevInfoTag** out) {
    if (out == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    *out = Cached(device);
    if (*out != nullptr) {
        return KV_OK;
    }
    uint32_t rc = KvDevSetAttr(device, KV_DEV_ATTR_BLOB, nullptr, sizeof(BlkTokenDevInfoTag));
    BlkTokenDevInfoTag* info = rc == KV_OK ? Cached(device) : nullptr;
    if (info == nullptr) {
        return rc != KV_OK ? rc : KV_ERR_APDU_MALFORMED;
    }
    rc = Read(device, info);
    if (rc != KV_OK) {
        KvDevSetAttr(device, KV_DEV_ATTR_BLOB, nullptr, 0);
        return rc;
    }
    *out = info;
    return KV_OK;
}

uint32_t KvTokCopyDevInfo(uint32_t device, uint8_t* buffer) {
    if (buffer == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    BlkTokenDevInfoTag* info = nullptr;
    const uint32_t rc = KvApduGetDevInfo(device, &info);
    if (rc == KV_OK) {
        std::memcpy(buffer, info, sizeof(*info));
    }
    return rc;
}
