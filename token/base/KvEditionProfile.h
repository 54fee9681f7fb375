#pragma once
// The edition profile: everything that differs between editions, read once per process from
// the compiled-in configuration table. Callers reach it through KvProfileHooks slot 0 and only
// read it; it never changes once built.

#include <cstdint>

#include "platform/base/KvResult.h"

struct BlkCfgTag;

constexpr uint32_t KV_VIDPID_MAX = 32;
constexpr uint32_t KV_ED_PIN_MAX = 64;

// USB ids VID << 16 | PID; 0xFFFF in either half matches any value.
struct KvVidPidList {
    uint32_t count;
    uint32_t id[KV_VIDPID_MAX];
};

// Transports of the device id lists, in list order.
enum EnDevTransport : uint32_t {
    KV_TRANSPORT_HID = 0,
    KV_TRANSPORT_CCID = 1,
    KV_TRANSPORT_MASS_STORAGE = 2,
    KV_TRANSPORT_COUNT = 3,
};

// What the slot layer hands to the device access layer at start-up.
struct KvDevConfig {
    uint32_t productId;  // the edition code
    char deviceName[64];
    uint32_t transports;  // bit 0 HID, 1 CCID, 2 mass storage, 7 test device, 8 any device
    KvVidPidList allow[KV_TRANSPORT_COUNT];
    KvVidPidList deny[KV_TRANSPORT_COUNT];
};

// Policy value 0: no PIN needed, 1: a cached PIN is tried first, 2 or more: always asked.
// Flag 1: the user must first be told to change a PIN that is still the initial one.
struct KvPolicyTriple {
    uint32_t value;
    uint32_t initialPinFlag;
    uint32_t third;
};

struct KvUiPair {
    uint32_t value;
    uint32_t flag;
};

enum EnPinCacheMode : uint32_t {
    KV_PIN_CACHE_OFF = 0,
    KV_PIN_CACHE_PROCESS = 1,  // in the process-local session record
    KV_PIN_CACHE_SHARED = 2,   // in the application record shared between processes
};

struct KvEditionProfile {
    uint32_t editionCode;  // non-zero once built
    uint32_t userPinMin;
    uint32_t userPinMax;
    uint8_t defaultUserPin[KV_ED_PIN_MAX];
    uint32_t defaultUserPinLen;
    uint32_t adminPinMin;
    uint32_t adminPinMax;
    uint8_t defaultAdminPin[KV_ED_PIN_MAX];
    uint32_t defaultAdminPinLen;
    uint32_t devKeyMin;  // device-authentication key limits and default: loaded, not used
    uint32_t devKeyMax;
    uint8_t defaultDevKey[KV_ED_PIN_MAX];
    uint32_t defaultDevKeyLen;
    uint32_t labelMin;
    uint32_t labelMax;
    uint8_t defaultAppParam[32];  // never loaded; the default application's label
    uint32_t switchA;             // switches A and B: loaded, not used
    uint32_t switchB;
    uint32_t pinCacheMode;  // EnPinCacheMode
    KvPolicyTriple policy[7];
    KvDevConfig devConfig;
    uint32_t uiOff;    // 1: no UI service program
    uint32_t uiAsync;  // asynchronous-request word of every UI request context
    char productText[64];
    uint32_t deviceWords[6];  // loaded, not used
    uint32_t devAuthAlg;
    char defaultAppName[33];  // empty: no default application
    uint32_t appNameRule;
    char secondAppName[16];
    char manufacturer[33];
    char libraryDescription[33];
    char tokenModel[33];
    // The known initial PIN(s) as stored: a count byte, then {length byte, PIN bytes} each.
    uint8_t initialPin[KV_ED_PIN_MAX];
    uint32_t initialPinLen;
    uint32_t keyGenNotice;
    uint32_t pinCacheLifetime;  // seconds; 0 = no expiry
    uint32_t defaultAppFlag;
    uint32_t pinVerifyVariantMask;  // bit 0 user PIN, bit 1 administrator PIN
    uint32_t fpEnrolPairA[2];
    KvUiPair fpEnrolUi;
    KvUiPair fpVerifyUi;
    uint32_t uiVerifyRepeat;
};

// Builds the profile on the first successful call; *out is the process-wide record, or null
// with the failing configuration read's code.
uint32_t KvGetEditionProfile(KvEditionProfile** out);

// Fills the HID, CCID and mass-storage id lists from the allow (kind 1) or deny text of the
// configuration. Each count is the capacity of its array on entry and the number of ids on
// return; a missing text leaves the lists empty.
void KvParseDeviceIdLists(const BlkCfgTag* cfg, uint32_t kind, uint32_t* hidIds, uint32_t* hidCount,
                          uint32_t* ccidIds, uint32_t* ccidCount, uint32_t* msIds,
                          uint32_t* msCount);
// Splits `text` in place at '|' and reads each piece as hexadecimal. A piece that does not read
// keeps its slot and still counts. *count is the capacity on entry.
void KvParseHexList(char* text, uint32_t* ids, uint32_t* count);

// The profile through KvProfileHooks slot 0: KV_ERR_NO_HOOK when the slot is empty,
// KV_ERR_INVALID_DATA when the filler gives no record.
uint32_t KvEdProfileFromHook(KvEditionProfile** profile);
// Kind 1: the PIN cache mode; any other kind 0.
uint32_t KvEdGetProfileSwitch(const void* unused, uint32_t kind, uint32_t* out);
// The profile's length range of a PIN, type 1 user or 0 administrator (the token's own: an
// application is made with it); false for another type.
bool KvEdPinRange(const KvEditionProfile* profile, uint32_t pinType, uint32_t* min, uint32_t* max);
// PIN type 1 user, 0 administrator; answers SKF codes (SAR_PIN_INVALID for no PIN,
// SAR_USER_TYPE_INVALID, SAR_PIN_LEN_RANGE), which the SKF layer passes on unchanged.
uint32_t KvEdCheckPinLength(uint32_t pinType, const char* pin);
// Whether the PIN is one of the edition's known initial PINs.
bool KvEdIsInitialPin(const char* pin, uint32_t length);
