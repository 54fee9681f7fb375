// Building the edition profile from the configuration table.

#include "base/KvEditionProfile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/config/KvCfgIds.h"
#include "platform/config/KvCfgTable.h"
#include "platform/config/KvCfgUse.h"
#include "platform/base/KvMem.h"

namespace {

// Settings the profile reads that no other program reads.
constexpr uint32_t kCfgDeviceWords[6] = {0x140022, 0x140023, 0x140024,
                                         0x140021, 0x140025, 0x140020};

// Flag word bit of the fingerprint UI pairs.
constexpr uint32_t kFpUiFlagBit = 13;
// OS language id of English.
constexpr uint32_t kLangEnglish = 1;

// Triple loading order: value id (0: not loaded) and flag-word bit.
struct TripleSource {
    // Index into KvEditionProfile::policy.
    uint8_t triple;
    uint32_t valueId;
    uint32_t flagBit;
};
// Flag bits do not follow the row order: triple 5 uses bit 1, and bit 6 belongs to no row. Triple
// 4 has no value id, so its value keeps the zero of the fresh record while its flag is still read.
constexpr TripleSource kTriples[] = {
    {0, KV_CFG_ID_POLICY_1, 0},
    {1, KV_CFG_ID_POLICY_2, 2},
    {2, KV_CFG_ID_POLICY_3, 3},
    {3, KV_CFG_ID_POLICY_4, 4},
    {4, 0, 5},
    {5, KV_CFG_ID_POLICY_6, 1},
    {6, KV_CFG_ID_POLICY_7, 7},
};

// Reads in order and stops at the first failure, whose code it keeps.
struct CfgReader {
    const BlkCfgTag* cfg;
    // Has to start as KV_OK, or every read is skipped.
    uint32_t rc;

