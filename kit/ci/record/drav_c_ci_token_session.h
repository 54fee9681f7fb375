#pragma once
// The token session of a command: a kit handle opened for the request's keySN (the first-device
// rule does not apply) and ended when the command has its answer, also when opening failed.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "api/drav_c_api.h"

class CDravCiToken {
public:
    // devType is passed as DRAV_C_Initialize's reserved word.
    explicit CDravCiToken(const char* keySN, uint32_t devType = 0)
        : rc_(DRAV_C_Initialize(&handle_, devType, keySN, 0)) {}
    ~CDravCiToken() { DRAV_C_Finalize(handle_); }
    CDravCiToken(const CDravCiToken&) = delete;
    CDravCiToken& operator=(const CDravCiToken&) = delete;

    DRAV_HANDLE Handle() const { return handle_; }
    // The result of opening.
    long Result() const { return rc_; }

private:
    DRAV_HANDLE handle_ = nullptr;
    long rc_;
};

// A JSON object of number members, in order, as its unformatted text (built with cJSON); empty
// when memory is short.
std::string drav_c_ci_numbersObject(std::initializer_list<std::pair<const char*, double>> members);
