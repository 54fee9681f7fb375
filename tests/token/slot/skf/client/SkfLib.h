#pragma once
// The token library as a GM/T 0016 application sees it: loaded with dlopen, every function
// taken by name with dlsym. Nothing else of the library is linked into the tests.

#include <string>

#include "SkfApi.h"

#define KV_SKF_CLIENT_FUNCTIONS(X)                                                                 \
    X(SKF_WaitForDevEvent)                                                                         \
    X(SKF_CancelWaitForDevEvent)                                                                   \
    X(SKF_EnumDev)                                                                                 \
    X(SKF_ConnectDev) X(SKF_DisConnectDev) X(SKF_GetDevState) X(SKF_SetLabel) X(SKF_GetDevInfo) X( \
        SKF_GetDevInfoP0) X(SKF_LockDev) X(SKF_UnlockDev) X(SKF_Transmit) X(SKF_GenRandom)         \
        X(SKF_DevAuth) X(SKF_ChangeDevAuthKey) X(SKF_ChangePIN) X(SKF_GetPINInfo) X(               \
            SKF_VerifyPIN) X(SKF_UnblockPIN) X(SKF_ClearSecureState) X(SKF_CreateApplication)      \
            X(SKF_EnumApplication) X(SKF_DeleteApplication) X(SKF_OpenApplication) X(              \
                SKF_CloseApplication) X(SKF_CreateFile) X(SKF_DeleteFile) X(SKF_EnumFiles)         \
                X(SKF_GetFileInfo) X(SKF_ReadFile) X(SKF_WriteFile) X(SKF_CreateContainer) X(      \
                    SKF_DeleteContainer) X(SKF_OpenContainer) X(SKF_CloseContainer)                \
                    X(SKF_EnumContainer) X(SKF_GetContainerType) X(SKF_ImportCertificate) X(       \
                        SKF_ExportCertificate) X(SKF_GenRSAKeyPair) X(SKF_ImportRSAKeyPair)        \
                        X(SKF_RSASignData) X(SKF_RSAVerify) X(SKF_RSADecrypt) X(                   \
                            SKF_GenECCKeyPair) X(SKF_ImportECCKeyPair) X(SKF_ECCSignData)          \
                            X(SKF_ECCVerify) X(SKF_ECCDecrypt) X(SKF_ExtECCEncrypt) X(             \
                                SKF_ExtECCDecrypt) X(SKF_ExtECCSign) X(SKF_ExtECCVerify)           \
                                X(SKF_GenerateAgreementDataWithECC) X(                             \
                                    SKF_GenerateAgreementDataAndKeyWithECC)                        \
                                    X(SKF_GenerateKeyWithECC) X(SKF_ExportPublicKey) X(            \
                                        SKF_ImportSessionKey) X(SKF_SetSymmKey) X(SKF_EncryptInit) \
                                        X(SKF_Encrypt) X(SKF_EncryptUpdate) X(SKF_EncryptFinal) X( \
                                            SKF_DecryptInit) X(SKF_Decrypt) X(SKF_DecryptUpdate)   \
                                            X(SKF_DecryptFinal) X(SKF_DigestInit) X(SKF_Digest)    \
                                                X(SKF_DigestUpdate) X(SKF_DigestFinal) X(          \
                                                    SKF_MacInit) X(SKF_Mac) X(SKF_MacUpdate)       \
                                                    X(SKF_MacFinal) X(SKF_CloseHandle) X(          \
                                                        SKF_EX_UiVerifyPin) X(SKF_Ex_RSASignData)  \
                                                        X(SKF_Ex_GenRSAKeyPair)                    \
                                                            X(SKF_RSAExportSessionKey) X(          \
                                                                SKF_ECCExportSessionKey)           \
                                                                X(SKF_GenExtRSAKey) X(             \
                                                                    SKF_ExtRSAPubKeyOperation)     \
                                                                    X(SKF_ExtRSAPriKeyOperation)

struct SkfLib {
#define KV_SKF_MEMBER(name) decltype(&::name) name = nullptr;
    KV_SKF_CLIENT_FUNCTIONS(KV_SKF_MEMBER)
#undef KV_SKF_MEMBER

    // Loads the library and every function; the reason on failure.
    bool Open(const char* path, std::string* why);
    void* handle = nullptr;
};
