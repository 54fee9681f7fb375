// The request context and the info built through it.

#include <cstring>
#include <memory>
#include <new>

#include "platform/base/KvMem.h"
#include "crypto/pki/KvPkiTree.h"
#include "base/p10/KvP10Parts.h"

namespace {

// KvP10BuildInfo can return at any step without leaking: the context then goes through KvP10Free,
// which also releases the subject copy and wipes the key records, as a plain delete would not.
struct CtxFree {
    void operator()(KvP10Ctx* ctx) const { KvP10Free(ctx); }
};
using CtxPtr = std::unique_ptr<KvP10Ctx, CtxFree>;

}  // namespace

// Writes *out on success only. The caller owns the context and must hand it to KvP10Free.
uint32_t KvP10CtxNew(uint32_t kind, KvP10Ctx** out) {
    if (out == nullptr || kind > 1) {
        return KV_ERR_INVALID_PARAM;
    }
    // The braces zero the whole context, so keySet, attrKeySet and signatureSet start at 0 and the
    // subject at null; the encoders rely on these to tell what has been set.
    auto* ctx = new (std::nothrow) KvP10Ctx{};
    if (ctx == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    ctx->kind = kind;
    *out = ctx;
    return KV_OK;
}

// Keeps a copy with its NUL, so the caller's text may go away afterwards. The old subject is freed
// only once the copy exists: a failed call leaves the earlier one in place.
uint32_t KvP10SetSubject(KvP10Ctx* ctx, const char* text) {
    if (ctx == nullptr || text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const size_t n = std::strlen(text);
    void* copy = nullptr;
    // The size with its NUL has to fit 32 bits: a text of 0xFFFFFFFF characters would need
    // 0x100000000 bytes, which the cast would turn into 0.
    if (n >= UINT32_MAX || KvMemAlloc(&copy, text, static_cast<uint32_t>(n + 1)) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    void* old = ctx->subject;
    KvMemFree(&old);
    ctx->subject = static_cast<char*>(copy);
    return KV_OK;
}

uint32_t KvP10SetKey(KvP10Ctx* ctx, const BlkAsymKeyTag* key) {
    if (ctx == nullptr || key == nullptr || !KvP10KeyUsable(key)) {
        return KV_ERR_INVALID_PARAM;
    }
    ctx->key = *key;
    ctx->keySet = 1;
    return KV_OK;
}

// The key's kind is not looked at here. A named-curve key is accepted and fails only when the info
// is built, where AttrKeyBytes takes RSA and SM2 alone.
uint32_t KvP10SetAttrKey(KvP10Ctx* ctx, const BlkAsymKeyTag* key) {
    if (ctx == nullptr || key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    ctx->attrKey = *key;
    ctx->attrKeySet = 1;
    return KV_OK;
}

// Needs the key first, because the signature comes without a length: the key decides how many
// bytes are read, 256 for RSA of 2,048 bits and 64 for SM2. The buffer must hold that many.
uint32_t KvP10SetSignature(KvP10Ctx* ctx, const uint8_t* signature, uint32_t hashKind) {
    if (ctx == nullptr || signature == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->keySet == 0) {
        return KV_ERR_NOT_SET_UP;
    }
    const uint32_t size = KvP10SignatureSize(&ctx->key);
    char oid[KV_P10_OID_TEXT_MAX];
    // The bound protects the fixed signature array; RSA of 4,096 bits gives 512 bytes and just
    // fills it.
    uint32_t rc = size == 0 || size > KV_P10_SIGNATURE_MAX
                      ? KV_ERR_INVALID_PARAM
                      : KvP10SignAlgOid(ctx->key.algorithm, hashKind, oid);
    uint32_t algIdLen = 0;
    if (rc == KV_OK) {
        algIdLen = KvP10AlgIdDer(oid, ctx->algId);
        rc = algIdLen == 0 ? KV_ERR_INVALID_PARAM : KV_OK;
    }
    if (rc != KV_OK) {
        return rc;
    }
    std::memcpy(ctx->signature, signature, size);
    ctx->signatureLen = size;
    ctx->algIdLen = algIdLen;
    ctx->hashKind = hashKind;
    ctx->signatureSet = 1;
    return KV_OK;
}

uint32_t KvP10EncodeInfo(const KvP10Ctx* ctx, uint8_t* out, uint32_t* length) {
    if (ctx == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->keySet == 0 || ctx->subject == nullptr) {
        return KV_ERR_NOT_SET_UP;
    }
    KvTree info;
    const uint32_t rc = KvP10NewInfo(ctx, info.out());
    return rc == KV_OK ? KvBerTreeFlat(info.get(), out, length) : rc;
}

// Builds the info again from the context instead of keeping the bytes that were signed. The
// signature matches only if subject, key, attribute key and, with an attribute key, the
// process-wide challenge password are the same as when the info was signed. KvP10Assemble takes
// the signed bytes themselves.
uint32_t KvP10EncodeSigned(const KvP10Ctx* ctx, uint8_t* out, uint32_t* length) {
    if (ctx == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->signatureSet == 0) {
        return KV_ERR_NOT_SET_UP;
    }
    KvTree tree;
    uint32_t rc = KvP10NewInfo(ctx, tree.out());
    KvBlock info;
    if (rc == KV_OK) {
        rc = KvTreeFlatToBlock(tree.get(), &info);
    }
    return rc == KV_OK ? KvP10Wrap(info.data(), info.size(), ctx->algId, ctx->algIdLen, &ctx->key,
                                   ctx->signature, out, length)
                       : rc;
}

void KvP10Free(KvP10Ctx* ctx) {
    if (ctx == nullptr) {
        return;
    }
    // The subject goes first, since the wipe below also clears the pointer to it.
    void* subject = ctx->subject;
    KvMemFree(&subject);
    KvMemSafeClear(ctx, sizeof *ctx);
    delete ctx;
}

uint32_t KvP10BuildInfo(uint32_t kind, const BlkAsymKeyTag* key, const BlkAsymKeyTag* attrKey,
                        const char* subject, uint8_t* out, uint32_t* length) {
    if (kind > 1 || key == nullptr || subject == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvP10Ctx* raw = nullptr;
    uint32_t rc = KvP10CtxNew(kind, &raw);
    // Ownership is taken before rc is looked at: after a failure raw is still null, and unique_ptr
    // does not call its deleter for null.
    const CtxPtr ctx(raw);
    if (rc == KV_OK) {
        rc = KvP10SetSubject(ctx.get(), subject);
    }
    if (rc == KV_OK) {
        rc = KvP10SetKey(ctx.get(), key);
    }
    if (rc == KV_OK && attrKey != nullptr) {
        rc = KvP10SetAttrKey(ctx.get(), attrKey);
    }
    KvTree tree;
    if (rc == KV_OK) {
        rc = KvP10NewInfo(ctx.get(), tree.out());
    }
    // The info is flattened into a block of its own before KvGetReturnData deals with the caller's
    // buffer, so a call that only asks for the size still builds the whole info.
    KvBlock info;
    if (rc == KV_OK) {
        rc = KvTreeFlatToBlock(tree.get(), &info);
    }
    return rc == KV_OK ? KvGetReturnData(info.data(), info.size(), out, length) : rc;
}

uint32_t KvP10BuildInfoDefault(const BlkAsymKeyTag* key, const BlkAsymKeyTag* attrKey,
                               const char* subject, uint8_t* out, uint32_t* length) {
    return KvP10BuildInfo(0, key, attrKey, subject, out, length);
}
