#include "p11/mechanism/P11SignHash.h"

#include <cstring>

#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/mechanism/P11OpSupport.h"
#include "platform/base/KvResult.h"
#include "p11/token/P11TokenServices.h"

namespace {

P11Rc Start(const P11OpCall& call, CK_MECHANISM_TYPE hashMech) {
    P11SlotHashRef& hash = call.context->slotHash;
    if (hash.Get() != 0) {
        return P11Rc::Ok();
    }
    uint32_t handle = 0;
    const uint32_t slot = static_cast<uint32_t>(call.session->slotId);
    const P11Rc rv = P11HashInit(slot, hashMech, &handle);
    if (!rv.IsOk()) {
        return rv;
    }
    hash.Adopt(handle);
    return P11Rc::Ok();
}

}  // namespace

P11Rc P11SignHashFeed(const P11OpCall& call, CK_MECHANISM_TYPE hashMech, const CK_BYTE* data,
                      CK_ULONG length) {
    P11Rc rv = Start(call, hashMech);
    if (!rv.IsOk()) {
        return rv;
    }
    const uint32_t handle = call.context->slotHash.Get();
    return P11FeedPieces(data, length, [handle](const uint8_t* p, uint32_t n) {
        return P11HashUpdate(handle, p, n).IsOk();
    });
}

P11Rc P11SignHashFinish(const P11OpCall& call, CK_MECHANISM_TYPE hashMech) {
    P11SlotHashRef& hash = call.context->slotHash;
    P11Rc rv = Start(call, hashMech);
    if (!rv.IsOk() || hash.Finished()) {
        return rv;
    }
    if ((rv = P11HashFinal(hash.Get(), nullptr, nullptr)) == P11Rc::Ok()) {
        hash.MarkFinished();
    }
    return rv;
}

P11Rc P11SignHashSet(const P11OpCall& call, CK_MECHANISM_TYPE hashMech, const CK_BYTE* value,
                     CK_ULONG length) {
    call.context->slotHash.Reset();
    P11Rc rv = Start(call, hashMech);
    if (!rv.IsOk()) {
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
    if ((rv = P11HashSetValue(call.context->slotHash.Get(), record.data(), record.size())) ==
        P11Rc::Ok()) {
        call.context->slotHash.MarkFinished();
    }
    return rv;
}

P11Rc P11SignHashVerify(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG length) {
    const P11Rc rv = P11TokenVerifyHash(static_cast<uint32_t>(call.session->slotId),
                                        call.context->key, call.context->keyIdentity,
                                        call.context->slotHash.Get(), signature, length);
    return rv == P11Rc::Layer(KV_ERR_VERIFY_FAILED) ? P11Rc::Ck(CKR_SIGNATURE_INVALID) : rv;
}

bool P11IsTokenKey(const P11OpCall& call) {
    return call.key != nullptr && P11KeyFlag(*call.key, CKA_TOKEN);
}
