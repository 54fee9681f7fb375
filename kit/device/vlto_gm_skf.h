#pragma once
// GM_SKF_CTX, the kit's session with one token, and its operations (GM_SKF_CTX_*). The context
// names the SKF library that serves the token (from the library table, never closed), the
// connected device and the application, container and key handles open at the moment. Every
// device operation of the kit runs the same sequence on it: GM_SKF_CTX_OpenSession for the area
// of a usage code, a PIN operation, the work, GM_SKF_CTX_CloseSession (also after a failure).
//
// Each operation binds the SKF entry points it calls by name at its start (GM_SKF_BIND); a name
// the library does not export is never called and the operation answers DRAV_E_NOT_SUPPORTED,
// unless it says otherwise. Results are 0, a kit code 0x8208xxxx, or the failing SKF function's
// own result unchanged. A context is used by one thread at a time; two contexts may be used by
// two threads at once.

#include <cstddef>
#include <cstdint>

#include "device/drav_usage.h"
#include "drav_export.h"
#include "gmt0016/gmt0016.h"

struct GM_SKF_CTX {
    uint32_t type;              // the configured device type of the token's library
    void* module;               // the library, not owned
    DEVHANDLE hDev;             // connected until GM_SKF_CTX_Finalize
    HAPPLICATION hApplication;  // the open application, or null
    HCONTAINER hContainer;      // the open container (only while an application is open)
    HANDLE hKey;                // the session key the context holds, or null
    uint32_t keySpec;           // DRAV_KEYSPEC of the open container
    uint32_t layout;            // DRAV_LAYOUT, fixed when the context is created
};

// Creates the context for the token named by keySN: its configured type and library, the device
// connected by its serial number, and layout 1 when the device's first application is
// "SM-Application", else the layout asked for. The context is stored through ctx whenever the
// configuration could be read, also when a later step failed (the caller ends it with
// GM_SKF_CTX_Finalize in every case): DRAV_E_NO_LIBRARY_FOR_KEYSN when no loaded library serves
// the keySN, or the result of connecting or of listing the applications. The configuration's
// error leaves ctx untouched; DRAV_E_MEMORY leaves it null.
DRAV_EXPORT long GM_SKF_CTX_Initialize(GM_SKF_CTX** ctx, uint32_t reserved, const char* keySN,
                                       uint32_t layout);

// Closes the key, container and application handles, disconnects the device and frees the
// context (null: nothing). The library stays loaded.
DRAV_EXPORT void GM_SKF_CTX_Finalize(GM_SKF_CTX* ctx);

// flag = 1 when the library exports the RSA decryption extension SKF_RSADecrypt, else 0; 0, or
// DRAV_E_NO_LIBRARY_FOR_KEYSN without a library.
DRAV_EXPORT long GM_SKF_CTX_IsExt4SKF(GM_SKF_CTX* ctx, uint32_t* flag);

// Opens the application of the usage and, for a container usage, its container, and sets the
// key kind (usage 3: 2, 4: 4, 2: 8, any other: 1) once the application is open. Handles opened
// before are overwritten, not closed. DRAV_E_NO_LIBRARY without a library.
DRAV_EXPORT long GM_SKF_CTX_OpenSession(GM_SKF_CTX* ctx, uint32_t usage);

// Recreates the area of a usage: deletes its application (data loss by design; a missing one is
// no error), creates it with the two PINs, their retry counts and the user's file-creation
// right, verifies the user PIN in it and creates its container ("RSA2" then "RSA1" for usage
// 13), leaving application and container open. Key kind as OpenSession, except usage 2 gives 1.
DRAV_EXPORT long GM_SKF_CTX_NewSession(GM_SKF_CTX* ctx, uint32_t usage, const char* adminPin,
                                       uint32_t adminRetries, const char* userPin,
                                       uint32_t userRetries);

// Closes the key, container and application handles that are open; the device stays connected.
// Always 0 (a null context or one without library included).
DRAV_EXPORT long GM_SKF_CTX_CloseSession(GM_SKF_CTX* ctx);

// The user PIN (its first length bytes; it need not be terminated) verified in the open
// application; the log records the PIN counters, never the PIN. DRAV_E_NO_KEYSN_OR_APPLICATION
// without library, device or open application.
DRAV_EXPORT long GM_SKF_CTX_VerifyPin(GM_SKF_CTX* ctx, const char* pin, uint32_t length);
// The same; the user PIN's tries left after the attempt are written for every attempt made.
DRAV_EXPORT long GM_SKF_CTX_VerifyPinRetryCnt(GM_SKF_CTX* ctx, const char* pin, uint32_t length,
                                              uint32_t* retries);
// The administrator PIN (terminated; the length is not read).
DRAV_EXPORT long GM_SKF_CTX_VerifyAdminPin(GM_SKF_CTX* ctx, const char* adminPin, uint32_t length);
// Unblocks the user PIN with the administrator PIN and sets the new one (both terminated; the
// lengths are not read, retries receives nothing). DRAV_E_UNBLOCK without an open application.
DRAV_EXPORT long GM_SKF_CTX_UnLockUserPinByAdminPin(GM_SKF_CTX* ctx, const char* adminPin,
                                                    uint32_t adminLength, const char* newPin,
                                                    uint32_t newLength, uint32_t* retries);
// Changes the user PIN (both terminated; the lengths are not read).
DRAV_EXPORT long GM_SKF_CTX_ChangeUserPin(GM_SKF_CTX* ctx, const char* oldPin, uint32_t oldLength,
                                          const char* newPin, uint32_t newLength);

// Deletes a file of the open application: DRAV_E_FILE_WRITE without an open application.
DRAV_EXPORT long GM_SKF_CTX_DeleteFile(GM_SKF_CTX* ctx, const char* fileName);
