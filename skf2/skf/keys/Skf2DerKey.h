#pragma once
// A PKCS#1 RSAPrivateKey in DER (a SEQUENCE of nine INTEGERs: version, n, e, d, p, q, dP, dQ,
// qInv) decoded into the driver's key record, as an imported key pair arrives.

#include <cstdint>

#include "skf2/card/Skf2RsaKey.h"

// One INTEGER: its value bytes as they stand (a leading 00 included) into `value` of
// `capacity` bytes, their count in `count`. Returns the bytes it took (header and value), or -1
// for another tag, a length form other than short, 81 and 82, or more than `available` or
// `capacity` bytes.
int DecodeDerData(const uint8_t* in, uint32_t available, uint8_t* value, uint32_t capacity,
                  uint32_t* count);

// The SEQUENCE must cover exactly `length` bytes with a long-form length (81 or 82). Numbers
// land big-endian and right-aligned in the first bytes of their fields, at the widths the card
// takes them: the modulus and d at the modulus's size, the primes and CRT parts at half of it,
// the public exponent in four bytes; the bit length from the modulus. A number longer than its
// width, or a key other than 1024 or 2048 bits, is refused. 0 or -1 (the record is wiped).
int ZR_DecodePriKey(const uint8_t* der, uint32_t length, CSP_RSA_PRIVATE_KEY* key);
