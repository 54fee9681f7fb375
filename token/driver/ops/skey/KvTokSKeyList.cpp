// The session-key list of the context.

#include "driver/ops/skey/KvTokSKeyList.h"

#include "platform/base/KvMem.h"

// Keeps the context's list of session keys, looked up by key id, container handle and session
// together, so equal ids in different containers stay apart. Registering leaves a cleared state
// whether the entry is new or known, which the start of an operation builds on.
uint32_t KvTokSKeyRegister(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, uint32_t kid) {
    BlkTokSKeyStateTag* known = KvTokSKeyFind(ctx, session, handle, kid);
    if (known != nullptr) {
        KvTokSKeyClearState(known);
        return 0;
    }
    BlkTokenSKeyItemTag item = {};
    item.keyHandle = kid;
    item.cntHandle = handle;
    item.session = session;
    return KvListPrepend(ctx->sessionKeys, &item);
}

BlkTokSKeyStateTag* KvTokSKeyFind(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                                  uint32_t kid) {
    BlkTokenSKeyItemTag key = {};
    key.keyHandle = kid;
    key.cntHandle = handle;
    key.session = session;
    void* found = nullptr;
    if (KvListFind(ctx->sessionKeys, &key, &found) != 0 || found == nullptr) {
        return nullptr;
    }
    // Points into the list entry itself, so changes persist between commands and the pointer must
    // not be used after KvTokSKeyForget.
    return reinterpret_cast<BlkTokSKeyStateTag*>(static_cast<BlkTokenSKeyItemTag*>(found)->fields);
}

uint32_t KvTokSKeyForget(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, uint32_t kid) {
    BlkTokenSKeyItemTag key = {};
    key.keyHandle = kid;
    key.cntHandle = handle;
    key.session = session;
    // Whatever the reason the list gives for a failed removal, the caller sees KV_ERR_NOT_FOUND.
    return KvListRemove(ctx->sessionKeys, &key) == 0 ? 0 : KV_ERR_NOT_FOUND;
}

void KvTokSKeyClearState(BlkTokSKeyStateTag* state) {
    KvMemSafeClear(state, sizeof(*state));
}
