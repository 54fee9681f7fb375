#pragma once
// Device authentication: the host proves it knows the device key by encrypting the token's
// challenge (8 random bytes and 8 zeros) with it, in the token, under the key's algorithm of the
// device information. Creating and deleting applications and changing the key need it first,
// on the same context; the token keeps it for the device connection, the kit records nothing.

#include <cstdint>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// The device keys of the kit's tokens are 128-bit block-cipher keys.
constexpr uint32_t DRAV_DEVICE_KEY_SIZE = 16;

// Authenticates with the key (its first 16 bytes; a shorter key is refused with
// DRAV_E_INVALID_ARGUMENT before the token is asked). The session key the context held is closed.
// DRAV_E_DEVICE_AUTH without library or device; a wrong key: the library's code.
DRAV_EXPORT long GM_SKF_CTX_DoDeviceAuth(GM_SKF_CTX* ctx, const unsigned char* key,
                                         uint32_t length);

// Replaces the device key (authenticate with the old one first). DRAV_E_DEVICE_AUTH without
// library or device.
DRAV_EXPORT long GM_SKF_CTX_ChangeDevAuthKey(GM_SKF_CTX* ctx, const unsigned char* key,
                                             uint32_t length);
