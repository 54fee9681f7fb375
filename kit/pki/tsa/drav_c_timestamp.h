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

// The request over the first signer's encryptedDigest: hash code 1 reads the input as SM2
// signed data (DRAV_E_INVALID_ARGUMENT when it is not), any other code as a PKCS#7 signedData
// (-1 when it is not). The imprint's algorithm is the digest of the code's low 16 bits (a code
// the digest refuses: DRAV_E_DIGEST), nonce 64 bits, certReq true. The reply body (at most 16384
// bytes) is written out; the post's result (DRAV_E_HTTP) when the exchange fails,
// DRAV_E_INVALID_ARGUMENT for an unparseable URL or a reply that is not a TimeStampResp or whose
// granted token does not answer this request. A reply with another status is written out as
// it is (DRAV_C_GetTimeStampPKCS7 refuses it). The URL's TLS flag is ignored.
DRAV_EXPORT long DRAV_C_GetTimeStamp(const unsigned char* signedData, uint32_t length,
                                     uint32_t hashCode, const char* url, unsigned char* out,
                                     uint32_t* outLength);

// Posts a prepared request to the kit's built-in authority (host and port are build settings,
// path "/timestamp/Timestamp/rfctime.do"); on success *reply is a new buffer of the response
// (released with DRAV_C_MALLOC_FREE). The result is the post's.
DRAV_EXPORT long DRAV_C_GetTimeStampBySeq(const unsigned char* request, uint32_t length,
                                          unsigned char** reply, uint32_t* replyLength);

// Adds the token of a granted reply to the first signer of the signedData and writes the new
// DER: 0; -1 when the reply is not granted or has no token, the structure is not a signedData,
// the token's imprint is not the digest of the signer's signature, or the attribute cannot be
// added (nothing is written then); DRAV_E_BUFFER_TOO_SMALL by the output rule.
DRAV_EXPORT long DRAV_C_GetTimeStampPKCS7(const unsigned char* response, uint32_t responseLength,
                                          const unsigned char* signedData, uint32_t signedLength,
                                          unsigned char* out, uint32_t* outLength);

// A new positive INTEGER of (bits - 1) / 8 + 1 random bytes, leading zero bytes dropped; null
// for more than 20 bytes or when the random generator fails.
DRAV_EXPORT ASN1_INTEGER* create_nonce(uint32_t bits);

// The built-in authority for the posts that start afterwards (the tests point it at their own).
void drav_c_tsa_setBuiltIn(const std::string& host, int port);
