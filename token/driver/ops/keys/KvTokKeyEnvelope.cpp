// Key pairs imported in an envelope: the private key enciphered under a symmetric key that is
// itself wrapped to the container's key.

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"
#include "driver/key/KvApduKey.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/tagged/KvApduTagged.h"
#include "slot/KvSlotDriverServices.h"

namespace {

// An import checks the request, picks a device command by key type, size and key usage, and then
// brings the host's view of the container up to date. For SM2 the parts are first assembled into
// one envelope blob, while RSA parts go to the command separately. The public key, given by the
// caller or exported from the device, is noted for the container side only after the device has
// accepted the import. The change counter moves last, once every earlier step has succeeded.
constexpr uint32_t kModeFlag = 0x80000000;
constexpr uint32_t kKindSm2 = 128;
constexpr uint32_t kRsaLongBits = 4096;
constexpr uint32_t kTaggedOption = 2;
// ENVELOPEDKEYBLOB: version, algorithm, bits, the enciphered private key (64), the public key
// blob (132), the cipher blob of the wrapped key.
constexpr uint32_t kEnvVersion = 1;
constexpr uint32_t kEnvPrivAt = 12;
constexpr uint32_t kEnvPrivRoom = 64;
constexpr uint32_t kEnvPubAt = 76;
constexpr uint32_t kEnvCipherAt = 208;
// The fixed part of a raw SM2 cipher, with only the enciphered data beyond it: a wrapped length of
// 112 means 16 bytes of data.
constexpr uint32_t kRawFixed = 96;

struct BlkTokSymmMapTag {
    uint32_t code;
    uint32_t bit;
    uint32_t envelopeId;  // the SM2 envelope's identifier
};
constexpr BlkTokSymmMapTag kSymmMap[] = {
    {1, KV_SYMM_3DES_3KEY, 0x80000201}, {2, KV_SYMM_3DES_2KEY, 0x80000401},
    {3, KV_SYMM_SSF33, 0x201},          {4, KV_SYMM_SM1, 0x101},
    {5, KV_SYMM_AES128, 0x80000801},    {6, KV_SYMM_AES192, 0x80001001},
    {7, KV_SYMM_AES256, 0x80002001},    {8, KV_SYMM_SM4, 0x401},
};

// The top bit of the code selects the mode and is removed before the search: 0x80000005 finds
// entry 5, AES-128, and the caller reads CBC from the same bit.
const BlkTokSymmMapTag* SymmOf(uint32_t code) {
    for (const BlkTokSymmMapTag& m : kSymmMap) {
        if (m.code == (code & ~kModeFlag)) {
            return &m;
        }
    }
    return nullptr;
}

// Zero marks an unknown kind, which the import refuses before it acquires anything.
uint32_t BitsOf(uint32_t kind) {
    switch (kind) {
        case 0:
            return 1024;
        case 1:
            return 2048;
        case 2:
            return 4096;
        case kKindSm2:
            return 256;
        default:
            return 0;
    }
}

uint32_t Sm2Envelope(const BlkTokEnvKeyTag* env, const BlkTokenCacheDevInfoTag* info,
                     const BlkAsymKeyTag* pub, const BlkTokSymmMapTag& symm,
                     std::vector<uint8_t>* blob) {
    // These bounds protect the steps below: the private part must fit its 64-byte field, and at
    // least 97 wrapped bytes keep the size calculation from going below zero.
    if (pub == nullptr || env->privLen > kEnvPrivRoom || env->wrappedLen < kRawFixed + 1) {
        return KV_ERR_TOK_BAD_ARG;
    }
    (void)info;
    // The blob starts as zeros, so a private part shorter than 64 bytes is followed by zeros in
    // its field.
    blob->assign(kEnvCipherAt + KV_TOK_ECC_CIPHER_DATA + env->wrappedLen - kRawFixed, 0);
    uint8_t* b = blob->data();
    const uint32_t words[] = {kEnvVersion, symm.envelopeId, BitsOf(kKindSm2)};
    memcpy(b, words, sizeof(words));
    memcpy(b + kEnvPrivAt, env->priv, env->privLen);
    uint32_t rc = SkfKeyToBlob(pub, KV_SKF_ALG_SM2, 0, b + kEnvPubAt);
    if (rc == 0) {
        rc = SkfRawToEccCipherBlob(env->wrapped, env->wrappedLen,
                                   reinterpret_cast<Struct_ECCCIPHERBLOB*>(b + kEnvCipherAt),
                                   static_cast<uint32_t>(blob->size()) - kEnvCipherAt);
    }
    return rc;
}

}  // namespace

