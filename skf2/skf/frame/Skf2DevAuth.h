#pragma once
// m_devauth: what this process has proven to each token it connected, kept for the life of the
// process and never written to the token or shared with other processes. Per token (by serial
// text, at most four): whether device authentication succeeded, and per application slot (slot
// k belongs to the application of directory index k, id 0xAD01 + k) the user and administrator
// PINs verified last. No connection outlives a call, so a function that needs the user's
// rights presents the cached user PIN to the card again.
//
// The entry goes with the token's last device handle unless a user PIN of the token is cached:
// a logged-in user's application and container handles outlive the device handle, with the
// PINs and the device authentication, until SKF_ClearSecureState ends them. Cached PINs are
// secrets: they are wiped when SKF_ClearSecureState ends them, when the entry goes, when
// another token takes the entry over, and when the slot's application is deleted or made
// anew; SKF_ChangePIN and SKF_UnblockPIN replace a cached PIN with the new one. Used only
// under the driver's process lock.

#include <cstdint>

#include "skf2/skf/frame/Skf2Handle.h"

constexpr int SKF2_DEVAUTH_ENTRIES = 4;
constexpr int SKF2_APP_SLOTS = 8;
constexpr size_t SKF2_PIN_TEXT_MAX = 32;
constexpr uint16_t SKF2_FIRST_APP_ID = 0xAD01;

struct Skf2AppSlot {
    uint32_t appId;
    char userPin[SKF2_PIN_TEXT_MAX];
    char adminPin[SKF2_PIN_TEXT_MAX];
};

struct Skf2DevAuthEntry {
    char serial[SKF2_SERIAL_TEXT_MAX];  // empty: a free entry
    // The length of the last successful device authentication's data; 0: not authenticated.
    int32_t authLen;
    Skf2AppSlot apps[SKF2_APP_SLOTS];
    int devices;  // live device handles of the token
};

// The token's entry, or null.
Skf2DevAuthEntry* Skf2DevAuthFind(const char* serial);
// SKF_ConnectDev: the token's entry (a free one, or entry 3 taken over), one more device.
void Skf2DevAuthConnect(const char* serial);
// A device handle released: the entry goes with the token's last one, unless a user is
// logged in.
void Skf2DevAuthDisconnect(const char* serial);
// True when the token is device-authenticated in this process.
bool Skf2DevAuthenticated(const char* serial);

// The slot of an application (by its id) in the token's entry, or null.
Skf2AppSlot* Skf2AppSlotOf(const ZQ_SKF_HANDLE& h);
// An application created or opened: its slot takes its id. `fresh` (a new application) wipes
// what the slot cached for an earlier one.
void Skf2AppSlotBind(const ZQ_SKF_HANDLE& h, bool fresh);
// Caches a verified PIN in the application's slot (no slot: nothing is cached).
void Skf2CachePin(const ZQ_SKF_HANDLE& h, bool admin, const char* pin);
// Replaces a cached PIN after a change or an unblock; an empty slot stays empty.
void Skf2ReplaceCachedPin(const ZQ_SKF_HANDLE& h, bool admin, const char* pin);
// The cached PIN of the application, or null.
const char* Skf2CachedPin(const ZQ_SKF_HANDLE& h, bool admin);
// SKF_ClearSecureState: the token's device authentication ends, the application's PINs go.
void Skf2ClearSecureState(const ZQ_SKF_HANDLE& h);
// The application is gone: its slot's PINs go.
void Skf2ForgetApp(const ZQ_SKF_HANDLE& h, uint16_t appId);

// Releases a live handle through any close function; a device handle counts down its token's
// entry.
void Skf2CloseAnyHandle(ZQ_SKF_HANDLE* h);
