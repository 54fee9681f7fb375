#pragma once
// Token management through a kit handle (api/drav_c_api.h): user PINs by area selector
// (DRAV_AREA, api/drav_c_area.h), device authentication and the device key, clearing the token,
// recreating the kit's areas, the area files, presence flags and random bytes. Each export
// follows the token-operation pattern of api/drav_c_area.h: -1 for a missing handle or context,
// else 0, a kit code or the token library's status.
//
// Device keys are 16 bytes (a shorter key is refused); a key the token refuses gives
// DRAV_E_DEVICE_AUTH. A failed device authentication ends an
// export before the token is changed; the kit keeps no record of it and authenticates again
// each time.

#include <cstdint>

#include "api/drav_c_api.h"
#include "manage/drav_manage.h"

// The longest user PIN the kit passes: a longer PIN is refused with DRAV_E_INVALID_ARGUMENT
// rather than cut.
constexpr size_t DRAV_PIN_MAX = 16;
