/*
 * Views the raw bytes of the device record and of a container table as fields, working in memory
 * only; reading from and writing to the token happen elsewhere.
 */
#include "skf2/skf/frame/Skf2Records.h"

#include <cstring>

#include "skf2/base/Skf2Bytes.h"
#include "skf2/skf/frame/Skf2Text.h"

void CSkf2DeviceRecord::SetLabel(const char* label) {
    const size_t n = strnlen(label, SKF2_LABEL_MAX);
    memcpy(b, label, n);
    b[n] = 0;
}

uint32_t CSkf2DeviceRecord::Rights(int i) const {
    // Entry 2, for example, starts at byte 32 + 2 x 40 = 112, with its rights at 116 and its name
    // at 120.
    return Skf2Load32Le(Entry(i) + 4);
}

int CSkf2DeviceRecord::Find(const char* name) const {
    for (int i = 0; i < SKF2_APP_ENTRIES; ++i) {
        if (InUse(i) && Skf2SameText(Name(i), SKF2_APP_NAME_MAX + 1, name)) {
            return i;
        }
    }
    return -1;
}

int CSkf2DeviceRecord::FirstFree() const {
    for (int i = 0; i < SKF2_APP_ENTRIES; ++i) {
        if (!InUse(i)) {
            return i;
        }
    }
    return -1;
}

void CSkf2DeviceRecord::Set(int i, uint32_t rights, const char* name) {
    // Clearing first leaves no tail of a longer old name behind the new one.
    Clear(i);
    uint8_t* e = Entry(i);
    e[0] = 1;
    Skf2Store32Le(e + 4, rights);
    Skf2CopyText(reinterpret_cast<char*>(e + 8), SKF2_APP_NAME_MAX + 1, name);
}

void CSkf2DeviceRecord::Clear(int i) {
    memset(Entry(i), 0, kEntryLen);
}

int CSkf2ContainerTable::Find(const char* name) {
    for (int n = 1; n <= SKF2_CONTAINERS; ++n) {
        const Skf2ContainerRecord& r = Record(n);
        // An empty name marks an unused record, so searching for an empty name finds nothing.
        if (r.name[0] != '\0' && Skf2SameText(r.name, sizeof(r.name), name)) {
            return n;
        }
    }
    return 0;
}
