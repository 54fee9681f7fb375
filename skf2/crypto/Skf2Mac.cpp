/*
 * Chains the data's 8-byte blocks through single DES in a local value, starting from the first
 * block, and gives out the value's leading half.
 */
#include "skf2/crypto/Skf2Mac.h"

#include <cstring>

#include "skf2/crypto/Skf2Des.h"
#include "skf2/base/Skf2Wipe.h"

int MacOpt(const uint8_t* data, int len, uint8_t mac[4], const uint8_t* key, int keyLen) {
    if (data == nullptr || mac == nullptr || key == nullptr || len < 8 || len > SKF2_MAC_MAX_DATA ||
        keyLen < 8) {
        return -1;
    }
    uint8_t value[8];
    memcpy(value, data, 8);
    for (int off = 8; off + 8 <= len; off += 8) {
        for (int i = 0; i < 8; ++i) {
            value[i] ^= data[off + i];
        }
        MURN_IFD_Des(value, value, key);
    }
    // The chain used only the first key half; the second enters here, once, after the last block.
    if (keyLen == 16) {
        MURN_IFD_DeDes(value, value, key + 8);
        MURN_IFD_Des(value, value, key);
    }
    memcpy(mac, value, 4);
    Skf2Wipe(value, sizeof(value));
    return 0;
}
