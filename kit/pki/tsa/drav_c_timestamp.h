#pragma once
// RFC 3161 time stamps of the kit's signatures: a request over the signature value of a signed
// data structure posted to a time-stamp authority over plain HTTP, and the returned token
// embedded in a PKCS#7 as its signer's unsigned attribute id-smime-aa-timeStampToken.
//
// A granted reply is accepted only when its token names the request's imprint and nonce, and a
// token is embedded only when its imprint is the digest of the signer's signature value: a
// reply for other data never reaches the signature. Outputs follow the output rule
// (base/drav_c_output.h).

#include <openssl/asn1.h>

#include <cstdint>
#include <string>

#include "drav_export.h"
#include "pki/tsa/drav_timestamp.h"

// A new positive INTEGER of (bits - 1) / 8 + 1 random bytes, leading zero bytes dropped; null
// for more than 20 bytes or when the random generator fails.
DRAV_EXPORT ASN1_INTEGER* create_nonce(uint32_t bits);

// The built-in authority for the posts that start afterwards (the tests point it at their own).
void drav_c_tsa_setBuiltIn(const std::string& host, int port);
