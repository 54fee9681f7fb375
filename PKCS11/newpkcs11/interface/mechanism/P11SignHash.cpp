#include "P11SignHash.h"

#include <cstring>

#include "P11KeyAttrs.h"
#include "P11OpSupport.h"
#include "platform/base/KvResult.h"
#include "P11TokenServices.h"

namespace {

CK_RV Start(const P11OpCall& call, CK_MECHANISM_TYPE hashMech) {
    P11SlotHashRef& hash = call.context->slotHash;
    if (hash.Get() != 0) {
        return CKR_OK;
    }
    uint32_t handle = 0;
    const uint32_t slot = static_cast<uint32_t>(call.session->slotId);
    const CK_RV rv = P11HashInit(slot, hashMech, &handle).Carried();
    if (rv != CKR_OK) {
        return rv;
    }
    hash.Adopt(handle);
    return CKR_OK;
}

}  // namespace

CK_RV P11SignHashFeed(const P11OpCall& call, CK_MECHANISM_TYPE hashMech, const CK_BYTE* data,
                      CK_ULONG length) {
    CK_RV rv = Start(call, hashMech);
    if (rv != CKR_OK) {
        return rv;
    }
    const uint32_t handle = call.context->slotHash.Get();
    return P11FeedPieces(data, length, [handle](const uint8_t* p, uint32_t n) {
        return P11HashUpdate(handle, p, n).IsOk();
    });
}

CK_RV P11SignHashFinish(const P11OpCall& call, CK_MECHANISM_TYPE hashMech) {
    P11SlotHashRef& hash = call.context->slotHash;
    CK_RV rv = Start(call, hashMech);
    if (rv != CKR_OK || hash.Finished()) {
        return rv;
    }
    if ((rv = P11HashFinal(hash.Get(), nullptr, nullptr).Carried()) == CKR_OK) {
        hash.MarkFinished();
    }
    return rv;
}

CK_RV P11SignHashSet(const P11OpCall& call, CK_MECHANISM_TYPE hashMech, const CK_BYTE* value,
                     CK_ULONG length) {
    call.context->slotHash.Reset();
    CK_RV rv = Start(call, hashMech);
    if (rv != CKR_OK) {
        return rv;
    }
    P11Bytes record;
    if (hashMech == kP11MechCallerDigest) {
        const uint32_t k = static_cast<uint32_t>(length);
        record.resize(sizeof k + length);
        std::memcpy(record.data(), &k, sizeof k);
        std::memcpy(record.data() + sizeof k, value, length);
    } else {
        record.assign(value, value + length);
    }
    if ((rv = P11HashSetValue(call.context->slotHash.Get(), record.data(), record.size())
                  .Carried()) == CKR_OK) {
        call.context->slotHash.MarkFinished();
    }
    return rv;
}

CK_RV P11SignHashVerify(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG length) {
    const P11Rc rv =
        P11TokenVerifyHash(static_cast<uint32_t>(call.session->slotId), call.context->key,
                           call.context->slotHash.Get(), signature, length);
    return rv == P11Rc::Layer(KV_ERR_VERIFY_FAILED) ? CKR_SIGNATURE_INVALID : rv.Carried();
}

bool P11IsTokenKey(const P11OpCall& call) {
    return call.key != nullptr && P11KeyFlag(*call.key, CKA_TOKEN);
}
