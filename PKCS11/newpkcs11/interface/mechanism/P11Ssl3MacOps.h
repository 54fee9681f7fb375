#pragma once
// The SSL 3.0 MAC class (CKM_SSL3_MD5_MAC, CKM_SSL3_SHA1_MAC): the record MAC of SSL 3.0 over
// the caller's data with a generic secret key, truncated to the length the caller asks for in
// a CK_MAC_GENERAL_PARAMS:
//   inner = H(secret | pad1 | data), MAC = first L bytes of H(secret | pad2 | inner)
// with pad1 = 0x36 and pad2 = 0x5C repeated 48 times for MD5, 40 times for SHA-1.
//
// Init checks the parameter and the key and starts the hash in the context; the secret is read
// from the key at each data call and never kept. The hash is released after every MAC
// computed and on a failed update.

#include "p11/mechanism/P11OpClass.h"

extern const P11OpClass kP11Ssl3MacClass;
