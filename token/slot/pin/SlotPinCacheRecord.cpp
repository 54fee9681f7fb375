// Keys, encipherment and expiry of PIN cache records.

#include "slot/pin/SlotPinCacheRecord.h"

#include <cstring>

#include "crypto/hash/KvHash.h"
#include "platform/os/KvOs.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "driver/ctx/pincache/KvTokPinCache.h"

namespace {

// Turns a presented PIN into the enciphered bytes of a cache record and back, and dates records.
// Both directions start in OpenKey, which checks the arguments and derives the key afresh, so they
// must name the same slot and store. Enciphering pads first; deciphering strips the padding last.
// The expiry functions stand apart and share one seconds clock.
constexpr uint32_t kPkcs5 = 5;
constexpr uint32_t kBlock = 8;
constexpr uint32_t kDecryptRoom = 128;

uint32_t NowSeconds() {
    return static_cast<uint32_t>(KvOsGetTickCount64() / 1000);
}

using RecordKey = KvWipedArray<KV_SLOT_PIN_KEY>;

// The opening of both directions: the arguments, then the key.
uint32_t OpenKey(uint32_t slot, uint32_t store, const uint8_t* data, uint32_t length,
                 uint32_t limit, const uint32_t* outLength, RecordKey& key) {
    // The limit differs by direction: 64 bytes of plain PIN, 128 of cipher text. A length of 0
    // passes here.
    if (data == nullptr || length > limit || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t keyLength = key.size();
    return PinCacheKey(slot, store, key.data(), &keyLength);
}

}  // namespace

uint32_t PinCacheKey(uint32_t slot, uint32_t store, uint8_t* key, uint32_t* length) {
    KvWipedArray<KV_TOK_PIN_SECRET + sizeof(uint32_t)> input;
    uint32_t rc = KvTokPinCacheSecret(slot, store, input.data());
    if (rc != 0) {
        return rc;
    }
    // The slot id as a little-endian word, whatever the host's order.
    for (uint32_t i = 0; i < sizeof(uint32_t); ++i) {
        // Slot 0x0102 gives the bytes 02 01 00 00 after the secret, so slots sharing a store still
        // get different keys.
        input.data()[KV_TOK_PIN_SECRET + i] = static_cast<uint8_t>(slot >> (8 * i));
    }
    KvWipedArray<KV_SLOT_PIN_KEY> digest;
    if (KvHashData(KV_HASH_SHA1, input.data(), input.size(), digest.data()) != KV_SLOT_PIN_KEY) {
        return KV_ERR_INVALID_DATA;
    }
    return KvGetReturnData(digest.data(), KV_SLOT_PIN_KEY, key, length);
}

uint32_t PinCacheEncrypt(uint32_t slot, uint32_t store, const uint8_t* data, uint32_t length,
                         uint8_t* out, uint32_t* outLength) {
    RecordKey key;
    uint32_t rc = OpenKey(slot, store, data, length, KV_SLOT_PIN_BUFFER, outLength, key);
    if (rc != 0) {
        return rc;
    }
    // PKCS#5 adds 1 to 8 bytes, hence the extra block: 16 bytes become 24 and 64 become 72. A
    // record's 64-byte field therefore takes at most 63 plain bytes.
    KvWipedArray<KV_SLOT_PIN_BUFFER + kBlock> padded;
    int32_t paddedLength = 0;
    if ((rc = KvPadding(data, length, kPkcs5, kBlock, padded.data(), &paddedLength)) != 0) {
        return rc;
    }
    // Enciphered in place; cipherLength goes in as the buffer's full room, not the padded length.
    uint32_t cipherLength = padded.size();
    if ((rc = KvSymmEncEcb(KV_SYMM_3DES_2KEY, key.data(), padded.data(),
                           static_cast<uint32_t>(paddedLength), padded.data(), &cipherLength)) !=
        0) {
        return rc;
    }
    return KvGetReturnData(padded.data(), cipherLength, out, outLength);
}

uint32_t PinCacheDecrypt(uint32_t slot, uint32_t store, const uint8_t* data, uint32_t length,
                         uint8_t* out, uint32_t* outLength) {
    RecordKey key;
    uint32_t rc = OpenKey(slot, store, data, length, kDecryptRoom, outLength, key);
    if (rc != 0) {
        return rc;
    }
    // The padded text stays in this local buffer, and out is filled only through the padding
    // removal.
    KvWipedArray<kDecryptRoom> plain;
    uint32_t plainLength = plain.size();
    if ((rc = KvSymmDecEcb(KV_SYMM_3DES_2KEY, key.data(), data, length, plain.data(),
                           &plainLength)) != 0) {
        return rc;
    }
    return KvPaddingRemove(plain.data(), plainLength, kPkcs5, kBlock, out, outLength);
}

// Lifetime 300 at second 1000 gives 1300.
uint32_t PinCacheExpiry(uint32_t lifetime) {
    return lifetime == 0 ? 0 : NowSeconds() + lifetime;
}

// An expiry of 1300 still holds during second 1300 and has passed at 1301.
bool PinCacheExpired(uint32_t expiry) {
    return expiry != 0 && expiry < NowSeconds();
}
