// The command frame as the software-key tests' application sees it: one request, its answer
// read back with cJSON.
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ci/frame/drav_ci.h"

namespace softkey_test {

struct Response {
    int64_t type = -1;
    int64_t code = 0;
    bool hasData = false;
    std::string data;
};

inline Response Ci(const std::string& request) {
    std::vector<char> buffer(1 << 16);
    EXPECT_EQ(DRAV_C_CI(request.c_str(), buffer.data()), 0);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(buffer.data()), cJSON_Delete);
    Response r;
    if (!json) {
        ADD_FAILURE() << "not JSON: " << buffer.data();
        return r;
    }
    r.type = int64_t(cJSON_GetNumberValue(cJSON_GetObjectItem(json.get(), "type")));
    r.code = int64_t(cJSON_GetNumberValue(cJSON_GetObjectItem(json.get(), "code")));
    const cJSON* data = cJSON_GetObjectItem(json.get(), "data");
    r.hasData = data != nullptr;
    if (cJSON_IsString(data)) {
        r.data = data->valuestring;
    }
    return r;
}

}  // namespace softkey_test
