/*
 * Maps area selectors to usage codes through one table and runs the open, verify and close steps
 * of a token operation. The open_ flag links those steps: Open sets it, and Close acts only while
 * it is set, so an early Close followed by the destructor closes the area once.
 */
#include "api/drav_c_area.h"

#include <cstring>

#include "base/drav_c_codes.h"

namespace {

struct AreaUsages {
    uint32_t area;
    uint32_t pinUsage;
    uint32_t versionUsage;
};

constexpr AreaUsages kAreas[] = {
    {DRAV_AREA_RSA, DRAV_USAGE_RSA_SIGN, DRAV_USAGE_RSA_VERSION},
    {DRAV_AREA_SM2, DRAV_USAGE_SM2_SIGN, DRAV_USAGE_SM2_VERSION},
    {DRAV_AREA_SEAL, DRAV_USAGE_SEAL_PICTURE, DRAV_USAGE_SEAL_VERSION},
    {DRAV_AREA_LICENCE, DRAV_USAGE_LICENCE, DRAV_USAGE_LICENCE},
};

// Selectors are compared whole, not as bits: 2 finds the SM2 row, while 3 (RSA and SM2 together)
// finds none. On a miss the callers leave *usage untouched.
const AreaUsages* l_find(uint32_t area) {
    for (const AreaUsages& entry : kAreas) {
        if (entry.area == area) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

bool drav_c_areaPinUsage(uint32_t area, uint32_t* usage) {
    const AreaUsages* entry = l_find(area);
    if (entry != nullptr) {
        *usage = entry->pinUsage;
    }
    return entry != nullptr;
}

bool drav_c_areaVersionUsage(uint32_t area, uint32_t* usage) {
    const AreaUsages* entry = l_find(area);
    if (entry != nullptr) {
        *usage = entry->versionUsage;
    }
    return entry != nullptr;
}

long CDravTokenOp::Open(uint32_t usage) {
    if (ctx_ == nullptr) {
        return DRAV_MISSING;
    }
    // Set before the call, since setting it only on success would leave a half-opened area
    // unclosed.
    open_ = true;
    return GM_SKF_CTX_OpenSession(ctx_, usage);
}

long CDravTokenOp::VerifyPin(const char* pin) {
    if (pin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return GM_SKF_CTX_VerifyPin(ctx_, pin, static_cast<uint32_t>(strlen(pin)));
}

void CDravTokenOp::Close() {
    if (open_) {
        GM_SKF_CTX_CloseSession(ctx_);
        open_ = false;
    }
}
