#pragma once
// The token library's dialog requests: each function fills a UI request record for one request
// code, sends it through the process's UI proxy (CUIProxy.h), maps the reply's status to a
// result code and copies the answer out. Synchronous requests wait for the dialog; a request
// whose context is asynchronous starts the dialog, polls it (watching the device) and closes
// it. The confirm dialog and the key-generation notice live on: their record is the caller's
// handle from Open to Close.
//
// A process-wide switch, set once by UiClientInit, turns the UI off: dialog requests then
// answer UI_ERR_OFF and the long-lived dialogs do nothing (a wait runs the caller's step
// routine alone).
//
// PIN and label outputs are the protocol's fields: 37 bytes (33 of text and NUL, then the u32
// length) and 69 bytes (65 and the length). Every record is cleared before it is let go.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/channel/uiprotocol/KvUiProtocol.h"

// Answers of UiReqMessage.
constexpr uint32_t UI_ANSWER_STOP = 0x60600001;
constexpr uint32_t UI_ANSWER_YES = 0x60600002;
constexpr uint32_t UI_ANSWER_NO = 0x60600003;
constexpr uint32_t UI_ANSWER_THIRD = 0x60600004;

constexpr uint32_t KV_UI_MESSAGE_SIZE = UiOff::kMsgCallerSize;  // 1,040
constexpr uint32_t KV_UI_SELECT_SIZE = 2308;  // list text (2,048) and the chosen entry (260)

// What the token driver tells about the device a request concerns. Its fields follow each
// other without padding.
#pragma pack(push, 1)
struct BlkUiContextTag {
    uint32_t deviceId;
    uint32_t async;     // copied into every record built from this context
    uint32_t pinEntry;  // 0: records do not ask for PIN entry
    char tokenName[KV_UI_TOKEN_NAME_MAX];
    uint16_t nameLength;
    uint32_t userPinMin, userPinMax;
    uint32_t adminPinMin, adminPinMax;
    uint32_t labelMin, labelMax;
};
#pragma pack(pop)
static_assert(sizeof(BlkUiContextTag) == 12 + 512 + 2 + 24, "context layout");

// Polls the caller's device while a dialog is open: set *again to 1 to be called again.
using UiStepRoutine = uint32_t (*)(uint32_t device, tagBlkUiParam* record, void* data,
                                   uint32_t* length, uint32_t* again);
// Told when the dialog was cancelled.
using UiCancelRoutine = void (*)(uint32_t device);
// A device-state query (1 present, 8 absent), as KvDevGetState answers it.
using UiDeviceStateQuery = uint32_t (*)(uint32_t device, uint32_t* state);

// Sets the UI-off switch and, with the UI on, creates the process's proxy for edition `id`.
bool UiClientInit(uint32_t off, uint32_t id, const void* param);
bool UiClientClose();
// Where the wait looks whether the dialog's device is still there: the device layer's
// KvDevGetState unless another query is set (null sets it back).
void UiReqSetDeviceQuery(UiDeviceStateQuery query);

// Header of a request for code 0x10000 + n (n 1..12): session of the calling thread, the
// context's asynchronous and PIN-entry flags.
uint32_t UiReqFillHeader(uint32_t n, const BlkUiContextTag* context, tagBlkUiParam* record);
// Sends a filled record (waiting for an asynchronous dialog) and maps its status.
uint32_t UiReqExchange(uint32_t device, tagBlkUiParam* record);

uint32_t UiReqVerifyPin(const BlkUiContextTag* context, uint32_t pinType, uint32_t value,
                        uint8_t* pin);
uint32_t UiReqGetNewPin(const BlkUiContextTag* context, uint8_t* pin);
// `message`: 1,040 bytes (code, value, parameters, their length, answer word).
uint32_t UiReqMessage(const BlkUiContextTag* context, const uint8_t* message);
uint32_t UiReqChangePin(const BlkUiContextTag* context, uint32_t pinType, uint8_t* oldPin,
                        uint8_t* newPin);
uint32_t UiReqForceChangePin(const BlkUiContextTag* context, uint32_t pinType, uint8_t* oldPin,
                             uint8_t* newPin);
uint32_t UiReqUnblockPin(const BlkUiContextTag* context, uint8_t* adminPin, uint8_t* userPin);
uint32_t UiReqChangeLabel(const BlkUiContextTag* context, uint8_t* pin, uint8_t* label);
uint32_t UiReqChangeLabelOnly(const BlkUiContextTag* context, uint8_t* label);
uint32_t UiReqRemoteUnblock(const BlkUiContextTag* context, uint8_t* pin, uint8_t* data,
                            uint32_t* size);
uint32_t UiReqSetLang(uint32_t language);
// `list`: 2,308 bytes, the list text in the first 2,048; the chosen entry comes back at +2,048.
uint32_t UiReqSelectToken(uint8_t* list);

// Long-lived dialogs: the record is the caller's from Open until Close.
uint32_t UiReqOpenConfirm(const BlkUiContextTag* context, const uint8_t* payload,
                          tagBlkUiParam** handle);
uint32_t UiReqOpenKeyGenNotice(const BlkUiContextTag* context, uint32_t value,
                               tagBlkUiParam** handle);
uint32_t UiReqUpdateWord(tagBlkUiParam* record, uint32_t value);
uint32_t UiReqUpdatePayload(tagBlkUiParam* record, const uint8_t* payload);
uint32_t UiReqUpdate(tagBlkUiParam* record);
uint32_t UiReqWait(uint32_t device, tagBlkUiParam* record, UiStepRoutine step,
                   UiCancelRoutine cancel, void* data, uint32_t* length);
uint32_t UiReqCloseConfirm(tagBlkUiParam** handle);
uint32_t UiReqCloseNotice(tagBlkUiParam** handle);
