// Private-key operations on the token: signing a hash and decrypting.

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "driver/ctx/cache/KvTokCacheTrust.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/key/KvApduKey.h"
#include "driver/ops/KvTokOps.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

constexpr uint32_t kRsaTaggedAbove = 256;  // keys longer than 2,048 bits sign through ED
constexpr uint32_t kPkcs1Type1 = 1;
constexpr uint32_t kDigestInfoMax = 64;

// A signature that does not verify with the public key the cache holds for its side is not
// handed out: another host session (another user, root, the user's sandbox) replaced the key
// pair under the same names, and the cache, which only the user's processes keep, still lists
// the old public key.
uint32_t Checked(uint32_t rc, const BlkTokenCntRecTag* cnt, KvKeySpec keySpec, const uint8_t* input,
                 uint32_t length, const uint8_t* sig, const uint32_t* sigLen) {
    if (rc != 0) {
        return rc;
    }
    const BlkTokPubKeyTag key = KvTokCntSide(cnt, keySpec).pubKey;  // out of the packed record
    return KvTokSignedByCachedKey(key, input, length, sig, *sigLen) ? 0 : KV_ERR_TOK_KEY_CHANGED;
}

uint32_t SignSm2(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const BlkTokenCntRecTag* cnt,
                 KvKeySpec keySpec, uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                 uint8_t* out, uint32_t* outLen) {
    if (hashAlg != KV_HASH_SM3 || length != KV_SM2_KEY_LEN) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const uint32_t rc =
        KvKeySpecSigning(keySpec) && ctx->extCmdMode != 1
            ? KvApduSm2SignHash(ctx->deviceId, app->appId, cnt->cntId, KV_TOK_SIGN_FORM_HASHED,
                                nullptr, 0, hash, length, out, outLen)
            : KvApduSm2SignTlv(ctx->deviceId, app->appId, cnt->cntId, keySpec, nullptr, 0, hash,
                               length, out, outLen);
    return Checked(rc, cnt, keySpec, hash, length, out, outLen);
}

uint32_t SignRsa(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const BlkTokenCntRecTag* cnt,
                 KvKeySpec keySpec, uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                 bool digestInfoIncluded, uint8_t* out, uint32_t* outLen) {
    const uint32_t k = KvTokCntSide(cnt, keySpec).pubKey.keyLen;
    if (k == 0 || k > KV_RSA_MAX_MOD_LEN) {
        return KV_ERR_TOK_NO_KEY;
    }
    uint8_t block[KV_RSA_MAX_MOD_LEN] = {};
    KvHashAlgId signedAs = static_cast<KvHashAlgId>(hashAlg);
    if (hashAlg == KV_TOK_HASH_RAW_BLOCK) {
        if (length > k) {
            return KV_ERR_TOK_BAD_ARG;
        }
        memcpy(block + k - length, hash, length);
        signedAs = KV_HASH_SHA1;
    } else {
        uint8_t message[kDigestInfoMax + KV_RSA_MAX_MOD_LEN] = {};
        uint32_t n = 0;
        if (!digestInfoIncluded) {
            const uint32_t prefix = KvHashGetOid(signedAs, message);
            if (prefix > kDigestInfoMax) {
                return KV_ERR_TOK_BAD_ARG;
            }
            n = prefix;
        }
        if (length > KV_RSA_MAX_MOD_LEN) {
            return KV_ERR_TOK_BAD_ARG;
        }
        memcpy(message + n, hash, length);
        n += length;
        int32_t padded = static_cast<int32_t>(k);
        const uint32_t rc = KvPadding(message, n, kPkcs1Type1, k, block, &padded);
        if (rc != 0) {
            return rc;
        }
    }
    const bool tagged = KvRaw(keySpec) == KV_KEY_SPEC_EXCHANGE || ctx->extCmdMode == 1 ||
                        hashAlg == KV_HASH_MD5 || hashAlg == KV_HASH_MD5_SHA1 ||
                        k > kRsaTaggedAbove;
    const uint32_t rc =
        tagged ? KvApduPrivKeyOpRsa(ctx->deviceId, app->appId, cnt->cntId, keySpec, block, k, out,
                                    outLen)
               : KvApduRsaSignHash(ctx->deviceId, app->appId, cnt->cntId, KV_TOK_SIGN_FORM_HASHED,
                                   signedAs, block, k, out, outLen);
    return Checked(rc, cnt, keySpec, block, k, out, outLen);
}

