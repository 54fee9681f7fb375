#pragma once
// The file table of an application (EF02 of its DF, 520 bytes): ten entries that name the
// application's files, their rights and lengths. Entry k's data is the binary EF 0x0021 + k,
// the file's bytes at their own offsets. An entry can be free but allocated: its data file
// stays on the card and serves a later file that fits.
//
// A file has the size it was created with (what GM/T 0016's FILEATTRIBUTE calls its size,
// kept in entry bytes 34-35, which other programs leave unused) and a data length: the end of
// the data written so far, which reads do not pass. An entry that carries no created size
// (made by another program) counts its data file's size.

#include <cstdint>

#include "gmt0016/gmt0016.h"

constexpr uint16_t SKF2_FILE_TABLE_EF = 0xEF02;
constexpr int SKF2_FILE_TABLE_BYTES = 520;
constexpr int SKF2_FILES = 10;
constexpr int SKF2_FILE_NAME_MAX = 31;
// A file's data file is made this much larger than the file.
constexpr uint32_t SKF2_FILE_ALLOCATION_EXTRA = 8;

class CSkf2FileTable {
public:
    uint8_t b[SKF2_FILE_TABLE_BYTES] = {};

    bool InUse(int k) const { return Entry(k)[0] == 1; }
    bool Allocated(int k) const { return Entry(k)[1] == 1; }
    const char* Name(int k) const { return reinterpret_cast<const char*>(Entry(k) + 2); }
    uint32_t AllocatedSize(int k) const { return Word(k, 36); }
    uint32_t WriteRights(int k) const { return Word(k, 40); }
    uint32_t ReadRights(int k) const { return Word(k, 44); }
    uint32_t DataLength(int k) const { return Word(k, 48); }
    uint32_t CreatedSize(int k) const;

    // The first entry in use with that name, or -1.
    int Find(const char* name) const;
    // A file of `size` bytes made in entry k (allocated now or before).
    void Use(int k, const char* name, uint32_t size, uint32_t readRights, uint32_t writeRights);
    void SetAllocated(int k, bool allocated) { Entry(k)[1] = allocated ? 1 : 0; }
    void SetAllocatedSize(int k, uint32_t size) { SetWord(k, 36, size); }
    // Data written up to `end`: the data length grows to it, and never shrinks.
    void Written(int k, uint32_t end);
    // The file is gone; the entry keeps its allocation.
    void Free(int k);

private:
    static constexpr int kEntryLen = 52;
    static constexpr int kNameField = 32;
    static constexpr int kCreatedSize = 34;
    uint8_t* Entry(int k) { return b + kEntryLen * k; }
    const uint8_t* Entry(int k) const { return b + kEntryLen * k; }
    uint32_t Word(int k, int at) const;
    void SetWord(int k, int at, uint32_t v);
};
