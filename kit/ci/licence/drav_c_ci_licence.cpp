// User-record commands: 504 reads a record of the token's "Licence" file, 505 writes one.

#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "ci/licence/drav_c_licence_records.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "manage/drav_c_manage.h"

namespace {

constexpr uint32_t kSocialSecurity = 0;
constexpr uint32_t kHousingFund = 1;

// The records text of the token (at most 256 bytes, NUL-terminated within the buffer).
long l_readRecords(DRAV_HANDLE handle, char (&text)[DRAV_LICENCE_TEXT + 1], size_t* size) {
    uint32_t length = DRAV_LICENCE_TEXT;
    const long rc = DRAV_C_GetLicence(handle, reinterpret_cast<unsigned char*>(text), &length);
    *size = rc == DRAV_OK ? length : 0;
    text[*size] = '\0';
    return rc;
}

bool l_hasPrefix(const char* text) {
    return strncmp(text, DRAV_RECORD_GJJ, 4) == 0 || strncmp(text, DRAV_RECORD_SBJ, 4) == 0;
}

}  // namespace

long l_ci4GetSBHGJJFromKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (req->keySN[0] == '\0' || (req->usage != kSocialSecurity && req->usage != kHousingFund)) {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    char text[DRAV_LICENCE_TEXT + 1] = {};
    size_t size = 0;
    if (rc == DRAV_OK) {
        rc = l_readRecords(token.Handle(), text, &size);
    }
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, static_cast<uint32_t>(rc), DravCiSign::kSigned);
    }
    const char* gjj = nullptr;
    const char* sbj = nullptr;
    l_getLicenceExtension(text, size, &gjj, &sbj);
    const char* record = req->usage == kSocialSecurity ? sbj : gjj;
    // An absent record is an empty string: no data.
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kSigned, record != nullptr ? record : "");
}

long l_ci4SetSBHGJJFromKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (req->keySN[0] == '\0' || !l_hasPrefix(req->oid) || req->val == nullptr ||
        req->val[0] == '\0' || strnlen(req->val, DRAV_LICENCE_TEXT) >= DRAV_LICENCE_TEXT ||
        req->pin[0] == '\0') {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    if (token.Result() != DRAV_OK) {
        return drav_c_ci_reply(res, static_cast<uint32_t>(token.Result()), DravCiSign::kSigned);
    }
    const std::string record = std::string(req->oid) + req->val;
    // A text that cannot be read counts as empty.
    char old[DRAV_LICENCE_TEXT + 1] = {};
    size_t size = 0;
    l_readRecords(token.Handle(), old, &size);
    std::string text;
    if (!drav_c_licenceWithRecord(old, size, record, &text)) {
        return drav_c_ci_reply(res, DRAV_E_MEMORY, DravCiSign::kSigned);
    }
    const long rc = DRAV_C_SetLicence(token.Handle(), req->pin, 0,
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<uint32_t>(text.size()));
    return drav_c_ci_reply(res, static_cast<uint32_t>(rc), DravCiSign::kSigned);
}
