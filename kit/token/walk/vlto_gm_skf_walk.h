#pragma once
// Whole-token operations of GM_SKF_CTX that need no open area: they walk the token with the
// context's own handle fields and leave those they used empty. Results are the SKF results as
// their 32-bit values, or -1 without library.

#include <cstdint>
#include <string>
#include <vector>

#include "device/vlto_gm_skf.h"
#include "drav_export.h"

// Sets a flag to 1 (and leaves it as the caller set it otherwise) when the RSA signing container
// ("VeltoRsa", first container "RSA1" or "RSA2": "RSA1" is examined) holds a signature
// certificate, when "ECC" of "VeltoEcc" or "SM-Application" of "SM-Application" does, and when
// "VeltoStamp" has a "Picture" file. The device stays connected; no area is left open. 0, or the
// code of listing the applications.
DRAV_EXPORT long GM_SKF_CTX_EnumRSAandSM2andSealInfo(GM_SKF_CTX* ctx, uint32_t* rsa, uint32_t* sm2,
                                                     uint32_t* seal);

// Prints every token of the context's library (devices, applications, containers, files) to
// standard error. The context's device is disconnected first and no device is connected
// afterwards: later operations on the context answer their preset codes. The result of the last
// SKF call that gave one.
DRAV_EXPORT long GM_SKF_CTX_EnumAllInfo(GM_SKF_CTX* ctx, void*, void*);

// Deletes every application of the token (authenticate the device first); a failed deletion
// does not stop the others. The result of the last deletion, 0 without application.
DRAV_EXPORT long GM_SKF_CTX_DelAllApp(GM_SKF_CTX* ctx);

// The names of a GM/T 0016 name list (NUL-terminated names ended by an empty one) of `size`
// bytes; a list without its end stops at the buffer's end.
std::vector<std::string> drav_c_nameList(const char* list, size_t size);

// The list size the walks pass to the enumeration functions.
constexpr uint32_t DRAV_NAME_LIST_SIZE = 4160;
