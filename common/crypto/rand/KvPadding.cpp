#include "crypto/rand/KvPadding.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandom.h"
#include "platform/base/KvResult.h"

namespace {

bool IsTypeScheme(uint32_t scheme) {
    return scheme == KV_PAD_PKCS1_SIGN || scheme == KV_PAD_PKCS1_ENC || scheme == KV_PAD_TYPE9;
}

// Data right-aligned in b bytes behind a header written by the caller (overlap-safe).
uint32_t PadFront(const uint8_t* data, uint32_t n, uint32_t scheme, uint32_t b, uint8_t* out) {
    if (n != 0) {
        std::memmove(out + (b - n), data, n);
    }
    if (scheme == KV_PAD_ZERO_LEFT) {
        std::memset(out, 0, b - n);
        return KV_OK;
    }
    const uint32_t filler = b - n - 3;
    out[0] = 0x00;
    out[1] = static_cast<uint8_t>(scheme);
    out[b - n - 1] = 0x00;
    if (filler == 0) {
        return KV_OK;
    }
    if (scheme != KV_PAD_PKCS1_ENC) {
        std::memset(out + 2, 0xFF, filler);
        return KV_OK;
    }
    uint32_t rc = KvGetRandNoZeroChecked(out + 2, filler);
    if (rc != KV_OK) {
        KvMemSafeClear(out, b);
    }
    return rc;
}

// All ones when v is 0, else 0.
uint32_t MaskIfZero(uint32_t v) {
    return static_cast<uint32_t>((static_cast<uint64_t>(v) - 1) >> 32);
}

// All ones when a < b, else 0 (both below 2^31).
uint32_t MaskIfLess(uint32_t a, uint32_t b) {
    return 0u - ((a - b) >> 31);
}

// Where the data after the padding of schemes 1 and 9 (FF filler) starts, or 0 when broken.
uint32_t FillerSchemeDataStart(const uint8_t* p, uint32_t length) {
    uint32_t i = 2;
    while (i < length - 2 && p[i] == 0xFF) {
        ++i;
    }
    if (i > length - 2 || p[i] != 0x00 || i - 2 < KV_PAD_PKCS1_MIN_FILLER) {
        return 0;
    }
    return i + 1;
}

// Delivers the result of a removal; with neither output nor length pointer only checks.
uint32_t Deliver(const uint8_t* src, uint32_t count, uint8_t* output, uint32_t* outputLength) {
    if (outputLength == nullptr) {
        return output == nullptr ? KV_OK : KV_ERR_INVALID_PARAM;
    }
    return KvGetReturnData(src, count, output, outputLength);
}

}  // namespace

uint32_t KvPaddingPkcs1Type2Start(const uint8_t* block, uint32_t length) {
    if (block == nullptr || length < 3 + KV_PAD_PKCS1_MIN_FILLER || length > 0x7FFFFFFF) {
        return 0;
    }
    // Every byte is visited and no branch depends on one: the separator's position is picked
    // by masks.
    uint32_t sep = 0;
    uint32_t found = 0;
    for (uint32_t i = 2; i < length; ++i) {
        const uint32_t isZero = MaskIfZero(block[i]);
        sep |= isZero & ~found & i;
        found |= isZero;
    }
    const uint32_t good = MaskIfZero(block[0]) & MaskIfZero(block[1] ^ 0x02u) & found &
                          ~MaskIfLess(sep, 2 + KV_PAD_PKCS1_MIN_FILLER);
    return good & (sep + 1);
}

