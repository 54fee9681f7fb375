#pragma once
// The SM2 class: CKM_SM3_SM2 signatures (SM3 over the signer's Z value and the data, the
// signature as a DER SEQUENCE of two minimal INTEGERs) and CKM_SM2_CIPHER / CKM_SM2_CIPHER2
// encryption and decryption (cipher text C1 C3 C2), vendor numbers as they are now.
//
// Signing and decryption run on the token with the container's key. Verification runs in the
// slot layer with the container's public key, or on the host for an SM2 public key that is not
// on the token. Encryption runs on the host with the key object's public point, as the token's
// driver does it. Multi-part encryption and decryption collect the message and treat it whole
// at the final call, so the parts make one cipher text.

#include "p11/mechanism/P11OpClass.h"

extern const P11OpClass kP11Sm2Class;
