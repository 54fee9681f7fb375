#include "crypto/sm9/KvSm9Sm3.h"

#include <cstring>

#include "platform/base/KvMem.h"

namespace kvsm9 {

void SM3_init(Sm3Ctx* ctx) {
    mrSm3_Init(ctx);
}

void SM3_process(Sm3Ctx* ctx, const uint8_t* data, int32_t len) {
    if (len > 0) {
        mrSm3_Update(ctx, data, static_cast<uint64_t>(len));
    }
}

void SM3_done(Sm3Ctx* ctx, uint8_t digest[kSm3Bytes]) {
    mrSm3_Final(ctx, digest);
    KvMemSafeClear(ctx, sizeof *ctx);
}

void SM3_256(const uint8_t* data, int32_t len, uint8_t digest[kSm3Bytes]) {
    Sm3Ctx ctx;
    SM3_init(&ctx);
    SM3_process(&ctx, data, len);
    SM3_done(&ctx, digest);
}

void SM3_KDF(const uint8_t* z, int32_t zlen, int32_t klen, uint8_t* k) {
    uint8_t block[kSm3Bytes];
    uint32_t counter = 1;
    for (int32_t done = 0; done < klen; done += kSm3Bytes, ++counter) {
        const uint8_t ct[4] = {static_cast<uint8_t>(counter >> 24),
                               static_cast<uint8_t>(counter >> 16),
                               static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        Sm3Ctx ctx;
        SM3_init(&ctx);
        SM3_process(&ctx, z, zlen);
        SM3_process(&ctx, ct, sizeof ct);
        SM3_done(&ctx, block);
        const int32_t n = (klen - done < static_cast<int32_t>(kSm3Bytes)) ? klen - done : kSm3Bytes;
        std::memcpy(k + done, block, static_cast<size_t>(n));
    }
    KvMemSafeClear(block, sizeof block);
}

}  // namespace kvsm9
