#pragma once
// The token-operation pattern's steps 1 to 3 as the enrolment exports take them: a missing handle
// or context gives DRAV_MISSING, a null PIN DRAV_E_INVALID_ARGUMENT, else the results of opening
// the usage's area and verifying the PIN (the area closes with op).

#include <cstdint>

#include "api/drav_c_area.h"

long drav_c_enrol_openWithPin(CDravTokenOp& op, uint32_t usage, const char* pin);
