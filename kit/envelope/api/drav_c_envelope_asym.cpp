// Single public-key operations: RSA encryption with a certificate, RSA and SM2 decryption in
// the token.

#include <vector>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_wiped.h"
#include "envelope/api/drav_c_envelope.h"
#include "envelope/codec/envelope_keys.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

long l_rsaEncrypt(const unsigned char* cert, uint32_t certLength, const unsigned char* data,
                  uint32_t length, unsigned char* out, uint32_t* outLength) {
    std::vector<unsigned char> cipher;
    if (outLength == nullptr ||
        drav_c_env_rsaEncryptWithCert(cert, certLength, data, length, cipher) != DRAV_OK) {
        return DRAV_MISSING;
    }
    return drav_c_putBytes(cipher.data(), cipher.size(), out, outLength);
}

// Opens the area, verifies the PIN and runs the decryption into a buffer as long as the input.
template <typename Decrypt>
long l_decrypt(DRAV_HANDLE handle, const char* pin, uint32_t usage, uint32_t length,
               unsigned char* out, uint32_t* outLength, Decrypt decrypt) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (outLength == nullptr || length == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(usage)) {
        return rc;
    }
    if (long rc = op.VerifyPin(pin)) {
        return rc;
    }
    CDravWiped plain;
    if (!plain.Allocate(length)) {
        return DRAV_E_MEMORY;
    }
    uint32_t plainLength = length;
    if (long rc = decrypt(op.Context(), plain.data(), &plainLength)) {
        return rc;
    }
    return drav_c_putBytes(plain.data(), plainLength, out, outLength);
}

}  // namespace

long DRAV_C_DoRsaAsmEncrypteWithCert(const unsigned char* cert, uint32_t certLength,
                                     const unsigned char* data, uint32_t length, unsigned char* out,
                                     uint32_t* outLength) {
    return drav_c_barrier<long>(
        DRAV_MISSING, [&] { return l_rsaEncrypt(cert, certLength, data, length, out, outLength); });
}

long DRAV_C_DoRsaAsymDecrypte(DRAV_HANDLE handle, const char* pin, const unsigned char* cipher,
                              uint32_t length, uint32_t keyFlag, unsigned char* out,
                              uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_decrypt(handle, pin, DRAV_USAGE_RSA_ENC, cipher != nullptr ? length : 0, out,
                         outLength, [&](GM_SKF_CTX* ctx, unsigned char* plain, uint32_t* n) {
                             return GM_SKF_CTX_DoAsymDec(ctx, cipher, length, keyFlag, plain, n);
                         });
    });
}

long DRAV_C_DoSM2DecryptWithCryptoDevice(DRAV_HANDLE handle, const char* pin, uint32_t keyFlag,
                                         const unsigned char* blob, uint32_t length,
                                         unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_decrypt(handle, pin, DRAV_USAGE_SM2_SIGN, blob != nullptr ? length : 0, out,
                         outLength, [&](GM_SKF_CTX* ctx, unsigned char* plain, uint32_t* n) {
                             return GM_SKF_CTX_SM2Decrypt(ctx, blob, length, plain, n, keyFlag);
                         });
    });
}
