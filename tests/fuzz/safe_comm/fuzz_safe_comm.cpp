// The receiving side of the payload protection on bytes from a peer: an authentication
// parameter of any shape, and a protected record (seed, parameter, payload) cut anywhere.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/channel/KvSafeCommunication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t length = static_cast<int32_t>(size > 4096 ? 4096 : size);
    SafeCommunication::VerifyAuthenticationParam(data, length);

    constexpr size_t kHead = KV_SAFE_SEED_SIZE + KV_SAFE_AUTH_SIZE;
    if (size > kHead) {
        std::vector<uint8_t> payload(data + kHead, data + size);
        payload.resize(payload.size() / 8 * 8);
        if (!payload.empty()) {
            SafeCommunication::DecryptPayload(data, payload.data(),
                                              static_cast<uint32_t>(payload.size()),
                                              data + KV_SAFE_SEED_SIZE, KV_SAFE_AUTH_SIZE);
        }
    }
    return 0;
}
