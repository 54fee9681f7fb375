#pragma once
// OpenSSL as the reference for the second driver's tests: digests, ciphers and random bytes
// by name, and hexadecimal fixtures.

#include <cstdint>
#include <string>
#include <vector>

namespace Skf2Test {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex);  // spaces are skipped
std::string ToHex(const Bytes& b);
Bytes Random(size_t n);
Bytes Cat(const Bytes& a, const Bytes& b);

// EVP digest by name ("MD5", "SHA1", "SHA256", "SM3").
Bytes OsslDigest(const char* name, const Bytes& data);

// EVP cipher by name ("DES-ECB", "DES-EDE3-CBC", "SM4-ECB", ...) without padding unless asked;
// single DES comes from the legacy provider, loaded on first use. Empty on failure.
Bytes OsslCipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt,
                 bool pad = false);

}  // namespace Skf2Test
