// Routines the edition's hooks share: slot-layer handle packing and the sizes of the hash data
// types.

#include "edition/KvEditionHooks.h"

namespace {

struct HashSizes {
    uint32_t block;
    uint32_t state;
    uint32_t digest;
};
constexpr uint32_t kFirstHashType = 0x80000001;
// Rows follow the type numbers without a gap, since KvEdHashSizes finds a row by its distance from
// kFirstHashType.
constexpr HashSizes kHashSizes[] = {
    {64, 16, 16},   // 0x80000001
    {64, 20, 20},   // 0x80000002
    {64, 32, 32},   // 0x80000003
    {128, 64, 48},  // 0x80000004
    {128, 64, 64},  // 0x80000005
    {64, 32, 32},   // 0x80000006
    {64, 36, 36},   // 0x80000007
};

void Put(uint32_t* out, uint32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

}  // namespace

uint32_t KvEdHashSizes(uint32_t hashType, uint32_t* blockSize, uint32_t* stateSize,
                       uint32_t* digestSize) {
    // Type 0x80000004 gives index 3, the row {128, 64, 48}. A type below the first wraps round to
    // a large index and is refused before the table is read, with the outputs left untouched.
    const uint32_t index = hashType - kFirstHashType;
    if (hashType < kFirstHashType || index >= sizeof kHashSizes / sizeof kHashSizes[0]) {
        return KV_ED_ERR_UNKNOWN_HASH;
    }
    Put(blockSize, kHashSizes[index].block);
    Put(stateSize, kHashSizes[index].state);
    Put(digestSize, kHashSizes[index].digest);
    return 0;
}

void KvEdSplitAppHandle(uint32_t handle, uint32_t* slot, uint32_t* app) {
    // Bits 16-31 are ignored, so a container handle splits here as well.
    Put(slot, handle & 0xFF);
    Put(app, (handle >> 8) & 0xFF);
}

void KvEdMakeAppHandle(uint32_t slot, uint32_t app, uint32_t* handle) {
    // Each number is cut to its low byte: slot 3 and application 0x102 give 0x0203.
    Put(handle, ((app & 0xFF) << 8 | (slot & 0xFF)) & 0xFFFF);
}

void KvEdSplitCntHandle(uint32_t handle, uint32_t* slot, uint32_t* app, uint32_t* container) {
    KvEdSplitAppHandle(handle, slot, app);
    Put(container, handle >> 16);
}

void KvEdMakeCntHandle(uint32_t slot, uint32_t app, uint32_t container, uint32_t* handle) {
    // The shift drops container bits above 15, so they cannot reach the other fields.
    Put(handle, container << 16 | (app & 0xFF) << 8 | (slot & 0xFF));
}
