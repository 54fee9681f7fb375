#pragma once
// The slot functions by name: one record per function, {pointer, name}, grouped by topic rather
// than in table order, and ended by a record with a null pointer. Names are the functions' own
// ("SlotVerifyPin"). A pointer is null while its entry of the table is.

#include <cstdint>

#include "slot/table/SlotFunctionList.h"

constexpr uint32_t KV_SLOT_FN_NAME_SIZE = 72;
constexpr uint32_t KV_SLOT_FN_NAME_MAX = 64;  // longer names are never looked up

struct SlotFunctionName {
    SlotFn function;
    char name[KV_SLOT_FN_NAME_SIZE];
};

// The KV_SLOT_FN_COUNT records and the null one after them.
const SlotFunctionName* SlotFunctionNames();
// The function of that name (case-sensitive); null for a null, empty or over-long name or no
// match.
SlotFn SlotFindFunctionByName(const char* name);
