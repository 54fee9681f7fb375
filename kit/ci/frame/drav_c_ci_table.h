#pragma once
// The 150 slots of the command table, filled from the command list at compile time.

#include <cstdint>

#include "ci/record/drav_c_ci_record.h"

constexpr uint32_t DRAV_CI_GROUPS = 10;
constexpr uint32_t DRAV_CI_ITEMS = 15;

// The handler of a command number, or null for an empty slot or a number outside the table.
DRAV_CI_HANDLER drav_c_ci_handler(uint32_t command);
