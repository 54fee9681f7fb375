#pragma once
// The response record of the JSON command interface, which a handler fills: the same in both
// builds (unlike the request, ci/record/drav_c_ci_record.h).

#include <cstdint>

#include "drav_export.h"

// The response: the command number, the result code, and data (a heap text owned by the record,
// released with DRAV_C_MALLOC_FREE after serialisation) of kind DRAV_CI_DATA_JSON or plain text.
struct DRAV_RES_PARAM {
    uint32_t type;
    int64_t code;
    uint32_t dataLen;
    char* data;
    uint32_t kind;
};
constexpr uint32_t DRAV_CI_DATA_TEXT = 0;
constexpr uint32_t DRAV_CI_DATA_JSON = 64;

// Releases the response's data; 0.
DRAV_EXPORT uint32_t l_freeMallocInDRAV_RES_PARAM(DRAV_RES_PARAM* res);
