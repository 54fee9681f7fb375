#include "gm/base/pad_data_operation.h"

#include <cstring>
#include <limits>

#include "gm/base/ptx_codes.h"

using namespace ptx;

namespace {

// The module's output-length rule: the needed length is always reported; true when the bytes
// are to be written (an output with room), else rc tells why not (0 for a length query).
bool HasRoom(const uint8_t* out, uint32_t* outLen, uint32_t needed, uint32_t& rc) {
    const uint32_t capacity = *outLen;
    *outLen = needed;
    rc = out != nullptr && capacity < needed ? kErrBufferTooSmall : kOk;
    return out != nullptr && capacity >= needed;
}

}  // namespace

DRAV_EXPORT uint32_t AddPadding(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
    if ((in == nullptr && inLen != 0) || outLen == nullptr) {
        return kErrNullArgument;
    }
    if (inLen > std::numeric_limits<uint32_t>::max() - kPadBlock) {
        return kErrDataLength;
    }
    const uint32_t pad = kPadBlock - inLen % kPadBlock;
    const uint32_t total = inLen + pad;
    uint32_t rc;
    if (!HasRoom(out, outLen, total, rc)) {
        return rc;
    }
    if (inLen != 0) {
        memmove(out, in, inLen);
    }
    memset(out + inLen, static_cast<int>(pad), pad);
    return kOk;
}

DRAV_EXPORT uint32_t RemovePadding(const uint8_t* in, uint32_t inLen, uint8_t* out,
                                   uint32_t* outLen) {
    if ((in == nullptr && inLen != 0) || outLen == nullptr) {
        return kErrNullArgument;
    }
    if (inLen == 0 || in[inLen - 1] > inLen) {
        return kErrPadding;
    }
    const uint32_t plainLen = inLen - in[inLen - 1];
    uint32_t rc;
    if (!HasRoom(out, outLen, plainLen, rc)) {
        return rc;
    }
    if (plainLen != 0) {
        memmove(out, in, plainLen);
    }
    return kOk;
}

DRAV_EXPORT uint32_t CheckPaddingValidity(const uint8_t* in, uint32_t inLen) {
    if (inLen == 0) {
        return kErrPadding;
    }
    if (in == nullptr) {
        return kErrNullArgument;
    }
    const uint32_t p = in[inLen - 1];
    uint32_t bad = static_cast<uint32_t>(p == 0) | static_cast<uint32_t>(p > kPadBlock) |
                   static_cast<uint32_t>(p > inLen);
    // Looks at the last 16 bytes (or all there are) whatever p says, so that the time taken
    // tells nothing about the pad.
    const uint32_t span = inLen < kPadBlock ? inLen : kPadBlock;
    for (uint32_t i = 1; i < span; ++i) {
        const uint32_t inPad = static_cast<uint32_t>(i < p);
        bad |= inPad & static_cast<uint32_t>(in[inLen - 1 - i] != p);
    }
    return bad != 0 ? kErrPadding : kOk;
}
