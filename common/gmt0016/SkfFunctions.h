#pragma once
// The functions of the GM/T 0016 interface, one row each: name, result type, parameters. An SKF
// library built here declares its exports from these rows and proves that its definitions have
// their types (GMT0016_CHECK); a caller that binds an SKF library's functions by name takes their
// types from them. The standard's functions are one list; the extensions stand apart, by who
// exports them, so that a library declares exactly what it exports. Every function returns a
// SAR_* code.

#include <type_traits>

#include "gmt0016/SkfTypes.h"

// The 78 functions of GM/T 0016-2012, in the standard's order.
#define GMT0016_FUNCTIONS(X)                                                                       \
    /* Devices */                                                                                  \
    X(SKF_WaitForDevEvent, ULONG, (LPSTR szDevName, ULONG * pulDevNameLen, ULONG * pulEvent))      \
    X(SKF_CancelWaitForDevEvent, ULONG, ())                                                        \
    X(SKF_EnumDev, ULONG, (BOOL bPresent, LPSTR szNameList, ULONG * pulSize))                      \
    X(SKF_ConnectDev, ULONG, (LPSTR szName, DEVHANDLE * phDev))                                    \
    X(SKF_DisConnectDev, ULONG, (DEVHANDLE hDev))                                                  \
    X(SKF_GetDevState, ULONG, (LPSTR szDevName, ULONG * pulDevState))                              \
    X(SKF_SetLabel, ULONG, (DEVHANDLE hDev, LPSTR szLabel))                                        \
    X(SKF_GetDevInfo, ULONG, (DEVHANDLE hDev, DEVINFO * pDevInfo))                                 \
    X(SKF_LockDev, ULONG, (DEVHANDLE hDev, ULONG ulTimeOut))                                       \
    X(SKF_UnlockDev, ULONG, (DEVHANDLE hDev))                                                      \
    X(SKF_Transmit, ULONG,                                                                         \
      (DEVHANDLE hDev, BYTE * pbCommand, ULONG ulCommandLen, BYTE * pbData, ULONG * pulDataLen))   \
    /* Access control */                                                                           \
    X(SKF_ChangeDevAuthKey, ULONG, (DEVHANDLE hDev, BYTE * pbKeyValue, ULONG ulKeyLen))            \
    X(SKF_DevAuth, ULONG, (DEVHANDLE hDev, BYTE * pbAuthData, ULONG ulLen))                        \
    X(SKF_ChangePIN, ULONG,                                                                        \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,                 \
       ULONG * pulRetryCount))                                                                     \
    X(SKF_GetPINInfo, ULONG,                                                                       \
      (HAPPLICATION hApplication, ULONG ulPINType, ULONG * pulMaxRetryCount,                       \
       ULONG * pulRemainRetryCount, BOOL * pbDefaultPin))                                          \
    X(SKF_VerifyPIN, ULONG,                                                                        \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG * pulRetryCount))            \
    X(SKF_UnblockPIN, ULONG,                                                                       \
      (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG * pulRetryCount))    \
    X(SKF_ClearSecureState, ULONG, (HAPPLICATION hApplication))                                    \
    /* Applications */                                                                             \
    X(SKF_CreateApplication, ULONG,                                                                \
      (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,              \
       LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,                       \
       HAPPLICATION * phApplication))                                                              \
    X(SKF_EnumApplication, ULONG, (DEVHANDLE hDev, LPSTR szAppName, ULONG * pulSize))              \
    X(SKF_DeleteApplication, ULONG, (DEVHANDLE hDev, LPSTR szAppName))                             \
    X(SKF_OpenApplication, ULONG, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION * phApplication)) \
    X(SKF_CloseApplication, ULONG, (HAPPLICATION hApplication))                                    \
    /* Files */                                                                                    \
    X(SKF_CreateFile, ULONG,                                                                       \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,          \
       ULONG ulWriteRights))                                                                       \
    X(SKF_DeleteFile, ULONG, (HAPPLICATION hApplication, LPSTR szFileName))                        \
    X(SKF_EnumFiles, ULONG, (HAPPLICATION hApplication, LPSTR szFileList, ULONG * pulSize))        \
    X(SKF_GetFileInfo, ULONG,                                                                      \
      (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE * pFileInfo))                    \
    X(SKF_ReadFile, ULONG,                                                                         \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,                  \
       BYTE * pbOutData, ULONG * pulOutLen))                                                       \
    X(SKF_WriteFile, ULONG,                                                                        \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE * pbData, ULONG ulSize))  \
    /* Containers */                                                                               \
    X(SKF_CreateContainer, ULONG,                                                                  \
      (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                \
    X(SKF_DeleteContainer, ULONG, (HAPPLICATION hApplication, LPSTR szContainerName))              \
    X(SKF_OpenContainer, ULONG,                                                                    \
      (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                \
    X(SKF_CloseContainer, ULONG, (HCONTAINER hContainer))                                          \
    X(SKF_EnumContainer, ULONG,                                                                    \
      (HAPPLICATION hApplication, LPSTR szContainerName, ULONG * pulSize))                         \
    X(SKF_GetContainerType, ULONG, (HCONTAINER hContainer, ULONG * pulContainerType))              \
    X(SKF_ImportCertificate, ULONG,                                                                \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG ulCertLen))                     \
    X(SKF_ExportCertificate, ULONG,                                                                \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG * pulCertLen))                  \
    /* Cryptographic services */                                                                   \
    X(SKF_GenRandom, ULONG, (DEVHANDLE hDev, BYTE * pbRandom, ULONG ulRandomLen))                  \
    X(SKF_GenExtRSAKey, ULONG, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB * pBlob))       \
    X(SKF_GenRSAKeyPair, ULONG,                                                                    \
      (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB * pBlob))                          \
    X(SKF_ImportRSAKeyPair, ULONG,                                                                 \
      (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE * pbWrappedKey, ULONG ulWrappedKeyLen,        \
       BYTE * pbEncryptedData, ULONG ulEncryptedDataLen))                                          \
    X(SKF_RSASignData, ULONG,                                                                      \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature,                  \
       ULONG * pulSignLen))                                                                        \
    X(SKF_RSAVerify, ULONG,                                                                        \
      (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
       BYTE * pbSignature, ULONG ulSignLen))                                                       \
    X(SKF_RSAExportSessionKey, ULONG,                                                              \
      (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB * pPubKey, BYTE * pbData,            \
       ULONG * pulDataLen, HANDLE * phSessionKey))                                                 \
    X(SKF_ExtRSAPubKeyOperation, ULONG,                                                            \
      (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbInput, ULONG ulInputLen,        \
       BYTE * pbOutput, ULONG * pulOutputLen))                                                     \
    X(SKF_ExtRSAPriKeyOperation, ULONG,                                                            \
      (DEVHANDLE hDev, RSAPRIVATEKEYBLOB * pRSAPriKeyBlob, BYTE * pbInput, ULONG ulInputLen,       \
       BYTE * pbOutput, ULONG * pulOutputLen))                                                     \
    X(SKF_GenECCKeyPair, ULONG, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pBlob))  \
    X(SKF_ImportECCKeyPair, ULONG, (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob))   \
    X(SKF_ECCSignData, ULONG,                                                                      \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))       \
    X(SKF_ECCVerify, ULONG,                                                                        \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
       PECCSIGNATUREBLOB pSignature))                                                              \
    X(SKF_ECCExportSessionKey, ULONG,                                                              \
      (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pPubKey, PECCCIPHERBLOB pData,     \
       HANDLE * phSessionKey))                                                                     \
    X(SKF_ExtECCEncrypt, ULONG,                                                                    \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbPlainText,                      \
       ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText))                                          \
    X(SKF_ExtECCDecrypt, ULONG,                                                                    \
      (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,             \
       BYTE * pbPlainText, ULONG * pulPlainTextLen))                                               \
    X(SKF_ExtECCSign, ULONG,                                                                       \
      (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, BYTE * pbData, ULONG ulDataLen,         \
       PECCSIGNATUREBLOB pSignature))                                                              \
    X(SKF_ExtECCVerify, ULONG,                                                                     \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
       PECCSIGNATUREBLOB pSignature))                                                              \
    X(SKF_GenerateAgreementDataWithECC, ULONG,                                                     \
      (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID,   \
       ULONG ulIDLen, HANDLE * phAgreementHandle))                                                 \
    X(SKF_GenerateAgreementDataAndKeyWithECC, ULONG,                                               \
      (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pSponsorECCPubKeyBlob,                 \
       ECCPUBLICKEYBLOB * pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob,        \
       BYTE * pbID, ULONG ulIDLen, BYTE * pbSponsorID, ULONG ulSponsorIDLen,                       \
       HANDLE * phKeyHandle))                                                                      \
    X(SKF_GenerateKeyWithECC, ULONG,                                                               \
      (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB * pECCPubKeyBlob,                                 \
       ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID, ULONG ulIDLen, HANDLE * phKeyHandle))   \
    X(SKF_ExportPublicKey, ULONG,                                                                  \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbBlob, ULONG * pulBlobLen))                  \
    X(SKF_ImportSessionKey, ULONG,                                                                 \
      (HCONTAINER hContainer, ULONG ulAlgId, BYTE * pbWrapedData, ULONG ulWrapedLen,               \
       HANDLE * phKey))                                                                            \
    X(SKF_SetSymmKey, ULONG, (DEVHANDLE hDev, BYTE * pbKey, ULONG ulAlgID, HANDLE * phKey))        \
    X(SKF_EncryptInit, ULONG, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))                        \
    X(SKF_Encrypt, ULONG,                                                                          \
      (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,                        \
       ULONG * pulEncryptedLen))                                                                   \
    X(SKF_EncryptUpdate, ULONG,                                                                    \
      (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,                        \
       ULONG * pulEncryptedLen))                                                                   \
    X(SKF_EncryptFinal, ULONG, (HANDLE hKey, BYTE * pbEncryptedData, ULONG * pulEncryptedDataLen)) \
    X(SKF_DecryptInit, ULONG, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))                        \
    X(SKF_Decrypt, ULONG,                                                                          \
      (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,                   \
       ULONG * pulDataLen))                                                                        \
    X(SKF_DecryptUpdate, ULONG,                                                                    \
      (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,                   \
       ULONG * pulDataLen))                                                                        \
    X(SKF_DecryptFinal, ULONG, (HANDLE hKey, BYTE * pbDecryptedData, ULONG * pulDecryptedDataLen)) \
    X(SKF_DigestInit, ULONG,                                                                       \
      (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB * pPubKey, unsigned char* pucID,            \
       ULONG ulIDLen, HANDLE* phHash))                                                             \
    X(SKF_Digest, ULONG,                                                                           \
      (HANDLE hHash, BYTE * pbData, ULONG ulDataLen, BYTE * pbHashData, ULONG * pulHashLen))       \
    X(SKF_DigestUpdate, ULONG, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen))                     \
    X(SKF_DigestFinal, ULONG, (HANDLE hHash, BYTE * pHashData, ULONG * pulHashLen))                \
    X(SKF_MacInit, ULONG, (HANDLE hKey, BLOCKCIPHERPARAM * pMacParam, HANDLE * phMac))             \
    X(SKF_Mac, ULONG,                                                                              \
      (HANDLE hMac, BYTE * pbData, ULONG ulDataLen, BYTE * pbMacData, ULONG * pulMacLen))          \
    X(SKF_MacUpdate, ULONG, (HANDLE hMac, BYTE * pbData, ULONG ulDataLen))                         \
    X(SKF_MacFinal, ULONG, (HANDLE hMac, BYTE * pbMacData, ULONG * pulMacDataLen))                 \
    X(SKF_CloseHandle, ULONG, (HANDLE hHandle))

