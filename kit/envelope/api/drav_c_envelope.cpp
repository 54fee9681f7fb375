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
    const DravEnvPtr<X509> x509 = drav_c_env_certificate(cert, certLength);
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

// The two parts of an envelope, split by the form's splitter.
struct Parts {
    std::vector<unsigned char> key;
    std::vector<unsigned char> content;
};

template <typename Split>
long l_split(Split split, const unsigned char* envelope, uint32_t length, Parts& parts) {
    uint32_t keyLength = 0;
    uint32_t contentLength = 0;
    if (long rc = split(envelope, length, nullptr, &keyLength, nullptr, &contentLength)) {
        return rc;
    }
    parts.key.resize(keyLength);
    parts.content.resize(contentLength);
    return split(envelope, length, parts.key.data(), &keyLength, parts.content.data(),
                 &contentLength);
}

long l_openPkcs7(CDravTokenOp& op, const unsigned char* envelope, uint32_t length, uint32_t keyFlag,
                 CDravWiped& plain, uint32_t* plainLength) {
    Parts parts;
    if (long rc = l_split(l_decodePKCS7Enveloper, envelope, length, parts)) {
        return rc;
    }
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
    if (!plain.Allocate(parts.content.size())) {
        return DRAV_E_MEMORY;
    }
    *plainLength = static_cast<uint32_t>(plain.size());
    return drav_c_utils_decrypt(DRAV_SYM_SM4_ECB, parts.content.data(),
                                static_cast<uint32_t>(parts.content.size()), key.data(), keyLength,
                                plain.data(), plainLength);
}

long l_splitSm2(const unsigned char* envelope, uint32_t length, unsigned char* key,
                uint32_t* keyLength, unsigned char* content, uint32_t* contentLength) {
    return l_decodeSM2Enveloper(envelope, length, key, keyLength, content, contentLength, nullptr);
}

long l_openSm2(CDravTokenOp& op, const unsigned char* envelope, uint32_t length, CDravWiped& plain,
               uint32_t* plainLength) {
    Parts parts;
    if (long rc = l_split(l_splitSm2, envelope, length, parts)) {
        return rc;
    }
    if (long rc = GM_SKF_CTX_ImportSessionKey(op.Context(), DRAV_SYM_SM4_ECB, parts.key.data(),
                                              static_cast<uint32_t>(parts.key.size()))) {
        return rc;
    }
    if (!plain.Allocate(parts.content.size())) {
        return DRAV_E_MEMORY;
    }
    *plainLength = static_cast<uint32_t>(plain.size());
    return GM_SKF_CTX_DoSymDecryptWithHandleKey(op.Context(), parts.content.data(),
                                                static_cast<uint32_t>(parts.content.size()),
                                                plain.data(), plainLength);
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
    CDravWiped plain;
    uint32_t plainLength = 0;
    const long rc = pkcs7 ? l_openPkcs7(op, envelope, length, keyFlag, plain, &plainLength)
                          : l_openSm2(op, envelope, length, plain, &plainLength);
    if (rc != DRAV_OK) {
        return rc;
    }
    return drav_c_putBytes(plain.data(), plainLength, out, outLength);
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
