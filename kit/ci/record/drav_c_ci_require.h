#pragma once
// A request refused for one of its members. Every refusal of a member that a command cannot use
// goes through here, so that each writes one diagnostic record on the kit's log callback that
// names the command, the member and why, and never the member's value (it may be a PIN or a
// key): `command 300: request member "pin" is missing or empty`. The codes the commands answer
// are theirs; the record carries the same code.
//
// Members are named as the command documents them: one field of the request holds several names
// ("raw", "dn", "newPin", ... fill val), and the handler knows which one it reads.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_record.h"

// Says why the member refuses the request and returns rc, the code the command answers.
uint32_t drav_c_ci_refuse(const DRAV_REQ_PARAM* req, const char* member, const std::string& why,
                          uint32_t rc = DRAV_E_INVALID_ARGUMENT);

// Says that a text holds nothing ("is missing", "is empty", or for a fixed field, where the two
// look alike, "is missing or empty") and returns rc.
uint32_t drav_c_ci_refuseEmpty(const DRAV_REQ_PARAM* req, const DravCiText& text, uint32_t rc);

// Texts the command requires: 0 when each holds at least one character, else
// DRAV_E_INVALID_ARGUMENT with the first that does not said to be missing or empty.
uint32_t drav_c_ci_require(const DRAV_REQ_PARAM* req, std::initializer_list<DravCiText> texts);

// A number that must be one of the values listed: 0, or rc with the member said to be out of
// range and the values it may take ("is out of range (1 or 2)").
uint32_t drav_c_ci_requireOneOf(const DRAV_REQ_PARAM* req, const char* member, uint32_t value,
                                std::initializer_list<uint32_t> allowed,
                                uint32_t rc = DRAV_E_INVALID_ARGUMENT);
