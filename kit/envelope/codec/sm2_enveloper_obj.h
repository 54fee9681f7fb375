#pragma once
// The envelope object: a DER SEQUENCE that begins with an OBJECT IDENTIFIER, taken apart into
// that identifier and the rest of the SEQUENCE's content. It turns a PKCS#7 ContentInfo
// { envelopedData, [0] EnvelopedData } into an SM2_Envelope with one item and back, as the two
// differ only in the identifier (envelope/codec/sm2_envelope_asn1_def.h).

#include <openssl/asn1.h>

#include <cstddef>
#include <cstdint>

#include "drav_export.h"

struct SM2EnveloperObj {
    ASN1_OBJECT* oid;     // the identifier written back
    unsigned char* rest;  // a copy of the content after the parsed identifier
    size_t restLength;
};

// Parses der (exactly one DER SEQUENCE with a definite, shortest-form length, no bytes after it,
// whose content starts with an OBJECT IDENTIFIER) into a new object whose identifier is
// 1.2.156.10197.6.1.4.2.3 (kind non-zero) or PKCS#7 envelopedData 1.2.840.113549.1.7.3 (kind
// 0). The object is stored through out in every case (empty after a failure; release it with
// SM2EnveloperObj_free): 0, DRAV_E_SM2_ENCODING, DRAV_E_MEMORY (out then null). The caller's
// bytes are not altered.
DRAV_EXPORT uint32_t SM2EnveloperObj_new(const unsigned char* der, uint64_t length, uint32_t kind,
                                         SM2EnveloperObj** out);

// SEQUENCE { identifier, rest } in DER by the output rule (null out: the size; a short capacity:
// DRAV_E_BUFFER_TOO_SMALL with the size). DRAV_E_SM2_ENCODING for an empty object.
DRAV_EXPORT uint32_t a2d_SM2EnveloperObj(const SM2EnveloperObj* object, unsigned char* out,
                                         uint32_t* length);

// Releases the object; null is ignored; 0.
DRAV_EXPORT uint32_t SM2EnveloperObj_free(SM2EnveloperObj* object);
