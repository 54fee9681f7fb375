#pragma once
// The RSA class: CKM_RSA_PKCS, CKM_RSA_X_509 and the hash-and-sign mechanisms (MD5, SHA-1,
// SHA-256/384/512 with RSA; the MD2 one is refused at init).
//
// Private keys never leave the token: signing and decryption run there, on a digest the slot
// layer hashed on the host (hash-and-sign, one-shot or multi-part), on a digest recognised in the
// caller's DigestInfo, on the 36-byte MD5 and SHA-1 of TLS, or else on a block padded here.
// Encryption and verify-recover run on the host with the key object's modulus and exponent;
// verification runs in the slot layer with the container's public key, or on the host for a
// public key that is not on the token (a session object).

#include "p11/mechanism/P11OpClass.h"

extern const P11OpClass kP11RsaClass;
