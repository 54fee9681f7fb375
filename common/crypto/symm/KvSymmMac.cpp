#include <cstdint>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"

// The token computes this MAC with its own grouping: 8-byte groups only for single DES and
// two-key 3DES, 16-byte groups for everything else, even for ciphers with an 8-byte block.
// Keep it so: a different grouping gives a MAC the token refuses.
uint32_t KvSymmMac(uint32_t id, const uint8_t* key, const uint8_t* iv, const uint8_t* data,
                   uint32_t len, uint8_t* out, uint32_t* outLen) {
    constexpr uint32_t kMacLen = 4;
    uint32_t rc = _CheckAlgId(id, nullptr, nullptr, nullptr);
    if (rc != KV_OK) {
        return rc;
    }
    if (key == nullptr || iv == nullptr || data == nullptr || out == nullptr || outLen == nullptr ||
        len == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (*outLen < kMacLen) {
        *outLen = kMacLen;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    const bool desBody = id == KV_SYMM_DES || id == KV_SYMM_3DES_2KEY;
    const uint32_t group = desBody ? 8 : 16;
    const uint32_t bodyId = desBody ? static_cast<uint32_t>(KV_SYMM_DES) : id;
    const uint32_t bodyLen = len - len % group;

    void* mem = nullptr;
    if (len > UINT32_MAX - 16 || KvMemAlloc(&mem, nullptr, len + 16) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    uint8_t* work = static_cast<uint8_t*>(mem);
    uint8_t chain[16] = {};
    uint8_t mac[16] = {};
    KvMemCpy(chain, sizeof(chain), iv, group);
    if (bodyLen != 0) {
        uint32_t n = len + 16;
        rc = KvSymmEncCbc(bodyId, key, chain, data, bodyLen, work, &n);
        if (rc == KV_OK) {
            KvMemCpy(chain, sizeof(chain), work + bodyLen - group, group);
        }
    }
    if (rc == KV_OK) {
        // ISO/IEC 9797-1 padding method 2; a whole padding group when the data fills its last.
        KvMemXor(data + bodyLen, chain, len - bodyLen);
        chain[len - bodyLen] ^= 0x80;
        uint32_t n = sizeof(mac);
        rc = KvSymmEncEcb(id, key, chain, group, mac, &n);
    }
    if (rc == KV_OK) {
        rc = KvGetReturnData(mac, kMacLen, out, outLen);
    }
    KvMemSafeClear(chain, sizeof(chain));
    KvMemSafeClear(mac, sizeof(mac));
    KvMemSafeClear(work, len + 16);
    KvMemFree(&mem);
    return rc;
}
