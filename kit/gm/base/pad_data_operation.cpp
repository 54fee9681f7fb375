#include "gm/base/pad_data_operation.h"

#include <cstring>

#include "gm/base/pkcs7_padding.h"
#include "gm/base/gm_codes.h"

using namespace gm;

namespace {

// The output-length rule of the exported functions: the needed length is always reported; true when
// the bytes are to be written (an output with room), else rc tells why not (0 for a length query).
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
    uint32_t total = 0;
    if (!PaddedLength(inLen, &total)) {
        return kErrDataLength;
    }
    uint32_t rc;
    if (!HasRoom(out, outLen, total, rc)) {
        return rc;
    }
    if (inLen != 0) {
        memmove(out, in, inLen);
    }
    WritePadding(out, inLen, total);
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
    return UnpaddedLength(in, inLen) < 0 ? kErrPadding : kOk;
}
