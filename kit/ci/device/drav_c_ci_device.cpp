// Device commands of the command interface: the token list, the kit version and the libraries
// that failed to load.

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "api/drav_c_api.h"
#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"

namespace {

typedef long (*ListCall)(char* buffer, uint32_t* length);

// A listing into the commands' buffer, answered as a plain string on success.
long l_answerListing(ListCall list, DRAV_RES_PARAM* res) {
    // A listing that succeeds leaves its text NUL-terminated: nothing needs clearing first.
    char* buffer = static_cast<char*>(OPENSSL_malloc(DRAV_CI_LIST_BUFFER));
    if (buffer == nullptr) {
        return drav_c_ci_reply(res, DRAV_E_MEMORY, DravCiSign::kSigned);
    }
    uint32_t length = DRAV_CI_LIST_BUFFER;
    uint32_t rc = static_cast<uint32_t>(list(buffer, &length));
    if (rc == DRAV_OK &&
        !drav_c_ci_setData(res, buffer, strnlen(buffer, DRAV_CI_LIST_BUFFER), DRAV_CI_DATA_TEXT)) {
        rc = DRAV_E_MEMORY;
    }
    OPENSSL_free(buffer);
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

}  // namespace

long l_ci4getUKeyList(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    return l_answerListing(DRAV_C_ListPluginDevice, res);
}

long l_ci4getVer(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    uint32_t version = 0;
    DRAV_C_GetVersion(&version);
    char text[32] = {};
    if (version != 0) {
        snprintf(text, sizeof(text), "%X", version);
    }
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kSigned, text);
}

long l_ci4getUKeyDevErrStatus(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    return l_answerListing(DRAV_C_GetDeviceErrStatus, res);
}
