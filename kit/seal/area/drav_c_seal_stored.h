#pragma once
// Seals as the seal area stores them, read whole through the seal exports, and the rule every
// reader applies to tell the kind of a stored seal:
// - seal 1: the length of "Cert" decides first (968 a vendor seal, 5 a picture-only seal; a
//   missing "Cert" counts as empty); otherwise the content of "Picture" decides (chkSealType);
// - seal n >= 2: "Picture<n>" holds a vendor seal's text form ("<I" at the start) or the base64
//   of a DER seal (chkSealTypeEx of the decoded bytes).

#include <cstdint>
#include <string>
#include <vector>

#include "api/drav_c_api.h"

using DravSealFile = std::vector<unsigned char>;

// A whole seal file by kind (1 "Cert", 2 "Picture", 3 "CertChain") or seal number: 0, or the
// read's code (a missing file: the token library's).
long drav_c_sealReadFile(DRAV_HANDLE handle, uint32_t kind, DravSealFile* content);
long drav_c_sealReadNumbered(DRAV_HANDLE handle, uint32_t number, DravSealFile* content);

// Seal 1: its kind, the content of "Cert" (empty when missing) and, when it was read to decide,
// of "Picture". 0, or DRAV_E_FILE_READ when "Picture" was needed and cannot be read.
struct DravFirstSeal {
    int32_t kind = -1;
    DravSealFile cert;
    DravSealFile picture;
};
long drav_c_sealReadFirst(DRAV_HANDLE handle, DravFirstSeal* seal);

// Seal n >= 2: the file's text and kind; for a DER seal also its bytes. 0 (an empty file: kind
// -1 and nothing more), the read's code, or DRAV_E_BASE64_DECODE.
struct DravNumberedSeal {
    int32_t kind = -1;
    std::string text;
    DravSealFile der;
};
long drav_c_sealReadNumberedSeal(DRAV_HANDLE handle, uint32_t number, DravNumberedSeal* seal);

// The bytes of a base64 text: false when it does not decode or yields nothing.
bool drav_c_sealUnbase64(const std::string& text, DravSealFile* bytes);
// The base64 text of bytes (no line breaks): false for no bytes.
bool drav_c_sealBase64(const unsigned char* data, size_t length, std::string* text);
