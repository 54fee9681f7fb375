// Digests on the token's hash contexts; for SM3 with a signer's public key the Z value of that
// key and ID is hashed first.

#include <cstring>

#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"
#include "crypto/asym/KvSm2.h"
#include "slot/hash/SlotHash.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"

namespace {

// SM2 hashes the signer ID's length in bits into two bytes (ENTL): 8,191 bytes at most.
constexpr ULONG kMaxId = 0x1FFF;
constexpr uint32_t kZLen = 32;
constexpr uint32_t kCoordinate = 32;

struct HashMap {
    ULONG sgd;
    uint32_t code;
};
constexpr HashMap kHashes[] = {
    {SGD_SM3, KV_HASH_SM3}, {SGD_SHA1, KV_HASH_SHA1}, {SGD_SHA256, KV_HASH_SHA256},
    {0x10, KV_HASH_SHA384}, {0x20, KV_HASH_SHA512},
};

bool HashCode(ULONG algId, uint32_t* code) {
    for (const HashMap& row : kHashes) {
        if (row.sgd == algId) {
            *code = row.code;
            return true;
        }
    }
    return false;
}

// Feeds the pending Z value once.
uint32_t FeedZ(SkfHashRecord* hash, uint32_t final) {
    if (hash->zPending == 0) {
        return KV_OK;
    }
    hash->zPending = 0;
    return SkfFromSlot(SlotCall_HashData(hash->slotHash, hash->z, kZLen, final));
}

// The two-call rule before anything is hashed: a null output asks for the digest size, a short
// one gets it with SAR_BUFFER_TOO_SMALL; either way the hash stays as it was, so the call can be
// repeated with room. *write says whether the digest is to be computed now.
uint32_t DigestRoom(const SkfHashRecord& hash, const BYTE* out, ULONG* outLen, bool* write) {
    uint32_t size = 0;
    const uint32_t rc = SkfFromSlot(SlotCall_HashGetValue(hash.slotHash, nullptr, &size));
    if (rc != KV_OK) {
        return rc;
    }
    *write = out != nullptr && *outLen >= size;
    const bool tooSmall = out != nullptr && !*write;
    *outLen = out == nullptr || tooSmall ? size : *outLen;
    return tooSmall ? SAR_BUFFER_TOO_SMALL : KV_OK;
}

}  // namespace

ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID,
                     ULONG ulIDLen, HANDLE* phHash) try {
    SkfCall call("KvSKF_DigestInit");
    if (phHash == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    uint32_t code = 0;
    if (!HashCode(ulAlgID, &code)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfHashRecord record{};
    record.dev = dev->handle;
    record.slot = dev->slot;
    record.hashAlg = code;
    if (code == KV_HASH_SM3 && pPubKey != nullptr) {
        // The ID is hashed by its length (any byte may occur in it).
        if (pucID == nullptr || ulIDLen > kMaxId) {
            return call.Return(SAR_INVALIDPARAMERR);
        }
        const uint8_t* x = pPubKey->XCoordinate + sizeof(pPubKey->XCoordinate) - kCoordinate;
        const uint8_t* y = pPubKey->YCoordinate + sizeof(pPubKey->YCoordinate) - kCoordinate;
        SKF_CHECK(call, KvSm2GetZaBytes(pucID, ulIDLen, x, y, record.z));
        record.zPending = 1;
    }
    SKF_CHECK(call, SlotCall_HashInit(dev->slot, code, &record.slotHash));
    const uint32_t rc = SkfNewHashHandle(&record);
    if (rc != KV_OK) {
        (void)SlotCall_HashRelease(record.slotHash);
        return call.Return(rc);
    }
    *phHash = SkfHandleOut(record.handle);
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) try {
    SkfCall call("KvSKF_DigestUpdate");
    SkfHashRecord* hash = nullptr;
    SKF_CHECK(call, call.Hash(hHash, &hash));
    if (pbData == nullptr && ulDataLen != 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SKF_CHECK(call, FeedZ(hash, 0));
    return call.Return(SlotCall_HashData(hash->slotHash, pbData, ulDataLen, 0));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) try {
    SkfCall call("KvSKF_DigestFinal");
    if (pulHashLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfHashRecord* hash = nullptr;
    SKF_CHECK(call, call.Hash(hHash, &hash));
    bool write = false;
    SKF_CHECK(call, DigestRoom(*hash, pHashData, pulHashLen, &write));
    if (!write) {
        return call.Return(SAR_OK);
    }
    if (hash->zPending != 0) {
        SKF_CHECK(call, FeedZ(hash, 1));
    } else {
        SKF_CHECK(call, SlotCall_HashData(hash->slotHash, nullptr, 0, 1));
    }
    return call.Return(SlotCall_HashGetValue(hash->slotHash, pHashData, pulHashLen));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                 ULONG* pulHashLen) try {
    SkfCall call("KvSKF_Digest");
    if (pbData == nullptr || pulHashLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfHashRecord* hash = nullptr;
    SKF_CHECK(call, call.Hash(hHash, &hash));
    bool write = false;
    SKF_CHECK(call, DigestRoom(*hash, pbHashData, pulHashLen, &write));
    if (!write) {
        return call.Return(SAR_OK);
    }
    SKF_CHECK(call, FeedZ(hash, 0));
    SKF_CHECK(call, SlotCall_HashData(hash->slotHash, pbData, ulDataLen, 1));
    return call.Return(SlotCall_HashGetValue(hash->slotHash, pbHashData, pulHashLen));
} catch (...) {
    return SkfCaught();
}
