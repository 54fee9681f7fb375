#pragma once
// An SKF library of the system as a GM/T 0016 application sees it: loaded with dlopen, every
// function taken by name with dlsym. Nothing else of the library is linked into the tests. The
// standard's functions must all be there; the extensions of either library are taken when the
// library has them (null otherwise).

#include <string>

#include "slot/skf/api/SkfApi.h"

// clang-format off
#define KV_SKF_CLIENT_FUNCTIONS(X) \
    X(SKF_CancelWaitForDevEvent) \
    X(SKF_ChangeDevAuthKey) \
    X(SKF_ChangePIN) \
    X(SKF_ClearSecureState) \
    X(SKF_CloseApplication) \
    X(SKF_CloseContainer) \
    X(SKF_CloseHandle) \
    X(SKF_ConnectDev) \
    X(SKF_CreateApplication) \
    X(SKF_CreateContainer) \
    X(SKF_CreateFile) \
    X(SKF_Decrypt) \
    X(SKF_DecryptFinal) \
    X(SKF_DecryptInit) \
    X(SKF_DecryptUpdate) \
    X(SKF_DeleteApplication) \
    X(SKF_DeleteContainer) \
    X(SKF_DeleteFile) \
    X(SKF_DevAuth) \
    X(SKF_Digest) \
    X(SKF_DigestFinal) \
    X(SKF_DigestInit) \
    X(SKF_DigestUpdate) \
    X(SKF_DisConnectDev) \
    X(SKF_ECCDecrypt) \
    X(SKF_ECCExportSessionKey) \
    X(SKF_ECCSignData) \
    X(SKF_ECCVerify) \
    X(SKF_Encrypt) \
    X(SKF_EncryptFinal) \
    X(SKF_EncryptInit) \
    X(SKF_EncryptUpdate) \
    X(SKF_EnumApplication) \
    X(SKF_EnumContainer) \
    X(SKF_EnumDev) \
    X(SKF_EnumFiles) \
    X(SKF_ExportCertificate) \
    X(SKF_ExportPublicKey) \
    X(SKF_ExtECCDecrypt) \
    X(SKF_ExtECCEncrypt) \
    X(SKF_ExtECCSign) \
    X(SKF_ExtECCVerify) \
    X(SKF_ExtRSAPriKeyOperation) \
    X(SKF_ExtRSAPubKeyOperation) \
    X(SKF_GenECCKeyPair) \
    X(SKF_GenExtRSAKey) \
    X(SKF_GenRSAKeyPair) \
    X(SKF_GenRandom) \
    X(SKF_GenerateAgreementDataAndKeyWithECC) \
    X(SKF_GenerateAgreementDataWithECC) \
    X(SKF_GenerateKeyWithECC) \
    X(SKF_GetContainerType) \
    X(SKF_GetDevInfo) \
    X(SKF_GetDevState) \
    X(SKF_GetFileInfo) \
    X(SKF_GetPINInfo) \
    X(SKF_ImportCertificate) \
    X(SKF_ImportECCKeyPair) \
    X(SKF_ImportRSAKeyPair) \
    X(SKF_ImportSessionKey) \
    X(SKF_LockDev) \
    X(SKF_Mac) \
    X(SKF_MacFinal) \
    X(SKF_MacInit) \
    X(SKF_MacUpdate) \
    X(SKF_OpenApplication) \
    X(SKF_OpenContainer) \
    X(SKF_RSADecrypt) \
    X(SKF_RSAExportSessionKey) \
    X(SKF_RSASignData) \
    X(SKF_RSAVerify) \
    X(SKF_ReadFile) \
    X(SKF_SetLabel) \
    X(SKF_SetSymmKey) \
    X(SKF_Transmit) \
    X(SKF_UnblockPIN) \
    X(SKF_UnlockDev) \
    X(SKF_VerifyPIN) \
    X(SKF_WaitForDevEvent) \
    X(SKF_WriteFile)

#define KV_SKF_CLIENT_EXTENSIONS(X) \
    X(SKF_EX_UiVerifyPin) \
    X(SKF_Ex_ChangeDevAuthKey) \
    X(SKF_Ex_GenRSAKeyPair) \
    X(SKF_Ex_RSASignData) \
    X(SKF_GetDevInfoP0)

// The second driver's own extensions, with their signatures.
#define KV_SKF_CLIENT_DRIVER_EXTENSIONS(X) \
    X(SKF_GenExtEccKey, ULONG (*)(DEVHANDLE, BYTE*, ULONG*, BYTE*, ULONG*)) \
    X(SKF_PrvKeyDecrypt, ULONG (*)(HCONTAINER, ULONG, PECCCIPHERBLOB, BYTE*, ULONG*)) \
    X(SKF_GetVersion, ULONG (*)(DEVHANDLE, char*, char*)) \
    X(SKF_GetContianerType, ULONG (*)(HCONTAINER, ULONG*)) \
    X(SKF_GetContianerProperty, ULONG (*)(HCONTAINER, ULONG*))
// clang-format on

struct SkfLib {
    template <typename T>
    using Same = T;  // lets a function-pointer type stand before a member's name

#define KV_SKF_MEMBER(name) decltype(&::name) name = nullptr;
    KV_SKF_CLIENT_FUNCTIONS(KV_SKF_MEMBER)
    KV_SKF_CLIENT_EXTENSIONS(KV_SKF_MEMBER)
#undef KV_SKF_MEMBER
#define KV_SKF_DRIVER_MEMBER(name, type) Same<type> name = nullptr;
    KV_SKF_CLIENT_DRIVER_EXTENSIONS(KV_SKF_DRIVER_MEMBER)
#undef KV_SKF_DRIVER_MEMBER

    // Loads the library and every function; the reason on failure.
    bool Open(const char* path, std::string* why);
    void* handle = nullptr;
};
