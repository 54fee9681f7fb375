// The exchange every operation of the collaborative API has with the signing server: a JSON body
// posted to the URL's path followed by the action's name ("PTXInit", "PTXGenKeyPair",
// "PTXSignature", "PTXDecrypt"), over TLS when the URL is https, and the reply body read into a
// buffer of the action's capacity. An operation's reply is a JSON object whose member "result" is
// a string holding the text of a JSON object with the answer's members, each base64 of a binary
// value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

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

// A request body on one line: {"name":value, "name":value}, each value a JSON fragment.
std::string ptx_body(std::initializer_list<std::pair<const char*, std::string>> members);
// A text as a JSON string fragment (quoted and escaped), and bytes as one in base64; false when
// memory is short.
bool ptx_json_text(const std::string& text, std::string* fragment);
bool ptx_json_base64(const uint8_t* data, size_t size, std::string* fragment);

// One binary member of an operation's result: its name and where its size bytes go.
struct PtxResultMember {
    const char* name;
    uint8_t* out;
    size_t size;
};

// Reads the members from the reply: 0; DRAV_E_JSON when the reply or its "result" is not JSON or
// lacks a member, or a member is not a string; -1 when a member is not base64 or not exactly
// its size. The decoded values are wiped from the kit's memory after the copy.
long ptx_result_members(const std::string& reply, std::initializer_list<PtxResultMember> members);
