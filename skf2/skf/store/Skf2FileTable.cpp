/*
 * Reads and changes the 52-byte entries in memory only; callers load b from the card and store it
 * back. Use fills an entry, Written raises its data length, and Free clears it but leaves the
 * allocation flag and size for Use to build on.
 */
#include "skf2/skf/store/Skf2FileTable.h"

#include <cstring>

#include "skf2/base/Skf2Bytes.h"
#include "skf2/skf/frame/Skf2Text.h"

uint32_t CSkf2FileTable::Word(int k, int at) const {
    return Skf2Load32Le(Entry(k) + at);
}

void CSkf2FileTable::SetWord(int k, int at, uint32_t v) {
    Skf2Store32Le(Entry(k) + at, v);
}

uint32_t CSkf2FileTable::CreatedSize(int k) const {
    const uint32_t created = Skf2Load16Le(Entry(k) + kCreatedSize);
    if (created != 0) {
        return created;
    }
    // An allocation of 108 gives 100; one of 8 or less gives 0 rather than wrapping round.
    const uint32_t allocated = AllocatedSize(k);
    return allocated > SKF2_FILE_ALLOCATION_EXTRA ? allocated - SKF2_FILE_ALLOCATION_EXTRA : 0;
}

void CSkf2FileTable::Written(int k, uint32_t end) {
    if (end > DataLength(k)) {
        SetWord(k, 48, end);
    }
}

int CSkf2FileTable::Find(const char* name) const {
    for (int k = 0; k < SKF2_FILES; ++k) {
        if (InUse(k) && Skf2SameText(Name(k), kNameField, name)) {
            return k;
        }
    }
    return -1;
}

void CSkf2FileTable::Use(int k, const char* name, uint32_t size, uint32_t readRights,
                         uint32_t writeRights) {
    uint8_t* e = Entry(k);
    e[0] = 1;
    e[1] = 1;
    memset(e + 2, 0, kNameField);
    Skf2CopyText(reinterpret_cast<char*>(e + 2), kNameField, name);
    Skf2Store16Le(e + kCreatedSize, static_cast<uint16_t>(size));
    SetWord(k, 40, writeRights);
    SetWord(k, 44, readRights);
    // Starting at 0 keeps reads away from what an earlier file left in a reused data file.
    SetWord(k, 48, 0);
}

void CSkf2FileTable::Free(int k) {
    uint8_t* e = Entry(k);
    e[0] = 0;
    memset(e + 2, 0, kNameField);
    Skf2Store16Le(e + kCreatedSize, 0);
    SetWord(k, 40, 0);
    SetWord(k, 44, 0);
    SetWord(k, 48, 0);
}
