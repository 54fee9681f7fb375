/*
 * Sends one request text through DRAV_C_CI and turns the JSON answer into a CiAnswer. Failures are
 * recorded in the running test, and the caller still gets an answer with its default values.
 */
#include "KitCiCall.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <vector>

#include "ci/frame/drav_ci.h"

namespace KitTest {

CiAnswer CiCall(const std::string& request) {
    // Room for the largest answers of the tests (signed data with attached content).
    std::vector<char> response(1 << 20);
    EXPECT_EQ(DRAV_C_CI(request.c_str(), response.data()), 0);
    CiAnswer answer;
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(response.data()),
                                                               cJSON_Delete);
    if (json == nullptr) {
        ADD_FAILURE() << "not JSON: " << response.data();
        return answer;
    }
    const cJSON* type = cJSON_GetObjectItem(json.get(), "type");
    const cJSON* code = cJSON_GetObjectItem(json.get(), "code");
    if (!cJSON_IsNumber(type) || !cJSON_IsNumber(code)) {
        ADD_FAILURE() << "no type or code: " << response.data();
        return answer;
    }
    // Read from valuedouble because cJSON's valueint stops at the int limit: 2181562459 would
    // become 2147483647.
    answer.type = static_cast<long long>(type->valuedouble);
    answer.code = static_cast<long long>(code->valuedouble);
    const cJSON* data = cJSON_GetObjectItem(json.get(), "data");
    // True for a member of any JSON type, while the text is copied only from a string.
    answer.hasData = data != nullptr;
    if (cJSON_IsString(data)) {
        answer.data = data->valuestring;
    }
    return answer;
}

}  // namespace KitTest
