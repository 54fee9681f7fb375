// Raw signatures with the token's RSA and SM2 signing keys.

#include <openssl/bn.h>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "cfg/drav_c_skf_traits.h"
#include "pki/sign/drav_c_pki_owners.h"
#include "pki/sign/drav_c_sign.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

constexpr uint32_t kValueBuffer = 1024;
// r and s are 256-bit numbers, 32 bytes each, so the raw signature is 64 bytes.
constexpr uint32_t kHalf = 32;

// r || s as a DER ECDSA-Sig-Value into the caller's buffer.
long l_putSm2Der(const unsigned char* rs, unsigned char* out, uint32_t* outLength) {
    DravEcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs, kHalf, nullptr);
    BIGNUM* s = BN_bin2bn(rs + kHalf, kHalf, nullptr);
    // ECDSA_SIG_set0 takes r and s only when it succeeds, so both are freed here on any failure;
    // BN_free accepts null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return DRAV_E_MEMORY;
    }
    unsigned char* der = nullptr;
    // The length depends on the values: a number with its top bit set gets a leading zero byte,
    // and leading zeros are dropped. With two 33-byte integers it is 2 + 35 + 35 = 72 bytes, the
    // largest possible, so the size found for one signature may differ from the next one's.
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0) {
        return DRAV_E_MEMORY;
    }
    const uint32_t rc = drav_c_putBytes(der, static_cast<size_t>(length), out, outLength);
    OPENSSL_free(der);
    return rc;
}

}  // namespace

long l_doRsaSignWithContainerOpened(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                                    unsigned char* signature, uint32_t* signatureLength,
                                    uint32_t hashCode) {
    if (ctx == nullptr) {
        return DRAV_MISSING;
    }
    // Such a library gets the whole message and the hash code; for the others the value to sign is
    // prepared here first, and the token sees only that.
    if (drav_c_skfTraits(ctx->type).signsRawMessages) {
        return GM_SKF_CTX_SignHashEx(ctx, data, length, signature, signatureLength, &hashCode);
    }
    unsigned char value[kValueBuffer];
    uint32_t valueLength = sizeof(value);
    const long rc = GM_SKF_CTX_DataOnPretreatment(ctx, data, length, value, &valueLength, hashCode);
    if (rc != DRAV_OK) {
        return rc;
    }
    return GM_SKF_CTX_SignHash(ctx, value, valueLength, signature, signatureLength);
}

long l_doSm2SignWithContainerOpened(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                                    unsigned char* signature, uint32_t* signatureLength) {
    if (ctx == nullptr) {
        return DRAV_MISSING;
    }
    // Tested before signing, so a call that could not return a length does not use the key. A null
    // signature buffer is let through, as the output rule answers it with the size.
    if (signatureLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // The raw signature goes to a local buffer because the caller receives DER, which is longer in
    // most cases and has its own length.
    unsigned char rs[2 * kHalf];
    uint32_t rsLength = sizeof(rs);
    long rc = DRAV_OK;
    if (drav_c_skfTraits(ctx->type).signsRawMessages) {
        // No hash code is passed on either SM2 path: null here and 0 in the preparation below.
        rc = GM_SKF_CTX_SignHashEx(ctx, data, length, rs, &rsLength, nullptr);
    } else {
        unsigned char e[kValueBuffer];
        uint32_t eLength = sizeof(e);
        rc = GM_SKF_CTX_DataOnPretreatment(ctx, data, length, e, &eLength, 0);
        if (rc == DRAV_OK) {
            rc = GM_SKF_CTX_SignHash(ctx, e, eLength, rs, &rsLength);
        }
    }
    if (rc != DRAV_OK) {
        return rc;
    }
    // l_putSm2Der splits at byte 32 and reads all 64, so any other length is refused before it
    // gets there.
    if (rsLength != sizeof(rs)) {
        return DRAV_E_SIGN;
    }
    return l_putSm2Der(rs, signature, signatureLength);
}

long DRAV_C_DoRsaSign(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                      uint32_t length, unsigned char* signature, uint32_t* signatureLength,
                      uint32_t hashCode) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        CDravTokenOp op(handle);
        // The context is tested before the area is opened, and the PIN is verified on the opened
        // area, before the key is used.
        if (!op.HasContext()) {
            return DRAV_MISSING;
        }
        if (long rc = op.Open(DRAV_USAGE_RSA_SIGN)) {
            return rc;
        }
        if (long rc = op.VerifyPin(pin)) {
            return rc;
        }
        return l_doRsaSignWithContainerOpened(op.Context(), data, length, signature,
                                              signatureLength, hashCode);
    });
}

long DRAV_C_DoSm2Sign(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                      uint32_t length, unsigned char* signature, uint32_t* signatureLength) {
    // A null handle gets its own code here, while a handle without a context gets
    // DRAV_E_NO_LIBRARY_FOR_KEYSN below. DRAV_C_DoRsaSign has no separate test and answers
    // DRAV_MISSING when there is no context.
    if (handle == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        CDravTokenOp op(handle);
        if (!op.HasContext()) {
            return DRAV_E_NO_LIBRARY_FOR_KEYSN;
        }
        // The usage selects the SM2 signing area; the steps after it mirror the RSA export.
        if (long rc = op.Open(DRAV_USAGE_SM2_SIGN)) {
            return rc;
        }
        if (long rc = op.VerifyPin(pin)) {
            return rc;
        }
        return l_doSm2SignWithContainerOpened(op.Context(), data, length, signature,
                                              signatureLength);
    });
}
