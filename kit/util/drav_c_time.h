#pragma once
// ASN.1 times as 14-digit local-time texts "YYYYMMDDhhmmss". The local offset is the host's
// present whole-hour difference from UTC, as the kit has always applied it.

#include <openssl/asn1.h>

#include <cstdint>
#include <ctime>

// The time as a UTC calendar time, or 0 for an empty or malformed value.
time_t l_getTimeFromASN1(const ASN1_TIME* time);

// Local time minus UTC at this moment, in whole hours (towards zero).
int l_getLocalTimeZone();

// The text and its NUL into a capacity of at least 15 bytes (else DRAV_E_BUFFER_TOO_SMALL); the
// length word receives the text length. A time that cannot be read gives an empty text and 0.
uint32_t drav_c_utils_getStandardTime(const ASN1_TIME* time, char* text, uint32_t* capacity);
// The same for a time read through OpenSSL's broken-down conversion (GeneralizedTime).
uint32_t drav_c_utils_GMTgetStandardTime(const ASN1_TIME* time, char* text, uint32_t* capacity);
