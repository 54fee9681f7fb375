// Any input either is refused or decompresses within the room given (an exact-size buffer, so
// a write beyond it is caught), and what it gave compresses and decompresses back to itself.
// A first byte of 0 puts the rest through compression first, so the round trip of every
// input is checked as well.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/lz4/KvLz4.h"

namespace {

constexpr uint32_t kRoom = 1 << 17;

std::vector<uint8_t> Compress(KvLz4Ctx* ctx, const uint8_t* data, uint32_t size) {
    uint32_t n = 0;
    if (KvLz4Compress(ctx, 1, data, size, nullptr, &n) != KV_OK) {
        std::abort();
    }
    std::vector<uint8_t> out(n);
    if (KvLz4Compress(ctx, 1, data, size, out.data(), &n) != KV_OK) {
        std::abort();
    }
    out.resize(n);
    return out;
}

void RoundTrip(KvLz4Ctx* ctx, const uint8_t* data, uint32_t size) {
    const std::vector<uint8_t> packed = Compress(ctx, data, size);
    std::vector<uint8_t> back(size);
    uint32_t n = size;
    if (KvLz4Decompress(packed.data(), static_cast<uint32_t>(packed.size()), back.data(), &n) !=
            KV_OK ||
        n != size || std::memcmp(back.data(), data, size) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 16)) {
        return 0;
    }
    KvLz4Ctx* ctx = nullptr;
    if (KvLz4CtxCreate(&ctx) != KV_OK) {
        std::abort();
    }
    const uint8_t* body = data + 1;
    const auto bodyLen = static_cast<uint32_t>(size - 1);
    if (data[0] == 0) {
        RoundTrip(ctx, body, bodyLen);
    } else {
        // The room varies with the first byte, down to nothing at all.
        const uint32_t room = data[0] == 0xFF ? 0 : kRoom >> (data[0] % 18);
        std::vector<uint8_t> out(room);
        uint32_t n = room;
        uint8_t none = 0;
        const uint32_t rc = KvLz4Decompress(body, bodyLen, room == 0 ? &none : out.data(), &n);
        if (rc == KV_OK) {
            if (n > room) {
                std::abort();
            }
            if (n != 0) {
                RoundTrip(ctx, out.data(), n);
            }
        } else if (rc != KV_ERR_INVALID_DATA) {
            std::abort();
        }
    }
    KvLz4CtxFree(&ctx);
    return 0;
}
