#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "base/device/KvDevSecure.h"

uint32_t KvDevNegotiate(const KvApduLink* link, uint32_t mode, KvDevSession* session) {
    uint32_t rc;
    switch (mode) {
        case KV_DEV_MODE_RSA_SIGNED:
            rc = KvDevNegotiateRsaSigned(link, session);
            break;
        case KV_DEV_MODE_RSA:
            rc = KvDevNegotiateRsa(link, session);
            break;
        case KV_DEV_MODE_SM2:
            rc = KvDevNegotiateSm2(link, session);
            break;
        default:
            return KV_ERR_DEV_BAD_ARG;
    }
    if (rc == KV_OK) {
        return rc;
    }
    // A half-filled session must never be used.
    KvMemSafeClear(session, sizeof *session);
    return rc == KV_ERR_SW_DEVICE_GONE ? rc : KV_ERR_SC_NEGOTIATION;
}
