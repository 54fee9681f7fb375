// The confirm dialog and the key-generation notice: records that live from Open to Close.
#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "uiclient/CUIProxy.h"
#include "uiclient/UiRequests.h"
#include "uiclient/UiWait.h"

namespace {

tagBlkUiParam* const kNoHandle = reinterpret_cast<tagBlkUiParam*>(~uintptr_t{0});

uint32_t Open(uint32_t code, const BlkUiContextTag* context, tagBlkUiParam** handle,
              void (*fill)(tagBlkUiParam*, const void*), const void* argument) {
    if (handle == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    *handle = nullptr;
    if (UiIsOff()) {
        return 0;
    }
    if (context == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    if (context->nameLength > KV_UI_TOKEN_NAME_MAX) {
        return UI_ERR_NAME_LENGTH;
    }
    void* memory = nullptr;
    if (KvMemAlloc(&memory, nullptr, sizeof(tagBlkUiParam)) != KV_OK) {
        return UI_ERR_NO_MEMORY;
    }
    auto* record = static_cast<tagBlkUiParam*>(memory);
    UiReqFillHeader(code - 0x10000, context, record);
    fill(record, argument);
    std::memcpy(record->tokenName, context->tokenName, context->nameLength);
    record->nameLength = context->nameLength;
    if (!UiProxyPrepare(record)) {
        KvMemSafeClear(record, sizeof *record);
        KvMemFree(&memory);
        return UI_ERR_FAILED;
    }
    *handle = record;
    return 0;
}

uint32_t Close(tagBlkUiParam** handle) {
    if (UiIsOff()) {
        return 0;
    }
    if (handle == nullptr || *handle == nullptr || *handle == kNoHandle) {
        return UI_ERR_BAD_HANDLE;
    }
    if (!UiProxyTerminate(*handle)) {
        return UI_ERR_FAILED;
    }
    KvMemSafeClear(*handle, sizeof **handle);
    void* memory = *handle;
    KvMemFree(&memory);
    *handle = nullptr;
    return 0;
}

uint32_t SendAgain(tagBlkUiParam* record) {
    return UiProxySend(record) ? 0 : UI_ERR_FAILED;
}

}  // namespace

uint32_t UiReqOpenConfirm(const BlkUiContextTag* context, const uint8_t* payload,
                          tagBlkUiParam** handle) {
    if (payload == nullptr && !UiIsOff()) {
        return UI_ERR_BAD_ARGUMENT;
    }
    return Open(
        UI_REQ_CONFIRM, context, handle,
        [](tagBlkUiParam* record, const void* p) {
            std::memcpy(record->payload, p, KV_UI_PAYLOAD_SIZE);
        },
        payload);
}

uint32_t UiReqOpenKeyGenNotice(const BlkUiContextTag* context, uint32_t value,
                               tagBlkUiParam** handle) {
    return Open(
        UI_REQ_KEYGEN_NOTICE, context, handle,
        [](tagBlkUiParam* record, const void* v) {
            UiSetU32(record, UiOff::kNoticeValue, *static_cast<const uint32_t*>(v));
            // The notice has a session of its own, beside the thread's dialogs.
            record->sessionId += 1;
            record->sessionId2 += 1;
        },
        &value);
}

uint32_t UiReqUpdateWord(tagBlkUiParam* record, uint32_t value) {
    if (UiIsOff()) {
        return 0;
    }
    if (record == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    UiSetU32(record, KV_UI_PAYLOAD_OFFSET, value);
    return SendAgain(record);
}

uint32_t UiReqUpdatePayload(tagBlkUiParam* record, const uint8_t* payload) {
    if (UiIsOff()) {
        return 0;
    }
    if (record == nullptr || payload == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    std::memcpy(record->payload, payload, KV_UI_PAYLOAD_SIZE);
    return SendAgain(record);
}

uint32_t UiReqUpdate(tagBlkUiParam* record) {
    if (UiIsOff()) {
        return 0;
    }
    if (record == nullptr) {
        return UI_ERR_BAD_HANDLE;
    }
    return UiProxyUpdate(record) ? 0 : UI_ERR_FAILED;
}

uint32_t UiReqWait(uint32_t device, tagBlkUiParam* record, UiStepRoutine step,
                   UiCancelRoutine cancel, void* data, uint32_t* length) {
    if (UiIsOff()) {
        return UiReqStepLoop(device, step, data, length);
    }
    if (record == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    return UiReqWaitDialog(device, record, step, cancel, data, length);
}

uint32_t UiReqCloseConfirm(tagBlkUiParam** handle) {
    return Close(handle);
}

uint32_t UiReqCloseNotice(tagBlkUiParam** handle) {
    return Close(handle);
}
