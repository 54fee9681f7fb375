#pragma once
// Certificate enrolment on the token through a kit handle (api/drav_c_api.h). Each export follows
// the token-operation pattern of api/drav_c_area.h: -1 for a missing handle or context (except
// where said), else 0, a kit code or the token library's status; the area is closed on every
// path. Outputs follow the kit's rule (base/drav_c_output.h): null buffer = size query, a short
// capacity gets DRAV_E_BUFFER_TOO_SMALL and the needed size.

#include <cstdint>

#include "api/drav_c_api.h"
#include "pki/enrol/drav_enrol.h"

constexpr uint32_t DRAV_ALGORITHM_RSA = 1;
