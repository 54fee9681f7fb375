// Key pairs put into a container: generated on the token or imported in plain.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvWiped.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/key/KvApduKey.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// The longest RSA blob BuildBlob writes takes 8 + 4.5k bytes for a modulus of k bytes: 2,312 for k
// = 512. This room is enough up to k = 624 (2,816 bytes), so a higher KV_RSA_MAX_MOD_LEN needs it
// raised.
constexpr uint32_t kRsaBlobRoom = 2820;
constexpr uint32_t kSm2BlobRoom = 108;
constexpr uint32_t kExponentBytes = 4;
constexpr uint32_t kFormSm2 = 0x80;
constexpr uint32_t kFormPair = 1;

// The presence flags alone do not decide: a side whose algorithm is 0xFF counts as empty even with
// a flag set.
bool SidePresent(const BlkTokenCntSideTag& side) {
    return (side.pubPresent != 0 || side.privPresent != 0 || side.certPresent != 0) &&
           side.algorithm != 0xFF;
}

// Answers 0 for a match, as memcmp does. It compares the first 12 bytes, so session, cntHandle and
// keySpec must stay the three leading words of the list item.
int SameSide(const void* item, const void* key) {
    return memcmp(item, key, 3 * sizeof(uint32_t)) == 0 ? 0 : 1;
}

}  // namespace

void KvTokCntNoteSide(BlkTokenCntRecTag* cnt, KvKeySpec keySpec, bool sm2, uint32_t keyLen,
                      bool withPrivate, const BlkAsymKeyTag* pub) {
    BlkTokenCntSideTag& side = KvTokCntSide(cnt, keySpec);
    side.pubPresent = 1;
    // A public-only import leaves the private flag as it was; it does not clear it.
    side.privPresent = withPrivate ? 1 : side.privPresent;
    side.algorithm = sm2 ? 1 : 0;
    side.keyLen = static_cast<uint16_t>(keyLen);
    if (pub != nullptr && pub->keyLen != 0) {
        // Copies as many bytes as the side's pubKey holds, so the public fields must lead
        // BlkAsymKeyTag in that same layout. Without a pub, or with one of length 0, the earlier
        // key and state bits stay.
        memcpy(&side.pubKey, pub, sizeof(side.pubKey));
        cnt->state |= KvKeySpecSigning(keySpec) ? KV_TOK_CNT_SIGN_PUB : KV_TOK_CNT_EXCH_PUB;
    }
}

namespace {

// The blob of the tagged import: u32 bit length, then the key's numbers.
uint32_t BuildBlob(const BlkAsymKeyTag* key, bool withPrivate, KvWipedBytes* blob, uint32_t* length,
                   uint32_t* form) {
    const uint32_t k = key->keyLen;
    uint8_t* b = blob->data();
    const uint32_t bits = k * 8;
    memcpy(b, &bits, 4);
    if (key->algorithm == KV_ASYM_SM2) {
        // The exact length keeps the copies below within both the key's fields and the blob.
        if (k != KV_SM2_KEY_LEN) {
            return KV_ERR_TOK_BAD_ARG;
        }
        *form = kFormSm2 | (withPrivate ? kFormPair : 0);
        // The private form carries d alone and the public form x and y. With 32-byte numbers that
        // is 36 or 68 bytes, the bit length included.
        if (withPrivate) {
            memcpy(b + 4, key->sm2.d, k);
            *length = 4 + k;
        } else {
            memcpy(b + 4, key->sm2.x, k);
            memcpy(b + 4 + k, key->sm2.y, k);
            *length = 4 + 2 * k;
        }
        return 0;
    }
    // k must be even because the five CRT parts take k / 2 bytes each, and eLen must be 1 to 4 or
    // the offset of the exponent below would run out of its field.
    if (k == 0 || k > KV_RSA_MAX_MOD_LEN || k % 2 != 0 || key->rsa.eLen == 0 ||
        key->rsa.eLen > kExponentBytes) {
        return KV_ERR_TOK_BAD_ARG;
    }
    *form = withPrivate ? kFormPair : 0;
    uint32_t at = 4;
    memcpy(b + at, key->rsa.n, k);
    at += k;
    // The exponent is right-aligned in its four bytes: 65537, stored as the three bytes 01 00 01,
    // starts at the field's second byte.
    memcpy(b + at + kExponentBytes - key->rsa.eLen, key->rsa.e, key->rsa.eLen);
    at += kExponentBytes;
    if (withPrivate) {
        memcpy(b + at, key->rsa.d, k);
        at += k;
        // The order is part of the format. For k = 256 the five parts add 640 bytes, and the whole
        // blob is 4 + 256 + 4 + 256 + 640 = 1,160.
        for (const uint8_t* part :
             {key->rsa.p, key->rsa.q, key->rsa.dp, key->rsa.dq, key->rsa.qinv}) {
            memcpy(b + at, part, k / 2);
            at += k / 2;
        }
    }
    *length = at;
    return 0;
}

}  // namespace

