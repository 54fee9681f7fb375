#pragma once
// The SKF layer's own directory on the token, kept in record files (written and read whole
// behind a two-byte length; a record counts only with exactly its size):
// - the device record, EF01 of the MF: the label and eight application entries;
// - the container table, EF01 of an application DF: the PIN state, then two container records.
// The MF and its device record come with an issued token; the driver never creates them.

#include <cstdint>

#include "gmt0016/gmt0016.h"

constexpr uint16_t SKF2_RECORD_EF = 0xEF01;  // the device record, or an application's table

// --- the device record (352 bytes) ---
constexpr int SKF2_DEVICE_RECORD_LEN = 352;
constexpr int SKF2_LABEL_MAX = 31;
constexpr int SKF2_APP_ENTRIES = 8;
constexpr int SKF2_APP_NAME_MAX = 31;

class CSkf2DeviceRecord {
public:
    uint8_t b[SKF2_DEVICE_RECORD_LEN] = {};

    const char* Label() const { return reinterpret_cast<const char*>(b); }
    // The label with its NUL; the bytes behind the NUL keep what they held.
    void SetLabel(const char* label);

    bool InUse(int i) const { return Entry(i)[0] == 1; }
    uint32_t Rights(int i) const;
    const char* Name(int i) const { return reinterpret_cast<const char*>(Entry(i) + 8); }
    // The entry in use with that name, or -1.
    int Find(const char* name) const;
    // The first entry not in use, or -1.
    int FirstFree() const;
    void Set(int i, uint32_t rights, const char* name);
    void Clear(int i);

private:
    static constexpr int kEntries = 32;
    static constexpr int kEntryLen = 40;
    uint8_t* Entry(int i) { return b + kEntries + kEntryLen * i; }
    const uint8_t* Entry(int i) const { return b + kEntries + kEntryLen * i; }
};

// The application id of directory index i, and back.
constexpr uint16_t SKF2_APP_ID_BASE = 0xAD01;
inline uint16_t Skf2AppId(int index) {
    return static_cast<uint16_t>(SKF2_APP_ID_BASE + index);
}

// --- the container table (144 bytes) ---
constexpr int SKF2_CONTAINER_TABLE_BYTES = 144;
constexpr int SKF2_CONTAINERS = 2;
constexpr int SKF2_CONTAINER_NAME_MAX = 63;

// PIN state: maximum and remaining tries of the administrator and the user PIN, and whether
// each was changed since the application was made.
enum EnSkf2PinState : int {
    SKF2_ADMIN_MAX = 0,
    SKF2_ADMIN_LEFT = 1,
    SKF2_USER_MAX = 2,
    SKF2_USER_LEFT = 3,
    SKF2_ADMIN_CHANGED = 4,
    SKF2_USER_CHANGED = 5,
};

// Key types of a container record.
constexpr uint8_t SKF2_KEY_NONE = 0;
constexpr uint8_t SKF2_KEY_RSA1024 = 1;
constexpr uint8_t SKF2_KEY_RSA2048 = 2;
constexpr uint8_t SKF2_KEY_SM2 = 3;

// One container's record, bytes of the table from 6 + 69 (n - 1).
struct Skf2ContainerRecord {
    uint8_t keyType;
    uint8_t exchangeCert;
    uint8_t exchangeKey;
    uint8_t signCert;
    uint8_t signKey;
    char name[SKF2_CONTAINER_NAME_MAX + 1];
};
static_assert(sizeof(Skf2ContainerRecord) == 69, "container record layout");

class CSkf2ContainerTable {
public:
    uint8_t b[SKF2_CONTAINER_TABLE_BYTES] = {};

    uint8_t& Pin(EnSkf2PinState at) { return b[at]; }
    // Container n (1 or 2).
    Skf2ContainerRecord& Record(int n) {
        return *reinterpret_cast<Skf2ContainerRecord*>(b + kPinState + kRecordLen * (n - 1));
    }
    // The container of that name (1 or 2), or 0.
    int Find(const char* name);

private:
    static constexpr int kPinState = 6;
    static constexpr int kRecordLen = 69;
};

// A container's DF id: (16 x application id + 0x0F01 + n - 1) mod 65536.
inline uint16_t Skf2ContainerId(uint16_t appId, int n) {
    return static_cast<uint16_t>(16u * appId + 0x0F01u + static_cast<unsigned>(n) - 1u);
}
