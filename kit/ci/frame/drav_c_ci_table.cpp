/*
 * Maps a command number to its handler through a flat array built at compile time. The hundreds
 * choose a group and the last two digits an item, so 311 lands in slot 3 * 15 + 11 = 56.
 */
#include "ci/frame/drav_c_ci_table.h"

#include <array>

#include "ci/record/drav_c_ci_commands.h"

namespace {

using Table = std::array<DRAV_CI_HANDLER, DRAV_CI_GROUPS * DRAV_CI_ITEMS>;

constexpr uint32_t l_slot(uint32_t command) {
    return command / 100 * DRAV_CI_ITEMS + command % 100;
}

// Fails to compile when a command lies outside the table or two share a slot.
constexpr Table l_build() {
    // Value initialisation makes each slot null, which marks it as free for the fill and as having
    // no handler at lookup.
    Table table{};
#define DRAV_CI_FILL(code, handler)                                              \
    static_assert((code) / 100 < DRAV_CI_GROUPS && (code) % 100 < DRAV_CI_ITEMS, \
                  "command " #code " outside the table");                        \
    table[l_slot(code)] =                                                        \
        table[l_slot(code)] == nullptr ? &handler : throw "two commands in one slot";
    DRAV_CI_COMMAND_LIST(DRAV_CI_FILL, DRAV_CI_IGNORE)
#undef DRAV_CI_FILL
    return table;
}

constexpr Table ptrDRAV_C_CI_apis = l_build();

}  // namespace

DRAV_CI_HANDLER drav_c_ci_handler(uint32_t command) {
    const uint32_t group = command / 100;
    const uint32_t item = command % 100;
    // The item needs its own check: 120 would otherwise give slot 1 * 15 + 20 = 35, which belongs
    // to 205.
    if (group >= DRAV_CI_GROUPS || item >= DRAV_CI_ITEMS) {
        return nullptr;
    }
    return ptrDRAV_C_CI_apis[group * DRAV_CI_ITEMS + item];
}
