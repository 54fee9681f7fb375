#include "ci/token/drav_c_ci_token_session.h"

#include <cjson/cJSON.h>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_answer.h"

std::string drav_c_ci_numbersObject(std::initializer_list<std::pair<const char*, double>> members) {
    DravJson object(cJSON_CreateObject());
    if (!object) {
        return std::string();
    }
    for (const auto& member : members) {
        if (cJSON_AddNumberToObject(object.get(), member.first, member.second) == nullptr) {
            return std::string();
        }
    }
    const DravJsonText printed(cJSON_PrintUnformatted(object.get()));
    return printed ? std::string(printed.get()) : std::string();
}

long drav_c_ci_answer(DRAV_RES_PARAM* res, long rc, const std::string& data) {
    uint32_t code = static_cast<uint32_t>(rc);
    if (code == DRAV_OK && !data.empty() &&
        !drav_c_ci_setData(res, data.data(), data.size(), DRAV_CI_DATA_TEXT)) {
        code = DRAV_E_MEMORY;
    }
    drav_c_ci_setCodeSigned(res, code);
    return code;
}
