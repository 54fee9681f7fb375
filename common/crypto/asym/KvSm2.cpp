// SM2 keys, user hash Z and signatures on the recommended curve.
#include <cstring>
#include <vector>

#include "KvBigNum.h"
#include "KvEcc.h"
#include "KvHash.h"
#include "KvMem.h"
#include "KvSm2.h"

const char* const KV_SM2_DEFAULT_ID = "1234567812345678";

uint32_t KvSm2GenKey(uint8_t* d, uint8_t* x, uint8_t* y) {
    if (d == nullptr || x == nullptr || y == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    uint8_t pt[64];
    const uint32_t rc = KvEccGenKey(c.Get(), d, pt);
    if (rc == KV_OK) {
        mrEccPointSplit(pt, 32, x, y);
    }
    return rc;
}

uint32_t KvSm2ExportPubKey(const uint8_t* d, uint8_t* x, uint8_t* y) {
    if (d == nullptr || x == nullptr || y == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    uint8_t pt[64];
    uint32_t rc = c.Rc();
    if (rc == KV_OK) {
        rc = KvEccGetPubKey(c.Get(), d, pt);
    }
    if (rc == KV_OK) {
        mrEccPointSplit(pt, 32, x, y);
    }
    return rc;
}

uint32_t KvSm2Sign(const uint8_t* d, const uint8_t* e, uint8_t* r, uint8_t* s) {
    if (d == nullptr || e == nullptr || r == nullptr || s == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    uint8_t sig[64];
    uint32_t rc = c.Rc();
    if (rc == KV_OK) {
        rc = mrEccSign(c.Get(), d, e, sig);
    }
    if (rc == KV_OK) {
        mrEccPointSplit(sig, 32, r, s);
    }
    return rc;
}

uint32_t KvSm2SignMsg(const uint8_t* d, const uint8_t* msg, int32_t len, uint8_t* sig,
                      int32_t* sigLen) {
    if (d == nullptr || msg == nullptr || len <= 0 || sig == nullptr || sigLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    uint32_t rc = c.Rc();
    if (rc == KV_OK) {
        rc = KvEccSignMsg(c.Get(), d, KV_HASH_SM3, msg, len, sig);
    }
    if (rc == KV_OK) {
        *sigLen = 64;
    }
    return rc;
}

uint32_t KvSm2Verify(const uint8_t* x, const uint8_t* y, const uint8_t* e, const uint8_t* r,
                     const uint8_t* s) {
    if (x == nullptr || y == nullptr || e == nullptr || r == nullptr || s == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    uint8_t pt[64], sig[64];
    mrEccPointMerge(x, y, 32, pt);
    mrEccPointMerge(r, s, 32, sig);
    return mrEccVerify(c.Get(), pt, e, sig);
}

namespace {

// Z over an ID given by its bytes; an empty ID is the default one.
uint32_t ZaOfBytes(BlkEccCtxTag* ctx, const uint8_t* id, size_t idLen, const uint8_t* pt,
                   uint8_t* z) {
    uint32_t rc = PointCheck(ctx, pt);
    if (rc != KV_OK) {
        return rc;
    }
    if (id == nullptr || idLen == 0) {
        id = reinterpret_cast<const uint8_t*>(KV_SM2_DEFAULT_ID);
        idLen = std::strlen(KV_SM2_DEFAULT_ID);
    }
    if (idLen > 0x1FFF) {
        return KV_ERR_INVALID_PARAM;
    }
    // ENTL || ID || a || b || Gx || Gy || x || y
    std::vector<uint8_t> in(2 + idLen + 6 * 32);
    in[0] = static_cast<uint8_t>((idLen * 8) >> 8);
    in[1] = static_cast<uint8_t>(idLen * 8);
    std::memcpy(in.data() + 2, id, idLen);
    uint8_t* at = in.data() + 2 + idLen;
    const BIGNUM* nums[4] = {ctx->a, ctx->b, ctx->gx, ctx->gy};
    for (int i = 0; i < 4; ++i) {
        MpkToBytes(nums[i], at + 32 * i, 32);
    }
    std::memcpy(at + 128, pt, 64);
    return KvHashData(KV_HASH_SM3, in.data(), static_cast<uint32_t>(in.size()), z) == 32
               ? KV_OK
               : KV_ERR_INVALID_DATA;
}

}  // namespace

uint32_t mrSM2GetZa(BlkEccCtxTag* ctx, const char* id, const uint8_t* pt, uint8_t* z) {
    return ZaOfBytes(ctx, reinterpret_cast<const uint8_t*>(id),
                     id == nullptr ? 0 : std::strlen(id), pt, z);
}

uint32_t KvSm2GetZa(const char* id, const uint8_t* x, const uint8_t* y, uint8_t* z) {
    return KvSm2GetZaBytes(reinterpret_cast<const uint8_t*>(id),
                           id == nullptr ? 0 : static_cast<uint32_t>(std::strlen(id)), x, y, z);
}

uint32_t KvSm2GetZaBytes(const uint8_t* id, uint32_t idLen, const uint8_t* x, const uint8_t* y,
                         uint8_t* z) {
    if (x == nullptr || y == nullptr || z == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    uint8_t pt[64];
    mrEccPointMerge(x, y, 32, pt);
    return ZaOfBytes(c.Get(), id, idLen, pt, z);
}

uint32_t KvSm3Hash(int32_t withZ, const BlkAsymKeyTag* key, const uint8_t* data, int32_t len,
                   uint8_t* out) {
    if (data == nullptr || len <= 0 || out == nullptr) {
        return 0;
    }
    if (withZ != 1) {
        return KvHashData(KV_HASH_SM3, data, static_cast<uint32_t>(len), out);
    }
    if (!KvAsymIsSm2(key)) {
        return 0;
    }
    uint8_t z[32];
    if (KvSm2GetZa(nullptr, key->sm2.x, key->sm2.y, z) != KV_OK) {
        return 0;
    }
    BlkHashCtxTag* h = nullptr;
    if (KvHashInit(&h, nullptr, KV_HASH_SM3) != KV_OK) {
        return 0;
    }
    const bool ok = KvHashUpdate(h, z, 32) == KV_OK &&
                    KvHashUpdate(h, data, static_cast<uint32_t>(len)) == KV_OK &&
                    KvHashFinal(h, out) == KV_OK;
    KvHashRelease(h);
    return ok ? 32 : 0;
}
