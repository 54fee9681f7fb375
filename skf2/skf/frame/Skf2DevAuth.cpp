/*
 * Keeps a fixed table of per-token state, found by serial text and then by application id.
 * Connecting a device claims or reuses an entry and counts it up; binding an application marks its
 * slot, and a PIN can be cached only in a bound slot. A missing entry or an unbound slot ends
 * quietly, as null or as no action. Nothing here takes a lock, so callers must hold the process
 * lock.
 */
#include "skf2/skf/frame/Skf2DevAuth.h"

#include <cstring>

#include "skf2/base/Skf2Wipe.h"

namespace {

Skf2DevAuthEntry m_devauth[SKF2_DEVAUTH_ENTRIES];

void WipeEntry(Skf2DevAuthEntry* e) {
    Skf2Wipe(e, sizeof(*e));
}

void WipeSlotPins(Skf2AppSlot* slot) {
    Skf2Wipe(slot->userPin, sizeof(slot->userPin));
    Skf2Wipe(slot->adminPin, sizeof(slot->adminPin));
}

// The wipe supplies the NUL that ends the text, as at most capacity - 1 characters are copied and
// longer text is cut. `text` must not point into `field`, or it would be wiped before the copy.
void SetText(char* field, size_t capacity, const char* text) {
    Skf2Wipe(field, capacity);
    memcpy(field, text, strnlen(text, capacity - 1));
}

// The slot index of an application id, or -1.
int SlotIndex(uint32_t appId) {
    // Id 0xAD01 gives slot 0 and 0xAD08 slot 7; 0xAD09 gives 8 and id 0 a negative number, both
    // answered with -1.
    const int k = static_cast<int>(appId) - SKF2_FIRST_APP_ID;
    return k >= 0 && k < SKF2_APP_SLOTS ? k : -1;
}

char* PinField(Skf2AppSlot* slot, bool admin) {
    return admin ? slot->adminPin : slot->userPin;
}

bool UserLoggedIn(const Skf2DevAuthEntry& e) {
    for (const Skf2AppSlot& slot : e.apps) {
        if (slot.userPin[0] != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

Skf2DevAuthEntry* Skf2DevAuthFind(const char* serial) {
    // An empty serial would otherwise match a free entry.
    if (serial[0] == '\0') {
        return nullptr;
    }
    for (Skf2DevAuthEntry& e : m_devauth) {
        if (strncmp(e.serial, serial, sizeof(e.serial)) == 0) {
            return &e;
        }
    }
    return nullptr;
}

void Skf2DevAuthConnect(const char* serial) {
    Skf2DevAuthEntry* e = Skf2DevAuthFind(serial);
    if (e == nullptr) {
        for (Skf2DevAuthEntry& free : m_devauth) {
            if (free.serial[0] == '\0') {
                e = &free;
                break;
            }
        }
        if (e == nullptr) {
            // Four other tokens are registered: the last entry is taken over, and nothing the
            // former token's entry held may serve the new one.
            e = &m_devauth[SKF2_DEVAUTH_ENTRIES - 1];
        }
        // This clears the device count too, so the increment below starts the new token at 1.
        WipeEntry(e);
        SetText(e->serial, sizeof(e->serial), serial);
    }
    ++e->devices;
}

void Skf2DevAuthDisconnect(const char* serial) {
    Skf2DevAuthEntry* e = Skf2DevAuthFind(serial);
    if (e == nullptr) {
        return;
    }
    if (e->devices > 0) {
        --e->devices;
    }
    // A logged-in user keeps the token's entry: the application and container handles that
    // outlive the device handle go on working with the PIN and the device authentication.
    if (e->devices == 0 && !UserLoggedIn(*e)) {
        WipeEntry(e);
    }
}

bool Skf2DevAuthenticated(const char* serial) {
    const Skf2DevAuthEntry* e = Skf2DevAuthFind(serial);
    return e != nullptr && e->authLen > 0;
}

Skf2AppSlot* Skf2AppSlotOf(const ZQ_SKF_HANDLE& h) {
    Skf2DevAuthEntry* e = Skf2DevAuthFind(h.serial);
    const int k = SlotIndex(h.appId);
    // An id in range is not enough: until Skf2AppSlotBind has stored it in the slot, the answer is
    // null.
    if (e == nullptr || k < 0 || e->apps[k].appId != h.appId) {
        return nullptr;
    }
    return &e->apps[k];
}

void Skf2AppSlotBind(const ZQ_SKF_HANDLE& h, bool fresh) {
    Skf2DevAuthEntry* e = Skf2DevAuthFind(h.serial);
    const int k = SlotIndex(h.appId);
    if (e == nullptr || k < 0) {
        return;
    }
    // Opening the same application again keeps its PINs; a new one that reuses the id must not
    // inherit them.
    if (fresh || e->apps[k].appId != h.appId) {
        WipeSlotPins(&e->apps[k]);
    }
    e->apps[k].appId = h.appId;
}

void Skf2CachePin(const ZQ_SKF_HANDLE& h, bool admin, const char* pin) {
    if (Skf2AppSlot* slot = Skf2AppSlotOf(h)) {
        SetText(PinField(slot, admin), SKF2_PIN_TEXT_MAX, pin);
    }
}

void Skf2ReplaceCachedPin(const ZQ_SKF_HANDLE& h, bool admin, const char* pin) {
    if (Skf2CachedPin(h, admin) != nullptr) {
        Skf2CachePin(h, admin, pin);
    }
}

const char* Skf2CachedPin(const ZQ_SKF_HANDLE& h, bool admin) {
    Skf2AppSlot* slot = Skf2AppSlotOf(h);
    if (slot == nullptr || PinField(slot, admin)[0] == '\0') {
        return nullptr;
    }
    // The pointer leads into the table, so it holds only under the process lock and until the slot
    // is wiped or rewritten.
    return PinField(slot, admin);
}

void Skf2ClearSecureState(const ZQ_SKF_HANDLE& h) {
    Skf2DevAuthEntry* e = Skf2DevAuthFind(h.serial);
    if (e == nullptr) {
        return;
    }
    // Device authentication ends for the whole token, while the PINs of its other applications
    // stay.
    e->authLen = 0;
    if (Skf2AppSlot* slot = Skf2AppSlotOf(h)) {
        WipeSlotPins(slot);
    }
}

void Skf2ForgetApp(const ZQ_SKF_HANDLE& h, uint16_t appId) {
    Skf2DevAuthEntry* e = Skf2DevAuthFind(h.serial);
    const int k = SlotIndex(appId);
    if (e != nullptr && k >= 0) {
        WipeSlotPins(&e->apps[k]);
    }
}

void Skf2CloseAnyHandle(ZQ_SKF_HANDLE* h) {
    // The serial is read from the handle, so the count goes down before the handle is released.
    if (h->device) {
        Skf2DevAuthDisconnect(h->serial);
    }
    Skf2ReleaseHandle(h);
}
