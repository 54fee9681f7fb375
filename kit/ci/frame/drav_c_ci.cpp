#include "ci/frame/drav_c_ci.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "ci/frame/drav_c_ci_redact.h"
#include "ci/frame/drav_c_ci_table.h"
#include "ci/record/drav_c_ci_answer.h"
#include "log/drav_logger.h"

namespace {

static const char* const kLogFile = "drav_c_ci";
constexpr size_t kIosMargin = 1024;

// The request and response records of one call; the request's secrets are cleared at the end.
struct CiRecords {
    DRAV_REQ_PARAM req;
    DRAV_RES_PARAM res;
    CiRecords() : req{}, res{} {}
    ~CiRecords() {
        l_freeMallocInDRAV_REQ_PARAM(&req);
        l_freeMallocInDRAV_RES_PARAM(&res);
        OPENSSL_cleanse(&req, sizeof(req));
    }
    CiRecords(const CiRecords&) = delete;
    CiRecords& operator=(const CiRecords&) = delete;
};

// Parses, dispatches and serialises one request.
std::string l_run(const char* request) {
    if (drav_logger_enabled()) {
        DRAV_LOG(drav_c_ci_redactRequest(request).c_str(), 0);
    }
    auto records = std::make_unique<CiRecords>();
    const uint32_t parsed = l_GetDRAV_REQ_PARAM(request, &records->req);
    DRAV_LOG("l_GetDRAV_REQ_PARAM result:", parsed);
    DRAV_RES_PARAM& res = records->res;
    if (parsed != DRAV_OK) {
        res.type = 0;
        drav_c_ci_setCodeUnsigned(&res, DRAV_E_INVALID_ARGUMENT);
    } else {
        res.type = records->req.type;
        const DRAV_CI_HANDLER handler = drav_c_ci_handler(records->req.type);
        if (handler == nullptr) {
            drav_c_ci_setCodeUnsigned(&res, DRAV_E_INVALID_ARGUMENT);
        } else {
            handler(&records->req, &res);
        }
    }
    l_freeMallocInDRAV_REQ_PARAM(&records->req);
    std::string response = drav_c_ci_responseText(&res);
    l_freeMallocInDRAV_RES_PARAM(&res);
    if (drav_logger_enabled()) {
        DRAV_LOG(drav_c_ci_redactResponse(response).c_str(), 0);
    }
    return response;
}

// The text of a failure the frame could not even serialise (memory ran out).
const char kOutOfMemory[] = "{\"type\":0,\"code\":2181562369}";

}  // namespace

long DRAV_C_CI(const char* request, char* response) {
    if (response == nullptr) {
        return 0;
    }
    const bool done = drav_c_barrier<bool>(false, [&] {
        const std::string text = l_run(request);
        std::memcpy(response, text.c_str(), text.size() + 1);
        return true;
    });
    if (!done) {
        std::memcpy(response, kOutOfMemory, sizeof(kOutOfMemory));
    }
    return 0;
}

long DRAV_C_IOS_Interface(const char* request, char* response) {
    if (request == nullptr) {
        return DRAV_C_CI(request, response);
    }
    const size_t n = strlen(request);
    std::vector<char> copy;
    if (!drav_c_barrier<bool>(false, [&] {
            copy.assign(n + kIosMargin, '\0');
            return true;
        })) {
        return DRAV_C_CI(nullptr, response);
    }
    std::memcpy(copy.data(), request, n);
    return DRAV_C_CI(copy.data(), response);
}

long DRAV_C_CI_Ex(const char* request, char* response, uint32_t* capacity) {
    if (request == nullptr || response == nullptr || capacity == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        const std::string text = l_run(request);
        const size_t needed = text.size() + 1;
        if (*capacity < needed) {
            *capacity = static_cast<uint32_t>(needed);
            return DRAV_E_BUFFER_TOO_SMALL;
        }
        std::memcpy(response, text.c_str(), needed);
        *capacity = static_cast<uint32_t>(needed);
        return 0;
    });
}
