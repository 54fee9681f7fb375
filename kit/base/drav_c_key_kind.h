#pragma once
// What kind of public key a certificate or a caller holds, as the kit's checks choose by it:
// SM2 is a key of OpenSSL's SM2 kind or an EC key on the SM2 curve (OpenSSL 3 reads a key on
// that curve as SM2, but an EC key made or read otherwise stays EC).

#include <openssl/evp.h>

bool drav_c_isSm2Key(EVP_PKEY* key);
