// The client stubs of the PIN slot functions.

#include "SlotClient.h"
#include "SlotPin.h"

// Lets callers reach the PIN slot functions through plain typed functions. Each stub hands its
// arguments, in order and unchanged, to SLOT_CALL under the slot function's bare name and returns
// the answer as it comes. Nothing is checked here, so null pointers, lengths and PIN types are
// judged further on.
uint32_t SlotCall_VerifyPin(uint32_t h, uint32_t type, const uint8_t* pin, uint32_t length) {
    return SLOT_CALL(VerifyPin, h, type, pin, length);
}

uint32_t SlotCall_ChangePin(uint32_t h, uint32_t type, const uint8_t* oldPin, uint32_t oldLength,
                            const uint8_t* newPin, uint32_t newLength) {
    return SLOT_CALL(ChangePin, h, type, oldPin, oldLength, newPin, newLength);
}

// Has the effect of SlotCall_CachePinSetEx with kind 1.
uint32_t SlotCall_CachePinSet(uint32_t h, const uint8_t* pin, uint32_t length) {
    return SLOT_CALL(CachePinSet, h, pin, length);
}

uint32_t SlotCall_UnblockPin(uint32_t h, const uint8_t* adminPin, uint32_t adminLength,
                             const uint8_t* newUserPin, uint32_t newLength) {
    return SLOT_CALL(UnblockPin, h, adminPin, adminLength, newUserPin, newLength);
}

// Any of the three outputs may be null; SlotPinBlocked asks for triesLeft alone.
uint32_t SlotCall_GetPinInfo(uint32_t h, uint32_t type, uint32_t* maxTries, uint32_t* triesLeft,
                             uint32_t* isDefault) {
    return SLOT_CALL(GetPinInfo, h, type, maxTries, triesLeft, isDefault);
}

uint32_t SlotCall_UnblockPinEx(uint32_t h, uint32_t plainForm, const uint8_t* adminPin,
                               uint32_t adminLength, const uint8_t* newUserPin,
                               uint32_t newLength) {
    return SLOT_CALL(UnblockPinEx, h, plainForm, adminPin, adminLength, newUserPin, newLength);
}

uint32_t SlotCall_UnblockPinRemote(uint32_t h, const SlotRemoteUnblockRequest* request,
                                   uint32_t plainForm, const uint8_t* newPin, uint32_t newLength) {
    return SLOT_CALL(UnblockPinRemote, h, request, plainForm, newPin, newLength);
}

uint32_t SlotCall_GetRemoteAuthParam(uint32_t h, uint32_t kind, uint8_t* data,
                                     uint32_t* resultLength) {
    return SLOT_CALL(GetRemoteAuthParam, h, kind, data, resultLength);
}

uint32_t SlotCall_ClearSecureState(uint32_t h) {
    return SLOT_CALL(ClearSecureState, h);
}

// Drops the user PIN record first, then the fingerprint one; a failure on the first leaves the
// second untried.
uint32_t SlotCall_CachePinClr(uint32_t h) {
    return SLOT_CALL(CachePinClr, h);
}

// Only kind 1 stores under the user cache type; every other value is taken as a PIN already in
// presented form.
uint32_t SlotCall_CachePinSetEx(uint32_t h, uint32_t kind, const uint8_t* pin, uint32_t length) {
    return SLOT_CALL(CachePinSetEx, h, kind, pin, length);
}

// Only bit 0 of tryFingerprint counts, so 2 acts as 0 and 3 as 1.
uint32_t SlotCall_CachePinVerifyEx(uint32_t h, uint32_t tryFingerprint) {
    return SLOT_CALL(CachePinVerifyEx, h, tryFingerprint);
}

uint32_t SlotCall_GetRemoteAuthParamEx(uint32_t h, uint32_t kind, uint8_t* data, uint32_t length,
                                       uint32_t* resultLength) {
    return SLOT_CALL(GetRemoteAuthParamEx, h, kind, data, length, resultLength);
}
