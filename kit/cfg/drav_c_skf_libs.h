#pragma once
// The library table: every SKF library of the configuration, loaded once for the life of the
// process by the first call that needs it (a listing, a keySN lookup, the device error report)
// and never closed, so that library handles held by sessions stay valid. A library that fails
// to load keeps a null module and the others stay usable. The table is not rebuilt when the
// configuration changes later.

#include <cstddef>
#include <cstdint>

// One entry: the loaded library (null when it failed to load) and its record's vid.
struct DRAV_SKF_LIB {
    void* module;
    char vid[16];
};

// Builds the table unless it exists: 0, the configuration's error (no table: the next call
// tries again), or DRAV_E_MEMORY. A configuration without records builds no table.
uint32_t loadAllOfCryptoDeviceHandle();

// The table's entries and their count (the table ends with an all-zero entry besides), or null
// when it has not been built.
const DRAV_SKF_LIB* drav_c_skfLibs(size_t* count);

// The library of the first loaded entry whose vid begins with the keySN's vid part (the text
// before its first "_", or the whole keySN): null for a null keySN, an empty vid part, no match
// or no table.
void* getCryptoDeviceHandleWithKeySN(const char* keySN);
