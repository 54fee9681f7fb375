#pragma once
// OpenSSL as the peer that checks the token's signatures and digests.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KvDrvSim {

// Whether sig (r || s, 32 bytes each) is an SM2 signature of the 32-byte value e under x, y.
bool OsslSm2Verify(const uint8_t* x, const uint8_t* y, const uint8_t* e, const uint8_t* sig);
// The RSA public operation (no padding) of sig under modulus n (n bytes) and exponent 65537.
std::vector<uint8_t> OsslRsaPublic(const uint8_t* n, size_t nLen, const std::vector<uint8_t>& sig);
std::vector<uint8_t> OsslSha256(const std::vector<uint8_t>& data);

}  // namespace KvDrvSim
