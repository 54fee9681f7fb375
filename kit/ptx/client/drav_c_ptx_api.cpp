/*
 * Creates and releases the client context of the collaborative calls and reads single string
 * members out of JSON text. Creation splits the URL, greets the server and then reads the device
 * number; the context stays in a local owner until these steps have passed, so a failed call
 * leaves the caller with null. Without a usable URL the server steps are skipped and the host
 * stays empty. The caller owns the context until DRAV_C_PTX_Finalize.
 */
#include "ptx/client/drav_c_ptx_api.h"

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/ocsp.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/drav_c_api.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_exchange.h"

namespace {

constexpr size_t kShortestServerUrl = 11;
constexpr long kUrlUnparsed = -1;

// The server's host, port, path and scheme from the context's URL: 0 or kUrlUnparsed.
long l_splitUrl(DRAV_PTX_CTX* context) {
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    int tls = 0;
    if (OCSP_parse_url(context->url.c_str(), &host, &port, &path, &tls) != 1) {
        return kUrlUnparsed;
    }
    const DravOpenSslText ownedHost(host), ownedPort(port), ownedPath(path);
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so it is zeroed first. The
    // test below also refuses an empty port, trailing text such as 80x, and numbers outside 1 to
    // 65535.
    errno = 0;
    const long number = std::strtol(port, &end, 10);
    if (errno != 0 || end == port || *end != '\0' || number <= 0 || number > 65535) {
        return kUrlUnparsed;
    }
    context->host = host;
    context->path = path;
    context->port = static_cast<int>(number);
    context->tls = tls != 0;
    return 0;
}

// The reachability exchange: the server must answer "PTXInit" with a JSON object whose "status"
// is 200.
long l_greetServer(const DRAV_PTX_CTX& context) {
    std::string reply;
    const long rc = ptx_post(context, "PTXInit", "{}", DRAV_PTX_REPLY_INIT, &reply);
    if (rc != 0) {
        return rc;
    }
    const DravJson json(cJSON_Parse(reply.c_str()));
    const cJSON* status = cJSON_GetObjectItem(json.get(), "status");
    // Text that is not JSON parses to null, and the lookup in null gives null, so this one test
    // covers both cases.
    if (status == nullptr) {
        return DRAV_E_JSON;
    }
    // The type counts: a status given as the string "200" is refused.
    return cJSON_IsNumber(status) && status->valuedouble == 200 ? 0 : DRAV_E_HTTP;
}

long l_initialize(DRAV_PTX_CTX** out, const char* parameters, const char* url, uint32_t urlLen) {
    auto context = std::make_unique<DRAV_PTX_CTX>();
    if (url != nullptr && std::strlen(url) >= kShortestServerUrl) {
        context->url.assign(url, strnlen(url, urlLen));
        if (context->url.size() > DRAV_PTX_URL_MAX) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        long rc = l_splitUrl(context.get());
        if (rc == 0) {
            rc = l_greetServer(*context);
        }
        if (rc != 0) {
            return rc;
        }
    }
    const long rc = drav_ptx_json_string(parameters, "DeviceNumber", &context->deviceNumber);
    if (rc != 0) {
        return rc;
    }
    if (context->deviceNumber.size() > DRAV_PTX_DEVICE_NUMBER_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // An empty number returns 0 but hands out no context, so callers must test the pointer as well
    // as the result.
    if (!context->deviceNumber.empty()) {
        *out = context.release();
    }
    return 0;
}

}  // namespace

long DRAV_C_PTX_Initialize(DRAV_PTX_CTX** context, const char* parameters, uint32_t,
                           const char* url, uint32_t urlLen) {
    if (context == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *context = nullptr;
    return drav_c_barrier<long>(DRAV_E_MEMORY,
                                [&] { return l_initialize(context, parameters, url, urlLen); });
}

long DRAV_C_PTX_Finalize(DRAV_PTX_CTX* context) {
    delete context;
    return 0;
}

long DRAV_C_PTX_GetVersion(uint32_t* version) {
    return l_GetVersion(version);
}

long drav_ptx_json_string(const char* jsonText, const char* key, std::string* out) {
    if (jsonText == nullptr || key == nullptr) {
        return DRAV_E_JSON;
    }
    const DravJson json(cJSON_Parse(jsonText));
    const cJSON* member = cJSON_GetObjectItem(json.get(), key);
    if (!cJSON_IsString(member) || member->valuestring == nullptr) {
        return DRAV_E_JSON;
    }
    // Copied while json still owns the text; on failure out keeps its old value.
    out->assign(member->valuestring);
    return 0;
}

long l_GetCStringFromJsonByKey(const char* jsonText, const char* key, char* out) {
    if (out == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        std::string value;
        const long rc = drav_ptx_json_string(jsonText, key, &value);
        if (rc == 0) {
            std::memcpy(out, value.data(), value.size());
        }
        return rc;
    });
}
