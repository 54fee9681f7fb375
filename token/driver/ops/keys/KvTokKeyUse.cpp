// Private-key operations on the token: signing a hash and decrypting.

#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/key/KvApduKey.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

constexpr uint32_t kRsaTaggedAbove = 256;  // keys longer than 2,048 bits sign through ED
// PKCS #1 block type 1, the signature padding: 00 01, a run of FF bytes, 00, then the data.
constexpr uint32_t kPkcs1Type1 = 1;
constexpr uint32_t kDigestInfoMax = 64;

// A signature that does not verify with the public key the cache holds for its side is not
// handed out: another host session (another user, root, the user's sandbox) replaced the key
// pair under the same names, and the cache, which only the user's processes keep, still lists
// the old public key.
uint32_t Checked(uint32_t rc, const BlkTokenCntRecTag* cnt, KvKeySpec keySpec, const uint8_t* input,
                 uint32_t length, const uint8_t* sig, const uint32_t* sigLen) {
    // After a failed command there is no signature to check, so the token's own error goes back
    // unchanged.
    if (rc != 0) {
        return rc;
    }
    const BlkTokPubKeyTag key = KvTokCntSide(cnt, keySpec).pubKey;  // out of the packed record
    return KvTokSignedByCachedKey(key, input, length, sig, *sigLen) ? 0 : KV_ERR_TOK_KEY_CHANGED;
}

uint32_t SignSm2(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app, const BlkTokenCntRecTag* cnt,
                 KvKeySpec keySpec, uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                 uint8_t* out, uint32_t* outLen) {
    // Only a finished SM3 digest is taken; the message and the signer's identity must have been
    // hashed in by the caller.
    if (hashAlg != KV_HASH_SM3 || length != KV_SM2_KEY_LEN) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // The plain command has no argument for the side, so it serves the signing key outside
    // extended mode; all else goes through the tagged command, which takes keySpec.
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
    // The modulus length comes from the cached public key, not from the token. A side without a
    // cached public key therefore cannot sign with RSA, even if its private flag is set.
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
        // Right-aligned in the zeroed block, so a shorter input keeps its value as a number: 255
        // bytes with k = 256 get one leading zero.
        memcpy(block + k - length, hash, length);
        // The plain command wants a hash id beside the block, and the raw-block code is not one of
        // a hash. The block itself stays as the caller padded it.
        signedAs = KV_HASH_SHA1;
    } else {
        uint8_t message[kDigestInfoMax + KV_RSA_MAX_MOD_LEN] = {};
        uint32_t n = 0;
        // With digestInfoIncluded the input already starts with its DigestInfo prefix, and adding
        // another would make the signature cover the wrong data.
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
        // A 19-byte prefix and a 32-byte hash give n = 51; with k = 256, type 1 padding then fills
        // the block with 202 FF bytes.
        memcpy(message + n, hash, length);
        n += length;
        int32_t padded = static_cast<int32_t>(k);
        const uint32_t rc = KvPadding(message, n, kPkcs1Type1, k, block, &padded);
        if (rc != 0) {
            return rc;
        }
    }
    // One reason is enough for the tagged command. A SHA-256 signature with a 256-byte signing key
    // outside extended mode takes the plain one; with a 512-byte key it takes the tagged one.
    const bool tagged = KvRaw(keySpec) == KV_KEY_SPEC_EXCHANGE || ctx->extCmdMode == 1 ||
                        hashAlg == KV_HASH_MD5 || hashAlg == KV_HASH_MD5_SHA1 ||
                        k > kRsaTaggedAbove;
    const uint32_t rc =
        tagged ? KvApduPrivKeyOpRsa(ctx->deviceId, app->appId, cnt->cntId, keySpec, block, k, out,
                                    outLen)
               : KvApduRsaSignHash(ctx->deviceId, app->appId, cnt->cntId, KV_TOK_SIGN_FORM_HASHED,
                                   signedAs, block, k, out, outLen);
    // The check is given the padded block, not the hash, because the block is what the private key
    // was applied to.
    return Checked(rc, cnt, keySpec, block, k, out, outLen);
}

// A private-key operation as its caller asked for it: the container side and the output, whose
// room (the caller's *outLen) each run of the operation starts from.
struct KeyUseCall {
    uint32_t session;
    uint32_t handle;
    KvKeySpec keySpec;
    const uint8_t* input;
    uint32_t length;
    uint8_t* out;
    uint32_t* outLen;
    uint32_t room;
};

