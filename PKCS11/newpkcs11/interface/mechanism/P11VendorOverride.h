#pragma once
// The edition's chance to replace the vendor numbers at C_Initialize. The provider hands the
// edition's hook a zeroed P11InitConfig with its size in word 1; when the hook succeeds and
// leaves the size in place, words 2..31 become the new numbers (all of them, whatever the hook
// left in each). A failing hook changes nothing and its result is not reported.

#include <cstdint>

struct P11InitConfig {
    uint32_t words[32];
};
static_assert(sizeof(P11InitConfig) == 128, "the hook reads a 128-byte record");

using P11InitConfigHook = uint32_t (*)(P11InitConfig* config);

// Runs the hook (null: no edition override) and applies its numbers. The vendor mechanism
// table is retyped with them, so the list, the information and the dispatch agree.
void P11VendorOverride(P11InitConfigHook hook);
