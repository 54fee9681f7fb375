/*
 * Computes message digests through a single digest state kept in the operation context: init
 * starts it for the mechanism, updates feed it, and the final call writes the result, while the
 * one-shot call feeds and finishes in one go.
 */
#include "p11/mechanism/P11DigestOps.h"

#include "p11/mechanism/P11OpSupport.h"

namespace {

P11Rc DigestInit(P11OpContext* context, const CK_MECHANISM& mechanism) {
    return P11DigestStart(&context->digest, mechanism.mechanism);
}

P11Rc DigestUpdate(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength) {
    return P11DigestFeed(&context->digest, in, inLength);
}

P11Rc DigestFinal(P11OpContext* context, CK_BYTE* out, CK_ULONG* outLength) {
    bool write = false;
    const P11Rc rv = P11OutputRoom(out, outLength, context->digest.length, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    return P11DigestFinish(&context->digest, out);
}

P11Rc Digest(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
             CK_ULONG* outLength) {
    // The output size is settled before any input is fed; otherwise a length query would hash the
    // data and the repeated call would hash it again.
    bool write = false;
    P11Rc rv = P11OutputRoom(out, outLength, context->digest.length, &write);
    if (!rv.IsOk() || !write) {
        return rv;
    }
    rv = P11DigestFeed(&context->digest, in, inLength);
    return !rv.IsOk() ? rv : P11DigestFinish(&context->digest, out);
}

}  // namespace

const P11DigestClass kP11DigestClass = {DigestInit, Digest, DigestUpdate, DigestFinal};
