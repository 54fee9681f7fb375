/*
 * Builds the file commands of an application, each call sending one command and decoding its
 * answer. Creating, deleting, listing and querying carry the application id in P1 and P2. Reading
 * and writing need P2 for the top bits of the offset, so they move the id into the data field.
 * Nothing is split or repeated here: a caller with more than 0xFFFF bytes to move has to loop and
 * advance the offset itself.
 */
#include "driver/file/KvApduFile.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/apdu/KvApduCmd.h"
#include "driver/device/KvApduApp.h"

namespace {

constexpr uint32_t kNameField = 32;
constexpr uint32_t kFileNameMax = 255;  // the name length travels in one byte
// The byte count travels in a 16-bit field.
constexpr uint32_t kChunkMax = 0xFFFF;
// 24 bits: 16 in the data field and 8 in P2.
constexpr uint32_t kOffsetMax = 0xFFFFFF;

bool FileNameOk(const uint8_t* name, uint32_t length) {
    return name != nullptr && length >= 1 && length <= kFileNameMax;
}

// With AppLow, splits the id over P1 and P2: 0x1234 gives 0x12 and 0x34.
uint8_t AppHigh(uint32_t app) {
    return static_cast<uint8_t>(app >> 8);
}

uint8_t AppLow(uint32_t app) {
    return static_cast<uint8_t>(app);
}

// Offset 0x012345 gives P2 0x01, and the lower half, 0x2345, is left to the 16-bit offset field in
// the data.
uint8_t OffsetP2(uint32_t offset) {
    return static_cast<uint8_t>(offset >> 16);
}

}  // namespace

uint32_t KvApduFileCreate(uint32_t device, uint32_t app, uint32_t form,
                          const BlkTokenFileAttrTag* attr) {
    if (attr == nullptr || (form != KV_FILE_FORM_SHORT && form != KV_FILE_FORM_LONG)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // All 32 bytes of the name field are sent, including whatever follows a shorter name, so the
    // caller should clear the record before filling it. The short form has 32 + 12 = 44 data
    // bytes; the long one adds 32 zeros after the name, making 76.
    return CKvApduCmd(0x80, 0x30, AppHigh(app), AppLow(app), KvApduForm::kExtended)
        .Bytes(attr->name, kNameField)
        .Zeros(form == KV_FILE_FORM_LONG ? kNameField : 0)
        .U32(attr->size)
        .U32(attr->readRights)
        .U32(attr->writeRights)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduFileDelete(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length) {
    if (!FileNameOk(name, length)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, 0x32, AppHigh(app), AppLow(app), KvApduForm::kExtended)
        .Bytes(name, length)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduFileList(uint32_t device, uint32_t app, uint8_t* out, uint32_t* outLen) {
    // Only outLen is required here; a null `out` is left to KvApduNameList. The command's result
    // goes there unchecked as well.
    if (outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc =
        CKvApduCmd(0x80, 0x34, AppHigh(app), AppLow(app), KvApduForm::kExtendedNoData)
            .Send(device, KvApduPath::kDirect, &answer);
    // No status word of the token means "no files": the token answers an empty list itself.
    return KvApduNameList(rc, 0, answer.Data(), answer.Length(), out, outLen);
}

uint32_t KvApduFileGetInfo(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                           BlkTokenFileAttrTag* attr) {
    constexpr uint32_t kAnswer = 12;
    if (!FileNameOk(name, length) || attr == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x36, AppHigh(app), AppLow(app), KvApduForm::kExtended)
                            .Bytes(name, length)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    // The exact length is tested before the record is touched. It also guarantees that the three
    // 4-byte reads below succeed, which is why their results are not looked at.
    if (answer.Length() != kAnswer) {
        return KV_ERR_APDU_MALFORMED;
    }
    CKvApduReader reader(answer);
    std::memset(attr->name, 0, sizeof(attr->name));
    // The answer holds no name, so the requested one is copied. A 40-byte name is cut to its first
    // 32 bytes, and a name of 32 bytes or more fills the field without a terminating zero.
    std::memcpy(attr->name, name, length < kNameField ? length : kNameField);
    reader.U32(&attr->size);
    reader.U32(&attr->readRights);
    reader.U32(&attr->writeRights);
    return KV_OK;
}

uint32_t KvApduFileRead(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                        uint32_t offset, uint32_t count, uint8_t* out, uint32_t* outLen) {
    if (!FileNameOk(name, length) || offset > kOffsetMax || count > kChunkMax ||
        outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x38, 0, OffsetP2(offset), KvApduForm::kExtended)
                            .U16(app)
                            .U16(offset)
                            .U16(count)
                            .U16(length)
                            .Bytes(name, length)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    // A shorter answer than asked for is accepted; a longer one is rejected before anything
    // reaches the caller's buffer.
    if (answer.Length() > count) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KvGetReturnData(answer.Data(), answer.Length(), out, outLen);
}

uint32_t KvApduFileWrite(uint32_t device, uint32_t app, const uint8_t* name, uint32_t length,
                         uint32_t offset, const uint8_t* data, uint32_t count) {
    // Null data is allowed only together with a count of 0.
    if (!FileNameOk(name, length) || offset > kOffsetMax || count > kChunkMax ||
        (data == nullptr && count != 0)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // The field order differs from the read command: here the count follows the name and stands
    // directly before its data, while reading sends the count ahead of the name length.
    return CKvApduCmd(0x80, 0x3A, 0, OffsetP2(offset), KvApduForm::kExtended)
        .U16(app)
        .U16(offset)
        .U16(length)
        .Bytes(name, length)
        .U16(count)
        .Bytes(data, count)
        .Send(device, KvApduPath::kDirect);
}
