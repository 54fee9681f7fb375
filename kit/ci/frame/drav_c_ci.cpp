// The frame of the JSON command interface: parses the request into DRAV_REQ_PARAM, runs the
// handler of the command's slot (ci/record/drav_c_ci_commands.h) and writes the response from
// DRAV_RES_PARAM.

#include "ci/frame/drav_ci.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/frame/drav_c_ci_redact.h"
#include "ci/frame/drav_c_ci_table.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_limits.h"
#include "log/drav_logger.h"

namespace {

static const char* const kLogFile = "drav_c_ci";
constexpr size_t kIosMargin = 1024;

// The request and response records of one call; the request's secrets are cleared at the end.
// The request is left to the parser, which zero-fills it first.
struct CiRecords {
    DRAV_REQ_PARAM req;
    DRAV_RES_PARAM res;
    CiRecords() : res{} {}
    ~CiRecords() {
        drav_c_ci_clearRequest(&req);
        l_freeMallocInDRAV_RES_PARAM(&res);
    }
    CiRecords(const CiRecords&) = delete;
    CiRecords& operator=(const CiRecords&) = delete;
};

// Parses, dispatches and writes the answer of one request, at most `limit` bytes with its NUL:
// false when memory is short.
bool l_run(const char* request, size_t limit, CDravWiped* answer) {
    DRAV_DEBUG(drav_c_ci_redactRequest(request).c_str(), 0);
    auto records = std::make_unique<CiRecords>();
    const uint32_t parsed = l_GetDRAV_REQ_PARAM(request, &records->req);
    DRAV_DEBUG("l_GetDRAV_REQ_PARAM result:", parsed);
    DRAV_RES_PARAM& res = records->res;
    if (parsed != DRAV_OK) {
        res.type = 0;
        drav_c_ci_reply(&res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kUnsigned);
    } else {
        res.type = records->req.type;
        const DRAV_CI_HANDLER handler = drav_c_ci_handler(records->req.type);
        if (handler == nullptr) {
            const std::string why = "no command " + std::to_string(records->req.type) +
                                    " in this build (request member \"type\")";
            DRAV_LOG(why.c_str(), DRAV_E_INVALID_ARGUMENT);
            drav_c_ci_reply(&res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kUnsigned);
        } else {
            handler(&records->req, &res);
        }
    }
    l_freeMallocInDRAV_REQ_PARAM(&records->req);
    const bool written = drav_c_ci_writeResponse(&res, limit, answer);
    l_freeMallocInDRAV_RES_PARAM(&res);
    if (written) {
        DRAV_DEBUG(drav_c_ci_redactResponse(answer->chars()).c_str(), 0);
    }
    return written;
}

// The text of a failure the frame could not even write (memory ran out).
const char kOutOfMemory[] = "{\"type\":0,\"code\":2181562369}";

}  // namespace

long DRAV_C_CI(const char* request, char* response) {
    if (response == nullptr) {
        return 0;
    }
    CDravWiped answer;
    if (drav_c_barrier<bool>(false,
                             [&] { return l_run(request, DRAV_CI_ANSWER_LIMIT, &answer); })) {
        std::memcpy(response, answer.data(), answer.size());
    } else {
        std::memcpy(response, kOutOfMemory, sizeof(kOutOfMemory));
    }
    return 0;
}

long DRAV_C_IOS_Interface(const char* request, char* response) {
    if (request == nullptr) {
        return DRAV_C_CI(request, response);
    }
    // The copy holds the request's PINs and keys: cleared before it is freed.
    const size_t n = strlen(request);
    CDravWiped copy;
    if (!copy.Allocate(n + kIosMargin)) {
        return DRAV_C_CI(nullptr, response);
    }
    std::memcpy(copy.data(), request, n);
    return DRAV_C_CI(copy.chars(), response);
}

long DRAV_C_CI_Ex(const char* request, char* response, uint32_t* capacity) {
    if (request == nullptr || response == nullptr || capacity == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // No answer is longer than its length word can tell.
    CDravWiped answer;
    if (!drav_c_barrier<bool>(false, [&] { return l_run(request, UINT32_MAX, &answer); })) {
        return DRAV_E_MEMORY;
    }
    const uint32_t needed = static_cast<uint32_t>(answer.size());
    if (*capacity < needed) {
        *capacity = needed;
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(response, answer.data(), needed);
    *capacity = needed;
    return 0;
}
