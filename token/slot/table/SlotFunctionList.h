#pragma once
// The slot function table: the 142 slot functions at fixed positions, handed out by the export
// SlotGetFunctionList. Entry n (1..142) sits at byte 8n; three null spare slots end the table.
// Every offset crosses the export, so the layout never changes.

#include <cstddef>
#include <cstdint>

#include "platform/base/KvNoThrow.h"
#include "platform/base/KvResult.h"
#include "platform/base/KvTypes.h"

using SlotFn = void (*)();

constexpr uint32_t KV_SLOT_FN_COUNT = 142;
constexpr uint32_t KV_SLOT_FN_LIST_SIZE = 1168;
constexpr uint32_t KV_SLOT_FN_LIST_VERSION = 0x60300;

struct SlotFunctionList {
    uint32_t size;
    uint32_t version;
    SlotFn entries[KV_SLOT_FN_COUNT + 3];  // entries[n - 1] is entry n
};
static_assert(sizeof(SlotFunctionList) == KV_SLOT_FN_LIST_SIZE, "slot table size");
static_assert(offsetof(SlotFunctionList, entries) == 8, "slot table: entry 1");
static_assert(offsetof(SlotFunctionList, entries[KV_SLOT_FN_COUNT]) == 1144,
              "slot table: spare slots");

enum class SlotFnId : uint32_t {
#define KV_SLOT_ENTRY(number, name, params) name = number,
#include "slot/table/SlotEntries.def"
#undef KV_SLOT_ENTRY
};

// What the table holds for slot function Fn: Fn behind its own noexcept thunk, so that no C++
// exception crosses the table (memory exhaustion answers 0xE0603002, anything else 0xE0600003).
template <auto Fn>
SlotFn SlotEntryOf() {
    return reinterpret_cast<SlotFn>(
        &KvNoThrowThunk<Fn, KV_ERR_SLOT_NO_MEMORY, KV_ERR_INVALID_DATA>::Call);
}

// Writes slot function Fn into entry Id.
template <SlotFnId Id, auto Fn>
void SlotSetEntry(SlotFunctionList& table) {
    table.entries[static_cast<uint32_t>(Id) - 1] = SlotEntryOf<Fn>();
}

// Fills the caller's table over at most its size word (the first n bytes are cleared first); a
// caller asking for the whole table gets the header {1168, 0x60300}, a smaller one keeps its own
// header words. Null: 0xE0603004.
extern "C" KV_EXPORT uint32_t SlotGetFunctionList(SlotFunctionList* list);
