#pragma once
// Keys of the container a context has open, and the context's session key. Public keys come out
// as the kit's certificate requests use them: the DER SubjectPublicKeyInfo of an RSA key, the
// 65-byte point 0x04 || X || Y of an SM2 key (keySpec 2), by the output rule
// (base/drav_c_output.h). A session key set here stays in hKey, replacing (and closing) the one
// held before, until the area closes or an operation that uses hKey for itself closes it.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// The signing public key. DRAV_E_PUBLIC_KEY_EXPORT without library or open container,
// DRAV_E_KEY_PAIR when the RSA key cannot be encoded.
DRAV_EXPORT long GM_SKF_CTX_ExportPublicKey(GM_SKF_CTX* ctx, unsigned char* out, uint32_t* length);

// A new key pair in the open container, its public key returned: SM2 whatever the bit count, or
// RSA of `bits` (on libraries with SKF_Ex_GenRSAKeyPair kind 2 takes key specification 1 and
// any other kind 2). DRAV_E_KEY_GENERATION without library or open container.
DRAV_EXPORT long GM_SKF_CTX_GenKeyPair(GM_SKF_CTX* ctx, uint32_t kind, uint32_t bits,
                                       unsigned char* out, uint32_t* length);

// Imports an encryption key pair wrapped for the container: SM2, a 388-byte enveloped key blob;
// RSA, the symmetric key wrapped by the container's RSA key (256 bytes) followed by the private
// key encrypted under it with `algorithm` (0x101, 0x201 or 0x401, else DRAV_E_NOT_SUPPORTED).
// DRAV_E_INVALID_ARGUMENT for a blob of the wrong size or without library or open container.
DRAV_EXPORT long GM_SKF_CTX_ImportEncKeyPair(GM_SKF_CTX* ctx, uint32_t algorithm,
                                             const unsigned char* blob, uint32_t length);

// SKF_RSADecrypt with the low 8 bits of keyFlag, the padding left in place.
DRAV_EXPORT long GM_SKF_CTX_RSADecrypt(GM_SKF_CTX* ctx, const unsigned char* cipher,
                                       uint32_t length, unsigned char* out, uint32_t* outLength,
                                       uint32_t keyFlag);
// SKF_ECCDecrypt of a cipher blob (keyChoice 1 signature key, 2 exchange key).
DRAV_EXPORT long GM_SKF_CTX_SM2Decrypt(GM_SKF_CTX* ctx, const unsigned char* blob, uint32_t length,
                                       unsigned char* out, uint32_t* outLength, uint32_t keyChoice);

// A session key unwrapped by the container's key: on an SM2 context (keySpec 2 or 4) the wrapped
// key is a DER SM2 ciphertext of at most 16 bytes (DRAV_E_SM2_ENCODING when it does not parse),
// else it passes as it is. DRAV_E_INVALID_ARGUMENT without library or open container.
DRAV_EXPORT long GM_SKF_CTX_ImportSessionKey(GM_SKF_CTX* ctx, uint32_t algorithm,
                                             const unsigned char* wrapped, uint32_t length);
// A plain 16-byte key of the algorithm as the session key (a shorter key is refused).
DRAV_EXPORT long GM_SKF_CTX_SetSymHandleKey(GM_SKF_CTX* ctx, uint32_t algorithm,
                                            const unsigned char* key, uint32_t length);

// count random bytes of the token. DRAV_E_INVALID_ARGUMENT without library or device.
DRAV_EXPORT long GM_SKF_CTX_GenRandom(GM_SKF_CTX* ctx, uint32_t count, unsigned char* out);
