// Tagged commands of the device and its applications: media id, E0 item, device-key PIN
// information and application creation.

#include <cstring>

#include "driver/apdu/KvApduCmd.h"
#include "driver/device/KvApduPin.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Builds one 80 33 command per call from these tags, after checking the lengths against the limits
// below. The setters and the application creation take the hooked path and return the send result
// as it is. The two queries go direct and parse their answer after a good result, skipping the tag
// and length that the answer repeats at its front.
constexpr uint8_t kTagSetMedia = 0xD0;
constexpr uint8_t kTagGetMedia = 0xD1;
constexpr uint8_t kTagE0 = 0xE0;
constexpr uint8_t kTagDevPinInfo = 0xE3;
constexpr uint8_t kTagAppCreate = 0xE4;
constexpr uint32_t kMediaIdMax = 57;
constexpr uint32_t kMediaAskMax = 41;
constexpr uint32_t kE0Max = 247;

}  // namespace

uint32_t KvApduSetMediaId(uint32_t device, const uint8_t* value, uint32_t length) {
    if (value == nullptr || length > kMediaIdMax) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    return cmd.Tag(kTagSetMedia, 1).Bytes(value, length).Send(device, KvApduPath::kHook);
}

uint32_t KvApduGetMediaId(uint32_t device, uint32_t requested, uint8_t* out, uint32_t* outLen) {
    if (requested > kMediaAskMax || out == nullptr || outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    CKvApduAnswer answer;
    // The request carries as many zero bytes as are asked for, so its length field tells the card
    // the wanted size.
    const uint32_t rc =
        cmd.Tag(kTagGetMedia, 1).Zeros(requested).Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    const uint8_t* head = reader.Bytes(2);
    // The second head byte is the value's length. The reader yields null when fewer bytes are
    // left, which also covers a missing head.
    const uint8_t* value = head != nullptr ? reader.Bytes(head[1]) : nullptr;
    if (value == nullptr) {
        return KV_ERR_APDU_MALFORMED;
    }
    // With a 16-byte value and *outLen of 10, nothing is copied, *outLen becomes 16 and the caller
    // can retry with a larger buffer.
    if (head[1] > *outLen) {
        *outLen = head[1];
        return KV_ERR_APDU_TOO_LONG;
    }
    std::memcpy(out, value, head[1]);
    *outLen = head[1];
    return KV_OK;
}

uint32_t KvApduSetE0(uint32_t device, const uint8_t* value, uint32_t length) {
    if (value == nullptr || length > kE0Max) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    return cmd.Tag(kTagE0, 1).Bytes(value, length).Send(device, KvApduPath::kHook);
}

// Sends the tag with no value behind it. KvApduSetE0 cannot be called with null for this, since it
// refuses a null value.
uint32_t KvApduClearE0(uint32_t device) {
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    return cmd.Tag(kTagE0, 1).Send(device, KvApduPath::kHook);
}

uint32_t KvApduGetDevPinInfo(uint32_t device, uint32_t selector, uint32_t* maximum,
                             uint32_t* remaining, uint32_t* defaultFlag) {
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    CKvApduAnswer answer;
    const uint32_t rc =
        cmd.Tag(kTagDevPinInfo, 1).U32(selector).Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    // After the tag and its length.
    return KvApduPinFigures(answer, 2, maximum, remaining, defaultFlag);
}

uint32_t KvApduAppCreateTlv(uint32_t device, BlkTokenAppRecordTag* record, uint32_t value1,
                            uint32_t value2) {
    if (record == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // The conversion changes the caller's record before the send and stays in place even if the
    // send fails. A retry needs a record filled again in host order, or its fields would be
    // converted twice.
    KvTokAppRecordToWire(record);
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    return cmd.Tag(kTagAppCreate, 1)
        .Bytes(record, sizeof(*record))
        .U32(value1)
        .U32(value2)
        .Send(device, KvApduPath::kHook);
}
