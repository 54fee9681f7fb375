#pragma once
// Whole buffers encrypted and decrypted in the token with the session key the context holds
// (GM_SKF_CTX_SetSymHandleKey, GM_SKF_CTX_ImportSessionKey), in the key's own algorithm and mode,
// without IV. The key stays in hKey afterwards; every operation starts its own cipher run. No
// application or container needs to be open. Output lengths are in/out (capacity on entry,
// bytes written on success); the library enforces the capacity. Results are 0, a kit code or
// the failing SKF function's result; DRAV_E_INVALID_ARGUMENT without library, device or key.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// Encrypts the data with PKCS#5 padding to 16-byte blocks (1 to 16 bytes always added).
DRAV_EXPORT long GM_SKF_CTX_DoSymEncryptWithHandleKey(GM_SKF_CTX* ctx, const unsigned char* data,
                                                      uint32_t length, unsigned char* out,
                                                      uint32_t* outLength);

// Decrypts and removes the padding, which must be sound (DRAV_E_PADDING, nothing of the wrong
// plaintext left in out, when a wrong key or damaged data gives another ending). Libraries whose
// traits say so (cfg/drav_c_skf_traits.h) are driven in 4,096-byte pieces and their output keeps
// its padding.
DRAV_EXPORT long GM_SKF_CTX_DoSymDecryptWithHandleKey(GM_SKF_CTX* ctx, const unsigned char* data,
                                                      uint32_t length, unsigned char* out,
                                                      uint32_t* outLength);

// Decrypts in one call, the result as it comes.
DRAV_EXPORT long GM_SKF_CTX_DoSymDecryptWithHandleKeyNoPadding(GM_SKF_CTX* ctx,
                                                               const unsigned char* data,
                                                               uint32_t length, unsigned char* out,
                                                               uint32_t* outLength);

// A placeholder of the interface: always -1.
DRAV_EXPORT long GM_SKF_CTX_DoSymEncrypt(GM_SKF_CTX* ctx, uint32_t, const unsigned char* data,
                                         uint32_t, unsigned char* out, uint32_t);
