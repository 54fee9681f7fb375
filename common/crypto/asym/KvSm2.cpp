// SM2 keys, user hash Z and signatures on the recommended curve.
#include <cstring>
#include <initializer_list>

#include "crypto/asym/KvBigNum.h"
#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/asym/KvSm2Kept.h"

// Wraps the generic elliptic-curve routines for SM2 and computes the user hash Z that binds an ID
// and public key to a message. The key and signature functions check their pointers, open a curve
// context, and convert between separate 32-byte halves and the joined 64-byte form that the curve
// routines take. The Z functions end in one helper that checks the point, settles the ID and
// hashes the curve prefix followed by the key. For the default ID that prefix state is shared
// across the process. KvSm3Hash builds on Z to produce the digest of a message.
const char* const KV_SM2_DEFAULT_ID = "1234567812345678";

// The context can fail to open, so its Rc is tested before Get is used. The public point arrives
// as 64 joined bytes and is split into x and y only on success.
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

// Nothing is hashed here: e goes to the signing routine as given. A caller holding a message
// rather than a digest uses KvSm2SignMsg. On failure r and s are left untouched.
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

// The incoming *sigLen is not read, so the caller must provide 64 bytes at sig. It is set only on
// success. An empty message is refused.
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
    // The key and the signature arrive as separate halves and are joined in the order x, y and r,
    // s, matching the split done when they were produced.
    uint8_t pt[64], sig[64];
    mrEccPointMerge(x, y, 32, pt);
    mrEccPointMerge(r, s, 32, sig);
    return mrEccVerify(c.Get(), pt, e, sig);
}

uint32_t KvSm2KeyRelease(const uint8_t* d) {
    if (d == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvSm2KeptRelease(d);
    return KV_OK;
}

namespace {

// SM3 over ENTL || ID || a || b || Gx || Gy, the part of Z before the public key.
void HashZPrefix(const BlkEccCtxTag* ctx, const uint8_t* id, size_t idLen, BlkSm3CtxTag* h) {
    // The ID length is hashed in bits as two big-endian bytes: a 16-byte ID gives 128, so 00 80.
    const uint8_t entl[2] = {static_cast<uint8_t>((idLen * 8) >> 8),
                             static_cast<uint8_t>(idLen * 8)};
    mrSm3_Init(h);
    mrSm3_Update(h, entl, 2);
    mrSm3_Update(h, id, idLen);
    uint8_t v[32];
    // Order and the fixed 32-byte width are part of the hash input; changing either changes every
    // Z and breaks agreement with other SM2 implementations.
    for (const BIGNUM* num : {ctx->a, ctx->b, ctx->gx, ctx->gy}) {
        MpkToBytes(num, v, 32);
        mrSm3_Update(h, v, 32);
    }
}

// Z over an ID given by its bytes; an empty ID is the default one.
uint32_t ZaOfBytes(BlkEccCtxTag* ctx, const uint8_t* id, size_t idLen, const uint8_t* pt,
                   uint8_t* z) {
    // A point that fails the check yields an error and no Z.
    uint32_t rc = PointCheck(ctx, pt);
    if (rc != KV_OK) {
        return rc;
    }
    const uint8_t* defaultId = reinterpret_cast<const uint8_t*>(KV_SM2_DEFAULT_ID);
    const size_t defaultLen = std::strlen(KV_SM2_DEFAULT_ID);
    // Null and empty are replaced before the comparison below, so they reach the same cached
    // prefix as the default ID spelled out.
    if (id == nullptr || idLen == 0) {
        id = defaultId;
        idLen = defaultLen;
    }
    // The bit length must fit in 16 bits: 8191 * 8 = 65528 does, 8192 * 8 = 65536 does not.
    if (idLen > 0x1FFF) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkSm3CtxTag h;
    // The curve test is needed because the cached state contains curve parameters; a context for
    // another curve must take the other branch.
    if (ctx->id == KV_ASYM_SM2 && idLen == defaultLen && std::memcmp(id, defaultId, idLen) == 0) {
        // With the default ID on the recommended curve every Z starts with the same 146 bytes:
        // their hash state is made once.
        static const BlkSm3CtxTag prefix = [ctx, defaultId, defaultLen] {
            // This runs once, for the first caller to arrive, even when threads race. That
            // caller's context is not needed afterwards, since only the resulting hash state is
            // kept.
            BlkSm3CtxTag p;
            HashZPrefix(ctx, defaultId, defaultLen, &p);
            return p;
        }();
        // Hashing continues on a copy, so the shared state stays at the end of the prefix.
        h = prefix;
    } else {
        HashZPrefix(ctx, id, idLen, &h);
    }
    mrSm3_Update(&h, pt, 64);
    mrSm3_Final(&h, z);
    return KV_OK;
}

}  // namespace

// Reuses the caller's open context, which spares the key agreement code a second one. The text
// form ends at the first NUL; IDs containing NUL need KvSm2GetZaBytes.
uint32_t mrSM2GetZa(BlkEccCtxTag* ctx, const char* id, const uint8_t* pt, uint8_t* z) {
    return ZaOfBytes(ctx, reinterpret_cast<const uint8_t*>(id), id == nullptr ? 0 : std::strlen(id),
                     pt, z);
}

uint32_t KvSm2GetZa(const char* id, const uint8_t* x, const uint8_t* y, uint8_t* z) {
    return KvSm2GetZaBytes(reinterpret_cast<const uint8_t*>(id),
                           id == nullptr ? 0 : static_cast<uint32_t>(std::strlen(id)), x, y, z);
}

uint32_t KvSm2GetZaBytes(const uint8_t* id, uint32_t idLen, const uint8_t* x, const uint8_t* y,
                         uint8_t* z) {
    // A null id is not an error, as it selects the default ID.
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

// The result is a digest length, not a status code, so 0 means failure. With withZ other than 1
// the key is not looked at and may be null.
uint32_t KvSm3Hash(int32_t withZ, const BlkAsymKeyTag* key, const uint8_t* data, int32_t len,
                   uint8_t* out) {
    if (data == nullptr || len <= 0 || out == nullptr) {
        return 0;
    }
    if (withZ != 1) {
        return KvHashData(KV_HASH_SM3, data, static_cast<uint32_t>(len), out);
    }
    // The key type is confirmed before its sm2 part is read.
    if (!KvAsymIsSm2(key)) {
        return 0;
    }
    uint8_t z[32];
    if (KvSm2GetZa(nullptr, key->sm2.x, key->sm2.y, z) != KV_OK) {
        return 0;
    }
    BlkSm3CtxTag h;
    mrSm3_Init(&h);
    // Z must go in before the data, because signer and verifier both hash in this order.
    mrSm3_Update(&h, z, 32);
    mrSm3_Update(&h, data, static_cast<uint32_t>(len));
    mrSm3_Final(&h, out);
    return 32;
}
