#pragma once
// The SKF extensions of libdrav_1r99, the driver of the second token family, beside GM/T 0016
// (gmt0016.h), as rows X(name, result type, (parameters)). A caller that links the driver
// includes <kvvelto/drav_1r99.h>, which declares them.

#include "gmt0016.h"

// The driver's own extensions.
//   SKF_GetContianerType, SKF_GetContianerProperty: further names of SKF_GetContainerType
//   (0 empty, 1 RSA, 2 SM2).
//   SKF_GenExtEccKey: an SM2 pair made by the card and handed out whole: X || Y (64 bytes) and
//   the private key (32).
//   SKF_PrvKeyDecrypt: SM2 decryption with the container's signature pair (key specification 2)
//   or exchange pair.
//   SKF_RSADecrypt: the raw private-key operation of the container's signature pair (low byte of
//   the usage 1) or exchange pair on one modulus-sized block; the padding stays in the output.
//   SKF_GetVersion: the device's version as four hexadecimal digits (5 bytes with the NUL) and
//   the library's version text (9 bytes).
#define GMT0016_DRAV1R99_EXTENSIONS(X)                                                         \
    X(SKF_GetContianerType, ULONG, (HCONTAINER hContainer, ULONG * pulContainerType))          \
    X(SKF_GetContianerProperty, ULONG, (HCONTAINER hContainer, ULONG * pulContainerType))      \
    X(SKF_GenExtEccKey, ULONG,                                                                 \
      (DEVHANDLE hDev, BYTE * pbPublicKey, ULONG * pulPublicKeyLen, BYTE * pbPrivateKey,       \
       ULONG * pulPrivateKeyLen))                                                              \
    X(SKF_PrvKeyDecrypt, ULONG,                                                                \
      (HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText, BYTE * pbPlainText, \
       ULONG * pulPlainTextLen))                                                               \
    X(SKF_RSADecrypt, ULONG,                                                                   \
      (HCONTAINER hContainer, BYTE * pbIn, ULONG ulInLen, BYTE * pbOut, ULONG * pulOutLen,     \
       int keyUsage))                                                                          \
    X(SKF_GetVersion, ULONG, (DEVHANDLE hDev, char* szDevVersion, char* szLibVersion))
