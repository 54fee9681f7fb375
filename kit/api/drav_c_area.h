#pragma once
// The area selectors (DRAV_AREA) that the PIN, unblock and version exports take instead of a
// usage code, and the token-operation pattern every export that works on a token follows:
//
//   1. a missing handle or context: DRAV_MISSING, nothing else happens;
//   2. GM_SKF_CTX_OpenSession for the usage; a failure ends the operation;
//   3. where the operation needs the user's PIN, GM_SKF_CTX_VerifyPin; a failure ends it;
//   4. the operation;
//   5. GM_SKF_CTX_CloseSession on every path after step 2 (an operation that needs two areas
//      closes the first before it opens the second).
//
//   CDravTokenOp op(handle);
//   if (!op.HasContext()) return DRAV_MISSING;
//   if (long rc = op.Open(DRAV_USAGE_RSA_SIGN)) return rc;
//   if (long rc = op.VerifyPin(pin)) return rc;
//   return GM_SKF_CTX_...(op.Context(), ...);      // the area closes when op goes

#include <cstdint>

#include "api/drav_c_api.h"

enum DRAV_AREA : uint32_t {
    DRAV_AREA_RSA = 1,
    DRAV_AREA_SM2 = 2,
    DRAV_AREA_SEAL = 4,
    DRAV_AREA_LICENCE = 8,
};

// The usage whose area a selector's PIN protects (1: 1, 2: 3, 4: 11, 8: 0); false for any other
// selector (the exports that accept others say what they do).
bool drav_c_areaPinUsage(uint32_t area, uint32_t* usage);
// The usage of a selector's "Version" file (1: 6, 2: 8, 4: 10, 8: 0); false for any other.
bool drav_c_areaVersionUsage(uint32_t area, uint32_t* usage);

class CDravTokenOp {
public:
    explicit CDravTokenOp(DRAV_HANDLE handle) : ctx_(handle != nullptr ? handle->ctx : nullptr) {}
    ~CDravTokenOp() { Close(); }
    CDravTokenOp(const CDravTokenOp&) = delete;
    CDravTokenOp& operator=(const CDravTokenOp&) = delete;

    bool HasContext() const { return ctx_ != nullptr; }
    GM_SKF_CTX* Context() const { return ctx_; }

    // Opens the usage's area; from here on the area is closed when the operation ends, also when
    // opening failed half-way.
    long Open(uint32_t usage);
    // Verifies the user PIN (a NUL-terminated text, with its full length) in the open area.
    long VerifyPin(const char* pin);
    // Closes the area now (for an operation that goes on in another area).
    void Close();

private:
    GM_SKF_CTX* ctx_;
    bool open_ = false;
};