// Extensions that both libraries built here export, with one signature.
//   SKF_ECCDecrypt: SM2 decryption with a container's private key, key choice 1 the signature
//   pair, 2 the exchange pair.
#define GMT0016_SHARED_EXTENSIONS(X)                                                           \
    X(SKF_ECCDecrypt, ULONG,                                                                   \
      (HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText, BYTE * pbPlainText, \
       ULONG * pulPlainTextLen))

// The token library's (libKvVeltoSKF) own extensions.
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

// The second driver's (libdrav_1r99) own extensions.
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

// Extensions of other vendors' SKF libraries that a caller may look up by name; no library built
// here exports them.
//   SKF_Qz_ECCSignData, SKF_Qz_RSASignData: signing of the raw message (the library hashes it);
//   the RSA form takes the hash code last.
//   SKF_GetConProperty: a container's property word.
#define GMT0016_FOREIGN_EXTENSIONS(X)                                                        \
    X(SKF_Qz_ECCSignData, ULONG,                                                             \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)) \
    X(SKF_Qz_RSASignData, ULONG,                                                             \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature,            \
       ULONG * pulSignLen, ULONG ulHashCode))                                                \
    X(SKF_GetConProperty, ULONG, (HCONTAINER hContainer, ULONG * pulProperty))

