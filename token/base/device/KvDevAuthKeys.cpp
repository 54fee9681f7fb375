#include "base/device/KvDevAuthKeys.h"

#include "platform/config/KvCfgTable.h"
#include "platform/config/KvCfgUse.h"
#include "platform/base/KvResult.h"

namespace {

uint32_t ReadKey(uint32_t id, uint8_t* out, uint32_t size) {
    BlkCfgTag* cfg = nullptr;
    uint32_t rc = KvCfgInitTable(g_pu1ConfigProjVELTO, &cfg);
    if (rc != KV_OK) {
        return rc;
    }
    uint32_t length = 0;
    rc = KvCfgGetValue(cfg, id, nullptr, &length);
    if (rc == KV_OK && length == size) {
        rc = KvCfgGetValue(cfg, id, out, &length);
    } else {
        rc = KV_ERR_NOT_SET_UP;
    }
    KvCfgRelease(cfg);
    return rc;
}

}  // namespace

uint32_t KvDevGetAuthPubKey(uint32_t small, uint8_t* modulus, uint32_t* length) {
    if (modulus == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t size = small != 0 ? KV_DEV_AUTH_RSA_SMALL : KV_DEV_AUTH_RSA_LARGE;
    const uint32_t rc = ReadKey(
        small != 0 ? KV_CFG_ID_DEV_AUTH_RSA1024 : KV_CFG_ID_DEV_AUTH_RSA2048, modulus, size);
    *length = rc == KV_OK ? size : 0;
    return rc;
}

uint32_t KvDevGetAuthSm2Key(uint8_t* xy) {
    return xy == nullptr ? KV_ERR_INVALID_PARAM
                         : ReadKey(KV_CFG_ID_DEV_AUTH_SM2, xy, KV_DEV_AUTH_SM2);
}

uint32_t KvDevCheckPkcs1Padding(const uint8_t* block, uint32_t length) {
    if (block == nullptr || (length != 128 && length != 256) || block[0] != 0x00 ||
        block[1] != 0x01) {
        return 0;
    }
    uint32_t i = 2;
    while (i < length && block[i] == 0xFF) {
        ++i;
    }
    return i - 2 >= 8 && i < length && block[i] == 0x00 ? i + 1 : 0;
}
