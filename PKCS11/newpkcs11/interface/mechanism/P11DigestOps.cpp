#include "P11DigestOps.h"

#include "P11OpSupport.h"

namespace {

CK_RV DigestInit(P11OpContext* context, const CK_MECHANISM& mechanism) {
    return P11DigestStart(&context->digest, mechanism.mechanism);
}

CK_RV DigestUpdate(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength) {
    return P11DigestFeed(&context->digest, in, inLength);
}

CK_RV DigestFinal(P11OpContext* context, CK_BYTE* out, CK_ULONG* outLength) {
    bool write = false;
    const CK_RV rv = P11OutputRoom(out, outLength, context->digest.length, &write);
    if (rv != CKR_OK || !write) {
        return rv;
    }
    return P11DigestFinish(&context->digest, out);
}

CK_RV Digest(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
             CK_ULONG* outLength) {
    bool write = false;
    CK_RV rv = P11OutputRoom(out, outLength, context->digest.length, &write);
    if (rv != CKR_OK || !write) {
        return rv;
    }
    rv = P11DigestFeed(&context->digest, in, inLength);
    return rv != CKR_OK ? rv : P11DigestFinish(&context->digest, out);
}

}  // namespace

const P11DigestClass kP11DigestClass = {DigestInit, Digest, DigestUpdate, DigestFinal};
