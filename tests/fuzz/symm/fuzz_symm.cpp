// The symmetric front end and the MAC on arbitrary ids, flags, lengths and buffers: nothing
// may read or write out of bounds, and every successful encryption must decrypt back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/symm/KvSymm.h"

namespace {

// Runs one algorithm from this table over a message cut from the input, compares the decrypted
// result with it, and then computes a MAC over the same message. The input is laid out as a table
// index, a flag byte, 32 key bytes, 16 IV bytes and the message. An id that KvSymmGetInfo refuses
// ends the run early.
const uint32_t kIds[] = {
    KV_SYMM_DES,    KV_SYMM_3DES_2KEY, KV_SYMM_3DES_3KEY, KV_SYMM_AES128, KV_SYMM_AES192,
    KV_SYMM_AES256, KV_SYMM_SSF33,     KV_SYMM_SM1,       KV_SYMM_SM4,    KV_SYMM_RC4_128,
    KV_SYMM_RC4_40, KV_SYMM_RC2_128,   KV_SYMM_RC2_64,    KV_SYMM_RC2_40, 3,
    0x10000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fixed part takes 50 bytes, so an input of exactly 50 runs with an empty message.
    if (size < 2 + 32 + 16) {
        return 0;
    }
    const uint32_t id = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
    const uint8_t flags = data[1];
    // Exactly sized copies, so that any over-read is caught.
    const std::vector<uint8_t> key(data + 2, data + 34);
    const std::vector<uint8_t> iv(data + 34, data + 50);
    const std::vector<uint8_t> msg(data + 50, data + size);
    const uint32_t len = static_cast<uint32_t>(msg.size());
    const bool cbc = (flags & 1) != 0;
    const uint8_t* ivp = (flags & 2) != 0 ? iv.data() : nullptr;

    uint32_t keyLen = 0;
    if (KvSymmGetInfo(id, nullptr, &keyLen) == 0) {
        // keyLen must not exceed 32, since key holds no more than that.
        const std::vector<uint8_t> exactKey(key.begin(), key.begin() + keyLen);
        std::vector<uint8_t> enc(len);
        uint32_t n = len;
        const uint32_t rc =
            cbc ? KvSymmEncCbc(id, exactKey.data(), ivp, msg.data(), len, enc.data(), &n)
                : KvSymmEncEcb(id, exactKey.data(), msg.data(), len, enc.data(), &n);
        if (rc == 0) {
            std::vector<uint8_t> dec(len);
            // n is the capacity going in and the length coming out, so it is set again before
            // decrypting.
            n = len;
            const uint32_t back =
                cbc ? KvSymmDecCbc(id, exactKey.data(), ivp, enc.data(), len, dec.data(), &n)
                    : KvSymmDecEcb(id, exactKey.data(), enc.data(), len, dec.data(), &n);
            if (back != 0 || n != len || dec != msg) {
                abort();
            }
        }
        // The MAC gets the real IV whatever flag bit 1 says, and its result is ignored.
        uint8_t mac[4];
        n = sizeof(mac);
        KvSymmMac(id, exactKey.data(), iv.data(), msg.data(), len, mac, &n);
    }
    return 0;
}
