#pragma once
// Token management through a handle: user PINs by area selector (1 RSA, 2 SM2, 4 seal, 8 user
// records), device authentication and the device key (16 bytes), clearing the token, recreating
// the kit's areas, the area files, presence flags and random bytes. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Verifies the user PIN of the selector's area (2 SM2, 4 seal, 8 user records, any other the
// RSA area); the tries left are written for every attempt made.
DRAV_API long DRAV_C_VerifyUserPin(DRAV_HANDLE handle, int32_t area, const char* pin,
                                   uint32_t* retries);
DRAV_API long DRAV_C_ChangeUserPin(DRAV_HANDLE handle, int32_t area, const char* oldPin,
                                   const char* newPin);

// Selectors 1, 2, 4 and 8 only (else 0x8208005A). The PINs are NUL-terminated texts;
// the lengths are the caller's and not read.
DRAV_API long DRAV_C_UnLockUserPinByAdminPin(DRAV_HANDLE handle, uint32_t area,
                                             const char* adminPin, uint32_t adminLength,
                                             const char* newPin, uint32_t newLength);

DRAV_API long DRAV_C_DoDeviceAuth(DRAV_HANDLE handle, const unsigned char* key, uint32_t length);
DRAV_API long DRAV_C_ChangeDeviceAuthCode(DRAV_HANDLE handle, const unsigned char* oldKey,
                                          uint32_t oldLength, const unsigned char* newKey,
                                          uint32_t newLength);

// Deletes every application of the token (data loss by design).
DRAV_API long DRAV_C_DelAllAppWithAuthCode(DRAV_HANDLE handle, const unsigned char* key,
                                           uint32_t length);

// Recreate an area (its application deleted, created with the PINs and their retry counts, the
// user PIN verified, its containers created), after device authentication. The area is closed
// again before the export returns.
DRAV_API long DRAV_C_InitVeltoRsaArea(DRAV_HANDLE handle, const unsigned char* key, uint32_t length,
                                      const char* adminPin, uint32_t adminRetries,
                                      const char* userPin, uint32_t userRetries, uint32_t reserved);
DRAV_API long DRAV_C_InitVeltoSm2Area(DRAV_HANDLE handle, const unsigned char* key, uint32_t length,
                                      const char* adminPin, uint32_t adminRetries,
                                      const char* userPin, uint32_t userRetries, uint32_t reserved);
DRAV_API long DRAV_C_InitVeltoStampArea(DRAV_HANDLE handle, const unsigned char* key,
                                        uint32_t length, const char* adminPin,
                                        uint32_t adminRetries, const char* userPin,
                                        uint32_t userRetries, uint32_t reserved);
DRAV_API long DRAV_C_InitVeltoLicenceArea(DRAV_HANDLE handle, const unsigned char* key,
                                          uint32_t length, const char* adminPin,
                                          uint32_t adminRetries, const char* userPin,
                                          uint32_t userRetries, uint32_t reserved);

// The "Version" file of the selector's area (1, 2, 4, 8; else 0x8208005A before the
// token is touched), after the PIN.
DRAV_API long DRAV_C_SetVersion(DRAV_HANDLE handle, const char* pin, int32_t area,
                                const unsigned char* data, uint32_t length);

// The user-record file "Licence": read without PIN (null buffer: the size), written after the
// PIN (at most 16 characters).
DRAV_API long DRAV_C_GetLicence(DRAV_HANDLE handle, unsigned char* buffer, uint32_t* length);
DRAV_API long DRAV_C_SetLicence(DRAV_HANDLE handle, const char* pin, uint32_t reserved,
                                const unsigned char* data, uint32_t length);

// A named file of the usage's application: written and deleted after the PIN; read after the PIN
// unless the PIN is empty (null buffer: the size).
DRAV_API long DRAV_C_WriteUkeyFile(DRAV_HANDLE handle, const char* pin, uint32_t usage,
                                   const char* name, const unsigned char* data, uint32_t length);
DRAV_API long DRAV_C_ReadUkeyFile(DRAV_HANDLE handle, const char* pin, uint32_t usage,
                                  const char* name, unsigned char* buffer, uint32_t* length);
DRAV_API long DRAV_C_DeleteFile(DRAV_HANDLE handle, const char* pin, uint32_t usage,
                                const char* name);

// Presence flags (set to 1 when found, else left as the caller set them) and the printed
// inventory (standard error; the handle's device connection ends with it).
DRAV_API long DRAV_C_EnumRSAandSM2andSealInfo(DRAV_HANDLE handle, uint32_t* rsa, uint32_t* sm2,
                                              uint32_t* seal);
DRAV_API long DRAV_C_EnumAllInfoInCryptoDevice(DRAV_HANDLE handle, void* reserved1,
                                               void* reserved2);

// count random bytes: of OpenSSL for a null handle (0x8208005B on failure), of the
// token otherwise (a handle without context: 0x8208005B).
DRAV_API long DRAV_C_GenRandomBytes(DRAV_HANDLE handle, uint32_t count, unsigned char* out);

#ifdef __cplusplus
}
#endif
