// Internal results to CK_RV at every entry's exit.

#include "p11/core/P11ReturnCode.h"

#include <cstring>

#include "base/KvHooks.h"

namespace {

struct CodeRow {
    uint32_t internal;
    CK_RV ckrv;
};

// The user PIN is still the initial PIN and must be changed first.
constexpr CK_RV kP11PinToBeChanged = 0x00080000;

constexpr CodeRow kCodeTable[] = {
    {0x60606001, kP11PinToBeChanged},
    {KV_ERR_NO_MEMORY, CKR_HOST_MEMORY},
    {KV_ERR_DEV_NO_MEMORY, CKR_HOST_MEMORY},
    {KV_ERR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL},
    {KV_ERR_APDU_TOO_LONG, CKR_BUFFER_TOO_SMALL},
    {KV_ERR_NO_TOKEN, CKR_TOKEN_NOT_PRESENT},
    {KV_ERR_DEV_BAD_SLOT, CKR_SLOT_ID_INVALID},
    {KV_ERR_SLOT_NO_DEVICE, CKR_SLOT_ID_INVALID},
    {KV_ERR_TOK_CANCELLED, CKR_CANCEL},
    {KV_ERR_SLOT_NO_CACHED_PIN, CKR_USER_NOT_LOGGED_IN},
    {KV_ERR_SW_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {KV_ERR_SLOT_HASH_OPEN, CKR_SIGNATURE_INVALID},
    {KV_ERR_SLOT_UI_REFUSED, CKR_FUNCTION_REJECTED},
    {KV_ERR_SW_NO_SPACE, CKR_DEVICE_MEMORY},
    // The key pair was replaced on the token where the user's cache did not see it.
    {KV_ERR_TOK_KEY_CHANGED, CKR_KEY_CHANGED},
    {KV_ERR_TOK_NO_FREE, CKR_DEVICE_REMOVED},
    // The device layer's answers for a token pulled out under a session (its handle is gone,
    // and opening it again fails): applications get the standard code, not a vendor one.
    {KV_ERR_DEV_NO_DEVICE, CKR_DEVICE_REMOVED},
    {KV_ERR_DEV_OPEN, CKR_DEVICE_REMOVED},
};

// What the token says of the data an entry gave it, by the entries whose names begin so.
struct EntryCodeRow {
    const char* entries;
    uint32_t internal;
    CK_RV ckrv;
};
constexpr EntryCodeRow kEntryCodeTable[] = {
    {"C_Sign", KV_ERR_SW_WRONG_DATA, CKR_DATA_INVALID},
    {"C_Sign", KV_ERR_SW_WRONG_LENGTH, CKR_DATA_LEN_RANGE},
    {"C_Encrypt", KV_ERR_SW_WRONG_DATA, CKR_DATA_INVALID},
    {"C_Encrypt", KV_ERR_SW_WRONG_LENGTH, CKR_DATA_LEN_RANGE},
    {"C_Decrypt", KV_ERR_SW_WRONG_DATA, CKR_ENCRYPTED_DATA_INVALID},
    {"C_Decrypt", KV_ERR_SW_WRONG_LENGTH, CKR_ENCRYPTED_DATA_LEN_RANGE},
};

// The device layer's failures (0xE06010xx), the link's and the secure channel's (0xE0619xxx,
// 0xE061Fxxx) and any other answer of the token: a problem with the token, which the standard
// names.
bool DeviceFailure(CK_RV result) {
    return (result & KV_ERR_DEVICE_MASK) == KV_ERR_DEVICE_BASE ||
           (result & KV_ERR_CARD_MASK) == KV_ERR_CARD_BASE;
}

// The entries that take a PIN from the application: the token's answer about a PIN is theirs.
bool TakesPin(const char* entry) {
    static const char* const kPinEntries[] = {"C_Login", "C_SetPIN", "C_InitPIN", "C_InitToken"};
    for (const char* name : kPinEntries) {
        if (entry != nullptr && strcmp(entry, name) == 0)
            return true;
    }
    return false;
}

// A wrong PIN (no tries left: blocked) or a blocked PIN. From an entry that took none, it is the
// answer to a login the token no longer holds (the PIN was set elsewhere): the application logs
// in again.
bool PinAnswer(CK_RV result, bool* blocked) {
    const bool wrong = (result & 0xFFFFFFF0) == KV_ERR_PIN_WRONG_BASE;
    *blocked = (wrong && (result & 0xF) == 0) || result == KV_ERR_PIN_BLOCKED ||
               result == KV_ERR_TOK_PIN_LOCKED;
    return wrong || *blocked;
}

// The layers' own codes (0xE0xxxxxx) and the edition's (0x6060xxxx), which no application knows.
bool LayerCode(CK_RV result) {
    return result <= 0xFFFFFFFF && ((result >> 24) == 0xE0 || (result >> 16) == 0x6060);
}

// The edition's override of any result (1: its answer stands).
bool Overridden(const char* entry, CK_RV result, CK_RV* mapped) {
    if (KvP11Hooks.slots.mapReturnCode == nullptr)
        return false;
    uint32_t overridden = 0x80000000;
    if (KvP11Hooks.slots.mapReturnCode(entry, static_cast<uint32_t>(result), &overridden) != 1)
        return false;
    *mapped = overridden;
    return true;
}

// A code of the common, slot or token layers (or the edition's) as the entry reports it.
CK_RV MapLayerCode(const char* entry, CK_RV result) {
    for (const CodeRow& row : kCodeTable) {
        if (row.internal == result)
            return row.ckrv;
    }
    for (const EntryCodeRow& row : kEntryCodeTable) {
        if (row.internal == result && entry != nullptr &&
            strncmp(entry, row.entries, strlen(row.entries)) == 0)
            return row.ckrv;
    }
    bool blocked = false;
    if (PinAnswer(result, &blocked)) {
        if (!TakesPin(entry))
            return CKR_USER_NOT_LOGGED_IN;
        return blocked ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }
    if (DeviceFailure(result))
        return CKR_DEVICE_ERROR;
    // Every other condition of the layers: the call could not be done, in the standard's words.
    return LayerCode(result) ? CKR_FUNCTION_FAILED : result;
}

}  // namespace

CK_RV P11MapReturnCode(const char* entry, CK_RV result) {
    CK_RV mapped = 0;
    if (Overridden(entry, result, &mapped))
        return mapped;
    return MapLayerCode(entry, result);
}

CK_RV P11MapReturnCode(const char* entry, P11Rc result) {
    CK_RV mapped = 0;
    if (Overridden(entry, result.value(), &mapped))
        return mapped;
    return result.family() == P11Rc::Family::kCk ? result.value()
                                                 : MapLayerCode(entry, result.value());
}
