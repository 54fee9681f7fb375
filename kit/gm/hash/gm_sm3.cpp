/*
 * Offers SM3 to C callers in one call or as a stream, both through Digester. A streaming context
 * is a heap object whose message init has already begun; update adds to it, and final ends it and
 * frees it, so a context must not be used after final.
 */
#include "gm/hash/gm_sm3.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

#include "gm/base/gm_codes.h"
#include "gm/hash/digester.h"

using namespace gm;

struct PtxSm3Ctx {
    Digester sm3{"SM3"};
};

DRAV_EXPORT uint32_t PTX_sm3_digest(const uint8_t* data, uint32_t length, uint8_t* out) {
    if ((data == nullptr && length != 0) || out == nullptr) {
        return kErrNullArgument;
    }
    Digester sm3("SM3");
    return sm3.Digest({{data, length}}, out) ? kOk : kErrNoMemory;
}

DRAV_EXPORT uint32_t PTX_sm3_digest_init(PTX_SM3_CTX** context) {
    if (context == nullptr) {
        return kErrNullArgument;
    }
    std::unique_ptr<PtxSm3Ctx> made(new (std::nothrow) PtxSm3Ctx);
    // Begin runs here so that the first update can follow at once.
    if (made == nullptr || !made->sm3.Begin()) {
        return kErrNoMemory;
    }
    *context = made.release();
    return kOk;
}

DRAV_EXPORT uint32_t PTX_sm3_digest_update(PTX_SM3_CTX* context, const uint8_t* data,
                                           uint32_t length) {
    if (context == nullptr || (data == nullptr && length != 0)) {
        return kErrNullArgument;
    }
    return context->sm3.Update({data, length}) ? kOk : kErrNoMemory;
}

DRAV_EXPORT uint32_t PTX_sm3_digest_final(PTX_SM3_CTX* context, uint8_t* out) {
    if (context == nullptr) {
        return kErrNullArgument;
    }
    // Ownership is taken before the output is checked, so the context is freed on each path below.
    std::unique_ptr<PtxSm3Ctx> owned(context);
    if (out == nullptr) {
        return kErrNullArgument;
    }
    return owned->sm3.Final(out) ? kOk : kErrNoMemory;
}
