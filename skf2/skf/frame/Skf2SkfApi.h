#pragma once
// The driver's SKF interface (GM/T 0016-2012): the standard's 78 functions with their published
// argument lists, and seven of the driver's own (two further names of SKF_GetContainerType,
// an SM2 pair generated for the caller, decryption with a container's private key by key usage,
// and the version texts). Every function returns a SAR_* code and lets no C++ exception out.
//
// Handles are opaque; a released handle, or any value the driver did not hand out, is answered
// SAR_INVALIDHANDLEERR. Outputs with a length follow the standard's rule: a null buffer asks
// for the length, a buffer shorter than the result gets the length and SAR_BUFFER_TOO_SMALL.

#include "SkfTypes.h"
#include "Skf2Export.h"

#define SKF2_API SKF2_EXPORT ULONG

// Devices (the SKF device name is the token's eight-digit serial text).
SKF2_API SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
SKF2_API SKF_CancelWaitForDevEvent();
SKF2_API SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
SKF2_API SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
SKF2_API SKF_DisConnectDev(DEVHANDLE hDev);
SKF2_API SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
SKF2_API SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
SKF2_API SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
SKF2_API SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
SKF2_API SKF_UnlockDev(DEVHANDLE hDev);
SKF2_API SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                      ULONG* pulDataLen);
SKF2_API SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
SKF2_API SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);

// PINs and applications.
SKF2_API SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                       ULONG* pulRetryCount);
SKF2_API SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                       ULONG* pulRetryCount);
SKF2_API SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                        ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
SKF2_API SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                        ULONG* pulRetryCount);
SKF2_API SKF_ClearSecureState(HAPPLICATION hApplication);
SKF2_API SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                               DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                               DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                               HAPPLICATION* phApplication);
SKF2_API SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
SKF2_API SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
SKF2_API SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
SKF2_API SKF_CloseApplication(HAPPLICATION hApplication);

// Files, containers, certificates, random numbers.
SKF2_API SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                        ULONG ulReadRights, ULONG ulWriteRights);
SKF2_API SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
SKF2_API SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
SKF2_API SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
SKF2_API SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                      BYTE* pbOutData, ULONG* pulOutLen);
SKF2_API SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                       ULONG ulSize);
SKF2_API SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                             HCONTAINER* phContainer);
SKF2_API SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
SKF2_API SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                           HCONTAINER* phContainer);
SKF2_API SKF_CloseContainer(HCONTAINER hContainer);
SKF2_API SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
// 0 empty, 1 RSA, 2 SM2; the two further names are the same function.
SKF2_API SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
SKF2_API SKF_GetContianerType(HCONTAINER hContainer, ULONG* pulContainerType);
SKF2_API SKF_GetContianerProperty(HCONTAINER hContainer, ULONG* pulContainerType);
SKF2_API SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                               ULONG ulCertLen);
SKF2_API SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                               ULONG* pulCertLen);
SKF2_API SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);

// Session keys, block ciphers, digests, MACs (not offered) and handles.
SKF2_API SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SKF2_API SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
SKF2_API SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                     ULONG* pulEncryptedLen);
SKF2_API SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                           ULONG* pulEncryptedLen);
SKF2_API SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
SKF2_API SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SKF2_API SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                     ULONG* pulDataLen);
SKF2_API SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                           ULONG* pulDataLen);
SKF2_API SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
SKF2_API SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                        unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash);
SKF2_API SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                    ULONG* pulHashLen);
SKF2_API SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
SKF2_API SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
SKF2_API SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
SKF2_API SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
SKF2_API SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
SKF2_API SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);
SKF2_API SKF_CloseHandle(HANDLE hHandle);

// RSA.
SKF2_API SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
SKF2_API SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
SKF2_API SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                              ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                              ULONG ulEncryptedDataLen);
SKF2_API SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                         ULONG* pulSignLen);
SKF2_API SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                       ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
SKF2_API SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                                 BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
SKF2_API SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                   ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
SKF2_API SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                   ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);

// SM2, key agreement and the public-key and session-key exports of both algorithms.
SKF2_API SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
SKF2_API SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
SKF2_API SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                         PECCSIGNATUREBLOB pSignature);
SKF2_API SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                       ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF2_API SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                 PECCCIPHERBLOB pData, HANDLE* phSessionKey);
SKF2_API SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                           ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText);
SKF2_API SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                           PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF2_API SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                        ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF2_API SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                          ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF2_API SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                          ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                          ULONG ulIDLen, HANDLE* phAgreementHandle);
SKF2_API SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                ULONG ulIDLen, BYTE* pbSponsorID,
                                                ULONG ulSponsorIDLen, HANDLE* phKeyHandle);
SKF2_API SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                HANDLE* phKeyHandle);
SKF2_API SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                             ULONG* pulBlobLen);
SKF2_API SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                              ULONG ulWrapedLen, HANDLE* phKey);

// The driver's extensions.
// An SM2 pair made by the card and handed out whole: X || Y (64 bytes) and the private key (32).
SKF2_API SKF_GenExtEccKey(DEVHANDLE hDev, BYTE* pbPublicKey, ULONG* pulPublicKeyLen,
                          BYTE* pbPrivateKey, ULONG* pulPrivateKeyLen);
// SM2 decryption with the container's signature pair (key specification 2) or exchange pair.
SKF2_API SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                           BYTE* pbPlainText, ULONG* pulPlainTextLen);
// The same with the key usage 1 for the signature pair.
SKF2_API SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeyUsage, PECCCIPHERBLOB pCipherText,
                        BYTE* pbPlainText, ULONG* pulPlainTextLen);
// The raw private-key operation of the container's signature pair (low byte of the usage 1) or
// exchange pair on one modulus-sized block; the padding stays in the output.
SKF2_API SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                        ULONG* pulOutLen, int keyUsage);
// The device's version as four hexadecimal digits (5 bytes with the NUL) and the library's
// version text (9 bytes).
SKF2_API SKF_GetVersion(DEVHANDLE hDev, char* szDevVersion, char* szLibVersion);

#undef SKF2_API
