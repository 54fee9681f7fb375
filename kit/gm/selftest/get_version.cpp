/*
 * Reports one constant module version and does not read its argument.
 */
#include "gm/selftest/gm_status.h"

namespace {
constexpr uint32_t kModuleVersion = 0x10000;
}

DRAV_EXPORT uint32_t PTX_get_version(void*) {
    return kModuleVersion;
}
