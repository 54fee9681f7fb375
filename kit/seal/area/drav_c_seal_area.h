#pragma once
// The seal area of the token (usage 9; in layout 0 the application "VeltoStamp") through a kit
// handle. Seal 1 lives in the files "Cert", "Picture" and "CertChain" (a vendor seal: record,
// picture, certificate; a GM/T 0031 or GB/T 38540 seal: "0" and the DER seal), seal n >= 2 in
// "Picture<n>" (a vendor seal in its text form, another seal as the base64 of its DER).
//
// The seal files are written under the seal area's own PIN, of which the token holds the first
// 16 characters (tokens in use were given the keySN as that PIN, so a longer text is cut, not
// refused). A seal PIN is handed out only after a PIN was proven on the token. Token exports
// follow the token-operation pattern (api/drav_c_area.h): -1 for a missing handle or context.

#include <cstdint>

#include "api/drav_c_api.h"
#include "seal/area/drav_seal.h"

// The characters of a seal PIN the token is given.
constexpr size_t DRAV_SEAL_PIN_MAX = 16;