// The function type of every row, Fn_<name>, in the namespace of its list: gmt0016 for the
// standard's, gmt0016::shared, gmt0016::kvvelto, gmt0016::drav1r99 and gmt0016::foreign for the
// extensions (the two libraries' SKF_RSADecrypt differ in their last parameter).
#define GMT0016_FUNCTION_TYPE(name, ret, params) using Fn_##name = ret params;
namespace gmt0016 {
GMT0016_FUNCTIONS(GMT0016_FUNCTION_TYPE)
namespace shared {
GMT0016_SHARED_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace shared
namespace kvvelto {
GMT0016_KVVELTO_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace kvvelto
namespace drav1r99 {
GMT0016_DRAV1R99_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace drav1r99
namespace foreign {
GMT0016_FOREIGN_EXTENSIONS(GMT0016_FUNCTION_TYPE)
}  // namespace foreign

#define GMT0016_COUNT_ROW(name, ret, params) +1
static_assert(0 GMT0016_FUNCTIONS(GMT0016_COUNT_ROW) == 78, "GM/T 0016-2012 has 78 functions");
#undef GMT0016_COUNT_ROW
}  // namespace gmt0016
#undef GMT0016_FUNCTION_TYPE

// Proves, where a library's definitions are declared, that its function `name` has the type of
// its row in the list namespace `ns` (gmt0016, gmt0016::shared, ...): a function of that name of
// any other type makes it fail, as another type or as an overload that leaves &name ambiguous.
#define GMT0016_CHECK(ns, name)                                      \
    static_assert(std::is_same_v<decltype(&::name), ns::Fn_##name*>, \
                  #name " differs from its GM/T 0016 row")
