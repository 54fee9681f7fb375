// The standard envelopes: PKCS#7 envelopedData for RSA recipients and SM2_Envelope for SM2
// recipients, made in software and opened with the token's key.

#include <openssl/rand.h>

#include <vector>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_wiped.h"
#include "envelope/api/drav_c_envelope.h"
#include "envelope/codec/envelope_head.h"
#include "envelope/codec/envelope_keys.h"
#include "envelope/codec/envelope_owners.h"
#include "envelope/codec/envelope_parts.h"
#include "envelope/codec/pkcs7_enveloper.h"
#include "token/cipher/vlto_gm_skf_cipher.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr uint32_t kKeyLength = 16;

// The certificate is parsed once, and the content encrypted straight into its place at the end
// of the caller's buffer behind the envelope's head.
long l_encode(const unsigned char* cert, uint32_t certLength, const unsigned char* data,
              uint32_t dataLength, unsigned char* out, uint32_t* outLength) {
    if (outLength == nullptr || (data == nullptr && dataLength > 0)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const DravX509 x509 = drav_c_env_certificate(cert, certLength);
    uint32_t kind = 0;
    if (uint32_t rc = drav_c_env_certKind(x509.get(), &kind)) {
        return rc;
    }
    CDravWiped key;
    if (!key.Allocate(kKeyLength)) {
        return DRAV_E_MEMORY;
    }
    if (RAND_bytes(key.data(), kKeyLength) != 1) {
        return DRAV_E_CRYPTO;
    }
    uint32_t cipherLength = 0;
    if (uint32_t rc =
            drav_c_utils_encryptedLength(data, dataLength, key.data(), kKeyLength, &cipherLength)) {
        return rc;
    }
    std::vector<unsigned char> wrapped;
    const bool rsa = kind == DRAV_ENVELOPE_RSA;
    if (uint32_t rc = rsa ? drav_c_env_rsaEncrypt(x509.get(), key.data(), kKeyLength, wrapped)
                          : drav_c_env_sm2Encrypt(x509.get(), key.data(), kKeyLength, wrapped)) {
        return rc;
    }
    unsigned char* content = nullptr;
    const long rc = drav_c_env_writeHead(
        rsa ? DravEnvelopeForm::Pkcs7 : DravEnvelopeForm::Sm2, x509.get(), kind, wrapped.data(),
        static_cast<uint32_t>(wrapped.size()), cipherLength, out, outLength, &content);
    if (rc != DRAV_OK || content == nullptr) {
        return rc;
    }
    return drav_c_utils_encrypt(DRAV_SYM_SM4_ECB, data, dataLength, key.data(), kKeyLength, content,
                                &cipherLength);
}

// The content key of a PKCS#7 envelope, decrypted with the token's RSA key of the flag; then the
// content, SM4-ECB in software, from the envelope straight into the caller's buffer.
long l_openPkcs7(CDravTokenOp& op, const DravEnvelopeParts& parts, uint32_t keyFlag,
                 unsigned char* out, uint32_t* outLength) {
    CDravWiped key;
    if (!key.Allocate(parts.key.size())) {
        return DRAV_E_MEMORY;
    }
    uint32_t keyLength = static_cast<uint32_t>(key.size());
    if (long rc = GM_SKF_CTX_DoAsymDec(op.Context(), parts.key.data(),
                                       static_cast<uint32_t>(parts.key.size()), keyFlag, key.data(),
                                       &keyLength)) {
        return rc;
    }
    if (keyLength != kKeyLength) {
        return DRAV_E_ENVELOPE;
    }
    return DRAV_C_DoSymDecryptWithAlgID(DRAV_SYM_SM4_ECB, parts.content, parts.contentLength,
                                        key.data(), keyLength, out, outLength);
}

// The content key of an SM2 envelope imported into the token as its session key; then the
// content decrypted by the token, into the caller's buffer when it holds the whole ciphertext
// (the token writes that much before the padding comes off), else through a buffer of the kit.
long l_openSm2(CDravTokenOp& op, const DravEnvelopeParts& parts, unsigned char* out,
               uint32_t* outLength) {
    if (long rc = GM_SKF_CTX_ImportSessionKey(op.Context(), DRAV_SYM_SM4_ECB, parts.key.data(),
                                              static_cast<uint32_t>(parts.key.size()))) {
        return rc;
    }
    if (out != nullptr && *outLength >= parts.contentLength) {
        return GM_SKF_CTX_DoSymDecryptWithHandleKey(op.Context(), parts.content,
                                                    parts.contentLength, out, outLength);
    }
    CDravWiped plain;
    if (!plain.Allocate(parts.contentLength)) {
        return DRAV_E_MEMORY;
    }
    uint32_t plainLength = static_cast<uint32_t>(plain.size());
    if (long rc = GM_SKF_CTX_DoSymDecryptWithHandleKey(
            op.Context(), parts.content, parts.contentLength, plain.data(), &plainLength)) {
        return rc;
    }
    return drav_c_putBytes(plain.data(), plainLength, out, outLength);
}

long l_decode(DRAV_HANDLE handle, const char* pin, const unsigned char* envelope, uint32_t length,
              uint32_t keyFlag, unsigned char* out, uint32_t* outLength) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    if (outLength == nullptr || envelope == nullptr || length == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const bool pkcs7 = l_isPKCS7Enveloper(envelope, length) == 1;
    const uint32_t usage = !pkcs7         ? DRAV_USAGE_SM2_ENC
                           : keyFlag != 0 ? DRAV_USAGE_RSA_SIGN
                                          : DRAV_USAGE_RSA_ENC;
    if (long rc = op.Open(usage)) {
        return rc;
    }
    if (long rc = op.VerifyPin(pin)) {
        return rc;
    }
    DravEnvelopeParts parts;
    if (long rc = drav_c_env_parts(pkcs7 ? DravEnvelopeForm::Pkcs7 : DravEnvelopeForm::Sm2,
                                   envelope, length, &parts)) {
        return rc;
    }
    return pkcs7 ? l_openPkcs7(op, parts, keyFlag, out, outLength)
                 : l_openSm2(op, parts, out, outLength);
}

}  // namespace

long DRAV_C_EncodeEnveloperWithCert(const unsigned char* cert, uint32_t certLength, uint32_t,
                                    const unsigned char* data, uint32_t dataLength,
                                    unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_encode(cert, certLength, data, dataLength, out, outLength);
    });
}

long DRAV_C_DecodeEnveloper(DRAV_HANDLE handle, const char* pin, const unsigned char* envelope,
                            uint32_t length, uint32_t keyFlag, unsigned char* out,
                            uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_decode(handle, pin, envelope, length, keyFlag, out, outLength);
    });
}
