#pragma once
// What the seal readers and builders share: the values of the library's objects as bytes, and
// the caller's output buffers by the module's rule (seal/ses/drav_c_seal.h).

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "seal/asn1/sm_seal_asn1_def.h"

using DravSealBytes = std::vector<uint8_t>;

// The bytes of a string, integer magnitude or time (empty for null).
DravSealBytes drav_c_sealBytes(const ASN1_STRING* value);
// The full DER (tag, length, content) of an OBJECT IDENTIFIER; empty when it cannot be encoded.
DravSealBytes drav_c_sealOidDer(const ASN1_OBJECT* oid);
// The DER of a certificate; empty when it cannot be encoded.
DravSealBytes drav_c_sealCertDer(X509* cert);
// The DER subject name of a DER certificate; false when the certificate does not parse.
bool drav_c_sealSubjectDer(const ASN1_OCTET_STRING* cert, DravSealBytes* name);

// A value into the caller's buffer (null: the length only).
uint32_t drav_c_sealPut(const DravSealBytes& value, unsigned char* out, uint32_t* length);

// The picture bytes, width and height of a picture record (the record type both standards
// share): width and height are written first, also when the picture buffer is short. A width or
// height outside 0 to 2^32-1 gives DRAV_E_INVALID_ARGUMENT.
uint32_t drav_c_sealPutPicture(const SES_ESPictrueInfo_structure* pic, unsigned char* out,
                               uint32_t* length, uint32_t* width, uint32_t* height);
