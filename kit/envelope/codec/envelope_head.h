#pragma once
// The DER of a one-recipient envelope up to its encrypted content. In both forms the content's
// [0] IMPLICIT OCTET STRING ends the DER:
//   PKCS#7:        SEQUENCE { envelopedData, [0] { SEQUENCE { 0, SET { RecipientInfo },
//                             SEQUENCE { contentType, SM4 with NULL, [0] content } } } }
//   SM2_Envelope:  the same with 1.2.156.10197.6.1.4.2.3 for envelopedData
// so a maker writes the head into the caller's buffer and the content (copied, or encrypted in
// place) straight behind it, and never holds the content twice. The bytes are those OpenSSL's
// encoder writes for the same structure (see pkcs7_enveloper.h for what the fields hold).

#include <openssl/x509.h>

#include <cstdint>
#include <vector>

enum class DravEnvelopeForm { Pkcs7, Sm2 };

// The content algorithm the kit writes: SM4 by its identifier without the mode.
constexpr const char* DRAV_ENV_SM4_OID = "1.2.156.10197.1.104";

// The head for a content of contentLength bytes: everything before it. DRAV_E_ENVELOPE when a
// part does not encode or the envelope would not fit a DER length the kit writes (2 GiB).
uint32_t drav_c_env_head(DravEnvelopeForm form, const X509* cert, uint32_t kind,
                         const unsigned char* key, uint32_t keyLength, uint32_t contentLength,
                         std::vector<unsigned char>& head);

// The identifier and length octets of an element (tag below 31) whose content is length bytes
// long, appended to der.
void drav_c_env_appendHeader(std::vector<unsigned char>& der, int constructed, int tag, int xclass,
                             int64_t length);

// The head written into out by the builders' output rule: a null out or a capacity below the
// whole envelope get its length plus 128 (DRAV_OK, respectively DRAV_E_BUFFER_TOO_SMALL) and
// *content null. Otherwise *outLength is the whole envelope's length and *content the place in
// out where its contentLength bytes go, which the caller fills.
long drav_c_env_writeHead(DravEnvelopeForm form, const X509* cert, uint32_t kind,
                          const unsigned char* key, uint32_t keyLength, uint32_t contentLength,
                          unsigned char* out, uint32_t* outLength, unsigned char** content);
