#include "slot/skf/sign/SkfDigestInfo.h"

#include <cstring>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"

namespace {

constexpr uint32_t kFirstCode = 0x80000001;  // MD5
constexpr uint32_t kLastCode = 0x80000006;   // SM3
constexpr uint32_t kMd5Sha1Len = 36;
constexpr uint32_t kSm3Len = 32;
constexpr uint32_t kMaxPrefix = 32;

}  // namespace

// A prefix counts only when the rest is exactly a digest of its hash, so a raw block that
// happens to begin like a DigestInfo is never signed as a shorter digest.
SkfSignInput SkfRsaDigestInfoStrip(const uint8_t* data, uint32_t length) {
    for (uint32_t code = kFirstCode; code <= kLastCode; ++code) {
        uint8_t prefix[kMaxPrefix];
        const uint32_t prefixLen = KvHashGetOid(code, nullptr);
        uint32_t digestLen = 0;
        if (prefixLen == 0 || prefixLen > sizeof(prefix) || length < prefixLen ||
            KvHashGetParam(code, nullptr, nullptr, &digestLen) != KV_OK ||
            length - prefixLen != digestLen) {
            continue;
        }
        KvHashGetOid(code, prefix);
        if (std::memcmp(data, prefix, prefixLen) == 0) {
            return {code, data + prefixLen, digestLen};
        }
    }
    if (length == kMd5Sha1Len) {
        return {SKF_HASH_MD5_SHA1, data, length};
    }
    if (length == kSm3Len) {
        return {KV_HASH_SM3, data, length};
    }
    return {SKF_HASH_RAW, data, length};
}

uint32_t SkfHashValueOf(const SkfSignInput& input, uint8_t* value, uint32_t* size) {
    const uint32_t needed =
        input.hashCode == SKF_HASH_RAW ? sizeof(uint32_t) + input.length : input.length;
    if (*size < needed) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    if (input.hashCode == SKF_HASH_RAW) {
        std::memcpy(value, &input.length, sizeof(uint32_t));
        std::memcpy(value + sizeof(uint32_t), input.value, input.length);
    } else {
        std::memcpy(value, input.value, input.length);
    }
    *size = needed;
    return KV_OK;
}
