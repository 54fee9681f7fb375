// Updates and the final call of the multi-part context.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "platform/base/KvWiped.h"
#include "base/symm/KvSymmCtx.h"

namespace {

// What an update hands out (whole bytes) and keeps pending (the last keep bytes of the input).
struct BlkSplitTag {
    uint32_t whole;
    uint32_t keep;
};

BlkSplitTag Split(const KvSymmCtx* ctx, uint32_t encrypt, uint32_t inLen) {
    const uint64_t total = static_cast<uint64_t>(ctx->pendingCount) + inLen;
    const uint32_t rest = static_cast<uint32_t>(total % ctx->block);
    BlkSplitTag split{static_cast<uint32_t>(total - rest), rest};
    if (encrypt == 0 && ctx->padding != 0) {
        // The last block may hold the padding: it stays back for the final call.
        if (total <= ctx->block) {
            return {0, inLen};
        }
        if (rest == 0) {
            split.whole -= ctx->block;
            split.keep = ctx->block;
        }
    }
    return split;
}

}  // namespace

uint32_t KvSymmCtxUpdate(KvSymmCtx* ctx, uint32_t encrypt, uint8_t* out, uint32_t* length,
                         const uint8_t* in, uint32_t inLen) {
    if (ctx == nullptr || length == nullptr || in == nullptr || inLen == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (static_cast<uint64_t>(ctx->pendingCount) + inLen > UINT32_MAX) {
        return KV_ERR_INVALID_LENGTH;
    }
    const BlkSplitTag split = Split(ctx, encrypt, inLen);
    uint32_t rc = KV_OK;
    if (!KvOutputRoom(out, split.whole, length, &rc)) {
        return rc;
    }
    if (split.whole == 0) {
        std::memcpy(ctx->pending + ctx->pendingCount, in, inLen);
        ctx->pendingCount += inLen;
        *length = 0;
        return KV_OK;
    }
    // The output may be the input: what stays pending is taken out before the output is
    // written, and the whole blocks are put together in the output.
    KvWipedArray<KV_SYMM_CTX_MAX> kept;
    std::memcpy(kept.data(), in + inLen - split.keep, split.keep);
    std::memmove(out + ctx->pendingCount, in, split.whole - ctx->pendingCount);
    std::memcpy(out, ctx->pending, ctx->pendingCount);
    KvWipedArray<KV_SYMM_CTX_MAX> lastCipher;
    std::memcpy(lastCipher.data(), out + split.whole - ctx->block, ctx->block);
    uint32_t n = split.whole;
    rc = ctx->step(ctx, encrypt, out, split.whole, out, &n);
    if (rc != KV_OK) {
        return rc;
    }
    if (ctx->mode == KV_SYMM_MODE_CBC) {
        std::memcpy(ctx->iv, encrypt != 0 ? out + split.whole - ctx->block : lastCipher.data(),
                    ctx->block);
    }
    KvMemSafeClear(ctx->pending, sizeof ctx->pending);
    std::memcpy(ctx->pending, kept.data(), split.keep);
    ctx->pendingCount = split.keep;
    *length = split.whole;
    return KV_OK;
}

uint32_t KvSymmCtxFinal(KvSymmCtx* ctx, uint32_t encrypt, uint8_t* out, uint32_t* length) {
    if (ctx == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t block = ctx->block;
    if (ctx->padding == 0) {
        if (ctx->pendingCount != 0) {
            return KV_ERR_INVALID_LENGTH;
        }
        *length = 0;
        return KV_OK;
    }
    uint32_t rc = KV_OK;
    KvWipedArray<KV_SYMM_CTX_MAX> work;
    uint32_t n = block;
    if (encrypt != 0) {
        if (!KvOutputRoom(out, block, length, &rc)) {
            return rc;
        }
        rc = KvPkcs7Pad(block, ctx->pending, ctx->pendingCount, work.data(), &n);
        if (rc == KV_OK) {
            rc = ctx->step(ctx, 1, work.data(), block, out, &n);
        }
    } else {
        if (ctx->pendingCount != block) {
            return KV_ERR_INVALID_LENGTH;
        }
        rc = ctx->step(ctx, 0, ctx->pending, block, work.data(), &n);
        if (rc == KV_OK) {
            rc = KvPkcs7Unpad(block, work.data(), block, &n);
        }
        if (rc == KV_OK && !KvOutputRoom(out, n, length, &rc)) {
            return rc;
        }
        if (rc == KV_OK) {
            std::memcpy(out, work.data(), n);
        }
    }
    if (rc != KV_OK) {
        return rc;
    }
    if (ctx->mode == KV_SYMM_MODE_CBC) {
        std::memcpy(ctx->iv, encrypt != 0 ? out : ctx->pending, block);
    }
    KvMemSafeClear(ctx->pending, sizeof ctx->pending);
    ctx->pendingCount = 0;
    *length = n;
    return KV_OK;
}
