#include "platform/channel/uiprotocol/KvUiRecord.h"

#include <cstring>

#include "platform/base/KvByteOrder.h"
#include "platform/base/KvMem.h"
#include "platform/channel/KvSafeCommunication.h"
#include "platform/base/KvSafeStr.h"

namespace {

uint8_t* At(tagBlkUiParam* record, uint32_t offset) {
    return reinterpret_cast<uint8_t*>(record) + offset;
}
const uint8_t* At(const tagBlkUiParam* record, uint32_t offset) {
    return reinterpret_cast<const uint8_t*>(record) + offset;
}

bool FieldFits(uint32_t offset, uint32_t size) {
    return offset <= KV_UI_CHANNEL_SIZE && size <= KV_UI_CHANNEL_SIZE - offset;
}

void PutText(tagBlkUiParam* record, uint32_t offset, uint32_t textSize, const char* text) {
    if (record == nullptr || !FieldFits(offset, textSize + 4)) {
        return;
    }
    char* field = reinterpret_cast<char*>(At(record, offset));
    std::memset(field, 0, textSize);
    const uint32_t length = text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text));
    if (text != nullptr) {
        KvStrCopy(field, textSize, text);
    }
    KvStoreLe32(At(record, offset + textSize), length);
}

uint32_t GetText(const tagBlkUiParam* record, uint32_t offset, uint32_t textSize, char* out) {
    out[0] = '\0';
    if (record == nullptr || !FieldFits(offset, textSize + 4)) {
        return 0;
    }
    std::memcpy(out, At(record, offset), textSize - 1);
    out[textSize - 1] = '\0';
    return KvLoadLe32(At(record, offset + textSize));
}

bool AllZero(const uint8_t* data, uint32_t length) {
    uint8_t any = 0;
    for (uint32_t i = 0; i < length; ++i) {
        any |= data[i];
    }
    return any == 0;
}

}  // namespace

uint32_t UiGetU32(const tagBlkUiParam* record, uint32_t offset) {
    return record != nullptr && FieldFits(offset, 4) ? KvLoadLe32(At(record, offset)) : 0;
}

void UiSetU32(tagBlkUiParam* record, uint32_t offset, uint32_t value) {
    if (record != nullptr && FieldFits(offset, 4)) {
        KvStoreLe32(At(record, offset), value);
    }
}

void UiPutPinField(tagBlkUiParam* record, uint32_t offset, const char* text) {
    PutText(record, offset, KV_UI_PIN_TEXT_SIZE, text);
}

void UiPutLabelField(tagBlkUiParam* record, uint32_t offset, const char* text) {
    PutText(record, offset, KV_UI_LABEL_TEXT_SIZE, text);
}

uint32_t UiGetPinField(const tagBlkUiParam* record, uint32_t offset,
                       char out[KV_UI_PIN_TEXT_SIZE]) {
    return GetText(record, offset, KV_UI_PIN_TEXT_SIZE, out);
}

uint32_t UiGetLabelField(const tagBlkUiParam* record, uint32_t offset,
                         char out[KV_UI_LABEL_TEXT_SIZE]) {
    return GetText(record, offset, KV_UI_LABEL_TEXT_SIZE, out);
}

uint32_t UiEnsureSeed(tagBlkUiParam* record) {
    if (record == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (!AllZero(record->keySeed, KV_UI_SEED_SIZE)) {
        return KV_OK;
    }
    // An all-zero draw would read as "no seed" on the next exchange.
    do {
        if (SafeCommunication::GenRand(record->keySeed, KV_UI_SEED_SIZE) != 1) {
            return KV_ERR_RANDOM;
        }
    } while (AllZero(record->keySeed, KV_UI_SEED_SIZE));
    return KV_OK;
}

uint32_t UiParamEnc(tagBlkUiParam* record) {
    if (record == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (record->encrypted == 1) {
        return KV_OK;
    }
    std::memset(record->authBlock, 0, sizeof record->authBlock);
    int32_t authLength = sizeof record->authBlock;
    const uint32_t rv = SafeCommunication::EncryptPayload(
        record->keySeed, record->payload, KV_UI_PAYLOAD_SIZE, record->authBlock, &authLength);
    if (rv != KV_OK) {
        return rv;
    }
    record->encrypted = 1;
    return KV_OK;
}

uint32_t UiParamDec(tagBlkUiParam* record) {
    if (record == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (record->encrypted != 1) {
        return KV_OK;
    }
    const uint32_t rv =
        SafeCommunication::DecryptPayload(record->keySeed, record->payload, KV_UI_PAYLOAD_SIZE,
                                          record->authBlock, sizeof record->authBlock);
    if (rv != KV_OK) {
        return rv;
    }
    record->encrypted = 0;
    return KV_OK;
}

bool UiAcceptReply(tagBlkUiParam* reply) {
    if (reply == nullptr || reply->status == UI_STATUS_NONE) {
        return false;
    }
    if (reply->encrypted != 1) {
        return reply->encrypted == 0 && reply->status == UI_STATUS_FAILED;
    }
    return UiParamDec(reply) == KV_OK;
}

bool UiCtrlReplyChannel(const BlkUiSessionCtrlTag* reply, char name[KV_UI_SESSION_NAME_MAX + 1]) {
    name[0] = '\0';
    if (reply == nullptr || reply->result != UI_SESSION_RESULT_OK) {
        return false;
    }
    const size_t length = strnlen(reply->channelName, KV_UI_SESSION_NAME_MAX + 1);
    if (length == 0 || length > KV_UI_SESSION_NAME_MAX) {
        return false;
    }
    std::memcpy(name, reply->channelName, length);
    name[length] = '\0';
    return true;
}

bool UiChannelParam(const char* name, BlkCommInitParamTag* param) {
    if (name == nullptr || param == nullptr) {
        return false;
    }
    std::memset(param, 0, sizeof *param);
    param->mode = KV_COMM_MODE_PLAIN;
    param->shm.dataSize = KV_UI_CHANNEL_SIZE;
    return name[0] != '\0' && KvStrCopy(param->shm.name, sizeof param->shm.name, name) == 1;
}