    void U4(uint32_t id, uint32_t* out) {
        if (rc == KV_OK) {
            rc = KvCfgGetU4(cfg, id, out);
        }
    }
    // The length goes through a local copy, so a failed read does not leave the capacity behind as
    // if it were a length.
    void Raw(uint32_t id, uint8_t* out, uint32_t capacity, uint32_t* length) {
        if (rc == KV_OK) {
            uint32_t n = capacity;
            rc = KvCfgGetValue(cfg, id, out, &n);
            if (rc == KV_OK) {
                *length = n;
            }
        }
    }
    void Text(uint32_t id, char* out, uint32_t capacity) {
        if (rc == KV_OK) {
            rc = KvCfgGetString(cfg, id, out, &capacity);
        }
    }
};

// For the word 0x2004, bits 2 and 13 give 1 and the others 0.
uint32_t Bit(uint32_t word, uint32_t bit) {
    return (word >> bit) & 1;
}

// The counts are set to the full capacity first because KvParseDeviceIdLists takes them as array
// sizes on entry; left at zero, nothing would be stored.
void ParseIdLists(const BlkCfgTag* cfg, uint32_t kind, KvVidPidList* lists) {
    for (uint32_t i = 0; i < KV_TRANSPORT_COUNT; ++i) {
        lists[i].count = KV_VIDPID_MAX;
    }
    KvParseDeviceIdLists(cfg, kind, lists[KV_TRANSPORT_HID].id, &lists[KV_TRANSPORT_HID].count,
                         lists[KV_TRANSPORT_CCID].id, &lists[KV_TRANSPORT_CCID].count,
                         lists[KV_TRANSPORT_MASS_STORAGE].id,
                         &lists[KV_TRANSPORT_MASS_STORAGE].count);
}

// After a failed read the later reader calls do nothing, but the plain assignments still run on
// zeros. The record is therefore meaningful only when the result is KV_OK, and BuildProfile drops
// it otherwise. The device name and the id lists are read outside the reader, so their absence
// does not fail the load.
uint32_t LoadProfile(BlkCfgTag* cfg, KvEditionProfile* p) {
    CfgReader r{cfg, KV_OK};
    r.U4(KV_CFG_ID_EDITION_CODE, &p->editionCode);
    r.U4(KV_CFG_ID_USER_PIN_MIN, &p->userPinMin);
    r.U4(KV_CFG_ID_USER_PIN_MAX, &p->userPinMax);
    r.Raw(KV_CFG_ID_USER_PIN_DEFAULT, p->defaultUserPin, KV_ED_PIN_MAX, &p->defaultUserPinLen);
    r.U4(KV_CFG_ID_ADMIN_PIN_MIN, &p->adminPinMin);
    r.U4(KV_CFG_ID_ADMIN_PIN_MAX, &p->adminPinMax);
    r.Raw(KV_CFG_ID_ADMIN_PIN_DEFAULT, p->defaultAdminPin, KV_ED_PIN_MAX, &p->defaultAdminPinLen);
    r.U4(KV_CFG_ID_DEVICE_KEY_MIN, &p->devKeyMin);
    r.U4(KV_CFG_ID_DEVICE_KEY_MAX, &p->devKeyMax);
    r.Raw(KV_CFG_ID_DEVICE_KEY_DEFAULT, p->defaultDevKey, KV_ED_PIN_MAX, &p->defaultDevKeyLen);
    r.U4(KV_CFG_ID_LABEL_MIN, &p->labelMin);
    r.U4(KV_CFG_ID_LABEL_MAX, &p->labelMax);
    r.U4(KV_CFG_ID_SWITCH_A, &p->switchA);
    r.U4(KV_CFG_ID_SWITCH_B, &p->switchB);
    r.U4(KV_CFG_ID_PIN_CACHE_MODE, &p->pinCacheMode);
    // Starts at zero so that the bits taken from it are defined even when the read is skipped.
    uint32_t flags = 0;
    r.U4(KV_CFG_ID_FLAG_WORD, &flags);
    for (const TripleSource& t : kTriples) {
        if (t.valueId != 0) {
            r.U4(t.valueId, &p->policy[t.triple].value);
        }
        p->policy[t.triple].initialPinFlag = Bit(flags, t.flagBit);
    }

    p->devConfig.productId = p->editionCode;
    // The shipped table has no device name; the name then stays empty.
    uint32_t nameLen = sizeof p->devConfig.deviceName;
    (void)KvCfgGetString(cfg, KV_CFG_ID_DEVICE_NAME, p->devConfig.deviceName, &nameLen);
    r.U4(KV_CFG_ID_TRANSPORTS, &p->devConfig.transports);
    // A missing list text leaves its lists empty (the shipped table has no deny list).
    ParseIdLists(cfg, 1, p->devConfig.allow);
    ParseIdLists(cfg, 0, p->devConfig.deny);

    r.U4(KV_CFG_ID_UI_OFF, &p->uiOff);
    r.U4(KV_CFG_ID_UI_ASYNC, &p->uiAsync);
    // Both fingerprint pairs take the same bit; their value halves are not loaded and stay zero.
    p->fpEnrolUi.flag = Bit(flags, kFpUiFlagBit);
    p->fpVerifyUi.flag = Bit(flags, kFpUiFlagBit);
    r.Text(KV_CFG_ID_PRODUCT_TEXT, p->productText, sizeof p->productText);
    // The slot follows the order of kCfgDeviceWords, not of the ids: deviceWords[3] comes from
    // 0x140021.
    for (uint32_t i = 0; i < 6; ++i) {
        r.U4(kCfgDeviceWords[i], &p->deviceWords[i]);
    }

    // The product text is read before this call and the manufacturer, library and model texts
    // after it, so moving it may change the language those reads answer in.
    KvCfgSetLangId(cfg, kLangEnglish);
    r.U4(KV_CFG_ID_DEVICE_AUTH_ALG, &p->devAuthAlg);

    // No default application and no second application name in this edition.
    std::memset(p->defaultAppName, 0, sizeof p->defaultAppName);
    p->appNameRule = 1;
    std::memset(p->secondAppName, 0, sizeof p->secondAppName);
    r.Text(KV_CFG_ID_MANUFACTURER, p->manufacturer, sizeof p->manufacturer);
    r.Text(KV_CFG_ID_P11_LIBRARY_TEXT, p->libraryDescription, sizeof p->libraryDescription);
    r.Text(KV_CFG_ID_P11_TOKEN_MODEL, p->tokenModel, sizeof p->tokenModel);
    r.Raw(KV_CFG_ID_INITIAL_PIN, p->initialPin, KV_ED_PIN_MAX, &p->initialPinLen);

    p->keyGenNotice = 0;
    p->pinCacheLifetime = 0;
    // Zero as long as the name is cleared above; derived from the name so that the two cannot
    // disagree.
    p->defaultAppFlag = p->defaultAppName[0] != '\0' ? 1 : 0;
    return r.rc;
}

// Written once, under g_buildLock and before g_built is set. Callers then read it without a lock,
// so nothing may change it afterwards.
KvEditionProfile g_profile;
std::atomic<bool> g_built{false};
std::mutex g_buildLock;

// The record is published only whole: a build that fails part-way leaves it unbuilt, so a
// later call tries again instead of handing out a half-filled profile.
uint32_t BuildProfile() {
    BlkCfgTag* cfg = nullptr;
    uint32_t rc = KvCfgInitTable(g_pu1ConfigProjVELTO, &cfg);
    if (rc != KV_OK) {
        return rc;
    }
    // Zeroed because LoadProfile leaves some fields alone, such as pinVerifyVariantMask,
    // uiVerifyRepeat and the third word of each policy; they read as 0.
    KvEditionProfile local{};
    rc = LoadProfile(cfg, &local);
    // Released on success and failure alike. The profile holds arrays and numbers, no pointers
    // into the table, so it outlives it.
    KvCfgRelease(cfg);
    if (rc == KV_OK) {
        g_profile = local;
    }
    // The local copy holds the default and initial PINs, so it is wiped whether or not the load
    // succeeded.
    KvMemSafeClear(&local, sizeof local);
    return rc;
}

// Leaves the slot untouched when no digit reads or the value exceeds 32 bits: "1234ABCD" stores
// 0x1234ABCD, while "123456789" stores nothing. Reading stops at the first character that is not
// hexadecimal, and what follows is ignored.
void ReadHex(const char* text, uint32_t* slot) {
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good value.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 16);
    if (end != text && errno == 0 && value <= UINT32_MAX) {
        *slot = static_cast<uint32_t>(value);
    }
}

}  // namespace

