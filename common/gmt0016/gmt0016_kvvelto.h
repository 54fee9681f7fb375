#pragma once
// The SKF extensions of libKvVeltoSKF, the token library, beside GM/T 0016 (gmt0016.h), as rows
// X(name, result type, (parameters)), and the library's own result code. A caller that links the
// library includes <kvvelto/kvvelto_skf.h>, which declares them.

#include "gmt0016.h"

// The user cancelled the dialog the call showed (GM/T 0016 has no code for it): not a failure
// of the token or of the call, so the caller can tell it apart from SAR_FAIL.
#define SKF_ERR_CANCELLED 0x0A100011u

// The library's own extensions.
//   SKF_GetDevInfoP0: the DEVINFO values in a 296-byte record whose words are naturally aligned.
//   SKF_Ex_ChangeDevAuthKey: changes the device-authentication key with the old key, the
//   protected change data being built in the library (16-byte keys).
//   SKF_EX_UiVerifyPin: verifies a PIN (type 1 user, 0 administrator) asked from the user in the
//   PIN dialog; mode 1 tries the cached user PIN first, mode 2 always asks.
//   SKF_Ex_GenRSAKeyPair, SKF_Ex_RSASignData: generation and signing under a chosen key spec
//   (1 exchange, 2 signature), generation with the device held.
//   SKF_RSADecrypt: private-key decryption with the signature ('1') or exchange ('2') key; the
//   key choice is read as a character.
#define GMT0016_KVVELTO_EXTENSIONS(X)                                                              \
    X(SKF_GetDevInfoP0, ULONG, (DEVHANDLE hDev, BYTE * pInfo))                                     \
    X(SKF_Ex_ChangeDevAuthKey, ULONG,                                                              \
      (DEVHANDLE hDev, BYTE * pbOldKey, ULONG ulOldKeyLen, BYTE * pbNewKey, ULONG ulNewKeyLen))    \
    X(SKF_EX_UiVerifyPin, ULONG, (HAPPLICATION hApplication, ULONG ulPINType, ULONG ulMode))       \
    X(SKF_Ex_GenRSAKeyPair, ULONG,                                                                 \
      (HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen, RSAPUBLICKEYBLOB * pBlob))         \
    X(SKF_Ex_RSASignData, ULONG,                                                                   \
      (HCONTAINER hContainer, ULONG ulKeySpec, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature, \
       ULONG * pulSignLen))                                                                        \
    X(SKF_RSADecrypt, ULONG,                                                                       \
      (HCONTAINER hContainer, BYTE * pbIn, ULONG ulInLen, BYTE * pbOut, ULONG * pulOutLen,         \
       char keySpec))
