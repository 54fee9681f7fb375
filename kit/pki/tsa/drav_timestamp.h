#pragma once
// RFC 3161 time stamps of the kit's signatures, embedded in a PKCS#7 as the signer's unsigned
// attribute id-smime-aa-timeStampToken. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The request over the first signer's encryptedDigest: hash code 1 reads the input as SM2
// signed data (0x8208005B when it is not), any other code as a PKCS#7 signedData
// (-1 when it is not). The imprint's algorithm is the digest of the code's low 16 bits (a code
// the digest refuses: 0x8208000E), nonce 64 bits, certReq true. The reply body (at most 16384
// bytes) is written out; the post's result (0x8208003C) when the exchange fails,
// 0x8208005B for an unparseable URL or a reply that is not a TimeStampResp or whose
// granted token does not answer this request. A reply with another status is written out as
// it is (DRAV_C_GetTimeStampPKCS7 refuses it). The URL's TLS flag is ignored.
DRAV_API long DRAV_C_GetTimeStamp(const unsigned char* signedData, uint32_t length,
                                  uint32_t hashCode, const char* url, unsigned char* out,
                                  uint32_t* outLength);

// Posts a prepared request to the kit's built-in authority (host and port are build settings,
// path "/timestamp/Timestamp/rfctime.do"); on success *reply is a new buffer of the response
// (released with DRAV_C_MALLOC_FREE). The result is the post's.
DRAV_API long DRAV_C_GetTimeStampBySeq(const unsigned char* request, uint32_t length,
                                       unsigned char** reply, uint32_t* replyLength);

// Adds the token of a granted reply to the first signer of the signedData and writes the new
// DER: 0; -1 when the reply is not granted or has no token, the structure is not a signedData,
// the token's imprint is not the digest of the signer's signature, or the attribute cannot be
// added (nothing is written then); 0x82080009 by the output rule.
DRAV_API long DRAV_C_GetTimeStampPKCS7(const unsigned char* response, uint32_t responseLength,
                                       const unsigned char* signedData, uint32_t signedLength,
                                       unsigned char* out, uint32_t* outLength);

#ifdef __cplusplus
}
#endif
