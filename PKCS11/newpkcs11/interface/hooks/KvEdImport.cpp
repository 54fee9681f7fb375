// Import of an enveloped key pair: this edition's key-pair blob, or a key-import envelope.

#include <cstring>
#include <memory>

#include "crypto/asym/KvAsymKey.h"
#include "p11/hooks/KvEdP11Hooks.h"
#include "platform/base/KvMem.h"
#include "p11/types/KvP11Types.h"
#include "crypto/pki/KvPrda.h"
#include "p11/types/P11VendorIds.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/keys/SlotEnvKey.h"
#include "slot/keys/SlotKeys.h"

namespace {

// Takes a wrapped key pair apart and hands its pieces to the slot layer for import into a
// container. The token's cacheState picks the parser: this value means the flat little-endian
// blob, any other the envelope that KvPrdaEnvelopDataDecode reads. Both parsers fill a
// SlotEnvKeyRecord, with the wrapped session key first and the enciphered private key second, and
// end in the same slot call. The record only points into the blob or the decoded parts, so these
// must stay alive until that call returns.
constexpr uint32_t kStateWordStore = 2;
constexpr uint32_t kBlobHeader = 18;
constexpr uint32_t kBlobSelector = 8;
constexpr uint32_t kSm2PointLength = 64;
// The vendor numbers the blob names its algorithms by: the SM2 cipher mechanism and the
// symmetric cipher of the wrapped session key (a spare entry without a name of its own).
constexpr P11VendorId kBlobSm2 = kP11VendorSm2Cipher;
constexpr P11VendorId kBlobSymmetric = static_cast<P11VendorId>(10);

// Assembled byte by byte because the blob's fields lie at unaligned offsets; the casts keep a high
// top byte from shifting into the sign bit of an int.
uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The RSA key type of a wrapped session key of n bytes: 1,024, 2,048 or 4,096 bits.
bool RsaKeyType(uint32_t n, uint32_t* keyType) {
    switch (n) {
        case 128:
            *keyType = 0;
            return true;
        case 256:
            *keyType = 1;
            return true;
        case 512:
            *keyType = 2;
            return true;
    }
    // The key type stays unwritten for any other length, and both callers then refuse the import.
    return false;
}

// The envelope's parts as the decoder allocated them.
struct KvMemDeleter {
    // KvMemFree takes the address of a pointer, so it gets a local copy of the one unique_ptr
    // passes by value.
    void operator()(uint8_t* p) const {
        void* block = p;
        KvMemFree(&block);
    }
};
using Decoded = std::unique_ptr<uint8_t, KvMemDeleter>;

uint32_t ImportBlob(uint32_t container, uint32_t keySpec, uint32_t option, const uint8_t* blob,
                    uint32_t length) {
    if (length <= kBlobHeader)
        return CKR_WRAPPED_KEY_LEN_RANGE;
    // The layout is a 2-byte version, asymmetric id at 2, symmetric id at 6, n at 10, n bytes from
    // 14, m at 14 + n, and m bytes from 18 + n.
    if ((blob[0] | blob[1] << 8) != 1)
        return CKR_WRAPPED_KEY_INVALID;
    const uint32_t asym = ReadLe32(blob + 2);
    const uint32_t symm = ReadLe32(blob + 6);
    const uint32_t n = ReadLe32(blob + 10);
    // n is held against the length before 14 is added, as the 32-bit sum can wrap: n = 0xFFFFFFFA
    // would give 8.
    if (n > length || n + 14 >= length)
        return CKR_WRAPPED_KEY_LEN_RANGE;
    const uint32_t m = ReadLe32(blob + 14 + n);
    // Summed in 64 bits so that it cannot wrap. The match is exact, so trailing bytes are refused:
    // n = 256 and m = 1200 need a length of 1474.
    if (m > length || static_cast<uint64_t>(n) + m + kBlobHeader != length)
        return CKR_WRAPPED_KEY_LEN_RANGE;
    const bool sm2 = asym == P11Vendor(kBlobSm2);
    SlotEnvKeyRecord record{};
    if (symm != P11Vendor(kBlobSymmetric))
        return CKR_WRAPPED_KEY_INVALID;
    if (asym == 1) {
        if (!RsaKeyType(n, &record.keyType))
            return CKR_WRAPPED_KEY_INVALID;
    } else if (sm2) {
        record.keyType = KV_SLOT_ENV_KEY_SM2;
    } else {
        return CKR_WRAPPED_KEY_INVALID;
    }
    record.symmCode = kBlobSelector;
    record.first = blob + 14;
    record.firstLen = n;
    record.second = blob + 18 + n;
    record.secondLen = m;
    if (!sm2)
        return SlotCall_CntEnvImportAsymKey2(container, keySpec, option, &record, nullptr).code();
    // An SM2 blob ends its second part with the public point, x then y, 32 bytes each. The point
    // goes into a key structure of its own and is cut from the record: with m = 96, x is at offset
    // 32, y at 64, and secondLen becomes 32.
    if (m < kSm2PointLength)
        return CKR_WRAPPED_KEY_INVALID;
    auto key = std::make_unique<BlkAsymKeyTag>();
    key->algorithm = KV_ASYM_SM2;
    key->keyLen = 32;
    memcpy(key->sm2.x, record.second + m - kSm2PointLength, 32);
    memcpy(key->sm2.y, record.second + m - 32, 32);
    record.secondLen = m - kSm2PointLength;
    return SlotCall_CntEnvImportAsymKey2(container, keySpec, option, &record, key.get()).code();
}

uint32_t ImportEnvelope(uint32_t container, uint32_t keyKind, uint32_t keySpec, uint32_t option,
                        const uint8_t* blob, uint32_t length) {
    if (keyKind != 1 && keyKind != 2)
        return CKR_KEY_TYPE_INCONSISTENT;
    int32_t keyAlg = 0;
    int32_t cipher = 0;
    uint8_t* sessionKey = nullptr;
    int32_t sessionKeyLen = 0;
    uint8_t* priKey = nullptr;
    int32_t priKeyLen = 0;
    const uint32_t rv =
        KvPrdaEnvelopDataDecode(blob, static_cast<int32_t>(length), &keyAlg, &cipher, &sessionKey,
                                &sessionKeyLen, &priKey, &priKeyLen);
    if (rv != 0)
        return rv;
    // Owned from here on, so the refusal below frees the decoded parts as well.
    const Decoded sessionOwner(sessionKey);
    const Decoded priOwner(priKey);
    SlotEnvKeyRecord record{};
    // The caller's key kind must agree with the algorithm found in the envelope. For kind 2 the
    // cipher is not looked at. RsaKeyType stands last, so it writes the key type only when the
    // other conditions hold.
    if (keyKind == 1 && keyAlg == 1 && cipher == 4 &&
        RsaKeyType(static_cast<uint32_t>(sessionKeyLen), &record.keyType)) {
        record.symmCode = 1;
    } else if (keyKind == 2 && keyAlg == 2) {
        record.symmCode = 0;
        record.keyType = KV_SLOT_ENV_KEY_SM2;
    } else {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    record.first = sessionKey;
    record.firstLen = static_cast<uint32_t>(sessionKeyLen);
    record.second = priKey;
    record.secondLen = static_cast<uint32_t>(priKeyLen);
    return SlotCall_CntEnvImportAsymKey2(container, keySpec, option, &record, nullptr).code();
}

}  // namespace

uint32_t KvEdImportKeyPair(uint32_t slot, uint32_t, uint32_t container, uint32_t keyKind,
                           uint32_t keySpec, uint32_t option, const uint8_t* blob,
                           uint32_t blobLen) {
    // The low byte of `slot` is the slot id. The key kind reaches only the envelope parser; in a
    // blob the asymmetric id decides.
    BlkTokenInfoTag info{};
    const uint32_t rv = SlotCall_GetTokenInfo(slot & 0xFF, &info).code();
    if (rv != 0)
        return rv;
    if (info.cacheState != kStateWordStore)
        return ImportEnvelope(container, keyKind, keySpec, option, blob, blobLen);
    return ImportBlob(container, keySpec, option, blob, blobLen);
}