// What PrivateSide found for one run. The pointers lead into the context's records and own
// nothing, so they must not be kept for a later run; side points into cnt.
struct BlkTokKeyUseTag {
    BlkTokenAppRecTag* app;
    BlkTokenCntRecTag* cnt;
    const BlkTokenCntSideTag* side;
};

// The call's container side, which must hold a private key (0xE060310A without one), with the
// caller's room in *outLen.
uint32_t PrivateSide(BlkTokenCtxTag* ctx, const KeyUseCall& call, BlkTokKeyUseTag* use) {
    *call.outLen = call.room;
    BlkTokenAppRecTag* app = nullptr;
    BlkTokenCntRecTag* cnt = nullptr;
    const uint32_t rc = KvTokOpsCnt(ctx, call.session, call.handle, &app, &cnt);
    if (rc != 0) {
        return rc;
    }
    const BlkTokenCntSideTag& side = KvTokCntSide(cnt, call.keySpec);
    // Tested before any command, so a side holding only a public key or certificate is refused
    // without asking the token.
    if (side.privPresent == 0) {
        return KV_ERR_TOK_NO_KEY;
    }
    *use = {app, cnt, &side};
    return 0;
}

uint32_t SignWork(BlkTokenCtxTag* ctx, const KeyUseCall& call, uint32_t hashAlg,
                  uint32_t digestInfoIncluded) {
    BlkTokKeyUseTag u{};
    uint32_t rc = PrivateSide(ctx, call, &u);
    if (rc != 0) {
        return rc;
    }
    // Stays the answer when the side's algorithm is neither 1 (SM2) nor 0 (RSA).
    rc = KV_ERR_TOK_NOT_SUPPORTED;
    if (u.side->algorithm == 1) {
        rc = SignSm2(ctx, u.app, u.cnt, call.keySpec, hashAlg, call.input, call.length, call.out,
                     call.outLen);
    } else if (u.side->algorithm == 0) {
        rc = SignRsa(ctx, u.app, u.cnt, call.keySpec, hashAlg, call.input, call.length,
                     digestInfoIncluded != 0, call.out, call.outLen);
    }
    if (rc == KV_ERR_TOK_KEY_CHANGED) {
        // Must come last: u.cnt and u.side lead into the record being forgotten, so nothing may
        // read them afterwards.
        KvTokCntRecForget(ctx, u.cnt);
    }
    return rc;
}

// Unlike signing, the result is not compared with the cached public key. Any algorithm other than
// 1 is treated as RSA, and the output is passed on as the command returns it, with no padding
// removed here.
uint32_t DecryptWork(BlkTokenCtxTag* ctx, const KeyUseCall& call) {
    BlkTokKeyUseTag u{};
    const uint32_t rc = PrivateSide(ctx, call, &u);
    if (rc != 0) {
        return rc;
    }
    if (u.side->algorithm == 1) {
        return KvApduPrivKeyOpSm2(ctx->deviceId, u.app->appId, u.cnt->cntId, call.keySpec,
                                  u.side->keyLen, call.input, call.length, call.out, call.outLen);
    }
    return KvApduPrivKeyOpRsa(ctx->deviceId, u.app->appId, u.cnt->cntId, call.keySpec, call.input,
                              call.length, call.out, call.outLen);
}

}  // namespace

uint32_t KvTokCntSignHash(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                          uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                          uint32_t digestInfoIncluded, uint8_t* out, uint32_t* outLen) try {
    const KvKeySpec spec{keySpec};
    if (hash == nullptr || !KvKeySpecKnown(spec) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    // The room is read from *outLen here, once and after the null check, because a run overwrites
    // *outLen with the length of its result.
    const KeyUseCall call{session, handle, spec, hash, length, out, outLen, *outLen};
    // Run is handed the worker instead of a finished result, so container and side are looked up
    // inside the run, from the context it works with.
    return entry.Run(SignWork, call, hashAlg, digestInfoIncluded);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokCntDecrypt(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                         uint32_t, const uint8_t* data, uint32_t length, uint8_t* out,
                         uint32_t* outLen) try {
    const KvKeySpec spec{keySpec};
    if (data == nullptr || !KvKeySpecKnown(spec) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCtxGuard entry;
    if (const uint32_t rc = entry.Acquire(device); rc != 0) {
        return rc;
    }
    // The unnamed parameter plays no part: the side's recorded algorithm alone decides how the
    // data is decrypted.
    const KeyUseCall call{session, handle, spec, data, length, out, outLen, *outLen};
    return entry.Run(DecryptWork, call);
} catch (...) {
    return KvTokCaught();
}
