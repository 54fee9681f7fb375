#pragma once
// The certificate-authority bundle (a DER PKCS#7 of certificates) as a JSON array. Part of
// <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The bundle's certificates, each the base64 text of its DER, in the bundle's order, as the
// formatted JSON array text cJSON prints (NUL-terminated; the size counts the NUL).
// 0x8208005B when the bundle is missing, does not parse or holds no certificate, or
// base64 fails.
DRAV_API long DRAV_C_ResolveCertificateChain(const unsigned char* bundle, uint32_t bundleLength,
                                             char* text, uint32_t* capacity);

#ifdef __cplusplus
}
#endif
