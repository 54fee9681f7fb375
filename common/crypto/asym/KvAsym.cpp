// Generic asymmetric operations over the key record.
#include "crypto/asym/KvAsym.h"

#include <cstring>
#include <vector>

#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvRsaKept.h"
#include "crypto/asym/KvSm2.h"
#include "crypto/asym/KvSm2Kept.h"

namespace {

// The curve context of a named-curve record; the curve's L must equal the key length.
uint32_t NamedCurveCtx(const BlkAsymKeyTag* key, BlkEccCtxTag** ctx) {
    // Buffers here are sized from the record's key length while the curve code works with the
    // curve's own L, so a mismatch has to stop before a context is used.
    if (KvEccGetModLen(static_cast<int32_t>(key->algorithm)) != key->keyLen) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc = KV_OK;
    *ctx = EccThreadCtx(key->algorithm, &rc);
    return rc;
}

// Checks a named-curve signature (2L bytes) over a prepared value e, or over a message when
// e is null.
uint32_t NamedCurveVerify(const BlkAsymKeyTag* key, const uint8_t* e, uint32_t hashId,
                          const uint8_t* msg, int32_t len, const uint8_t* sig, int32_t sigLen) {
    // The sign is tested before the cast, which would turn a negative length into a large one.
    // With a 32-byte L the signature must be exactly 64 bytes.
    if (sig == nullptr || sigLen < 0 || static_cast<uint32_t>(sigLen) != 2 * key->keyLen) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkEccCtxTag* ctx = nullptr;
    uint32_t rc = NamedCurveCtx(key, &ctx);
    if (rc != KV_OK) {
        return rc;
    }
    std::vector<uint8_t> pt(2 * key->keyLen);
    // The record keeps x and y in separate 256-byte fields, while the verify calls take the point
    // as x and y joined in 2L bytes.
    mrEccPointMerge(key->ecc.x, key->ecc.y, key->keyLen, pt.data());
    return e != nullptr ? KvEccVerify(ctx, pt.data(), e, sig)
                        : KvEccVerifySignatureMsg(ctx, pt.data(), hashId, msg, len, sig);
}

}  // namespace

