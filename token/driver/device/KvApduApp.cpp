#include "driver/device/KvApduApp.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/base/KvMem.h"
#include "driver/apdu/KvApduCmd.h"

uint32_t KvTokAppRecordSetPin(uint8_t* field16, const uint8_t* pin, uint32_t length) {
    constexpr uint32_t kField = 16;
    if (field16 == nullptr || pin == nullptr || length == 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    if (length > kField) {
        return KV_ERR_TOK_PIN_TOO_LONG;
    }
    std::memset(field16, 0, kField);
    std::memcpy(field16, pin, length);
    return KV_OK;
}

void KvTokAppRecordToWire(BlkTokenAppRecordTag* record) {
    record->adminTries = htonl(record->adminTries);
    record->userTries = htonl(record->userTries);
    record->createRights = htonl(record->createRights);
    record->devDefaultWord = htons(record->devDefaultWord);
}

uint32_t KvApduAppCreate(uint32_t device, BlkTokenAppRecordTag* record) {
    if (record == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    KvTokAppRecordToWire(record);
    return CKvApduCmd(0x80, 0x20, 0, 0, KvApduForm::kExtended)
        .Bytes(record, sizeof(*record))
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduNameList(uint32_t rc, uint32_t emptyStatus, const uint8_t* answer, uint32_t length,
                        uint8_t* out, uint32_t* outLen) {
    static const uint8_t kEmpty = 0;
    if (rc == (KV_ERR_CARD_BASE | emptyStatus)) {
        return KvGetReturnData(&kEmpty, 1, out, outLen);
    }
    if (rc != KV_OK) {
        return rc;
    }
    // Whoever reads the list walks it to the final NUL: it must be there.
    if (length == 0 || answer[length - 1] != 0) {
        return KV_ERR_APDU_MALFORMED;
    }
    return KvGetReturnData(answer, length, out, outLen);
}

uint32_t KvApduAppEnum(uint32_t device, uint8_t* out, uint32_t* outLen) {
    constexpr uint32_t kNoApplication = 0x6A88;
    if (outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x22, 0, 0, KvApduForm::kExtendedNoData)
                            .Send(device, KvApduPath::kDirect, &answer);
    return KvApduNameList(rc, kNoApplication, answer.Data(), answer.Length(), out, outLen);
}

uint32_t KvApduAppDelete(uint32_t device, const uint8_t* name, uint32_t length) {
    if (!KvTokNameOk(name, length)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, 0x24, 0, 0, KvApduForm::kExtended)
        .Bytes(name, length)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduAppOpen(uint32_t device, const uint8_t* name, uint32_t length,
                       BlkTokenAppOpenTag* record) {
    constexpr uint32_t kRecordPart = 10;
    if (!KvTokNameOk(name, length) || record == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x26, 0, 0, KvApduForm::kExtended)
                            .Bytes(name, length)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    // Fewer than ten bytes leave the rest zero (the answer buffer was cleared).
    const uint8_t* a = answer.Data();
    std::memset(record, 0, sizeof(*record));
    record->firstWord = static_cast<uint32_t>(a[0]) << 24 | static_cast<uint32_t>(a[1]) << 16 |
                        static_cast<uint32_t>(a[2]) << 8 | a[3];
    record->byte4 = a[4];
    record->byte5 = a[5];
    record->word6 = static_cast<uint16_t>(a[6] << 8 | a[7]);
    record->appId = static_cast<uint16_t>(a[8] << 8 | a[9]);
    if (answer.Length() > kRecordPart) {
        record->hasExtra = 1;
        record->extraValue = a[11];
    }
    return KV_OK;
}

uint32_t KvApduAppClose(uint32_t device, uint32_t app) {
    CKvApduCmd(0x80, 0x28, 0, 0, KvApduForm::kExtended).U16(app).Send(device, KvApduPath::kDirect);
    return KV_OK;
}