uint32_t KvPadding(const uint8_t* data, uint32_t n, uint32_t scheme, uint32_t b, uint8_t* output,
                   int32_t* outputLength) {
    if ((data == nullptr && n > 0) || b == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint64_t total = 0;
    switch (scheme) {
        case KV_PAD_ZERO_LEFT:
            if (n > b) {
                return KV_ERR_INVALID_PARAM;
            }
            total = b;
            break;
        case KV_PAD_PKCS1_SIGN:
        case KV_PAD_PKCS1_ENC:
        case KV_PAD_TYPE9:
            if (b < 4 || n < 1 || n > b - 3) {
                return KV_ERR_INVALID_PARAM;
            }
            total = b;
            break;
        case KV_PAD_PKCS5:
            if (b > 256) {
                return KV_ERR_INVALID_PARAM;
            }
            total = static_cast<uint64_t>(n) + (b - n % b);
            break;
        case KV_PAD_ISO7816:
            total = n;
            if (n == 0 || n % b != 0) {
                total += b - n % b;
            }
            break;
        default:
            return KV_ERR_INVALID_PARAM;
    }
    if (total > 0x7FFFFFFF) {
        return KV_ERR_INVALID_PARAM;
    }
    if (output != nullptr) {
        if (scheme == KV_PAD_ZERO_LEFT || IsTypeScheme(scheme)) {
            uint32_t rc = PadFront(data, n, scheme, b, output);
            if (rc != KV_OK) {
                return rc;
            }
        } else {
            if (n != 0) {
                std::memmove(output, data, n);
            }
            const uint32_t added = static_cast<uint32_t>(total) - n;
            if (scheme == KV_PAD_PKCS5) {
                std::memset(output + n, static_cast<uint8_t>(added), added);
            } else if (added != 0) {
                output[n] = 0x80;
                std::memset(output + n + 1, 0, added - 1);
            }
        }
    }
    if (outputLength != nullptr) {
        *outputLength = static_cast<int32_t>(total);
    }
    return KV_OK;
}

uint32_t KvPaddingRemove(const uint8_t* padded, uint32_t length, uint32_t scheme, uint32_t size,
                         uint8_t* output, uint32_t* outputLength) {
    if (padded == nullptr || length == 0 || size == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    switch (scheme) {
        case KV_PAD_ZERO_LEFT: {
            if (length != size) {
                return KV_ERR_INVALID_PARAM;
            }
            uint32_t i = 0;
            while (i < length && padded[i] == 0) {
                ++i;
            }
            return Deliver(padded + i, length - i, output, outputLength);
        }
        case KV_PAD_PKCS1_SIGN:
        case KV_PAD_PKCS1_ENC:
        case KV_PAD_TYPE9: {
            if (size < 4 || length != size) {
                return KV_ERR_INVALID_PARAM;
            }
            if (padded[0] != 0x00 || padded[1] != scheme) {
                return KV_ERR_INVALID_DATA;
            }
            const uint32_t start = scheme == KV_PAD_PKCS1_ENC
                                       ? KvPaddingPkcs1Type2Start(padded, length)
                                       : FillerSchemeDataStart(padded, length);
            if (start == 0) {
                return KV_ERR_INVALID_DATA;
            }
            return Deliver(padded + start, length - start, output, outputLength);
        }
        case KV_PAD_PKCS5: {
            if (length % size != 0) {
                return KV_ERR_INVALID_PARAM;
            }
            // A full block of 256 is written as 256 bytes 0x00 (p mod 256).
            uint32_t p = padded[length - 1];
            if (p == 0 && size == 256) {
                p = 256;
            }
            if (p < 1 || p > size || p > length ||
                KvMemCmpValue(padded + length - p, padded[length - 1], p) != 0) {
                return KV_ERR_INVALID_DATA;
            }
            return Deliver(padded, length - p, output, outputLength);
        }
        case KV_PAD_ISO7816: {
            if (length % size != 0) {
                return KV_ERR_INVALID_PARAM;
            }
            uint32_t i = length;
            while (i > length - size && padded[i - 1] == 0) {
                --i;
            }
            if (i == length - size) {  // the last block is all zero
                return KV_ERR_INVALID_DATA;
            }
            const uint32_t keep = padded[i - 1] == 0x80 ? i - 1 : length;
            return Deliver(padded, keep, output, outputLength);
        }
        default:
            return KV_ERR_INVALID_PARAM;
    }
}
