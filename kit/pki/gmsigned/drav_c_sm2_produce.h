#pragma once
// The one procedure behind the token's SM2 signed-data producers of both builds
// (pki/gmsigned/drav_c_sm2_producers.cpp), told by a form which signature algorithm it names, how
// its inputs are checked, how detached content is written and which numbers its failures have.

#include <cstdint>

#include "api/drav_c_api.h"

// kForm301 and kForm501: algorithm 1.2.156.10197.1.301.1, respectively 1.2.156.10197.1.501,
// certificate and data required, kit codes; kFormSmall: 1.2.156.10197.1.501 under the input
// rules and small numbers of DRAV_C_DoSm2SignToPKCS7_EX.
enum class DravSm2Form { kForm301, kForm501, kFormSmall };

// SM2 signed data in the form, signed with the token's SM2 signing key (pki/gmsigned/
// drav_sm2_signed.h tells what is written and what the results are).
long drav_c_sm2SignedByToken(DravSm2Form form, DRAV_HANDLE handle, const char* pin,
                             const unsigned char* certificate, uint32_t certLength,
                             const unsigned char* crl, uint32_t crlLength,
                             const unsigned char* chain, uint32_t chainLength, uint32_t hashCode,
                             uint32_t attach, const unsigned char* data, uint32_t length,
                             unsigned char* out, uint32_t* outLength);
