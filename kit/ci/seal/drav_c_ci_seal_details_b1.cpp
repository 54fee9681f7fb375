// The first build's details of a token's seal by keySN, on a handle of their own (the second
// build does not export them).

#include <string>

#include "api/drav_c_api.h"
#include "base/drav_c_codes.h"
#include "ci/seal/drav_c_ci_seal_texts.h"

namespace {

template <typename Make>
long l_withHandle(const char* keySN, char** out, Make make) {
    return drav_c_ci_handOutText(out, [&](std::string* text) -> uint32_t {
        DRAV_HANDLE handle = nullptr;
        const long opened = DRAV_C_Initialize(&handle, 0, keySN, 0);
        const uint32_t rc = opened == DRAV_OK ? make(handle, text) : static_cast<uint32_t>(opened);
        DRAV_C_Finalize(handle);
        return rc;
    });
}

}  // namespace

long l_parseFirstSealInfo(const char* keySN, char** details) {
    return l_withHandle(keySN, details, drav_c_ci_sealFirstDetails);
}

long l_parseSealInfo_NotFirst(const char* keySN, uint32_t number, char** details) {
    return l_withHandle(keySN, details, [&](DRAV_HANDLE handle, std::string* text) {
        return drav_c_ci_sealNumberedDetails(handle, number, text);
    });
}
