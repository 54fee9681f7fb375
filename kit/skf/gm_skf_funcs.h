#pragma once
// GM_SKF_FUNCS: the 57 SKF entry points the kit's session operations and token listing call,
// bound by name from the library that serves the token at the start of every call, never kept
// between calls (a library of another vendor need not export them all). Each is a row of
// gmt0016/SkfFunctions.h, named with the list it comes from, which gives its type; GM_SKF_BIND
// resolves one of them with that type.
//
// The extensions among them: SKF_ECCDecrypt (key choice 1 signature, 2 exchange), the token
// library's SKF_Ex_GenRSAKeyPair and SKF_Ex_RSASignData (key specification 1 exchange,
// 2 signature), other vendors' SKF_Qz_ECCSignData, SKF_Qz_RSASignData and SKF_GetConProperty, and
// SKF_RSADecrypt as the second driver declares it (the key choice an int; the token library reads
// the same argument as a character, so the kit passes values below 256 only:
// token/common/drav_token_common.h).

#include "gmt0016/SkfFunctions.h"
#include "skf/drav_c_dl.h"

#define GM_SKF_FUNC_LIST(X)                   \
    X(gmt0016, SKF_ConnectDev)                \
    X(gmt0016, SKF_OpenApplication)           \
    X(gmt0016, SKF_CloseApplication)          \
    X(gmt0016, SKF_OpenContainer)             \
    X(gmt0016, SKF_CloseContainer)            \
    X(gmt0016, SKF_VerifyPIN)                 \
    X(gmt0016, SKF_GetPINInfo)                \
    X(gmt0016, SKF_RSASignData)               \
    X(gmt0016, SKF_ECCSignData)               \
    X(gmt0016, SKF_ExportPublicKey)           \
    X(gmt0016, SKF_DigestInit)                \
    X(gmt0016, SKF_DigestUpdate)              \
    X(gmt0016, SKF_DigestFinal)               \
    X(gmt0016, SKF_CloseHandle)               \
    X(gmt0016, SKF_ExportCertificate)         \
    X(gmt0016::drav1r99, SKF_RSADecrypt)      \
    X(gmt0016::shared, SKF_ECCDecrypt)        \
    X(gmt0016, SKF_GetFileInfo)               \
    X(gmt0016, SKF_ReadFile)                  \
    X(gmt0016, SKF_EnumDev)                   \
    X(gmt0016, SKF_EnumApplication)           \
    X(gmt0016, SKF_EnumContainer)             \
    X(gmt0016, SKF_EnumFiles)                 \
    X(gmt0016, SKF_GenRandom)                 \
    X(gmt0016, SKF_SetSymmKey)                \
    X(gmt0016, SKF_EncryptInit)               \
    X(gmt0016, SKF_Encrypt)                   \
    X(gmt0016, SKF_EncryptUpdate)             \
    X(gmt0016, SKF_EncryptFinal)              \
    X(gmt0016, SKF_DecryptInit)               \
    X(gmt0016, SKF_DecryptUpdate)             \
    X(gmt0016, SKF_DecryptFinal)              \
    X(gmt0016, SKF_Decrypt)                   \
    X(gmt0016, SKF_DevAuth)                   \
    X(gmt0016, SKF_UnblockPIN)                \
    X(gmt0016, SKF_GetDevInfo)                \
    X(gmt0016, SKF_ChangeDevAuthKey)          \
    X(gmt0016, SKF_ImportCertificate)         \
    X(gmt0016, SKF_ImportECCKeyPair)          \
    X(gmt0016, SKF_ImportRSAKeyPair)          \
    X(gmt0016, SKF_GenRSAKeyPair)             \
    X(gmt0016, SKF_GenECCKeyPair)             \
    X(gmt0016, SKF_ImportSessionKey)          \
    X(gmt0016::kvvelto, SKF_Ex_GenRSAKeyPair) \
    X(gmt0016::kvvelto, SKF_Ex_RSASignData)   \
    X(gmt0016, SKF_ChangePIN)                 \
    X(gmt0016, SKF_CreateFile)                \
    X(gmt0016, SKF_DeleteFile)                \
    X(gmt0016, SKF_WriteFile)                 \
    X(gmt0016, SKF_CreateApplication)         \
    X(gmt0016, SKF_DeleteApplication)         \
    X(gmt0016, SKF_CreateContainer)           \
    X(gmt0016, SKF_DeleteContainer)           \
    X(gmt0016::foreign, SKF_GetConProperty)   \
    X(gmt0016, SKF_DisConnectDev)             \
    X(gmt0016::foreign, SKF_Qz_ECCSignData)   \
    X(gmt0016::foreign, SKF_Qz_RSASignData)

// GM_SKF_PFN_<name>: the pointer type of each entry point.
#define GM_SKF_PFN_TYPEDEF(list, name) typedef list::Fn_##name* GM_SKF_PFN_##name;
GM_SKF_FUNC_LIST(GM_SKF_PFN_TYPEDEF)
#undef GM_SKF_PFN_TYPEDEF

// The whole set as one record; operations bind only the names they call (GM_SKF_BIND).
struct GM_SKF_FUNCS {
#define GM_SKF_FUNCS_MEMBER(list, name) GM_SKF_PFN_##name name;
    GM_SKF_FUNC_LIST(GM_SKF_FUNCS_MEMBER)
#undef GM_SKF_FUNCS_MEMBER
};
static_assert(sizeof(GM_SKF_FUNCS) == 57 * sizeof(void*), "the 57 SKF entry points");

// The entry point `name` of a loaded library, typed; null when the library does not export it
// (the operation then answers DRAV_E_NOT_SUPPORTED without calling anything).
#define GM_SKF_BIND(module, name) \
    reinterpret_cast<GM_SKF_PFN_##name>(GetProcAddress((module), #name))