// The caller sets the algorithm word beforehand, and for RSA and SM2 the key length too. For a
// named curve the length is filled in from the curve. The numbers are written straight into the
// record.
uint32_t KvAsymGenKeyPair(BlkAsymKeyTag* key) {
    if (key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        const uint32_t k = key->keyLen;
        // Lengths are in bytes here and in bits for KvRsaGen: 256 becomes a 2,048-bit key.
        if (k != 128 && k != 256 && k != 512) {
            return KV_ERR_INVALID_PARAM;
        }
        BlkRsaKeyTag& r = key->rsa;
        // The public exponent takes the first four bytes of e, and later public operations read it
        // by this length.
        r.eLen = 4;
        return KvRsaGen(static_cast<int32_t>(8 * k), r.n, r.e, r.d, r.p, r.q, r.dp, r.dq, r.qinv);
    }
    if (key->algorithm == KV_ASYM_SM2) {
        return KvSm2GenKey(key->sm2.d, key->sm2.x, key->sm2.y);
    }
    if (!KvAsymIsNamedCurve(key->algorithm)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    uint32_t rc = KV_OK;
    BlkEccCtxTag* ctx = EccThreadCtx(key->algorithm, &rc);
    if (rc != KV_OK) {
        return rc;
    }
    key->keyLen = ctx->keyLen;
    std::vector<uint8_t> pt(2 * ctx->keyLen);
    rc = KvEccGenKey(ctx, key->ecc.d, pt.data());
    if (rc == KV_OK) {
        // The coordinates are stored after success only; on failure x and y keep what they held.
        mrEccPointSplit(pt.data(), ctx->keyLen, key->ecc.x, key->ecc.y);
    }
    return rc;
}

// RSA state is looked up by the modulus and SM2 state by the private number, so the record must
// still hold them: release before wiping it. Named curves fall through to KV_OK with nothing to
// do.
uint32_t KvAsymKeyRelease(const BlkAsymKeyTag* key) {
    if (key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The bound keeps the lookup within the 512-byte modulus field when a record carries a bad
    // length.
    if (key->algorithm == KV_ASYM_RSA && key->keyLen <= KV_RSA_MAX_MOD_LEN && key->keyLen > 0) {
        KvRsaKeptRelease(key->rsa.n, key->keyLen);
    } else if (KvAsymIsSm2(key)) {
        KvSm2KeyRelease(key->sm2.d);
    }
    return KV_OK;
}

// RSA is the raw public operation, so the input must already be a full block of the key length.
// SM2 takes a message of its own length and leaves the length and size checks to KvSm2Enc. Named
// curves are not supported.
uint32_t KvAsymEnc(const BlkAsymKeyTag* key, const uint8_t* input, int32_t len, uint8_t* output,
                   uint32_t* outputLen) {
    if (key == nullptr || input == nullptr || outputLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        if (len < 0 || static_cast<uint32_t>(len) != key->keyLen ||
            key->rsa.eLen > KV_RSA_MAX_EXP_LEN) {
            return KV_ERR_INVALID_PARAM;
        }
        uint32_t rc;
        // The size question comes after the input checks, so even a call that asks for the size
        // needs a non-null input of the key length. KvAsymSign is more lenient.
        if (KvAsymSizeAnswered(key->keyLen, output, outputLen, &rc)) {
            return rc;
        }
        rc = KvRsaEnc(key->keyLen, key->rsa.n, key->rsa.e, key->rsa.eLen, input, output);
        if (rc == KV_OK) {
            *outputLen = key->keyLen;
        }
        return rc;
    }
    if (KvAsymIsSm2(key)) {
        return KvSm2Enc(key->sm2.x, key->sm2.y, input, len, output, outputLen);
    }
    return KV_ERR_NOT_SUPPORTED;
}

// For RSA the result is the whole block of key length; removing the padding is left to the caller.
// A length of zero or below is refused up front for both algorithms, which makes the later casts
// to unsigned sound.
uint32_t KvAsymDec(const BlkAsymKeyTag* key, const uint8_t* input, int32_t len, uint8_t* output,
                   uint32_t* outputLen) {
    if (key == nullptr || input == nullptr || outputLen == nullptr || len <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        if (static_cast<uint32_t>(len) != key->keyLen) {
            return KV_ERR_INVALID_PARAM;
        }
        uint32_t rc;
        if (KvAsymSizeAnswered(key->keyLen, output, outputLen, &rc)) {
            return rc;
        }
        rc = KvRsaPrivate(key, input, output);
        if (rc == KV_OK) {
            *outputLen = key->keyLen;
        }
        return rc;
    }
    if (KvAsymIsSm2(key)) {
        return KvSm2Dec(key->sm2.d, input, static_cast<uint32_t>(len), output, outputLen);
    }
    return KV_ERR_NOT_SUPPORTED;
}

// The size rule runs before the input is looked at, so a caller may ask for the size with a null
// input. When outputLen is null, the caller vouches for the room in output.
uint32_t KvAsymSign(const BlkAsymKeyTag* key, const uint8_t* input, uint8_t* output,
                    uint32_t* outputLen) {
    if (key == nullptr || (output == nullptr && outputLen == nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc;
    if (key->algorithm == KV_ASYM_RSA) {
        if (KvAsymSizeAnswered(key->keyLen, output, outputLen, &rc)) {
            return rc;
        }
        if (input == nullptr) {
            return KV_ERR_INVALID_PARAM;
        }
        rc = KvRsaPrivate(key, input, output);
        if (rc == KV_OK && outputLen != nullptr) {
            *outputLen = key->keyLen;
        }
        return rc;
    }
    if (KvAsymIsSm2(key)) {
        if (KvAsymSizeAnswered(64, output, outputLen, &rc)) {
            return rc;
        }
        if (input == nullptr) {
            return KV_ERR_INVALID_PARAM;
        }
        // The signature is two 32-byte numbers written back to back, which is where the size of 64
        // comes from.
        rc = KvSm2Sign(key->sm2.d, input, output, output + 32);
        if (rc == KV_OK && outputLen != nullptr) {
            *outputLen = 64;
        }
        return rc;
    }
    if (!KvAsymIsNamedCurve(key->algorithm)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    // The size answered next is derived from the key length, so the length must be known to match
    // the curve first.
    if (KvEccGetModLen(static_cast<int32_t>(key->algorithm)) != key->keyLen) {
        return KV_ERR_INVALID_PARAM;
    }
    if (KvAsymSizeAnswered(2 * key->keyLen, output, outputLen, &rc)) {
        return rc;
    }
    BlkEccCtxTag* ctx = nullptr;
    rc = input == nullptr ? KV_ERR_INVALID_PARAM : NamedCurveCtx(key, &ctx);
    if (rc == KV_OK) {
        rc = KvEccSign(ctx, key->ecc.d, input, output);
    }
    if (rc == KV_OK && outputLen != nullptr) {
        *outputLen = 2 * key->keyLen;
    }
    return rc;
}

// Takes the message instead of a prepared value. RSA and the named curves pass it to their own
// message signers; SM2 is hashed here and then takes the KvAsymSign path.
uint32_t KvAsymSignMsg(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* msg, int32_t len,
                       uint8_t* output, uint32_t* outputLen) {
    if (key == nullptr || outputLen == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        return KvRsaSignMsg(key, hashId, msg, len, output, outputLen);
    }
    if (key->algorithm == KV_ASYM_SM2) {
        if (hashId != KV_HASH_SM3) {
            return KV_ERR_INVALID_PARAM;
        }
        uint8_t e[32];
        // The hash returns its length, so a result other than 32 is a failure. It runs before
        // KvAsymSign applies the size rule, so an SM2 size query needs a message that can be
        // hashed as well.
        if (KvSm2KeptSm3Hash(key, msg, len, e) != 32) {
            return KV_ERR_INVALID_PARAM;
        }
        return KvAsymSign(key, e, output, outputLen);
    }
    if (!KvAsymIsNamedCurve(key->algorithm)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    uint32_t rc;
    if (KvAsymSizeAnswered(2 * key->keyLen, output, outputLen, &rc)) {
        return rc;
    }
    BlkEccCtxTag* ctx = nullptr;
    rc = NamedCurveCtx(key, &ctx);
    if (rc == KV_OK) {
        rc = KvEccSignMsg(ctx, key->ecc.d, hashId, msg, len, output);
    }
    if (rc == KV_OK) {
        *outputLen = 2 * key->keyLen;
    }
    return rc;
}

// No digest length is passed: for RSA the hash id decides how many bytes are read from digest, so
// the caller must supply a digest of that hash.
uint32_t KvAsymVerifySignature(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* digest,
                               const uint8_t* sig, int32_t sigLen) {
    if (key == nullptr || digest == nullptr || sig == nullptr || sigLen <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key->algorithm == KV_ASYM_RSA) {
        if (static_cast<uint32_t>(sigLen) != key->keyLen) {
            return KV_ERR_INVALID_PARAM;
        }
        // DigestInfo || digest, or the bare 36-byte MD5 || SHA-1 of TLS-style signatures.
        uint8_t t[19 + 64];
        // The prefix ends with the digest length, which is why its last byte is used as a count.
        // For SHA-256 the prefix is 19 bytes ending in 32, so tLen goes from 19 to 51. The copy
        // starts after that byte and leaves it intact for the addition.
        uint32_t tLen = KvHashGetOid(hashId, t);
        if (tLen != 0) {
            std::memcpy(t + tLen, digest, t[tLen - 1]);
            tLen += t[tLen - 1];
        } else if (hashId == KV_HASH_MD5_SHA1) {
            // 16 bytes of MD5 and 20 of SHA-1, with no prefix in front.
            tLen = 36;
            std::memcpy(t, digest, tLen);
        } else {
            return KV_ERR_INVALID_PARAM;
        }
        return KvRsaVerify(key->keyLen, key->rsa.n, key->rsa.e, key->rsa.eLen, t, tLen, sig,
                           static_cast<uint32_t>(sigLen));
    }
    if (key->algorithm == KV_ASYM_SM2) {
        if (sigLen != 64 || hashId != KV_HASH_SM3) {
            return KV_ERR_INVALID_PARAM;
        }
        return KvSm2Verify(key->sm2.x, key->sm2.y, digest, sig, sig + 32);
    }
    if (!KvAsymIsNamedCurve(key->algorithm)) {
        return KV_ERR_NOT_SUPPORTED;
    }
    // With a digest given, the hash id and message arguments play no part in the check.
    return NamedCurveVerify(key, digest, hashId, nullptr, 0, sig, sigLen);
}

// Named curves get the message itself. For RSA and SM2 the digest is made here and handed to
// KvAsymVerifySignature, which also checks the signature pointer and length and rejects SM2 with a
// hash other than SM3.
uint32_t KvAsymVerifySignatureMsg(const BlkAsymKeyTag* key, int32_t withZ, uint32_t hashId,
                                  const uint8_t* msg, int32_t len, const uint8_t* sig,
                                  int32_t sigLen) {
    if (key == nullptr || msg == nullptr || len <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (KvAsymIsNamedCurve(key->algorithm)) {
        return NamedCurveVerify(key, nullptr, hashId, msg, len, sig, sigLen);
    }
    uint8_t digest[64];
    const uint32_t ulen = static_cast<uint32_t>(len);
    if (key->algorithm == KV_ASYM_SM2 && hashId == KV_HASH_SM3) {
        // Exactly 1 turns the option on; other values count as 0. Algorithms other than SM2 ignore
        // withZ.
        if (KvSm3Hash(withZ == 1 ? 1 : 0, key, msg, len, digest) != 32) {
            return KV_ERR_INVALID_PARAM;
        }
    } else if (hashId == KV_HASH_MD5_SHA1) {
        // MD5 fills bytes 0 to 15 and SHA-1 bytes 16 to 35, the 36-byte layout that
        // KvAsymVerifySignature copies.
        if (KvHashData(KV_HASH_MD5, msg, ulen, digest) != 16 ||
            KvHashData(KV_HASH_SHA1, msg, ulen, digest + 16) != 20) {
            return KV_ERR_INVALID_PARAM;
        }
    } else if (KvHashData(hashId, msg, ulen, digest) == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvAsymVerifySignature(key, hashId, digest, sig, sigLen);
}

// Builds the same DigestInfo that KvAsymVerifySignature rebuilds for its check, so the two must
// change together. A null output is refused, so the size cannot be asked for here, but outputLen
// may be null.
uint32_t KvRsaSign(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* digest,
                   uint8_t* output, uint32_t* outputLen) {
    if (key == nullptr || digest == nullptr || output == nullptr || key->algorithm != KV_ASYM_RSA ||
        !KvRsaIsModLen(key->keyLen)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t t[19 + 64];
    const uint32_t prefixLen = KvHashGetOid(hashId, t);
    // A hash without a prefix is refused; the bare 36-byte form has no route here.
    if (prefixLen == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t tLen = prefixLen + t[prefixLen - 1];
    std::memcpy(t + prefixLen, digest, t[prefixLen - 1]);
    // KvAsymSign expects a padded block of exactly the key length. With SHA-256 and a 256-byte
    // key, the 51 bytes in t are padded out to 256.
    std::vector<uint8_t> block(key->keyLen);
    uint32_t rc = KvPadding(t, tLen, KV_PAD_PKCS1_SIGN, key->keyLen, block.data(), nullptr);
    if (rc == KV_OK) {
        rc = KvAsymSign(key, block.data(), output, outputLen);
    }
    return rc;
}
