/*
 * Matches the first six children of the tbsCertificate against a fixed tag list, then hands out
 * pointers into the caller's tree, valid only as long as that tree.
 */
#include "crypto/pki/KvCertTbs.h"

#include "platform/encoding/KvDer.h"
#include "crypto/pki/KvPkiTree.h"
#include "platform/base/KvResult.h"

uint32_t KvCertLocateTbs(const BlkBerTreeTag* cert, BlkCertTbsTag* parts) {
    static const uint32_t kTags[] = {KV_DER_CONTEXT_0, KV_DER_INTEGER,  KV_DER_SEQUENCE,
                                     KV_DER_SEQUENCE,  KV_DER_SEQUENCE, KV_DER_SEQUENCE};
    const BlkBerTreeTag* tbs = KvTreeChild(cert, 0);
    if (!KvTreeIs(cert, KV_DER_SEQUENCE) || !KvTreeIs(tbs, KV_DER_SEQUENCE)) {
        return KV_ERR_INVALID_DATA;
    }
    const BlkBerTreeTag* e = tbs->child;
    for (uint32_t tag : kTags) {
        if (!KvTreeIs(e, tag)) {
            return KV_ERR_INVALID_DATA;
        }
        e = e->next;
    }
    // Children 0 to 5 have passed the tag check by now; on failure parts stays untouched.
    parts->serial = KvTreeChild(tbs, 1);
    parts->issuer = KvTreeChild(tbs, 3);
    parts->subject = KvTreeChild(tbs, 5);
    return KV_OK;
}
