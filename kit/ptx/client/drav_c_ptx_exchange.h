// The exchange every operation of the collaborative API has with the signing server: a JSON body
// posted to the URL's path followed by the action's name ("PTXInit", "PTXGenKeyPair",
// "PTXSignature", "PTXDecrypt"), over TLS when the URL is https, and the reply body read into a
// buffer of the action's capacity.
#pragma once

#include <cstdint>
#include <string>

#include "ptx/client/drav_c_ptx_ctx.h"

// Reply capacities of the actions, in bytes with the terminating NUL.
constexpr uint32_t DRAV_PTX_REPLY_INIT = 1024;
constexpr uint32_t DRAV_PTX_REPLY_KEY_PAIR = 390;
constexpr uint32_t DRAV_PTX_REPLY_SIGNATURE = 780;
constexpr uint32_t DRAV_PTX_REPLY_DECRYPT = 260;

constexpr size_t DRAV_PTX_REQUEST_PATH_MAX = 512;

// 0 with the reply body in reply; DRAV_E_PTX_CONTEXT for a context without a server;
// DRAV_E_INVALID_ARGUMENT when the request path would exceed 512 bytes; the post's code
// otherwise (DRAV_E_HTTP when the server cannot be reached, answers with an error status or a
// body that does not fit the capacity).
long ptx_post(const DRAV_PTX_CTX& context, const char* action, const std::string& body,
              uint32_t capacity, std::string* reply);
