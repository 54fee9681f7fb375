#pragma once
// The SKF interface of GM/T 0016-2012 as the token library exports it: the standard's functions
// with their published signatures, and this library's extensions (SKF_EX_UiVerifyPin,
// SKF_Ex_RSASignData, SKF_Ex_GenRSAKeyPair, SKF_Ex_ChangeDevAuthKey, SKF_GetDevInfoP0, and
// SKF_RSADecrypt / SKF_ECCDecrypt with a key-specification argument). Every function returns a
// SAR_* code and never lets a C++ exception out.

#include "KvTypes.h"
#include "slot/skf/SkfTypes.h"

#define SKF_API extern "C" KV_EXPORT ULONG

// Devices.
SKF_API SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
SKF_API SKF_CancelWaitForDevEvent();
SKF_API SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
SKF_API SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
SKF_API SKF_DisConnectDev(DEVHANDLE hDev);
SKF_API SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
SKF_API SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
SKF_API SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
// The DEVINFO values in a 296-byte record whose words are naturally aligned.
SKF_API SKF_GetDevInfoP0(DEVHANDLE hDev, BYTE* pInfo);
SKF_API SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
SKF_API SKF_UnlockDev(DEVHANDLE hDev);
SKF_API SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                     ULONG* pulDataLen);
SKF_API SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);

// Access control.
SKF_API SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);
// Changes the device-authentication key with the old key, the protected change data being
// built in the library (16-byte keys).
SKF_API SKF_Ex_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbOldKey, ULONG ulOldKeyLen, BYTE* pbNewKey,
                                ULONG ulNewKeyLen);
SKF_API SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
SKF_API SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                      ULONG* pulRetryCount);
SKF_API SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                       ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
SKF_API SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                      ULONG* pulRetryCount);
SKF_API SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                       ULONG* pulRetryCount);
SKF_API SKF_ClearSecureState(HAPPLICATION hApplication);
// Verifies a PIN (type 1 user, 0 administrator) asked from the user in the PIN dialog; mode 1
// tries the cached user PIN first, mode 2 always asks.
SKF_API SKF_EX_UiVerifyPin(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulMode);

// Applications.
SKF_API SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                              DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                              DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                              HAPPLICATION* phApplication);
SKF_API SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
SKF_API SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
SKF_API SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
SKF_API SKF_CloseApplication(HAPPLICATION hApplication);

// Files.
SKF_API SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                       ULONG ulReadRights, ULONG ulWriteRights);
SKF_API SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
SKF_API SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
SKF_API SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
SKF_API SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                     BYTE* pbOutData, ULONG* pulOutLen);
SKF_API SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                      ULONG ulSize);

// Containers and certificates.
SKF_API SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                            HCONTAINER* phContainer);
SKF_API SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
SKF_API SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER* phContainer);
SKF_API SKF_CloseContainer(HCONTAINER hContainer);
SKF_API SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
SKF_API SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
SKF_API SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen);
SKF_API SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                              ULONG* pulCertLen);

// Key pairs and private-key use.
SKF_API SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
// Generates under a chosen key spec (1 exchange, 2 signature) with the device held.
SKF_API SKF_Ex_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen,
                             RSAPUBLICKEYBLOB* pBlob);
SKF_API SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                             ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                             ULONG ulEncryptedDataLen);
SKF_API SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                        ULONG* pulSignLen);
// Signs with a chosen key spec (1 exchange, 2 signature).
SKF_API SKF_Ex_RSASignData(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbData, ULONG ulDataLen,
                           BYTE* pbSignature, ULONG* pulSignLen);
SKF_API SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                      ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
SKF_API SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                                BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
// Private-key decryption with the signature ('1') or exchange ('2') key.
SKF_API SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                       ULONG* pulOutLen, char keySpec);
SKF_API SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
SKF_API SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                  ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
SKF_API SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                  ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
SKF_API SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
SKF_API SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
SKF_API SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                        PECCSIGNATUREBLOB pSignature);
SKF_API SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                      ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF_API SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                PECCCIPHERBLOB pData, HANDLE* phSessionKey);
// Private-key decryption with the signature (1) or exchange (2) key.
SKF_API SKF_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText,
                       BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF_API SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                          ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText);
SKF_API SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                          PECCCIPHERBLOB pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF_API SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                       ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF_API SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                         ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF_API SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                         ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                         ULONG ulIDLen, HANDLE* phAgreementHandle);
SKF_API SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                               ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                               ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                               ULONG ulIDLen, BYTE* pbSponsorID,
                                               ULONG ulSponsorIDLen, HANDLE* phKeyHandle);
SKF_API SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                               HANDLE* phKeyHandle);
SKF_API SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);

// Session keys, ciphers, digests and MACs.
SKF_API SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                             ULONG ulWrapedLen, HANDLE* phKey);
SKF_API SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SKF_API SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
SKF_API SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                    ULONG* pulEncryptedLen);
SKF_API SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                          ULONG* pulEncryptedLen);
SKF_API SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
SKF_API SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SKF_API SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                    ULONG* pulDataLen);
SKF_API SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                          ULONG* pulDataLen);
SKF_API SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
SKF_API SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                       unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash);
SKF_API SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                   ULONG* pulHashLen);
SKF_API SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
SKF_API SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
SKF_API SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
SKF_API SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
SKF_API SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
SKF_API SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);
SKF_API SKF_CloseHandle(HANDLE hHandle);

#undef SKF_API
