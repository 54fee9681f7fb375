#pragma once
// Signing and decryption with the private key of the container a context has open. A caller
// signs with GM_SKF_CTX_SignHashEx on libraries that sign raw messages (their traits,
// cfg/drav_c_skf_traits.h), else with GM_SKF_CTX_DataOnPretreatment then GM_SKF_CTX_SignHash. An
// SM2 key (keySpec 2) takes the SM2 path, every other keySpec the RSA path.
//
// Output lengths are in/out: the capacity on entry, the bytes written on success. Outputs the
// kit builds itself follow the output rule (base/drav_c_output.h): a short capacity gets
// DRAV_E_BUFFER_TOO_SMALL and the needed size.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// The value a token signs: the DER DigestInfo of the message's digest by the hash code (only its
// low 16 bits count) for RSA, the 32-byte e = SM3(Z || M) with the default user ID and the
// container's signing key for SM2 (the hash code unused). The session key the context holds is
// closed on every return. DRAV_E_PREPARE without library or open container.
DRAV_EXPORT long GM_SKF_CTX_DataOnPretreatment(GM_SKF_CTX* ctx, const unsigned char* message,
                                               uint32_t messageLength, unsigned char* out,
                                               uint32_t* outLength, uint32_t hashCode);

// Signs a prepared value: the RSA signature (length from the library; SKF_Ex_RSASignData with
// key specification 1 where the library has it) or the 64-byte r || s. DRAV_E_SIGN without
// library or open container.
DRAV_EXPORT long GM_SKF_CTX_SignHash(GM_SKF_CTX* ctx, const unsigned char* value, uint32_t length,
                                     unsigned char* signature, uint32_t* signatureLength);

// Signs the raw message on libraries that hash it themselves (SKF_Qz_ECCSignData,
// SKF_Qz_RSASignData with the hash code read through hashCode, which an SM2 call may leave null).
// DRAV_E_SIGN when the library lacks the extension of the path.
DRAV_EXPORT long GM_SKF_CTX_SignHashEx(GM_SKF_CTX* ctx, const unsigned char* message,
                                       uint32_t length, unsigned char* signature,
                                       uint32_t* signatureLength, const uint32_t* hashCode);

// Decrypts an RSA ciphertext with the container's key (keyChoice non-zero: the signing key, 0:
// the encryption key; the token library always uses its exchange key) and removes the PKCS#1
// v1.5 type-2 padding (unless the library's traits say it removed it). The plaintext buffer must
// hold the whole decrypted block. DRAV_E_PUBLIC_KEY_OP without library or open container,
// DRAV_E_NOT_SUPPORTED without SKF_RSADecrypt, DRAV_E_PADDING for a block that is not type 2.
DRAV_EXPORT long GM_SKF_CTX_DoAsymDec(GM_SKF_CTX* ctx, const unsigned char* cipher,
                                      uint32_t cipherLength, uint32_t keyChoice,
                                      unsigned char* plain, uint32_t* plainLength);
