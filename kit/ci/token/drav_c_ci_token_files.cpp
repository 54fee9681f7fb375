// The token file of the command interface, "written_file" in the area of the request's usage:
// 107 writes it, 108 reads it, 109 deletes it.

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "base/drav_c_print.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "manage/drav_c_manage.h"

namespace {

constexpr const char* kTokenFile = "written_file";
constexpr uint32_t kFileLimit = 1024;

}  // namespace

long l_ci4writeUkeyFile(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // Whether the token opened is not examined: a handle that failed answers -1.
    CDravCiToken token(req->keySN, req->devType);
    const long rc = DRAV_C_WriteUkeyFile(token.Result() == DRAV_OK ? token.Handle() : nullptr,
                                         req->pin, req->usage, kTokenFile,
                                         reinterpret_cast<const unsigned char*>(req->signData),
                                         static_cast<uint32_t>(strnlen(req->signData, kFileLimit)));
    drav_c_ci_reply(res, rc, DravCiSign::kUnsignedOwnNegative);
    return rc;
}

long l_ci4readfile(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravCiToken token(req->keySN, req->devType);
    unsigned char content[kFileLimit];
    uint32_t length = sizeof(content);
    long rc = DRAV_C_ReadUkeyFile(token.Result() == DRAV_OK ? token.Handle() : nullptr, req->pin,
                                  req->usage, kTokenFile, content, &length);
    if (rc != DRAV_OK) {
        drav_c_print("read file error\n");
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    // The content as the value of "raw", escaped by cJSON so that any bytes stay one string.
    DravJson object(cJSON_CreateObject());
    const std::string raw(reinterpret_cast<const char*>(content),
                          strnlen(reinterpret_cast<const char*>(content), length));
    DravJsonText printed;
    if (object && cJSON_AddStringToObject(object.get(), "raw", raw.c_str()) != nullptr) {
        printed.reset(cJSON_PrintUnformatted(object.get()));
    }
    if (!printed) {
        rc = DRAV_E_MEMORY;
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned,
                           printed ? std::string(printed.get()) : std::string());
}

long l_ci4deletefile(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravCiToken token(req->keySN, req->devType);
    const long rc = DRAV_C_DeleteFile(token.Result() == DRAV_OK ? token.Handle() : nullptr,
                                      req->pin, req->usage, kTokenFile);
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}
