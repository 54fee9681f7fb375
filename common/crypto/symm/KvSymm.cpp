#include "crypto/symm/KvSymm.h"

#include "crypto/symm/KvAes.h"
#include "crypto/symm/KvDes.h"
#include "platform/base/KvMem.h"
#include "crypto/symm/KvRc2.h"
#include "crypto/symm/KvRc4.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSm4.h"

namespace {

// Dispatch families; 0 covers the ids handled outside the built-in cores.
enum : uint64_t {
    kFamilyOther = 0,
    kFamilyDes = 1,
    kFamily3Des2 = 2,
    kFamily3Des3 = 3,
    kFamilySm4 = 4,
    kFamilyAes128 = 5,
    kFamilyAes192 = 6,
    kFamilyAes256 = 7,
    kFamilyRc4 = 8,
};

struct SymmAlgInfo {
    uint32_t id;
    uint64_t family;
    uint32_t block;
    uint32_t keyLen;
};

// clang-format off
constexpr SymmAlgInfo kAlgs[] = {
    {KV_SYMM_DES,       kFamilyDes,    8,  8},
    {KV_SYMM_3DES_2KEY, kFamily3Des2,  8,  16},
    {KV_SYMM_3DES_3KEY, kFamily3Des3,  8,  24},
    {KV_SYMM_AES128,    kFamilyAes128, 16, 16},
    {KV_SYMM_AES192,    kFamilyAes192, 16, 24},
    {KV_SYMM_AES256,    kFamilyAes256, 16, 32},
    {KV_SYMM_SSF33,     kFamilyOther,  16, 16},
    {KV_SYMM_SM1,       kFamilyOther,  16, 16},
    {KV_SYMM_SM4,       kFamilySm4,    16, 16},
    {KV_SYMM_RC4_128,   kFamilyRc4,    1,  16},
    {KV_SYMM_RC4_40,    kFamilyOther,  1,  5},
    {KV_SYMM_RC2_128,   kFamilyOther,  8,  16},
    {KV_SYMM_RC2_64,    kFamilyOther,  8,  8},
    {KV_SYMM_RC2_40,    kFamilyOther,  8,  5},
};
// clang-format on

// One record per routed-out algorithm, written by KvSymmSetExternImpl before use.
BlkSymmExtImplTag g_extImpls[] = {{KV_SYMM_SSF33, 0, nullptr}, {KV_SYMM_SM1, 0, nullptr}};

BlkSymmExtImplTag* FindExtImpl(uint32_t id) {
    for (BlkSymmExtImplTag& rec : g_extImpls) {
        if (rec.algId == id) {
            return &rec;
        }
    }
    return nullptr;
}

uint32_t RunExtImpl(const BlkSymmExtImplTag& rec, const uint8_t* key, const uint8_t* iv,
                    uint32_t cbc, uint32_t decrypt, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* outLen) {
    if (rec.callback == nullptr || (cbc != 0 && (rec.flags & KV_SYMM_EXT_CBC) == 0)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    return rec.callback(rec.algId, cbc != 0 ? 1 : 0, decrypt != 0 ? 0 : 1, key, iv, in, len, out,
                        outLen);
}

// The key stream restarts in every call, so encryption and decryption are one operation.
uint32_t RunRc4(const uint8_t* key, uint32_t keyLen, const uint8_t* in, uint32_t len, uint8_t* out,
                uint32_t* outLen) {
    const uint32_t rc = KvGetReturnData(in, len, out, outLen);
    if (rc != KV_OK) {
        return rc;
    }
    BlkRc4StateTag state;
    KvRc4Setup(&state, key, static_cast<int32_t>(keyLen));
    // The stream function counts in i32; longer messages go in pieces of the same stream.
    constexpr uint32_t kPiece = 1u << 30;
    for (uint32_t left = len; left != 0;) {
        const uint32_t n = left < kPiece ? left : kPiece;
        KvRc4Crypt(&state, out + (len - left), static_cast<int32_t>(n));
        left -= n;
    }
    KvMemSafeClear(&state, sizeof(state));
    return KV_OK;
}

uint32_t RunRc2(const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t cbc,
                uint32_t decrypt, const uint8_t* in, uint32_t len, uint8_t* out) {
    uint32_t schedule[KV_RC2_SCHEDULE_WORDS];
    uint32_t rc = KvRC2SetKey(key, static_cast<int32_t>(keyLen), schedule);
    if (rc == KV_OK) {
        const int32_t n = static_cast<int32_t>(len);
        if (cbc != 0) {
            rc = decrypt != 0 ? KvRC2DecCbc(schedule, in, n, iv, out)
                              : KvRC2EncCbc(schedule, in, n, iv, out);
        } else {
            rc = decrypt != 0 ? KvRC2DecEcb(schedule, in, n, out)
                              : KvRC2EncEcb(schedule, in, n, out);
        }
    }
    KvMemSafeClear(schedule, sizeof(schedule));
    return rc;
}

// The block cores report 1 for success and 0 for a refusal.
uint32_t RunCore(uint64_t family, const uint8_t* key, const uint8_t* iv, uint32_t cbc,
                 uint32_t decrypt, const uint8_t* in, uint32_t len, uint8_t* out) {
    uint64_t done = 0;
    int ok = 0;
    switch (family) {
        case kFamilyDes:
        case kFamily3Des2:
        case kFamily3Des3:
            ok = mrDesEncDec(key, family, iv, in, len, out, &done, cbc, decrypt);
            break;
        case kFamilySm4:
            ok = mrSM4EncDec(key, iv, in, len, out, &done, cbc, decrypt);
            break;
        case kFamilyAes128:
        case kFamilyAes192:
        case kFamilyAes256:
            ok = mrAesEncDec(key, family, iv, in, len, out, &done, static_cast<int32_t>(cbc),
                             decrypt);
            break;
        default:
            return KV_ERR_INVALID_PARAM;
    }
    return ok != 0 ? KV_OK : KV_ERR_INVALID_DATA;
}

}  // namespace

uint32_t _CheckAlgId(uint32_t id, uint64_t* family, uint32_t* block, uint32_t* keyLen) {
    const SymmAlgInfo* found = nullptr;
    for (const SymmAlgInfo& a : kAlgs) {
        if (a.id == id) {
            found = &a;
            break;
        }
    }
    if (family != nullptr) {
        *family = found != nullptr ? found->family : kFamilyOther;
    }
    if (block != nullptr) {
        *block = found != nullptr ? found->block : 0;
    }
    if (keyLen != nullptr) {
        *keyLen = found != nullptr ? found->keyLen : 0;
    }
    return found != nullptr ? KV_OK : KV_ERR_INVALID_PARAM;
}

uint32_t KvSymmGetInfo(uint32_t id, uint32_t* block, uint32_t* keyLen) {
    return _CheckAlgId(id, nullptr, block, keyLen);
}

uint32_t _KvSymmEncDec(uint32_t id, const uint8_t* key, const uint8_t* iv, uint32_t cbc,
                       uint32_t decrypt, const uint8_t* in, uint32_t len, uint8_t* out,
                       uint32_t* outLen) {
    uint64_t family = 0;
    uint32_t block = 0;
    uint32_t keyLen = 0;
    uint32_t rc = _CheckAlgId(id, &family, &block, &keyLen);
    if (rc != KV_OK) {
        return rc;
    }
    if (in == nullptr || key == nullptr || outLen == nullptr || len == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (len % block != 0) {
        return KV_ERR_INVALID_LENGTH;
    }
    if (out == nullptr) {
        *outLen = len;
        return KV_OK;
    }
    if (*outLen < len) {
        *outLen = len;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    if (BlkSymmExtImplTag* ext = FindExtImpl(id)) {
        return RunExtImpl(*ext, key, iv, cbc, decrypt, in, len, out, outLen);
    }
    switch (id) {
        case KV_SYMM_RC4_128:
            return iv != nullptr ? KV_SYMM_ERR_RC4_IV : RunRc4(key, keyLen, in, len, out, outLen);
        case KV_SYMM_RC2_128:
        case KV_SYMM_RC2_64:
        case KV_SYMM_RC2_40:
            rc = RunRc2(key, keyLen, iv, cbc, decrypt, in, len, out);
            break;
        default:
            rc = RunCore(family, key, iv, cbc, decrypt, in, len, out);
            break;
    }
    if (rc == KV_OK) {
        *outLen = len;
    }
    return rc;
}

uint32_t KvSymmEncEcb(uint32_t id, const uint8_t* key, const uint8_t* in, uint32_t len,
                      uint8_t* out, uint32_t* outLen) {
    return _KvSymmEncDec(id, key, nullptr, 0, 0, in, len, out, outLen);
}

uint32_t KvSymmDecEcb(uint32_t id, const uint8_t* key, const uint8_t* in, uint32_t len,
                      uint8_t* out, uint32_t* outLen) {
    return _KvSymmEncDec(id, key, nullptr, 0, 1, in, len, out, outLen);
}

uint32_t KvSymmEncCbc(uint32_t id, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                      uint32_t len, uint8_t* out, uint32_t* outLen) {
    return _KvSymmEncDec(id, key, iv, 1, 0, in, len, out, outLen);
}

uint32_t KvSymmDecCbc(uint32_t id, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                      uint32_t len, uint8_t* out, uint32_t* outLen) {
    return _KvSymmEncDec(id, key, iv, 1, 1, in, len, out, outLen);
}

uint32_t KvSymmSetExternImpl(uint32_t id, uint32_t flags, KvSymmExtImplFunc callback) {
    BlkSymmExtImplTag* rec = FindExtImpl(id);
    if (rec == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    rec->flags = flags;
    rec->callback = callback;
    return KV_OK;
}
