#pragma once
// The kit's hash codes (GM/T 0006 hash identifiers: 1 SM3, 2 SHA-1, 4 SHA-256, 8 SHA-384, 16
// SHA-512, 32 SHA-224, 128 MD5) and the object identifiers of their digest algorithms.

#include <cstdint>

#include "drav_export.h"

constexpr const char* DRAV_OID_SM3 = "1.2.156.10197.1.401";
constexpr const char* DRAV_OID_SHA1 = "1.3.14.3.2.26";
constexpr const char* DRAV_OID_SHA256 = "2.16.840.1.101.3.4.2.1";

// The OID text of a plain hash code (a GM/T 0006 signature identifier such as 0x10004 has
// none), or null. The second build knows only SM3.
DRAV_EXPORT const char* getHashAlgOID(int32_t code);

// The digest algorithm that the digest service computes for a code (its low 16 bits), as the
// OID text that names it: so a signature identifier (0x10004) and its plain code (4) name the
// same algorithm. Null for a code the digest service refuses.
const char* drav_c_digestOidOfCode(uint32_t code);
