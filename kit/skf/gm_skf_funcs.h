#pragma once
// GM_SKF_FUNCS: the 57 SKF entry points the kit's session operations and token listing call,
// bound by name from the library that serves the token at the start of every call, never kept
// between calls (a library of another vendor need not export them all). One list gives each
// name its signature; GM_SKF_BIND resolves one of them with its type.
//
// The standard names have the signatures of GM/T 0016. Vendor extensions among them:
// SKF_RSADecrypt (last argument the key flag: the token library reads it as a character code,
// 49 signature key, 50 exchange key), SKF_ECCDecrypt (key choice 1 signature, 2 exchange),
// SKF_Ex_GenRSAKeyPair and SKF_Ex_RSASignData (key specification 1 exchange, 2 signature),
// SKF_Qz_ECCSignData and SKF_Qz_RSASignData (raw-message signing of another token family; the
// RSA form takes the kit's hash code last), SKF_GetConProperty (a container property word).

#include "skf/drav_c_dl.h"
#include "skf/skf_types.h"

#define GM_SKF_FUNC_LIST(X)                                                                        \
    X(SKF_ConnectDev, (LPSTR szName, DEVHANDLE * phDev))                                           \
    X(SKF_OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION * phApplication))        \
    X(SKF_CloseApplication, (HAPPLICATION hApplication))                                           \
    X(SKF_OpenContainer,                                                                           \
      (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                \
    X(SKF_CloseContainer, (HCONTAINER hContainer))                                                 \
    X(SKF_VerifyPIN,                                                                               \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG * pulRetryCount))            \
    X(SKF_GetPINInfo, (HAPPLICATION hApplication, ULONG ulPINType, ULONG * pulMaxRetryCount,       \
                       ULONG * pulRemainRetryCount, BOOL * pbDefaultPin))                          \
    X(SKF_RSASignData, (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature, \
                        ULONG * pulSignLen))                                                       \
    X(SKF_ECCSignData,                                                                             \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, SKF_ECCSIGNATUREBLOB * pSignature))  \
    X(SKF_ExportPublicKey,                                                                         \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbBlob, ULONG * pulBlobLen))                  \
    X(SKF_DigestInit, (DEVHANDLE hDev, ULONG ulAlgID, SKF_ECCPUBLICKEYBLOB * pPubKey,              \
                       unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash))                       \
    X(SKF_DigestUpdate, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen))                            \
    X(SKF_DigestFinal, (HANDLE hHash, BYTE * pHashData, ULONG * pulHashLen))                       \
    X(SKF_CloseHandle, (HANDLE hHandle))                                                           \
    X(SKF_ExportCertificate,                                                                       \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG * pulCertLen))                  \
    X(SKF_RSADecrypt, (HCONTAINER hContainer, BYTE * pbIn, ULONG ulInLen, BYTE * pbOut,            \
                       ULONG * pulOutLen, ULONG ulKeyFlag))                                        \
    X(SKF_ECCDecrypt, (HCONTAINER hContainer, ULONG ulKeySpec, SKF_ECCCIPHERBLOB * pCipherText,    \
                       BYTE * pbPlainText, ULONG * pulPlainTextLen))                               \
    X(SKF_GetFileInfo,                                                                             \
      (HAPPLICATION hApplication, LPSTR szFileName, SKF_FILEATTRIBUTE * pFileInfo))                \
    X(SKF_ReadFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,    \
                     BYTE * pbOutData, ULONG * pulOutLen))                                         \
    X(SKF_EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG * pulSize))                             \
    X(SKF_EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG * pulSize))                     \
    X(SKF_EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG * pulSize))      \
    X(SKF_EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG * pulSize))               \
    X(SKF_GenRandom, (DEVHANDLE hDev, BYTE * pbRandom, ULONG ulRandomLen))                         \
    X(SKF_SetSymmKey, (DEVHANDLE hDev, BYTE * pbKey, ULONG ulAlgID, HANDLE * phKey))               \
    X(SKF_EncryptInit, (HANDLE hKey, SKF_BLOCKCIPHERPARAM EncryptParam))                           \
    X(SKF_Encrypt, (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,           \
                    ULONG * pulEncryptedLen))                                                      \
    X(SKF_EncryptUpdate, (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,     \
                          ULONG * pulEncryptedLen))                                                \
    X(SKF_EncryptFinal, (HANDLE hKey, BYTE * pbEncryptedData, ULONG * pulEncryptedDataLen))        \
    X(SKF_DecryptInit, (HANDLE hKey, SKF_BLOCKCIPHERPARAM DecryptParam))                           \
    X(SKF_DecryptUpdate, (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen,               \
                          BYTE * pbData, ULONG * pulDataLen))                                      \
    X(SKF_DecryptFinal, (HANDLE hKey, BYTE * pbDecryptedData, ULONG * pulDecryptedDataLen))        \
    X(SKF_Decrypt, (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,      \
                    ULONG * pulDataLen))                                                           \
    X(SKF_DevAuth, (DEVHANDLE hDev, BYTE * pbAuthData, ULONG ulLen))                               \
    X(SKF_UnblockPIN,                                                                              \
      (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG * pulRetryCount))    \
    X(SKF_GetDevInfo, (DEVHANDLE hDev, SKF_DEVINFO * pDevInfo))                                    \
    X(SKF_ChangeDevAuthKey, (DEVHANDLE hDev, BYTE * pbKeyValue, ULONG ulKeyLen))                   \
    X(SKF_ImportCertificate,                                                                       \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG ulCertLen))                     \
    X(SKF_ImportECCKeyPair, (HCONTAINER hContainer, SKF_ENVELOPEDKEYBLOB * pEnvelopedKeyBlob))     \
    X(SKF_ImportRSAKeyPair,                                                                        \
      (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE * pbWrappedKey, ULONG ulWrappedKeyLen,        \
       BYTE * pbEncryptedData, ULONG ulEncryptedDataLen))                                          \
    X(SKF_GenRSAKeyPair, (HCONTAINER hContainer, ULONG ulBitsLen, SKF_RSAPUBLICKEYBLOB * pBlob))   \
    X(SKF_GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, SKF_ECCPUBLICKEYBLOB * pBlob))     \
    X(SKF_ImportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, BYTE * pbWrapedData,            \
                             ULONG ulWrapedLen, HANDLE * phKey))                                   \
    X(SKF_Ex_GenRSAKeyPair,                                                                        \
      (HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen, SKF_RSAPUBLICKEYBLOB * pBlob))     \
    X(SKF_Ex_RSASignData, (HCONTAINER hContainer, ULONG ulKeySpec, BYTE * pbData, ULONG ulDataLen, \
                           BYTE * pbSignature, ULONG * pulSignLen))                                \
    X(SKF_ChangePIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,  \
                      ULONG * pulRetryCount))                                                      \
    X(SKF_CreateFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,              \
                       ULONG ulReadRights, ULONG ulWriteRights))                                   \
    X(SKF_DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName))                               \
    X(SKF_WriteFile,                                                                               \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE * pbData, ULONG ulSize))  \
    X(SKF_CreateApplication,                                                                       \
      (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,              \
       LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,                       \
       HAPPLICATION * phApplication))                                                              \
    X(SKF_DeleteApplication, (DEVHANDLE hDev, LPSTR szAppName))                                    \
    X(SKF_CreateContainer,                                                                         \
      (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                \
    X(SKF_DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName))                     \
    X(SKF_GetConProperty, (HCONTAINER hContainer, ULONG * pulProperty))                            \
    X(SKF_DisConnectDev, (DEVHANDLE hDev))                                                         \
    X(SKF_Qz_ECCSignData,                                                                          \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, SKF_ECCSIGNATUREBLOB * pSignature))  \
    X(SKF_Qz_RSASignData, (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen,                  \
                           BYTE * pbSignature, ULONG * pulSignLen, ULONG ulHashCode))

// GM_SKF_PFN_<name>: the pointer type of each entry point.
#define GM_SKF_PFN_TYPEDEF(name, params) typedef ULONG(*GM_SKF_PFN_##name) params;
GM_SKF_FUNC_LIST(GM_SKF_PFN_TYPEDEF)
#undef GM_SKF_PFN_TYPEDEF

// The whole set as one record; operations bind only the names they call (GM_SKF_BIND).
struct GM_SKF_FUNCS {
#define GM_SKF_FUNCS_MEMBER(name, params) GM_SKF_PFN_##name name;
    GM_SKF_FUNC_LIST(GM_SKF_FUNCS_MEMBER)
#undef GM_SKF_FUNCS_MEMBER
};
static_assert(sizeof(GM_SKF_FUNCS) == 57 * sizeof(void*), "the 57 SKF entry points");

// The entry point `name` of a loaded library, typed; null when the library does not export it
// (the operation then answers DRAV_E_NOT_SUPPORTED without calling anything).
#define GM_SKF_BIND(module, name) \
    reinterpret_cast<GM_SKF_PFN_##name>(GetProcAddress((module), #name))
