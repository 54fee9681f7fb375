// User-record commands: 504 reads a record of the token's "Licence" file, 505 writes one.

#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "ci/licence/drav_c_licence_records.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "manage/drav_c_manage.h"

namespace {

// The values of the request's usage in 504: 0 answers the SBJ record and 1 the GJJ record.
constexpr uint32_t kSocialSecurity = 0;
constexpr uint32_t kHousingFund = 1;

// The records text of the token (at most 256 bytes, NUL-terminated within the buffer).
long l_readRecords(DRAV_HANDLE handle, char (&text)[DRAV_LICENCE_TEXT + 1], size_t* size) {
    // The capacity passed is one less than the array, which keeps a byte free for the NUL even
    // when the file fills all 256.
    uint32_t length = DRAV_LICENCE_TEXT;
    const long rc = DRAV_C_GetLicence(handle, reinterpret_cast<unsigned char*>(text), &length);
    *size = rc == DRAV_OK ? length : 0;
    // After a failed read the size is 0, so callers see an empty text whatever the call left in
    // the buffer.
    text[*size] = '\0';
    return rc;
}

bool l_hasPrefix(const char* text) {
    return strncmp(text, DRAV_RECORD_GJJ, 4) == 0 || strncmp(text, DRAV_RECORD_SBJ, 4) == 0;
}

// What 505 needs: the token, the record's kind ("oid" a prefix) and code ("raw", shorter than the
// records' text), and the PIN that stores it. 0, or DRAV_E_INVALID_ARGUMENT with the member said.
uint32_t l_recordInputs(const DRAV_REQ_PARAM* req) {
    if (uint32_t rc = drav_c_ci_require(
            req, {drav_c_ci_field("keySN", req->keySN), drav_c_ci_field("oid", req->oid)})) {
        return rc;
    }
    // Only the first four characters are compared; whatever follows them in oid becomes part of
    // the stored record.
    if (!l_hasPrefix(req->oid)) {
        return drav_c_ci_refuse(req, "oid",
                                std::string("does not begin with \"") + DRAV_RECORD_GJJ +
                                    "\" or \"" + DRAV_RECORD_SBJ + "\"");
    }
    if (uint32_t rc = drav_c_ci_require(req, {drav_c_ci_nulEnded("raw", req->val)})) {
        return rc;
    }
    // This bounds raw alone. The full size is checked once the text is built: with a
    // four-character oid and no other record, raw may hold 251 characters, as 4 + 251 + 1 NUL =
    // 256.
    if (strnlen(req->val, DRAV_LICENCE_TEXT) >= DRAV_LICENCE_TEXT) {
        return drav_c_ci_refuse(
            req, "raw", "holds more than " + std::to_string(DRAV_LICENCE_TEXT - 1) + " characters");
    }
    return drav_c_ci_require(req, {drav_c_ci_field("pin", req->pin)});
}

}  // namespace

long l_ci4GetSBHGJJFromKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    uint32_t refused = drav_c_ci_require(req, {drav_c_ci_field("keySN", req->keySN)});
    if (refused == DRAV_OK) {
        refused = drav_c_ci_requireOneOf(req, "usage", req->usage, {kSocialSecurity, kHousingFund});
    }
    // Bad input is answered before the token is opened.
    if (refused != DRAV_OK) {
        return drav_c_ci_reply(res, refused, DravCiSign::kSigned);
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
    // Both pointers will point into the local text, so the answer must be made before this
    // function returns. They start as null because the search sets only what it finds.
    const char* gjj = nullptr;
    const char* sbj = nullptr;
    l_getLicenceExtension(text, size, &gjj, &sbj);
    const char* record = req->usage == kSocialSecurity ? sbj : gjj;
    // An absent record is an empty string: no data.
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kSigned, record != nullptr ? record : "");
}

// Replaces one record by reading the whole text, rebuilding it with the other kind kept, and
// writing it all back. The token stays open across both steps, and the PIN is used only for the
// write.
long l_ci4SetSBHGJJFromKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (const uint32_t refused = l_recordInputs(req)) {
        return drav_c_ci_reply(res, refused, DravCiSign::kSigned);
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
    // A text over 256 bytes is refused here, before anything is written, so the token keeps its
    // old records.
    if (!drav_c_licenceWithRecord(old, size, record, &text)) {
        return drav_c_ci_reply(res, DRAV_E_MEMORY, DravCiSign::kSigned);
    }
    // The size counts the NUL after each record, which the next read needs to tell the records
    // apart.
    const long rc = DRAV_C_SetLicence(token.Handle(), req->pin, 0,
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<uint32_t>(text.size()));
    return drav_c_ci_reply(res, static_cast<uint32_t>(rc), DravCiSign::kSigned);
}
