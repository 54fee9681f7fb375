/*
 * Supplies the token operations with handle checks, session key closing, public key encoding and
 * the RSA decryption flag. Public keys go from the fixed-size GM/T 0016 blob through a local form,
 * a raw point for SM2 or an OpenSSL key for RSA, and out through drav_c_putBytes, whose result is
 * returned. The functions keep no state of their own; drav_c_ctxCloseKey is the one that changes
 * the context.
 */
#include "token/common/drav_token_common.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_owners.h"
#include "cfg/drav_c_skf_traits.h"
#include "skf/gm_skf_funcs.h"

namespace {

constexpr uint32_t kCharExchangeKey = '2';

using ParamBuild = DravOssl<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = DravOssl<OSSL_PARAM, OSSL_PARAM_free>;

// The RSA public key of a blob, or null.
DravPkey l_rsaKey(const RSAPUBLICKEYBLOB& blob) {
    // Both fields are read as big-endian numbers, so leading zeros vanish: an exponent of 00 01 00
    // 01 is 65537.
    DravBn n(BN_bin2bn(blob.Modulus, sizeof(blob.Modulus), nullptr));
    DravBn e(BN_bin2bn(blob.PublicExponent, sizeof(blob.PublicExponent), nullptr));
    ParamBuild build(OSSL_PARAM_BLD_new());
    // A zero modulus or exponent, as in a blob that was never filled, is refused before a key is
    // built.
    if (!n || !e || !build || BN_is_zero(n.get()) || BN_is_zero(e.get()) ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    // The builder refers to n and e until this conversion, so both must still be alive here.
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    DravPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    // EVP_PKEY_fromdata allocated the key; the returned owner takes it over.
    return DravPkey(key);
}

}  // namespace

bool drav_c_ctxHasApplicationHandles(const GM_SKF_CTX* ctx) {
    return ctx != nullptr && ctx->module != nullptr && ctx->hDev != nullptr &&
           ctx->hApplication != nullptr;
}

bool drav_c_ctxHasContainerHandles(const GM_SKF_CTX* ctx) {
    return drav_c_ctxHasApplicationHandles(ctx) && ctx->hContainer != nullptr;
}

void drav_c_ctxCloseKey(GM_SKF_CTX* ctx) {
    if (ctx == nullptr || ctx->module == nullptr || ctx->hKey == nullptr) {
        return;
    }
    if (const auto closeHandle = GM_SKF_BIND(ctx->module, SKF_CloseHandle)) {
        closeHandle(ctx->hKey);
    }
    // Cleared even when the library has no SKF_CloseHandle or the close fails, so a second call
    // does nothing and no stale handle is used.
    ctx->hKey = nullptr;
}

uint32_t drav_c_eccPoint(const ECCPUBLICKEYBLOB& blob, unsigned char* out, uint32_t* length) {
    unsigned char point[DRAV_SM2_POINT_SIZE];
    point[0] = 0x04;
    const size_t field = sizeof(blob.XCoordinate);
    std::copy(blob.XCoordinate + field - DRAV_SM2_HALF, blob.XCoordinate + field, point + 1);
    std::copy(blob.YCoordinate + field - DRAV_SM2_HALF, blob.YCoordinate + field,
              point + 1 + DRAV_SM2_HALF);
    return drav_c_putBytes(point, sizeof(point), out, length);
}

uint32_t drav_c_rsaSpki(const RSAPUBLICKEYBLOB& blob, unsigned char* out, uint32_t* length) {
    const DravPkey key = l_rsaKey(blob);
    if (!key) {
        return DRAV_E_KEY_PAIR;
    }
    unsigned char* der = nullptr;
    // With a null pointer i2d_PUBKEY allocates the buffer itself, so it is freed below whatever
    // drav_c_putBytes returns.
    const int size = i2d_PUBKEY(key.get(), &der);
    if (size <= 0) {
        return DRAV_E_KEY_PAIR;
    }
    const uint32_t rc = drav_c_putBytes(der, static_cast<size_t>(size), out, length);
    OPENSSL_free(der);
    return rc;
}

uint32_t drav_c_rsaDecryptKeyFlag(uint32_t type, uint32_t keyChoice) {
    if (drav_c_skfTraits(type).rsaDecryptFlagAsCharacter) {
        return kCharExchangeKey;
    }
    // keyChoice matters only for these libraries: 0 gives 2, while 1 or any other non-zero value
    // gives 1.
    return keyChoice != 0 ? 1 : 2;
}