uint32_t KvTokCntCheckKeyAlg(BlkTokenCtxTag*, const BlkTokenAppRecTag*,
                             const BlkTokenCntRecTag* cnt, uint32_t newIsSm2, KvKeySpec keySpec) {
    const BlkTokenCntSideTag& other =
        cnt->side[KvKeySpecSigning(keySpec) ? KV_TOK_SIDE_EXCH : KV_TOK_SIDE_SIGN];
    // Only the opposite side matters, so a lone key pair may be replaced by one of the other
    // algorithm.
    if (!SidePresent(other)) {
        return 0;
    }
    return (other.algorithm == 1) == (newIsSm2 != 0) ? 0 : KV_ERR_TOK_KEY_ALG_MIXED;
}

uint32_t KvTokCntKeyRegister(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                             KvKeySpec keySpec) {
    BlkTokenCntKeyItemTag item = {};
    item.session = session;
    item.cntHandle = handle;
    item.keySpec = KvRaw(keySpec);
    // Removing first keeps one entry for each session, container and side, however often the key
    // is replaced.
    KvListRemoveAll(ctx->cntKeys, &item, SameSide);
    return KvListPrepend(ctx->cntKeys, &item);
}

uint32_t KvTokCntGenKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                        uint32_t algorithm, uint32_t bits) try {
    const KvKeySpec spec{keySpec};
    if (!KvKeySpecKnown(spec) || (algorithm != KV_ASYM_RSA && algorithm != KV_ASYM_SM2)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.Acquire(device, session, handle); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    BlkTokenCntRecTag* cnt = entry.cnt();
    const bool sm2 = algorithm == KV_ASYM_SM2;
    // Asked before any command goes out, so a refused algorithm leaves the token's keys untouched.
    uint32_t rc = KvTokCntCheckKeyAlg(ctx, app, cnt, sm2, spec);
    if (rc != 0) {
        return rc;
    }
    BlkAsymKeyTag pub = {};
    // The two plain commands take no key spec and serve the signing side only; an exchange pair
    // needs the tagged command, which names the side.
    if (ctx->extCmdMode == 1 || keySpec == KV_KEY_SPEC_EXCHANGE) {
        rc = KvApduGenKeyPairTlv(device, app->appId, cnt->cntId, algorithm, bits, spec, &pub);
    } else if (sm2) {
        rc = KvApduGenEccKeyPair(device, app->appId, cnt->cntId, bits, &pub);
    } else {
        rc = KvApduGenRsaKeyPair(device, app->appId, cnt->cntId, bits, &pub);
    }
    if (rc != 0) {
        return rc;
    }
    // The record changes only once the token has made the pair. Its length is in bytes: 2,048 bits
    // are noted as 256.
    KvTokCntNoteSide(cnt, spec, sm2, bits / 8, true, &pub);
    if (sm2 && (rc = KvTokCntKeyRegister(ctx, session, handle, spec)) != 0) {
        return rc;
    }
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return KV_OK;
} catch (...) {
    // The guard and the other locals are already destroyed when this handler runs, so it must not
    // rely on the context.
    return KvTokCaught();
}

uint32_t KvTokCntWriteAsymKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                              const BlkAsymKeyTag* key, uint32_t withPrivate) try {
    const KvKeySpec spec{keySpec};
    // Plain import is for the exchange side only, and withPrivate must be exactly 0 or 1.
    if ((withPrivate != 0 && withPrivate != 1) || keySpec != KV_KEY_SPEC_EXCHANGE ||
        key == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.Acquire(device, session, handle); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    BlkTokenCntRecTag* cnt = entry.cnt();
    uint32_t rc = 0;
    if (key->algorithm != KV_ASYM_RSA && key->algorithm != KV_ASYM_SM2) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const bool sm2 = key->algorithm == KV_ASYM_SM2;
    if ((rc = KvTokCntCheckKeyAlg(ctx, app, cnt, sm2, spec)) != 0) {
        return rc;
    }
    // BuildBlob does not compare its writes with the room, so the size chosen here must cover the
    // longest form of the algorithm.
    KvWipedBytes blob(sm2 ? kSm2BlobRoom : kRsaBlobRoom);
    uint32_t length = 0;
    uint32_t form = 0;
    if ((rc = BuildBlob(key, withPrivate == 1, &blob, &length, &form)) != 0) {
        return rc;
    }
    rc = KvApduImportKeyPairTlv(device, app->appId, cnt->cntId, form, blob.data(), length);
    if (rc != 0) {
        return rc;
    }
    // The caller's key is const, so the private numbers are cleared in a copy before anything
    // reaches the shared record.
    BlkAsymKeyTag pub;
    memcpy(&pub, key, sizeof(pub));
    if (sm2) {
        KvMemSafeClear(pub.sm2.d, sizeof(pub.sm2.d));
    } else {
        // Clears from d to the end of the structure, which takes in the CRT parts only while they
        // are laid out after d; n and e must stay ahead of it.
        KvMemSafeClear(pub.rsa.d, sizeof(pub.rsa) - offsetof(BlkRsaKeyTag, d));
    }
    KvTokCntNoteSide(cnt, spec, sm2, key->keyLen, withPrivate == 1, &pub);
    KvMemSafeClear(&pub, sizeof(pub));
    if (sm2 && (rc = KvTokCntKeyRegister(ctx, session, handle, spec)) != 0) {
        return rc;
    }
    KvTokBumpChangeCounters(ctx, KV_TOK_CHG_CONTENT);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}
