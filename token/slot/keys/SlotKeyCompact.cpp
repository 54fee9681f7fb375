// Conversions between the compact and the full key record.

#include "slot/keys/SlotKeyCompact.h"

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

namespace {

// Copies every RSA field between the two layouts: the compact values fill the first bytes of the
// full record's longer fields, and come back from there.
template <typename From, typename To>
void CopyRsa(const From& from, To* to) {
    auto copy = [](const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize) {
        // The smaller size bounds the copy, so neither array is overrun in either direction. What
        // lies beyond it in a longer target keeps the zeros Convert wrote.
        memcpy(dst, src, srcSize < dstSize ? srcSize : dstSize);
    };
    to->eLen = from.eLen;
    copy(from.e, sizeof(from.e), to->e, sizeof(to->e));
    copy(from.n, sizeof(from.n), to->n, sizeof(to->n));
    copy(from.d, sizeof(from.d), to->d, sizeof(to->d));
    copy(from.p, sizeof(from.p), to->p, sizeof(to->p));
    copy(from.q, sizeof(from.q), to->q, sizeof(to->q));
    copy(from.dp, sizeof(from.dp), to->dp, sizeof(to->dp));
    copy(from.dq, sizeof(from.dq), to->dq, sizeof(to->dq));
    copy(from.qinv, sizeof(from.qinv), to->qinv, sizeof(to->qinv));
}

// One body serves both directions, so the compact limits hold for both: an RSA record with keyLen
// 256 passes, one with 512 is refused even when the source is a full record.
template <typename From, typename To>
uint32_t Convert(const From* from, To* to) {
    if (from == nullptr || to == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // Cleared before the length checks, so a refused conversion does not leave an earlier key in
    // the target. The two records must therefore not overlap.
    KvMemSafeClear(to, sizeof(*to));
    if (from->algorithm == KV_ASYM_RSA && from->keyLen > KV_SLOT_COMPACT_RSA_MAX) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    to->algorithm = from->algorithm;
    to->keyLen = from->keyLen;
    if (from->algorithm == KV_ASYM_RSA) {
        // The compact exponent holds 256 bytes, so an eLen of 257 is refused. The target's
        // algorithm and keyLen are already set at this point.
        if (from->rsa.eLen > sizeof(BlkRsaKeyCompactTag::e)) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        CopyRsa(from->rsa, &to->rsa);
    } else if (from->algorithm == KV_ASYM_SM2) {
        memcpy(&to->sm2, &from->sm2, sizeof(BlkSm2KeyTag));
    }
    return 0;
}

}  // namespace

uint32_t SlotKeyCompactToFull(const BlkAsymKeyCompactTag* compact, BlkAsymKeyTag* full) {
    return Convert(compact, full);
}

uint32_t SlotKeyFullToCompact(const BlkAsymKeyTag* full, BlkAsymKeyCompactTag* compact) {
    return Convert(full, compact);
}
