/*
 * Turns a request member that a command cannot use into one log record and the code to answer.
 * Both checks return DRAV_OK when the members pass; otherwise they end in drav_c_ci_refuse, which
 * writes the record and hands back the code it was given.
 */
#include "ci/record/drav_c_ci_require.h"

#include "log/drav_logger.h"

static const char* const kLogFile = "drav_c_ci_require.cpp";

namespace {

// "1", "1 or 2", "1, 2, 4 or 8".
std::string l_choices(std::initializer_list<uint32_t> values) {
    std::string text;
    size_t i = 0;
    for (const uint32_t value : values) {
        // A separator goes before each value but the first: for {1, 2, 4}, 2 gets ", " and 4, the
        // last, gets " or ".
        if (i > 0) {
            text += i + 1 == values.size() ? " or " : ", ";
        }
        text += std::to_string(value);
        ++i;
    }
    return text;
}

}  // namespace

uint32_t drav_c_ci_refuse(const DRAV_REQ_PARAM* req, const char* member, const std::string& why,
                          uint32_t rc) {
    // The text is built only when logging is on; the code is returned either way.
    if (drav_logger_enabled()) {
        const std::string text =
            "command " + std::to_string(req->type) + ": request member \"" + member + "\" " + why;
        DRAV_LOG(text.c_str(), static_cast<long>(rc));
    }
    return rc;
}

uint32_t drav_c_ci_refuseEmpty(const DRAV_REQ_PARAM* req, const DravCiText& text, uint32_t rc) {
    const char* why = text.chars == nullptr ? "is missing"
                      : text.field          ? "is missing or empty"
                                            : "is empty";
    return drav_c_ci_refuse(req, text.member, why, rc);
}

uint32_t drav_c_ci_require(const DRAV_REQ_PARAM* req, std::initializer_list<DravCiText> texts) {
    for (const DravCiText& text : texts) {
        // The list's order decides which member is named when several are empty.
        if (text.chars == nullptr || text.length == 0) {
            return drav_c_ci_refuseEmpty(req, text, DRAV_E_INVALID_ARGUMENT);
        }
    }
    return DRAV_OK;
}

uint32_t drav_c_ci_requireOneOf(const DRAV_REQ_PARAM* req, const char* member, uint32_t value,
                                std::initializer_list<uint32_t> allowed, uint32_t rc) {
    for (const uint32_t one : allowed) {
        if (value == one) {
            return DRAV_OK;
        }
    }
    return drav_c_ci_refuse(req, member, "is out of range (" + l_choices(allowed) + ")", rc);
}
