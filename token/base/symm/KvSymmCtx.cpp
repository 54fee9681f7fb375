#include "base/symm/KvSymmCtx.h"

#include <cstring>
#include <new>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/symm/KvSymm.h"

namespace {

uint32_t StepEcb(const KvSymmCtx* ctx, uint32_t encrypt, const uint8_t* in, uint32_t len,
                 uint8_t* out, uint32_t* outLen) {
    return encrypt != 0 ? KvSymmEncEcb(ctx->algorithm, ctx->key, in, len, out, outLen)
                        : KvSymmDecEcb(ctx->algorithm, ctx->key, in, len, out, outLen);
}

uint32_t StepCbc(const KvSymmCtx* ctx, uint32_t encrypt, const uint8_t* in, uint32_t len,
                 uint8_t* out, uint32_t* outLen) {
    return encrypt != 0 ? KvSymmEncCbc(ctx->algorithm, ctx->key, ctx->iv, in, len, out, outLen)
                        : KvSymmDecCbc(ctx->algorithm, ctx->key, ctx->iv, in, len, out, outLen);
}

uint32_t StepInvalid(const KvSymmCtx*, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    return KV_ERR_INVALID_PARAM;
}

KvSymmStepFn StepOf(uint32_t mode) {
    switch (mode) {
        case KV_SYMM_MODE_ECB:
            return StepEcb;
        case KV_SYMM_MODE_CBC:
            return StepCbc;
        default:
            return StepInvalid;
    }
}

uint32_t CheckArgs(const KvSymmCtx* ctx, const uint32_t* length, const uint8_t* in,
                   uint32_t inLen) {
    return ctx == nullptr || length == nullptr || in == nullptr || inLen == 0 ? KV_ERR_INVALID_PARAM
                                                                              : KV_OK;
}

}  // namespace

uint32_t KvSymmCtxInit(KvSymmCtx* ctx, uint32_t callerValue, uint32_t algorithm, uint32_t block,
                       const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t ivLen,
                       uint32_t mode, uint32_t padding) {
    if (algorithm == KV_SYMM_RC4_128) {
        return KV_ERR_NOT_SUPPORTED;  // a stream cipher has no blocks to feed
    }
    uint32_t algBlock = 0;
    uint32_t algKeyLen = 0;
    const uint32_t rc = KvSymmGetInfo(algorithm, &algBlock, &algKeyLen);
    if (rc != KV_OK) {
        return rc;
    }
    if (ctx == nullptr || key == nullptr || block == 0 || block > KV_SYMM_CTX_MAX ||
        block != algBlock || keyLen != algKeyLen || keyLen > KV_SYMM_CTX_MAX ||
        ivLen > KV_SYMM_CTX_MAX || (iv == nullptr && ivLen != 0) || mode > KV_SYMM_MODE_CBC) {
        return KV_ERR_INVALID_PARAM;
    }
    KvSymmCtx made{};
    made.callerValue = callerValue;
    made.step = StepOf(mode);
    made.algorithm = algorithm;
    made.block = block;
    made.mode = mode;
    made.padding = padding;
    std::memcpy(made.key, key, keyLen);
    if (ivLen != 0) {
        std::memcpy(made.iv, iv, ivLen);
    }
    *ctx = made;
    KvMemSafeClear(&made, sizeof made);
    return KV_OK;
}

uint32_t KvSymmCtxCreate(uint32_t callerValue, uint32_t algorithm, uint32_t block,
                         const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t ivLen,
                         uint32_t mode, uint32_t padding, KvSymmCtx** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    auto* ctx = new (std::nothrow) KvSymmCtx{};
    if (ctx == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    const uint32_t rc =
        KvSymmCtxInit(ctx, callerValue, algorithm, block, key, keyLen, iv, ivLen, mode, padding);
    if (rc != KV_OK) {
        KvSymmCtxFree(ctx);
        return rc;
    }
    *out = ctx;
    return KV_OK;
}

void KvSymmCtxFree(KvSymmCtx* ctx) {
    if (ctx != nullptr) {
        KvMemSafeClear(ctx, sizeof *ctx);
        delete ctx;
    }
}

uint32_t KvSymmCtxOneShot(KvSymmCtx* ctx, uint32_t encrypt, uint8_t* out, uint32_t* length,
                          const uint8_t* in, uint32_t inLen) {
    uint32_t rc = CheckArgs(ctx, length, in, inLen);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t block = ctx->block;
    const bool pad = ctx->padding != 0;
    if ((!pad || encrypt == 0) && inLen % block != 0) {
        return KV_ERR_INVALID_LENGTH;
    }
    uint32_t size = inLen;
    if (pad && encrypt != 0) {
        if (inLen / block >= UINT32_MAX / block) {
            return KV_ERR_INVALID_LENGTH;
        }
        size = block * (inLen / block + 1);
    }
    if (!KvOutputRoom(out, size, length, &rc)) {
        return rc;
    }
    uint32_t n = size;
    if (pad && encrypt != 0) {
        rc = KvPkcs7Pad(block, in, inLen, out, &n);
        in = out;
    }
    if (rc == KV_OK) {
        rc = ctx->step(ctx, encrypt, in, size, out, &n);
    }
    if (rc == KV_OK && pad && encrypt == 0) {
        rc = KvPkcs7Unpad(block, out, size, &n);
    }
    if (rc == KV_OK) {
        *length = n;
    }
    return rc;
}

namespace {

// The output size of one direction from the pending and new bytes: the size rule of that
// direction applied to the total and its whole blocks.
using KvSizeRule = uint32_t (*)(const KvSymmCtx* ctx, uint64_t total, uint64_t whole,
                                uint32_t final, uint64_t* n);

uint32_t EncryptRule(const KvSymmCtx* ctx, uint64_t total, uint64_t whole, uint32_t final,
                     uint64_t* n) {
    if (final != 0 && ctx->padding != 0) {
        *n = whole + ctx->block;
    } else if (final != 0 && whole != total) {
        return KV_ERR_INVALID_LENGTH;
    }
    return KV_OK;
}

uint32_t DecryptRule(const KvSymmCtx* ctx, uint64_t total, uint64_t whole, uint32_t final,
                     uint64_t* n) {
    if (final != 0 && whole != total) {
        return KV_ERR_INVALID_LENGTH;
    }
    // A padded decryption keeps its last block back until the final call, as the update does.
    if (final == 0 && ctx->padding != 0 && whole == total && whole != 0) {
        *n = whole - ctx->block;
    }
    return KV_OK;
}

uint32_t OutputSize(const KvSymmCtx* ctx, uint32_t* size, uint32_t inLen, uint32_t final,
                    KvSizeRule rule) {
    if (ctx == nullptr || size == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint64_t total = static_cast<uint64_t>(ctx->pendingCount) + inLen;
    const uint64_t whole = total - total % ctx->block;
    uint64_t n = whole;
    const uint32_t rc = rule(ctx, total, whole, final, &n);
    if (rc != KV_OK) {
        return rc;
    }
    if (n > UINT32_MAX) {
        return KV_ERR_INVALID_LENGTH;
    }
    *size = static_cast<uint32_t>(n);
    return KV_OK;
}

}  // namespace

uint32_t KvSymmCtxEncryptSize(const KvSymmCtx* ctx, uint32_t* size, uint32_t inLen,
                              uint32_t final) {
    return OutputSize(ctx, size, inLen, final, EncryptRule);
}

uint32_t KvSymmCtxDecryptSize(const KvSymmCtx* ctx, uint32_t* size, uint32_t inLen,
                              uint32_t final) {
    return OutputSize(ctx, size, inLen, final, DecryptRule);
}
