#pragma once
// The command interface's limits. DRAV_C_CI is given no capacity for its answer, so every answer
// has one documented ceiling that a caller sizes its buffer by; request values that size the
// kit's work are bounded before anything is allocated or generated.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_record.h"
#include "ci/record/drav_c_ci_require.h"

// The most bytes an answer of DRAV_C_CI takes with its NUL (1 MiB). An answer that would be
// longer is replaced by {"type":T,"code":2181562377}: DRAV_E_BUFFER_TOO_SMALL in the frame's
// unsigned form, without data (what the command did, on a token or in files, stands).
constexpr size_t DRAV_CI_ANSWER_LIMIT = size_t{1} << 20;

// The most characters of a request's val or cert (256 MiB): a longer one refuses the request,
// as any value that does not fit its field.
constexpr size_t DRAV_CI_VALUE_MAX = size_t{256} << 20;

// The most random bytes command 106 asks for ("randLen", 64 KiB; their base64 fits an answer).
constexpr uint32_t DRAV_CI_RANDOM_MAX = 64 * 1024;
// The largest RSA modulus, in bits, that a software key pair of 606 and 700 has ("modLen").
constexpr uint32_t DRAV_CI_RSA_BITS_MAX = 4096;

// algID read as the count of random bytes of 106 ("randLen"): 0 with the count, or
// DRAV_E_INVALID_ARGUMENT (said) for 0 or more than DRAV_CI_RANDOM_MAX.
inline uint32_t drav_c_ci_randomLength(const DRAV_REQ_PARAM* req, uint32_t* count) {
    if (req->algID == 0 || req->algID > DRAV_CI_RANDOM_MAX) {
        return drav_c_ci_refuse(
            req, "randLen", "is out of range (1 to " + std::to_string(DRAV_CI_RANDOM_MAX) + ")");
    }
    *count = req->algID;
    return DRAV_OK;
}

// algID read as the modulus size of a software RSA key pair ("modLen"): 0 with the size, or
// DRAV_E_INVALID_ARGUMENT (said) beyond DRAV_CI_RSA_BITS_MAX (a size too small for RSA is left
// to the key generation to refuse).
inline uint32_t drav_c_ci_rsaBits(const DRAV_REQ_PARAM* req, uint32_t* bits) {
    if (req->algID > DRAV_CI_RSA_BITS_MAX) {
        return drav_c_ci_refuse(
            req, "modLen",
            "is out of range (at most " + std::to_string(DRAV_CI_RSA_BITS_MAX) + ")");
    }
    *bits = req->algID;
    return DRAV_OK;
}
