// The command interface's parser and frame on any request text. Properties: every response is
// a JSON object with a numeric "type" and "code"; the frame's own rejection carries no data; a
// request the parser accepts leaves every text field terminated within its field, and val and
// cert as long as they say; DRAV_C_CI's answer, into a buffer of exactly its documented limit,
// ends inside it.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ci/frame/drav_ci.h"
#include "ci/record/drav_c_ci_limits.h"
#include "ci/record/drav_c_ci_record.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        abort();
    }
}

void CheckRecord(const std::string& request) {
    DRAV_REQ_PARAM req;
    if (l_GetDRAV_REQ_PARAM(request.c_str(), &req) != 0) {
        Check(req.val == nullptr && req.cert == nullptr && req.keySN[0] == '\0');
        return;
    }
    Check(strnlen(req.keySN, sizeof(req.keySN)) < sizeof(req.keySN));
    Check(strnlen(req.oid, sizeof(req.oid)) < sizeof(req.oid));
    Check(strnlen(req.pin, sizeof(req.pin)) < sizeof(req.pin));
    Check(strnlen(req.deviceID, sizeof(req.deviceID)) < sizeof(req.deviceID));
    Check(strnlen(req.url, sizeof(req.url)) < sizeof(req.url));
    Check(strnlen(req.signData, sizeof(req.signData)) < sizeof(req.signData));
    Check(strnlen(req.prikey, sizeof(req.prikey)) < sizeof(req.prikey));
    Check(strnlen(req.symKey, sizeof(req.symKey)) < sizeof(req.symKey));
    Check(req.val == nullptr ? req.valLen == 0 : strlen(req.val) == req.valLen);
    Check(req.cert == nullptr ? req.certLen == 0 : strlen(req.cert) == req.certLen);
    l_freeMallocInDRAV_REQ_PARAM(&req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    CheckRecord(request);
    // Commands that reach tokens, files or a signing server are left to the tests: the frame is
    // what is fuzzed. So is RSA key generation, which takes seconds for the largest sizes.
    cJSON* parsed = cJSON_Parse(request.c_str());
    const cJSON* type = cJSON_GetObjectItem(parsed, "type");
    const cJSON* asymid = cJSON_GetObjectItem(parsed, "asymid");
    const bool rsaKeyPair = cJSON_IsNumber(type) && type->valueint == 700 &&
                            cJSON_IsNumber(asymid) && asymid->valueint == 1;
    const bool frameOnly = !rsaKeyPair && (!cJSON_IsNumber(type) ||
                                           (type->valueint != 100 && type->valueint != 103 &&
                                            type->valueint / 100 != 6 && type->valueint != 900));
    cJSON_Delete(parsed);
    if (!frameOnly) {
        return 0;
    }
    std::vector<char> response(64);
    uint32_t capacity = static_cast<uint32_t>(response.size());
    long rc = DRAV_C_CI_Ex(request.c_str(), response.data(), &capacity);
    if (rc != 0) {
        Check(capacity > response.size());
        response.resize(capacity);
        rc = DRAV_C_CI_Ex(request.c_str(), response.data(), &capacity);
    }
    Check(rc == 0 && strlen(response.data()) + 1 == capacity);
    // Not cleared between inputs: an answer that ran past the limit is a buffer overflow.
    static char limited[DRAV_CI_ANSWER_LIMIT];
    DRAV_C_CI(request.c_str(), limited);
    Check(memchr(limited, '\0', sizeof(limited)) != nullptr);
    // An answer too long for it is the frame's refusal.
    static const char kTooLong[] = ",\"code\":2181562377}";
    const size_t length = strlen(limited);
    Check(capacity <= sizeof(limited) ||
          (length >= sizeof(kTooLong) - 1 &&
           strcmp(limited + length - (sizeof(kTooLong) - 1), kTooLong) == 0));
    cJSON* json = cJSON_Parse(response.data());
    Check(cJSON_IsObject(json));
    const cJSON* code = cJSON_GetObjectItem(json, "code");
    Check(cJSON_IsNumber(cJSON_GetObjectItem(json, "type")) && cJSON_IsNumber(code));
    if (code->valuedouble == 2181562459.0) {
        Check(cJSON_GetObjectItem(json, "data") == nullptr);
    }
    cJSON_Delete(json);
    return 0;
}
