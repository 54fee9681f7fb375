// PIN, area and device-key commands: 101, 500 to 503.

#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "manage/drav_c_manage.h"

namespace {

// Checks, changes and unlocks PINs, initialises one area of the token and replaces its device
// authentication code. Handlers that must check members do so first; then a CDravCiToken is opened
// from keySN, and its handle goes to one management function only when Result is DRAV_OK. The
// token object lives until the handler returns, so it outlasts the use of its handle. Members
// change meaning between commands: val is a new PIN in one and an authentication code in others.
constexpr uint32_t kDefaultRetries = 15;

typedef long (*AreaInit)(DRAV_HANDLE, const unsigned char*, uint32_t, const char*, uint32_t,
                         const char*, uint32_t, uint32_t);

// The values look like bits but are matched whole, so 3 gives null and does not select areas 1 and
// 2 together. Callers must test for null before the call.
AreaInit l_areaInit(uint32_t area) {
    switch (area) {
        case 1:
            return DRAV_C_InitVeltoRsaArea;
        case 2:
            return DRAV_C_InitVeltoSm2Area;
        case 4:
            return DRAV_C_InitVeltoStampArea;
        case 8:
            return DRAV_C_InitVeltoLicenceArea;
        default:
            return nullptr;
    }
}

const unsigned char* l_bytes(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

// Counts up to the NUL without including it, so text must not be null; the handlers run
// drav_c_ci_require on val before they measure it.
uint32_t l_length(const char* text) {
    return static_cast<uint32_t>(strlen(text));
}

}  // namespace

long l_ci4verifyUserPin(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // sizeof keeps the scan inside the member even when it holds no NUL. The check comes before
    // the token is opened, so an overlong PIN never reaches it.
    if (strnlen(req->pin, sizeof(req->pin)) > DRAV_PIN_MAX) {
        const uint32_t rc = drav_c_ci_refuse(
            req, "pin", "holds more than " + std::to_string(DRAV_PIN_MAX) + " characters");
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    if (token.Result() != DRAV_OK) {
        // No token was reached, so no tries are known: a count of 0 would read as a blocked PIN.
        return drav_c_ci_reply(res, token.Result(), DravCiSign::kSigned);
    }
    uint32_t retries = 0;
    const long rc =
        DRAV_C_VerifyUserPin(token.Handle(), static_cast<int32_t>(req->asymid), req->pin, &retries);
    // The tries left go back also with a failure: the frame sends this command's data always.
    const std::string data = drav_c_ci_numbersObject({{"retryCnt", retries}});
    // The code is stored first and the count is attached afterwards, whatever rc is. If data came
    // out empty, the code goes back alone.
    drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    if (!data.empty()) {
        drav_c_ci_setData(res, data.data(), data.size(), DRAV_CI_DATA_TEXT);
    }
    return rc;
}

long l_ci4changeUserPin(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // Checked before the token is opened, so a request without a new PIN leaves the token
    // untouched.
    if (const uint32_t rc = drav_c_ci_require(req, {drav_c_ci_nulEnded("newPin", req->val)})) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        rc = DRAV_C_ChangeUserPin(token.Handle(), static_cast<int32_t>(req->asymid), req->pin,
                                  req->val);
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

long l_ci4initDevice(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // Resolved before anything else, so an unknown asymid is answered with DRAV_E_NOT_SUPPORTED
    // even when authCode is missing too.
    const AreaInit init = l_areaInit(req->asymid);
    if (init == nullptr) {
        return drav_c_ci_reply(
            res,
            drav_c_ci_refuse(req, "asymid", "is out of range (1, 2, 4 or 8)", DRAV_E_NOT_SUPPORTED),
            DravCiSign::kSigned);
    }
    if (const uint32_t rc = drav_c_ci_require(req, {drav_c_ci_nulEnded("authCode", req->val)})) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    // A typID of 0 selects the default of 15. The same count is passed twice below, once after oid
    // and once after pin, so a typID of 8 gives 8 in both places.
    const uint32_t retries = req->typID != 0 ? req->typID : kDefaultRetries;
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        rc = init(token.Handle(), l_bytes(req->val), l_length(req->val), req->oid, retries,
                  req->pin, retries, 0);
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

long l_ci4unlockUserPin(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        // oid and pin travel with their lengths measured to the NUL, so an empty one arrives with
        // length 0.
        rc = DRAV_C_UnLockUserPinByAdminPin(token.Handle(), req->asymid, req->oid,
                                            l_length(req->oid), req->pin, l_length(req->pin));
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

long l_ci4changeDeviceAuthCode(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (const uint32_t rc = drav_c_ci_require(req, {drav_c_ci_nulEnded("authCode", req->val)})) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        // pin is passed as bytes with a length here, ahead of val; the two must keep this order,
        // as their types would not show a swap.
        rc = DRAV_C_ChangeDeviceAuthCode(token.Handle(), l_bytes(req->pin), l_length(req->pin),
                                         l_bytes(req->val), l_length(req->val));
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}
