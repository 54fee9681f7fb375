#pragma once
// RSA PKCS#7 (RFC 2315) signedData signed in the token, whose digest rule and, for the form
// without attributes, whose parameters differ between the builds (drav_types.h: DRAV_BUILD).
// The token's user PIN is verified in the RSA signing area first; outputs follow the output rule,
// and the token signs before the size is known. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// signedData without signed attributes: the token signs the data; with a non-zero attach flag
// the data is the content, else the content is an empty OCTET STRING. The second build always
// uses SHA-1, never attaches the content and signs the attributes as DRAV_C_DoRsaSignToPKCS7Attr
// does (its last word is not read). -1 when the certificate does not parse, a structure cannot
// be made or the hash code has no OID.
#if defined(DRAV_BUILD) && DRAV_BUILD == 2
DRAV_API long DRAV_C_DoRsaSignToPKCS7(DRAV_HANDLE handle, const char* pin,
                                      const unsigned char* data, uint32_t length,
                                      const unsigned char* certificate, uint32_t certLength,
                                      unsigned char* out, uint32_t* outLength, uint32_t unused);
#else
DRAV_API long DRAV_C_DoRsaSignToPKCS7(DRAV_HANDLE handle, const char* pin,
                                      const unsigned char* data, uint32_t length,
                                      const unsigned char* certificate, uint32_t certLength,
                                      unsigned char* out, uint32_t* outLength, uint32_t hashCode,
                                      uint32_t attach);
#endif

// signedData with the signed attributes contentType (data), signingTime and messageDigest (the
// data's digest by the hash code, or the data itself with a non-zero digest flag); the token
// signs the DER of the attributes. The second build uses SHA-1 whatever the code.
DRAV_API long DRAV_C_DoRsaSignToPKCS7Attr(DRAV_HANDLE handle, const char* pin,
                                          const unsigned char* data, uint32_t length,
                                          const unsigned char* certificate, uint32_t certLength,
                                          unsigned char* out, uint32_t* outLength,
                                          uint32_t hashCode, uint32_t digestFlag);

#ifdef __cplusplus
}
#endif
