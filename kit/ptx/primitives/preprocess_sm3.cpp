#include "base/drav_c_owners.h"
#include "ptx/primitives/preprocess_sm3.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "ptx/base/ptx_codes.h"
#include "ptx/primitives/sm2_curve.h"

namespace {

constexpr size_t kIdLimit = 8192;
constexpr int kField = 32;
constexpr size_t kPoint = 65;

// A curve parameter as 32 bytes big-endian.
bool l_parameter(const char* hex, unsigned char* out) {
    BIGNUM* number = nullptr;
    const bool ok = BN_hex2bn(&number, hex) > 0 && BN_bn2binpad(number, out, kField) == kField;
    BN_free(number);
    return ok;
}

}  // namespace

uint32_t ComputeUserIdSm3Digest_EVP(const char* userId, const unsigned char* publicKey, uint32_t,
                                    unsigned char* z) {
    if (userId == nullptr || publicKey == nullptr || z == nullptr) {
        return ptx::kErrNullArgument;
    }
    std::memset(z, 0, kField);
    const size_t idLength = strnlen(userId, kIdLimit);
    if (idLength >= kIdLimit) {
        return ptx::kErrDigest;
    }
    const unsigned char entl[2] = {static_cast<unsigned char>((idLength * 8) >> 8),
                                   static_cast<unsigned char>(idLength * 8)};
    unsigned char curve[4][kField];
    if (!l_parameter(SM2_CURVE_A, curve[0]) || !l_parameter(SM2_CURVE_B, curve[1]) ||
        !l_parameter(SM2_CURVE_GX, curve[2]) || !l_parameter(SM2_CURVE_GY, curve[3])) {
        return ptx::kErrDigest;
    }
    DravMdCtx ctx(EVP_MD_CTX_new());
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), entl, sizeof(entl)) != 1 ||
        EVP_DigestUpdate(ctx.get(), userId, idLength) != 1 ||
        EVP_DigestUpdate(ctx.get(), curve, sizeof(curve)) != 1 ||
        EVP_DigestUpdate(ctx.get(), publicKey + 1, kPoint - 1) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), value, &size) != 1 || size != kField) {
        return ptx::kErrDigest;
    }
    std::memcpy(z, value, kField);
    return ptx::kOk;
}

uint32_t PTX_ComputePreprocessSm3Digest_EVP(const char* userId, const unsigned char* publicKey,
                                            uint32_t publicKeyLength, const unsigned char* message,
                                            uint32_t messageLength, unsigned char* e) {
    if (e == nullptr || (message == nullptr && messageLength > 0)) {
        return ptx::kErrNullArgument;
    }
    unsigned char z[kField];
    const uint32_t rc = ComputeUserIdSm3Digest_EVP(userId, publicKey, publicKeyLength, z);
    if (rc != ptx::kOk) {
        return rc;
    }
    DravMdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) {
        return ptx::kErrNoMemory;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), z, sizeof(z)) != 1 ||
        (messageLength > 0 && EVP_DigestUpdate(ctx.get(), message, messageLength) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), value, &size) != 1 || size != kField) {
        return ptx::kErrDigest;
    }
    std::memcpy(e, value, kField);
    return ptx::kOk;
}
