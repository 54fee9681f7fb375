// The context's three keyed lists (files, session keys, container keys), their ids, and the
// container public keys handed out from the cache.

#include <cstring>
#include <initializer_list>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandom.h"
#include "driver/ctx/context/KvTokCtx.h"

namespace {

// Gives the list its own heap copy, which is why callers can add items built on the stack. T must
// be the list's item type, as its size decides how much is copied.
template <typename T>
void* CopyItem(const void* item) {
    void* copy = nullptr;
    return KvMemAlloc(&copy, item, sizeof(T)) == 0 ? copy : nullptr;
}

// The item is wiped before its memory is released, so key fields do not linger in the heap.
template <typename T>
void FreeItem(void* item) {
    KvMemSafeClear(item, sizeof(T));
    KvMemFree(&item);
}

// Returns 0 for a match, like memcmp. Equal ids match at once; otherwise the key needs a name of 1
// to 32 bytes, and both file and application name must agree. A key with an empty name therefore
// searches by id, and one with kNoId by name.
int FileMatch(const void* item, const void* key) {
    const auto* a = static_cast<const BlkTokenFileItemTag*>(item);
    const auto* b = static_cast<const BlkTokenFileItemTag*>(key);
    if (a->id == b->id) {
        return 0;
    }
    const size_t keyLen = strnlen(b->name, sizeof(b->name));
    if (keyLen == 0 || keyLen > 32) {
        return 1;
    }
    return KvTokFieldEq(a->name, sizeof(a->name), b->name) &&
                   KvTokFieldEq(a->appName, sizeof(a->appName), b->appName)
               ? 0
               : 1;
}

// Compares the leading words of the structs, so the order of their first fields is part of the
// matching and must not change.
int WordsMatch(const void* item, const void* key, size_t words) {
    return memcmp(item, key, words * sizeof(uint32_t)) == 0 ? 0 : 1;
}

// Three words, 12 bytes: keyHandle, cntHandle and session.
int SKeyMatch(const void* item, const void* key) {
    return WordsMatch(item, key, 3);
}

int CntKeyMatch(const void* item, const void* key) {
    return WordsMatch(item, key, 2);
}

}  // namespace

// Creates only the lists that are still null, so existing ones keep their items. The first failure
// stops the rest.
uint32_t KvTokCtxCreateLists(BlkTokenCtxTag* ctx) {
    uint32_t rc = 0;
    if (ctx->files == nullptr) {
        rc = KvListCreate(&ctx->files, CopyItem<BlkTokenFileItemTag>, FreeItem<BlkTokenFileItemTag>,
                          FileMatch);
    }
    if (rc == 0 && ctx->sessionKeys == nullptr) {
        rc = KvListCreate(&ctx->sessionKeys, CopyItem<BlkTokenSKeyItemTag>,
                          FreeItem<BlkTokenSKeyItemTag>, SKeyMatch);
    }
    if (rc == 0 && ctx->cntKeys == nullptr) {
        rc = KvListCreate(&ctx->cntKeys, CopyItem<BlkTokenCntKeyItemTag>,
                          FreeItem<BlkTokenCntKeyItemTag>, CntKeyMatch);
    }
    return rc;
}

// Nulling each pointer makes a second call harmless and lets KvTokCtxCreateLists build the list
// again.
void KvTokCtxDestroyLists(BlkTokenCtxTag* ctx) {
    for (KvList** list : {&ctx->sessionKeys, &ctx->files, &ctx->cntKeys}) {
        if (*list != nullptr) {
            KvListDestroy(*list);
            *list = nullptr;
        }
    }
}

void KvTokCtxResetLists(BlkTokenCtxTag* ctx) {
    KvTokCtxDestroyLists(ctx);
    KvTokCtxCreateLists(ctx);
}

uint32_t KvTokNewListId(const uint32_t* classWord, const KvList* list, void* item) {
    // The low 8 bits of the class word become bits 20 to 27 of the id, and bits 16 to 19 stay 0.
    // Class 0x12 with the random word 0x89AB1234 gives 0x01201234. Classes 0x23 and 0x123 share
    // the same bits.
    const uint32_t classBits = (*classWord << 20) & 0x0FF00000u;
    for (uint32_t rejected = 0; rejected < 65535;) {
        uint8_t bytes[4];
        KvGetRand(bytes, sizeof(bytes));
        const uint32_t word =
            static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        if (word == 0) {
            continue;
        }
        const uint32_t candidate = classBits + (word & 0xFFFF);
        bool taken = false;
        // The id is read as the first four bytes of each item, so this suits only lists whose
        // items begin with their id.
        for (const KvListNode* node = list->first; node != nullptr && !taken; node = node->next) {
            uint32_t first = 0;
            memcpy(&first, node->item, sizeof(first));
            taken = first == candidate;
        }
        if (!taken) {
            memcpy(item, &candidate, sizeof(candidate));
            return 0;
        }
        ++rejected;
    }
    // Reached after 65535 candidates were already taken; the item is then left unchanged.
    return KV_ERR_TOK_NO_FREE;
}

uint32_t KvTokCntGetPubKey(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                           const BlkTokenCntRecTag* record, KvKeySpec keySpec, BlkAsymKeyTag* out) {
    if (!KvKeySpecKnown(keySpec)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const BlkTokenCntSideTag& side = KvTokCntSide(record, keySpec);
    // A key record from shared memory is handed on only when its lengths are its own.
    BlkTokPubKeyTag key;
    // Other processes can write to the shared record, so the checks and the conversion all work on
    // this one private copy.
    memcpy(&key, &side.pubKey, sizeof(key));
    const bool sm2 = KvTokSm2PubOk(&key);
    if (side.pubPresent == 0 || (!sm2 && !KvTokRsaPubOk(&key))) {
        return KV_ERR_TOK_NO_KEY;
    }
    const uint32_t rc = KvTokPubKeyToRecord(&key, out);
    // An RSA key is finished here. Only SM2 keys go on to be noted in the container-key list.
    if (rc != 0 || !sm2) {
        return rc;
    }
    BlkTokenCntKeyItemTag item = {};
    item.session = session;
    item.cntHandle = handle;
    item.keySpec = KvRaw(keySpec);
    void* found = nullptr;
    // An item already in the list is left as it is, so repeated requests do not pile up
    // duplicates.
    if (KvListFind(ctx->cntKeys, &item, &found) == 0 && found != nullptr) {
        return 0;
    }
    // A failure here is returned although out has already been filled, so callers must go by the
    // result.
    return KvListPrepend(ctx->cntKeys, &item);
}
