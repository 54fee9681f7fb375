// Test-only stand-ins for the slot-layer services the driver and the base layer call, until
// the slot layer provides them: the token information goes straight to the driver entry.

#include <cstring>

#include "KvSlotDriverServices.h"
#include "KvSlotServices.h"
#include "KvTokTokenInfo.h"

// Answers slot-layer calls in place of a slot layer: token information comes from the driver
// entry, algorithm ids are checked against a fixed list, and raw ECC values are laid out at fixed
// blob offsets. The functions share no state, and the three after this one write nothing when they
// refuse.
uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    return KvTokGetTokenInfo(slot, info);
}

uint32_t SkfCheckSymmAlg(uint32_t algorithm, uint32_t* symmAlg) {
    switch (algorithm) {
        case 1:
        case 2:
        case 4:
        case 256:
        case 512:
        case 1024:
            *symmAlg = algorithm;
            return 0;
        default:
            return KV_SAR_NOT_SUPPORTED;
    }
}

uint32_t SkfRawToEccCipherBlob(const uint8_t* raw, uint32_t length, Struct_ECCCIPHERBLOB* out,
                               uint32_t capacity) {
    constexpr uint32_t kFixed = 96;
    auto* blob = reinterpret_cast<uint8_t*>(out);
    // The blob needs 164 bytes of header plus length - 96 of ciphertext, which is length + 68: 112
    // raw bytes need 180. Empty ciphertext is refused, so the 165 bytes cleared below fit.
    if (raw == nullptr || blob == nullptr || length <= kFixed || capacity < length + 68) {
        return KV_SAR_INVALID_PARAM;
    }
    memset(blob, 0, 165);
    memcpy(blob + 32, raw, 32);
    memcpy(blob + 96, raw + 32, 32);
    memcpy(blob + 128, raw + 64, 32);
    const uint32_t cipherLen = length - kFixed;
    memcpy(blob + 160, &cipherLen, 4);
    memcpy(blob + 164, raw + kFixed, cipherLen);
    return 0;
}

uint32_t SkfKeyToBlob(const BlkAsymKeyTag* key, uint32_t algorithm, uint32_t privateFlag,
                      void* out) {
    auto* blob = static_cast<uint8_t*>(out);
    if (key == nullptr || blob == nullptr || algorithm != KV_SKF_ALG_SM2 || privateFlag != 0) {
        return KV_SAR_INVALID_PARAM;
    }
    memset(blob, 0, 132);
    const uint32_t bits = key->keyLen * 8;
    memcpy(blob, &bits, 4);
    // Right-aligns the coordinates in 64-byte fields: with keyLen 32, x starts at 36 and y at 100,
    // behind 32 zero bytes.
    memcpy(blob + 4 + 64 - key->keyLen, key->sm2.x, key->keyLen);
    memcpy(blob + 68 + 64 - key->keyLen, key->sm2.y, key->keyLen);
    return 0;
}
