#pragma once
// The SM2 check of a seal signature, with OpenSSL directly: the key of a DER certificate, SM3
// with the default user ID "1234567812345678", the signature in DER form (SEQUENCE of r and s).

#include <cstddef>
#include <cstdint>

// 0 when the signature verifies; DRAV_E_SIGNATURE_INVALID when it does not, when the certificate
// does not parse or its key is no SM2 key.
uint32_t drav_c_sealSm2Check(const unsigned char* cert, size_t certLength,
                             const unsigned char* data, size_t dataLength,
                             const unsigned char* signature, size_t signatureLength);
