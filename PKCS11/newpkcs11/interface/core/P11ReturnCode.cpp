// Internal results to CK_RV at every entry's exit.

#include "P11ReturnCode.h"

#include <cstring>

#include "KvHooks.h"

namespace {

struct CodeRow {
    uint32_t internal;
    CK_RV ckrv;
};

// The user PIN is still the initial PIN and must be changed first.
constexpr CK_RV kP11PinToBeChanged = 0x00080000;

constexpr CodeRow kCodeTable[] = {
    {0x60606001, kP11PinToBeChanged},
    {0xE0600002, CKR_HOST_MEMORY},
    {0xE0601003, CKR_HOST_MEMORY},
    {0xE0600005, CKR_BUFFER_TOO_SMALL},
    {0xE0602002, CKR_BUFFER_TOO_SMALL},
    {0xE0600010, CKR_TOKEN_NOT_PRESENT},
    {0xE0601002, CKR_SLOT_ID_INVALID},
    {0xE0603000, CKR_SLOT_ID_INVALID},
    {0xE0603007, CKR_CANCEL},
    {0xE060300D, CKR_USER_NOT_LOGGED_IN},
    {0xE0616982, CKR_USER_NOT_LOGGED_IN},
    {0xE060300E, CKR_SIGNATURE_INVALID},
    {0xE060300F, CKR_PIN_LOCKED},
    {0xE0616983, CKR_PIN_LOCKED},
    {0xE0616A84, CKR_DEVICE_MEMORY},
    {0xE0603108, CKR_DEVICE_REMOVED},
    // The device layer's answers for a token pulled out under a session (its handle is gone,
    // and opening it again fails): applications get the standard code, not a vendor one.
    {0xE0601001, CKR_DEVICE_REMOVED},
    {0xE060100A, CKR_DEVICE_REMOVED},
};

// What the token says of the data an entry gave it, by the entries whose names begin so.
constexpr uint32_t kCardWrongData = 0xE0616A80;
constexpr uint32_t kCardWrongLength = 0xE0616700;
struct EntryCodeRow {
    const char* entries;
    uint32_t internal;
    CK_RV ckrv;
};
constexpr EntryCodeRow kEntryCodeTable[] = {
    {"C_Sign", kCardWrongData, CKR_DATA_INVALID},
    {"C_Sign", kCardWrongLength, CKR_DATA_LEN_RANGE},
    {"C_Encrypt", kCardWrongData, CKR_DATA_INVALID},
    {"C_Encrypt", kCardWrongLength, CKR_DATA_LEN_RANGE},
    {"C_Decrypt", kCardWrongData, CKR_ENCRYPTED_DATA_INVALID},
    {"C_Decrypt", kCardWrongLength, CKR_ENCRYPTED_DATA_LEN_RANGE},
};

// The device layer's failures (0xE06010xx), the link's and the secure channel's (0xE0619xxx,
// 0xE061Fxxx) and any other answer of the token: a problem with the token, which the standard
// names. The layers' own conditions (0xE060xxxx beside those) keep their vendor codes.
bool DeviceFailure(CK_RV result) {
    return (result & 0xFFFFFF00) == 0xE0601000 || (result & 0xFFFF0000) == 0xE0610000;
}

}  // namespace

CK_RV P11MapReturnCode(const char* entry, CK_RV result) {
    if (KvP11Hooks.slots.mapReturnCode != nullptr) {
        uint32_t overridden = 0x80000000;
        if (KvP11Hooks.slots.mapReturnCode(entry, static_cast<uint32_t>(result), &overridden) == 1)
            return overridden;
    }
    for (const CodeRow& row : kCodeTable) {
        if (row.internal == result)
            return row.ckrv;
    }
    for (const EntryCodeRow& row : kEntryCodeTable) {
        if (row.internal == result && entry != nullptr &&
            strncmp(entry, row.entries, strlen(row.entries)) == 0)
            return row.ckrv;
    }
    // A wrong PIN reaches the application as such from every entry, not as a vendor code;
    // no tries left means the PIN is blocked.
    if ((result & 0xFFFFFFF0) == kP11ErrPinIncorrectBase)
        return (result & 0xF) == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    if (DeviceFailure(result))
        return CKR_DEVICE_ERROR;
    const CK_RV family = (result >> 16) & 0xFFFF;
    if (result <= 0xFFFFFFFF && (family == 0xE060 || family == 0xE061 || family == 0x6060))
        return CKR_VENDOR_DEFINED | (result & 0xFFFF);
    return result;
}
