#pragma once
// The seal area opened for a seal export, with the seal PIN proven where the export writes.

#include <cstdint>

#include "api/drav_c_area.h"

// Steps 1 to 3 of the token-operation pattern for the seal area: -1 without context;
// DRAV_E_INVALID_ARGUMENT for a missing or empty seal PIN (nothing is opened); else the result
// of opening the area and of verifying the PIN's first 16 characters.
long drav_c_sealOpenWithPin(CDravTokenOp& op, const char* pin);
