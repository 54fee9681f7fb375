#include "ptx/client/drav_c_ptx_exchange.h"

#include <cstring>
#include <vector>

#include "base/drav_c_codes.h"
#include "net/https_post.h"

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
    uint32_t length = capacity;
    const auto post = context.tls ? https_post : http_post;
    const long rc = post(context.host.c_str(), context.port, path.c_str(), body.c_str(),
                         static_cast<uint32_t>(body.size()), buffer.data(), &length);
    if (rc != 0) {
        return rc;
    }
    reply->assign(buffer.data(), length);
    return 0;
}
