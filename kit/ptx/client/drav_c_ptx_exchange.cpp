/*
 * Carries one request to the signing server and takes the binary answers out of its reply. Callers
 * turn values into JSON fragments with ptx_json_text and ptx_json_base64, join them with ptx_body,
 * send the result with ptx_post and hand the reply to ptx_result_members. No state is kept between
 * calls, and outputs count only after success.
 */
#include "ptx/client/drav_c_ptx_exchange.h"

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "net/https_post.h"
#include "util/drav_c_base64.h"

long ptx_post(const DRAV_PTX_CTX& context, const char* action, const std::string& body,
              uint32_t capacity, std::string* reply) {
    if (!context.HasServer()) {
        return DRAV_E_PTX_CONTEXT;
    }
    const std::string path = context.path + action;
    if (path.size() > DRAV_PTX_REQUEST_PATH_MAX || body.size() > UINT32_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    std::vector<char> buffer(capacity);
    // length goes in as the capacity and comes back as the size of the body, so the reply is cut
    // by count and not at a NUL.
    uint32_t length = capacity;
    const auto post = context.tls ? https_post : http_post;
    const long rc = post(context.host.c_str(), context.port, path.c_str(), body.c_str(),
                         static_cast<uint32_t>(body.size()), buffer.data(), &length);
    if (rc == 0) {
        reply->assign(buffer.data(), length);
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());  // a decryption's T2 reveals its plaintext
    return rc;
}

std::string ptx_body(std::initializer_list<std::pair<const char*, std::string>> members) {
    std::string body = "{";
    for (const auto& [name, value] : members) {
        // Only the brace stands before the first member, so a size above 1 calls for the comma.
        // Values go in as they are: the text 2 becomes a JSON number, and a string has to arrive
        // already quoted.
        body += (body.size() > 1 ? ", \"" : "\"") + std::string(name) + "\":" + value;
    }
    return body + "}";
}

bool ptx_json_text(const std::string& text, std::string* fragment) {
    const DravJson json(cJSON_CreateString(text.c_str()));
    const DravJsonText printed(json ? cJSON_PrintUnformatted(json.get()) : nullptr);
    if (!printed) {
        return false;
    }
    *fragment = printed.get();
    return true;
}

bool ptx_json_base64(const uint8_t* data, size_t size, std::string* fragment) {
    char* text = nullptr;
    if (size > UINT32_MAX || drav_c_utils_hex2b64(data, static_cast<uint32_t>(size), &text) != 0) {
        return false;
    }
    *fragment = std::string("\"") + text + "\"";
    OPENSSL_free(text);
    return true;
}

long ptx_result_members(const std::string& reply, std::initializer_list<PtxResultMember> members) {
    const DravJson outer(cJSON_Parse(reply.c_str()));
    const cJSON* result = cJSON_GetObjectItem(outer.get(), "result");
    if (!cJSON_IsString(result) || result->valuestring == nullptr) {
        return DRAV_E_JSON;
    }
    const DravJson inner(cJSON_Parse(result->valuestring));
    // Presence is checked for the whole list before anything is decoded, so a missing member
    // leaves the outputs untouched. An inner text that did not parse gives null lookups, which
    // fail the same test.
    for (const PtxResultMember& member : members) {
        const cJSON* value = cJSON_GetObjectItem(inner.get(), member.name);
        if (!cJSON_IsString(value) || value->valuestring == nullptr) {
            return DRAV_E_JSON;
        }
    }
    for (const PtxResultMember& member : members) {
        unsigned char* data = nullptr;
        const int length =
            l_base64_decode(cJSON_GetObjectItem(inner.get(), member.name)->valuestring, &data);
        // The sign is tested before the cast, as -1 would turn into a huge size. For a 32-byte
        // member 31 decoded bytes fail, while members copied earlier stay written.
        const bool fits = length >= 0 && static_cast<size_t>(length) == member.size;
        if (fits) {
            std::memcpy(member.out, data, member.size);
        }
        OPENSSL_clear_free(data, length > 0 ? static_cast<size_t>(length) : 0);
        if (!fits) {
            return -1;
        }
    }
    return 0;
}
