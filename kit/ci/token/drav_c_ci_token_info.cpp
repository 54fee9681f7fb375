// Presence, keySN-list and random-bytes commands: 104, 105, 106.

#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_limits.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "manage/drav_c_manage.h"

// Reports what a token holds, lists the plugged tokens and draws random bytes. The handlers that
// need a token open it from keySN and use its handle only when Result is DRAV_OK; the listing
// works without one. Results go back as a JSON object of numbers, as joined text or as base64,
// each with its code.
long l_ci4doEnumRSAandSM2andSealInfo(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravCiToken token(req->keySN);
    uint32_t rsa = 0;
    uint32_t sm2 = 0;
    uint32_t seal = 0;
    long rc = token.Result();
    if (rc == DRAV_OK) {
        rc = DRAV_C_EnumRSAandSM2andSealInfo(token.Handle(), &rsa, &sm2, &seal);
    }
    // After a failure the text is empty, so counters still at 0 are not taken for a token that
    // holds nothing.
    return drav_c_ci_reply(
        res, rc, DravCiSign::kSigned,
        rc == DRAV_OK ? drav_c_ci_numbersObject({{"RSA", rsa}, {"SM2", sm2}, {"SEAL", seal}})
                      : std::string());
}

// The keySNs of the plugged tokens, joined by commas (the listing's NUL-separated entries).
long l_ci4getUKeyKeySNList(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    std::string buffer(DRAV_CI_LIST_BUFFER, '\0');
    uint32_t length = DRAV_CI_LIST_BUFFER;
    const long rc = DRAV_C_ListKeySNDevice(&buffer[0], &length);
    std::string joined;
    // An empty entry ends the list: for A1, NUL, B2, NUL, NUL the index goes 0, 3, 6 and joined
    // becomes A1,B2. The size test stops a list that fills the buffer, and the rc test leaves
    // joined empty after a failure.
    for (size_t at = 0; rc == DRAV_OK && at < buffer.size() && buffer[at] != '\0';) {
        const size_t n = strnlen(&buffer[at], buffer.size() - at);
        joined += (joined.empty() ? "" : ",") + buffer.substr(at, n);
        at += n + 1;
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, joined);
}

long l_ci4genRandomBytes(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    uint32_t count = 0;
    // The count is settled and its buffer allocated before the token is opened, so a refused
    // length ends the command without reaching it.
    if (const uint32_t rc = drav_c_ci_randomLength(req, &count)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravWiped random;
    if (!random.Allocate(count)) {
        return drav_c_ci_reply(res, DRAV_E_MEMORY, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        rc = DRAV_C_GenRandomBytes(token.Handle(), count, random.data());
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, random.data(), count);
}