uint32_t KvGetEditionProfile(KvEditionProfile** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Pairs with the release store below: a thread that sees true here also sees the whole of
    // g_profile, without taking the lock.
    if (!g_built.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_buildLock);
        // Checked again because another thread may have built the profile while this one waited.
        // The mutex already gives the ordering, so a relaxed load is enough.
        if (!g_built.load(std::memory_order_relaxed)) {
            uint32_t rc = BuildProfile();
            if (rc != KV_OK) {
                *out = nullptr;
                return rc;
            }
            g_built.store(true, std::memory_order_release);
        }
    }
    *out = &g_profile;
    return KV_OK;
}

// With room for all, "HID=10010001|1002FFFF,PCSC=10030003" gives two HID ids, one CCID id and no
// mass-storage id. Each list runs from its marker to the next comma or the end of the text, and
// the lists may come in any order.
void KvParseDeviceIdLists(const BlkCfgTag* cfg, uint32_t kind, uint32_t* hidIds, uint32_t* hidCount,
                          uint32_t* ccidIds, uint32_t* ccidCount, uint32_t* msIds,
                          uint32_t* msCount) {
    // Must stay in the order of EnDevTransport, which also orders the arrays below.
    static const char* const kMarkers[KV_TRANSPORT_COUNT] = {"HID=", "PCSC=", "SCSI="};
    uint32_t* ids[KV_TRANSPORT_COUNT] = {hidIds, ccidIds, msIds};
    uint32_t* counts[KV_TRANSPORT_COUNT] = {hidCount, ccidCount, msCount};
    uint32_t capacity[KV_TRANSPORT_COUNT] = {};
    for (uint32_t i = 0; i < KV_TRANSPORT_COUNT; ++i) {
        // A list with a null array or count keeps capacity 0 and is passed over later, so a caller
        // may ask for some transports alone.
        if (ids[i] == nullptr || counts[i] == nullptr) {
            continue;
        }
        capacity[i] = *counts[i];
        // Clears the whole array, so a piece that does not read as a number leaves 0 in its slot.
        std::memset(ids[i], 0, static_cast<size_t>(capacity[i]) * sizeof(uint32_t));
        *counts[i] = 0;
    }

    char text[2048];
    uint32_t length = sizeof text;
    if (cfg == nullptr ||
        KvCfgGetString(cfg, kind == 1 ? KV_CFG_ID_USB_ALLOW_LIST : KV_CFG_ID_USB_DENY_LIST, text,
                       &length) != KV_OK) {
        return;
    }
    // All markers are found before any value is cut out of the text.
    char* found[KV_TRANSPORT_COUNT];
    for (uint32_t i = 0; i < KV_TRANSPORT_COUNT; ++i) {
        found[i] = std::strstr(text, kMarkers[i]);
    }
    for (uint32_t i = 0; i < KV_TRANSPORT_COUNT; ++i) {
        if (found[i] == nullptr || capacity[i] == 0) {
            continue;
        }
        char* value = found[i] + std::strlen(kMarkers[i]);
        // Cutting at the comma hides the rest of the text from strstr, which is why the markers
        // were located beforehand.
        char* comma = std::strchr(value, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        *counts[i] = capacity[i];
        KvParseHexList(value, ids[i], counts[i]);
    }
}

void KvParseHexList(char* text, uint32_t* ids, uint32_t* count) {
    if (count == nullptr) {
        return;
    }
    const uint32_t capacity = *count;
    *count = 0;
    if (text == nullptr || text[0] == '\0' || ids == nullptr || capacity == 0) {
        return;
    }
    uint32_t taken = 0;
    char* piece = text;
    for (;;) {
        // The slot is taken before the piece is read: "1|zz|3" gives a count of 3 with ids[1]
        // unchanged.
        uint32_t* slot = &ids[taken++];
        char* bar = std::strchr(piece, '|');
        if (bar != nullptr) {
            *bar = '\0';
        }
        ReadHex(piece, slot);
        if (bar == nullptr) {
            break;
        }
        piece = bar + 1;
        // A trailing bar adds no slot, so "1|2|" counts 2, whereas an empty piece in the middle,
        // as in "1||3", does count. Pieces beyond the capacity are dropped without an error.
        if (*piece == '\0' || taken >= capacity) {
            break;
        }
    }
    *count = taken;
}