uint32_t KvTokCntEnvImportAsymKey(uint32_t device, uint32_t session, uint32_t handle,
                                  uint32_t keySpec, uint32_t option, const BlkTokEnvKeyTag* env,
                                  const BlkAsymKeyTag* pub) try {
    const KvKeySpec spec{keySpec};
    if (!KvKeySpecKnown(spec) || env == nullptr || env->wrapped == nullptr ||
        env->priv == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const BlkTokSymmMapTag* symm = SymmOf(env->symmCode);
    const uint32_t bits = BitsOf(env->kind);
    if (symm == nullptr || bits == 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const bool sm2 = env->kind == kKindSm2;
    const uint32_t mode = (env->symmCode & kModeFlag) != 0 ? KV_TOK_MODE_CBC : KV_TOK_MODE_ECB;
    // Option 2 is passed on as it is, and every other value becomes 1.
    const uint32_t flag2 = option == kTaggedOption ? kTaggedOption : 1;
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.Acquire(device, session, handle); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    BlkTokenCntRecTag* cnt = entry.cnt();
    BlkTokenCacheDevInfoTag* info = nullptr;
    // The container must accept this algorithm for this side before any import command is sent.
    uint32_t rc = KvTokCntCheckKeyAlg(ctx, app, cnt, sm2, spec);
    if (rc == 0) {
        rc = KvTokOpsDevInfo(ctx, &info);
    }
    if (rc != 0) {
        return rc;
    }
    if (sm2) {
        std::vector<uint8_t> blob;
        if ((rc = Sm2Envelope(env, info, pub, *symm, &blob)) != 0) {
            return rc;
        }
        const uint32_t length = static_cast<uint32_t>(blob.size());
        // A signing key needs the TLV command; the other SM2 keys use the key-pair command, which
        // also takes the device version.
        rc = KvKeySpecSigning(spec)
                 ? KvApduImportEnvEccKeyTlv(device, app->appId, cnt->cntId, spec, flag2,
                                            blob.data(), length)
                 : KvApduImportEnvEccKeyPair(device, app->appId, cnt->cntId, KV_SKF_ALG_SM2,
                                             blob.data(), length, info->devVersion);
    } else if (bits == kRsaLongBits || KvKeySpecSigning(spec)) {
        rc = KvApduImportEnvRsaKeyTlv(device, app->appId, cnt->cntId, spec, flag2, symm->bit, mode,
                                      env->wrapped, env->wrappedLen, bits, env->priv, env->privLen);
    } else {
        rc =
            KvApduImportEnvRsaKeyPair(device, app->appId, cnt->cntId, symm->bit, mode, env->wrapped,
                                      env->wrappedLen, bits, env->priv, env->privLen);
    }
    if (rc != 0) {
        return rc;
    }
    BlkAsymKeyTag known = {};
    if (pub != nullptr) {
        memcpy(&known, pub, sizeof(known));
        // The caller's structure may also carry private parts, which must not stay in the noted
        // key. For RSA everything from d to the end is cleared, for SM2 just d.
        KvMemSafeClear(sm2 ? known.sm2.d : known.rsa.d,
                       sm2 ? sizeof(known.sm2.d)
                           : static_cast<uint32_t>(sizeof(known.rsa) - offsetof(BlkRsaKeyTag, d)));
    } else if ((rc = KvApduExportPubKey(device, app->appId, cnt->cntId, spec,
                                        reinterpret_cast<BlkTokPubKeyTag*>(&known))) != 0) {
        return rc;
    }
    // The length is noted in bytes: 256 bits give 32, and 2048 bits give 256.
    KvTokCntNoteSide(cnt, spec, sm2, bits / 8, true, &known);
    if (sm2 && (rc = KvTokCntKeyRegister(ctx, session, handle, spec)) != 0) {
        return rc;
    }
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}
