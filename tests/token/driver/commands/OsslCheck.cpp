#include "OsslCheck.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace KvDrvSim {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PkeyPtr FromParams(const char* type, OSSL_PARAM* params) {
    EVP_PKEY* key = nullptr;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr), EVP_PKEY_CTX_free);
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    return PkeyPtr(key, EVP_PKEY_free);
}

}  // namespace

bool OsslSm2Verify(const uint8_t* x, const uint8_t* y, const uint8_t* e, const uint8_t* sig) {
    uint8_t point[65] = {0x04};
    std::copy(x, x + 32, point + 1);
    std::copy(y, y + 32, point + 33);
    char group[] = "SM2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end()};
    PkeyPtr key = FromParams("SM2", params);
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(sig, 32, nullptr), BN_bin2bn(sig + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(s, &der);
    ECDSA_SIG_free(s);
    bool ok = false;
    if (key) {
        CtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
             EVP_PKEY_verify(ctx.get(), der, derLen, e, 32) == 1;
    }
    OPENSSL_free(der);
    return ok;
}

std::vector<uint8_t> OsslRsaPublic(const uint8_t* n, size_t nLen, const std::vector<uint8_t>& sig) {
    BIGNUM* bn = BN_bin2bn(n, static_cast<int>(nLen), nullptr);
    BIGNUM* be = BN_new();
    BN_set_word(be, 65537);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyPtr key = FromParams("RSA", params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    std::vector<uint8_t> out(nLen);
    size_t outLen = out.size();
    CtxPtr ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr, EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &outLen, sig.data(), sig.size()) != 1) {
        return {};
    }
    out.resize(outLen);
    return out;
}

std::vector<uint8_t> OsslSha256(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(32);
    unsigned int len = 32;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

}  // namespace KvDrvSim
