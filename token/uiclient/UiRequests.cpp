/*
 * Each dialog request runs through one template: it refuses when the UI is off, builds a cleared
 * record from the caller's context, lets a lambda write the request's fields, exchanges the record
 * through the proxy, and lets a second lambda copy the answer out. A request can therefore fail
 * before anything is sent, in the exchange, or while its answer is read. The language and
 * token-selection requests take no context, so they build their record from an empty one and send
 * it directly. UiClientInit must come first, since it stores the switch every request reads and
 * creates the proxy they send through.
 */
#include "uiclient/UiRequests.h"

#include <cstring>
#include <memory>

#include "platform/base/KvMem.h"
#include "platform/os/KvOs.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"
#include "uiclient/CUIProxy.h"
#include "uiclient/UiWait.h"

namespace {

// Only the value 1 counts as off. It is atomic because requests on other threads may read it while
// it is stored.
std::atomic<uint32_t> g_uiOff{0};

// A request record on the heap, cleared when it goes.
class Record {
public:
    Record() : record_(std::make_unique<tagBlkUiParam>()) {
        std::memset(record_.get(), 0, sizeof *record_);
    }
    // The destructor body runs before the unique_ptr member frees the memory, so PINs are wiped on
    // every return path, early errors included.
    ~Record() { KvMemSafeClear(record_.get(), sizeof *record_); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    tagBlkUiParam* get() { return record_.get(); }
    tagBlkUiParam* operator->() { return record_.get(); }

private:
    std::unique_ptr<tagBlkUiParam> record_;
};

// Codes for which a context's PIN-entry flag is passed on; for others, such as a message or the
// token selection, UiReqFillHeader leaves the flag 0 unless the record already had it set to 1.
bool AsksForPin(uint32_t code) {
    switch (code) {
        case UI_REQ_VERIFY_PIN:
        case UI_REQ_GET_PIN_CONFIRM:
        case UI_REQ_CHANGE_PIN:
        case UI_REQ_FORCE_CHANGE_PIN:
        case UI_REQ_UNBLOCK_PIN:
        case UI_REQ_CHANGE_LABEL:
        case UI_REQ_REMOTE_UNBLOCK:
            return true;
        default:
            return false;
    }
}

// A status that is none of the three final ones, for example one still saying the dialog runs,
// counts as a failure.
uint32_t MapStatus(uint32_t status) {
    switch (status) {
        case UI_STATUS_OK:
            return 0;
        case UI_STATUS_CANCELLED:
            return UI_ERR_CANCELLED;
        case UI_STATUS_REFUSED:
            return UI_ERR_REFUSED;
        default:
            return UI_ERR_FAILED;
    }
}

// The header and the token's name of a request built from a context.
uint32_t Prepare(uint32_t code, const BlkUiContextTag* context, tagBlkUiParam* record) {
    if (context == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    // The subtraction is unsigned, so a code below 0x10000 wraps to a huge number and fails the
    // 1..12 check just as one that is too large does.
    const uint32_t rv = UiReqFillHeader(code - 0x10000, context, record);
    if (rv != 0) {
        return rv;
    }
    // The length comes from the caller, so it is checked before the copy: 512 is accepted, 513 is
    // not. No NUL is copied; nameLength alone tells where the name ends.
    if (context->nameLength > KV_UI_TOKEN_NAME_MAX) {
        return UI_ERR_NAME_LENGTH;
    }
    std::memcpy(record->tokenName, context->tokenName, context->nameLength);
    record->nameLength = context->nameLength;
    return 0;
}

// The UiOff positions passed here count from the start of the record, not from its payload.
uint8_t* At(tagBlkUiParam* record, uint32_t offset) {
    return reinterpret_cast<uint8_t*>(record) + offset;
}

// A null output means the caller does not want that field; the request still succeeds.
void CopyOut(tagBlkUiParam* record, uint32_t offset, uint8_t* out, uint32_t size) {
    if (out != nullptr) {
        std::memcpy(out, At(record, offset), size);
    }
}

// Type 2 selects the administrator's limits; every other value gets the user's.
void PinLimits(const BlkUiContextTag* context, uint32_t pinType, uint32_t* min, uint32_t* max) {
    *min = pinType == 2 ? context->adminPinMin : context->userPinMin;
    *max = pinType == 2 ? context->adminPinMax : context->userPinMax;
}

// One dialog request: the header and name from the context, the request's own fields, the
// exchange, and on success the answer copied out (which may still fail).
template <typename Fill, typename Out>
uint32_t DialogRequest(uint32_t code, const BlkUiContextTag* context, Fill fill, Out out) {
    // Tested before the context, so with the UI off even a null context answers UI_ERR_OFF.
    if (UiIsOff()) {
        return UI_ERR_OFF;
    }
    Record record;
    uint32_t rv = Prepare(code, context, record.get());
    if (rv != 0) {
        return rv;
    }
    // The lambdas use the context unchecked; they may because Prepare has already refused a null
    // one.
    fill(record.get());
    rv = UiReqExchange(context->deviceId, record.get());
    return rv != 0 ? rv : out(record.get());
}

// Shared by the voluntary and the forced change, which differ only in the request code.
uint32_t ChangePin(uint32_t code, const BlkUiContextTag* context, uint32_t pinType, uint8_t* oldPin,
                   uint8_t* newPin) {
    return DialogRequest(
        code, context,
        [&](tagBlkUiParam* r) {
            uint32_t min = 0;
            uint32_t max = 0;
            PinLimits(context, pinType, &min, &max);
            UiSetU32(r, UiOff::kChangePinType, pinType);
            UiSetU32(r, UiOff::kChangeMin, min);
            UiSetU32(r, UiOff::kChangeMax, max);
        },
        [&](tagBlkUiParam* r) {
            CopyOut(r, UiOff::kChangeOldPin, oldPin, KV_UI_PIN_FIELD_SIZE);
            CopyOut(r, UiOff::kChangeNewPin, newPin, KV_UI_PIN_FIELD_SIZE);
            return 0u;
        });
}

uint32_t ChangeLabel(const BlkUiContextTag* context, bool withPin, uint8_t* pin, uint8_t* label) {
    return DialogRequest(
        UI_REQ_CHANGE_LABEL, context,
        [&](tagBlkUiParam* r) {
            // Both label requests send the same code; PIN limits of 0 and 0 are what marks the one
            // without a PIN.
            UiSetU32(r, UiOff::kLabelPinMin, withPin ? context->userPinMin : 0);
            UiSetU32(r, UiOff::kLabelPinMax, withPin ? context->userPinMax : 0);
            UiSetU32(r, UiOff::kLabelMin, context->labelMin);
            UiSetU32(r, UiOff::kLabelMax, context->labelMax);
        },
        [&](tagBlkUiParam* r) {
            CopyOut(r, UiOff::kLabelPin, pin, KV_UI_PIN_FIELD_SIZE);
            CopyOut(r, UiOff::kLabelText, label, KV_UI_LABEL_FIELD_SIZE);
            return 0u;
        });
}

}  // namespace

bool UiIsOff() {
    return g_uiOff == 1;
}

bool UiClientInit(uint32_t off, uint32_t id, const void* param) {
    g_uiOff = off;
    if (off == 0) {
        UiProxyCreate(id, param);
    }
    return true;
}

bool UiClientClose() {
    // With the UI off no proxy was created, so there is nothing to destroy and closing succeeds.
    return UiIsOff() || UiProxyDestroy();
}

// The record must be initialised beforehand, because its pinEntry is read here: a 1 already set is
// kept, whatever the context says. The context is not tested for null.
uint32_t UiReqFillHeader(uint32_t n, const BlkUiContextTag* context, tagBlkUiParam* record) {
    if (n < 1 || n > 12) {
        return UI_ERR_FAILED;
    }
    const uint32_t session = static_cast<uint32_t>(KvOsGetCurrentTid());
    record->sessionId = session;
    record->sessionId2 = session;
    record->code = 0x10000 + n;
    record->async = context->async;
    if (record->pinEntry != 1) {
        record->pinEntry = context->pinEntry != 0 && AsksForPin(record->code) ? 1 : 0;
    }
    return 0;
}

uint32_t UiReqExchange(uint32_t device, tagBlkUiParam* record) {
    if (record->async != 1) {
        if (!UiProxySend(record)) {
            return UI_ERR_FAILED;
        }
    } else {
        if (!UiProxyPrepare(record) || !UiProxySend(record)) {
            return UI_ERR_FAILED;
        }
        // Without a step routine the wait watches the device itself. It returns 0 for an accepted
        // and a refused dialog alike; MapStatus below tells them apart.
        const uint32_t rv = UiReqWaitDialog(device, record, nullptr, nullptr, nullptr, nullptr);
        // The dialog goes either way; the caller's record keeps its answer.
        Record copy;
        // Terminating works on a copy, so whatever the proxy writes into it cannot overwrite the
        // answer the caller is about to read. It comes before the test of rv so that a failed wait
        // closes the dialog too.
        std::memcpy(copy.get(), record, sizeof *record);
        UiProxyTerminate(copy.get());
        if (rv != 0) {
            return rv;
        }
    }
    return MapStatus(record->status);
}

uint32_t UiReqVerifyPin(const BlkUiContextTag* context, uint32_t pinType, uint32_t value,
                        uint8_t* pin) {
    return DialogRequest(
        UI_REQ_VERIFY_PIN, context,
        [&](tagBlkUiParam* r) {
            uint32_t min = 0;
            uint32_t max = 0;
            PinLimits(context, pinType, &min, &max);
            UiSetU32(r, UiOff::kVerifyMin, min);
            UiSetU32(r, UiOff::kVerifyMax, max);
            UiSetU32(r, UiOff::kVerifyValue, value);
            UiSetU32(r, UiOff::kVerifyPinType, pinType);
        },
        [&](tagBlkUiParam* r) {
            CopyOut(r, UiOff::kVerifyPin, pin, KV_UI_PIN_FIELD_SIZE);
            return 0u;
        });
}

uint32_t UiReqGetNewPin(const BlkUiContextTag* context, uint8_t* pin) {
    return DialogRequest(
        UI_REQ_GET_PIN_CONFIRM, context,
        [&](tagBlkUiParam* r) {
            UiSetU32(r, UiOff::kNewPinMin, context->userPinMin);
            UiSetU32(r, UiOff::kNewPinMax, context->userPinMax);
            // Only the user PIN's limits are sent, so this request cannot ask for an administrator
            // PIN.
            UiSetU32(r, UiOff::kNewPinMode, 1);
        },
        [&](tagBlkUiParam* r) {
            CopyOut(r, UiOff::kNewPin, pin, KV_UI_PIN_FIELD_SIZE);
            return 0u;
        });
}

uint32_t UiReqMessage(const BlkUiContextTag* context, const uint8_t* message) {
    // A null message is an error only with the UI on; otherwise DialogRequest answers UI_ERR_OFF
    // before the lambda would read it.
    if (message == nullptr && !UiIsOff()) {
        return UI_ERR_BAD_ARGUMENT;
    }
    uint32_t answer = 0;
    const uint32_t rv = DialogRequest(
        UI_REQ_MESSAGE, context,
        [&](tagBlkUiParam* r) { std::memcpy(r->payload, message, KV_UI_MESSAGE_SIZE); },
        [&](tagBlkUiParam* r) {
            answer = UiGetU32(r, UiOff::kMsgAnswer);
            return 0u;
        });
    // Closing the dialog counts as answering no. Other errors are returned as they are, so the
    // result is either an answer constant or an error code.
    if (rv == UI_ERR_CANCELLED) {
        return UI_ANSWER_NO;
    }
    if (rv != 0) {
        return rv;
    }
    // The dialog's numbers are not in the order of the constants: 1 gives 0x60600002 (yes), while
    // 0, 4 or anything else unknown gives 0x60600001 (stop).
    switch (answer) {
        case 1:
            return UI_ANSWER_YES;
        case 2:
            return UI_ANSWER_NO;
        case 3:
            return UI_ANSWER_THIRD;
        default:
            return UI_ANSWER_STOP;
    }
}

uint32_t UiReqChangePin(const BlkUiContextTag* context, uint32_t pinType, uint8_t* oldPin,
                        uint8_t* newPin) {
    return ChangePin(UI_REQ_CHANGE_PIN, context, pinType, oldPin, newPin);
}

uint32_t UiReqForceChangePin(const BlkUiContextTag* context, uint32_t pinType, uint8_t* oldPin,
                             uint8_t* newPin) {
    return ChangePin(UI_REQ_FORCE_CHANGE_PIN, context, pinType, oldPin, newPin);
}

uint32_t UiReqUnblockPin(const BlkUiContextTag* context, uint8_t* adminPin, uint8_t* userPin) {
    return DialogRequest(
        UI_REQ_UNBLOCK_PIN, context,
        [&](tagBlkUiParam* r) {
            UiSetU32(r, UiOff::kUnblockMin, context->userPinMin);
            UiSetU32(r, UiOff::kUnblockMax, context->userPinMax);
            UiSetU32(r, UiOff::kUnblockAdminMin, context->adminPinMin);
            UiSetU32(r, UiOff::kUnblockAdminMax, context->adminPinMax);
        },
        [&](tagBlkUiParam* r) {
            CopyOut(r, UiOff::kUnblockAdminPin, adminPin, KV_UI_PIN_FIELD_SIZE);
            CopyOut(r, UiOff::kUnblockUserPin, userPin, KV_UI_PIN_FIELD_SIZE);
            return 0u;
        });
}

uint32_t UiReqChangeLabel(const BlkUiContextTag* context, uint8_t* pin, uint8_t* label) {
    return ChangeLabel(context, true, pin, label);
}

uint32_t UiReqChangeLabelOnly(const BlkUiContextTag* context, uint8_t* label) {
    return ChangeLabel(context, false, nullptr, label);
}

uint32_t UiReqRemoteUnblock(const BlkUiContextTag* context, uint8_t* pin, uint8_t* data,
                            uint32_t* size) {
    if (size == nullptr && !UiIsOff()) {
        return UI_ERR_BAD_ARGUMENT;
    }
    return DialogRequest(
        UI_REQ_REMOTE_UNBLOCK, context,
        [&](tagBlkUiParam* r) {
            UiSetU32(r, UiOff::kRemoteMin, context->userPinMin);
            UiSetU32(r, UiOff::kRemoteMax, context->userPinMax);
        },
        [&](tagBlkUiParam* r) {
            const uint32_t length = UiGetU32(r, UiOff::kRemoteDataLength);
            // The length comes from the reply, so it is held against the record's own field before
            // the caller's capacity. With *size 16 and a reply of 20 bytes the result is
            // UI_ERR_BUFFER_SMALL, nothing is copied, not even the PIN, and *size stays 16.
            if (length > UiOff::kRemoteDataSize) {
                return UI_ERR_NAME_LENGTH;
            }
            if (length > *size) {
                return UI_ERR_BUFFER_SMALL;
            }
            CopyOut(r, UiOff::kRemotePin, pin, KV_UI_PIN_FIELD_SIZE);
            CopyOut(r, UiOff::kRemoteData, data, length);
            *size = length;
            return 0u;
        });
}

uint32_t UiReqSetLang(uint32_t language) {
    if (UiIsOff()) {
        return UI_ERR_OFF;
    }
    // The empty context makes the request synchronous, without PIN entry or token name.
    const BlkUiContextTag context{};
    Record record;
    UiReqFillHeader(UI_REQ_SET_LANGUAGE - 0x10000, &context, record.get());
    UiSetU32(record.get(), UiOff::kLanguage, language);
    if (!UiProxySend(record.get())) {
        return UI_ERR_FAILED;
    }
    // Only a cancelled status is reported; once the record was sent, any other counts as done.
    return record->status == UI_STATUS_CANCELLED ? UI_ERR_CANCELLED : 0;
}

uint32_t UiReqSelectToken(uint8_t* list) {
    if (UiIsOff()) {
        return UI_ERR_OFF;
    }
    if (list == nullptr) {
        return UI_ERR_BAD_ARGUMENT;
    }
    const BlkUiContextTag context{};
    Record record;
    UiReqFillHeader(UI_REQ_SELECT_TOKEN - 0x10000, &context, record.get());
    // Copies the whole 2,308 bytes, so the caller's buffer must be that large on input, not just
    // its list text.
    std::memcpy(At(record.get(), UiOff::kSelectList), list, KV_UI_SELECT_SIZE);
    if (!UiProxySend(record.get())) {
        return UI_ERR_FAILED;
    }
    if (record->status != UI_STATUS_OK) {
        return UI_ERR_CANCELLED;
    }
    const char* chosen = reinterpret_cast<const char*>(At(record.get(), UiOff::kSelectChosen));
    // The entry may lack a NUL, so the search stops one byte short of the field. From a 260-byte
    // entry at most 259 characters are taken, and the terminator then lands on byte 2,307, the
    // last of the caller's buffer.
    const size_t length = strnlen(chosen, UiOff::kSelectChosenSize - 1);
    std::memcpy(list + UiOff::kSelectListSize, chosen, length);
    list[UiOff::kSelectListSize + length] = '\0';
    return 0;
}
