#pragma once
// The SM2 class: CKM_SM3_SM2 signatures (SM3 over the signer's Z value and the data, the
// signature as a DER SEQUENCE of two minimal INTEGERs) and CKM_SM2_CIPHER / CKM_SM2_CIPHER2
// encryption and decryption (cipher text C1 C3 C2), vendor numbers as they are now.
//
// Signing and decryption run on the token with the container's key; encryption and
// verification run in the slot layer with the container's public key, or on the host for an SM2
// public key that is not on the token. Multi-part encryption and decryption send whole units
// (64 bytes of plain text, 128 of cipher text) to the token and always hold the last 1 to 64 (or
// 128) bytes back for the final call.

#include "P11OpClass.h"

extern const P11OpClass kP11Sm2Class;