struct BlkTokKeyUseTag {
    BlkTokenCtxTag* ctx;
    BlkTokenAppRecTag* app;
    BlkTokenCntRecTag* cnt;
    const BlkTokenCntSideTag* side;
};

// The entry opening and a container side that holds a private key; 0xE060310A without one.
uint32_t PrivateSide(uint32_t device, uint32_t session, uint32_t handle, KvKeySpec keySpec,
                     const uint32_t* outLen, BlkTokKeyUseTag* use) {
    if (!KvKeySpecKnown(keySpec) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    const uint32_t rc = entry.Acquire(device, session, handle);
    if (rc != 0) {
        return rc;
    }
    const BlkTokenCntSideTag& side = KvTokCntSide(entry.cnt(), keySpec);
    if (side.privPresent == 0) {
        return KV_ERR_TOK_NO_KEY;
    }
    *use = {entry.ctx(), entry.app(), entry.cnt(), &side};
    return 0;
}

// Runs a private-key operation, once more when the token had lost the application meanwhile
// (KvTokOnceMoreIfLost); each run starts with the caller's room in *outLen.
template <typename Operation>
uint32_t WithPrivateSide(uint32_t device, uint32_t session, uint32_t handle, KvKeySpec keySpec,
                         uint32_t* outLen, Operation&& operation) {
    if (!KvKeySpecKnown(keySpec) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    const uint32_t room = *outLen;
    return KvTokOnceMoreIfLost(entry.get(), [&] {
        *outLen = room;
        BlkTokKeyUseTag u{};
        const uint32_t found = PrivateSide(device, session, handle, keySpec, outLen, &u);
        return found != 0 ? found : operation(u);
    });
}

}  // namespace

uint32_t KvTokCntSignHash(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                          uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                          uint32_t digestInfoIncluded, uint8_t* out, uint32_t* outLen) try {
    const KvKeySpec spec{keySpec};
    if (hash == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return WithPrivateSide(device, session, handle, spec, outLen, [&](const BlkTokKeyUseTag& u) {
        uint32_t rc = KV_ERR_TOK_NOT_SUPPORTED;
        if (u.side->algorithm == 1) {
            rc = SignSm2(u.ctx, u.app, u.cnt, spec, hashAlg, hash, length, out, outLen);
        } else if (u.side->algorithm == 0) {
            rc = SignRsa(u.ctx, u.app, u.cnt, spec, hashAlg, hash, length, digestInfoIncluded != 0,
                         out, outLen);
        }
        if (rc == KV_ERR_TOK_KEY_CHANGED) {
            KvTokCntRecForget(u.ctx, u.cnt);
        }
        return rc;
    });
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntDecrypt(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                         uint32_t, const uint8_t* data, uint32_t length, uint8_t* out,
                         uint32_t* outLen) try {
    const KvKeySpec spec{keySpec};
    if (data == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    return WithPrivateSide(device, session, handle, spec, outLen, [&](const BlkTokKeyUseTag& u) {
        if (u.side->algorithm == 1) {
            return KvApduPrivKeyOpSm2(device, u.app->appId, u.cnt->cntId, spec, u.side->keyLen,
                                      data, length, out, outLen);
        }
        return KvApduPrivKeyOpRsa(device, u.app->appId, u.cnt->cntId, spec, data, length, out,
                                  outLen);
    });
} catch (...) {
    return KvTokCaught();
}
