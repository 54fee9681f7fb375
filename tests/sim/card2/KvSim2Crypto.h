#pragma once
// The second card's own cryptography, computed with OpenSSL: DES and two-key triple DES (single
// DES is the triple DES of a key used twice, since OpenSSL 3 keeps DES-ECB in its legacy
// provider), the secure-messaging MAC, the device-key cryptogram, RSA private operations from
// the CRT parts alone, and what a host makes of its PINs (user PIN values and SO keys), which
// provisioning and the tests need.

#include <array>
#include <map>
#include <string>

#include "KvSimWire.h"

namespace KvSim {

// ECB over whole 8-byte blocks: single DES with an 8-byte key, two-key triple DES (EDE) with a
// 16-byte key; empty for any other key or a partial block.
Bytes DesEcb(const Bytes& key, bool encrypt, const Bytes& in);
// The MAC of secure messaging over data already padded to whole blocks: the first block is the
// starting value as it is, each further block is XORed in and enciphered with single DES under
// the first 8 key bytes; a 16-byte key ends with a decryption under bytes 8 to 15 and an
// encryption under bytes 0 to 7 (ISO/IEC 9797-1 MAC algorithm 3). The first 4 bytes.
Bytes RetailMac(const Bytes& key, const Bytes& data);
// The device-key cryptogram of a challenge: SM4-ECB of the challenge and 8 zero bytes under the
// 16-byte key, its two halves XORed.
Bytes DeviceCryptogram(const Bytes& key, const std::array<uint8_t, 8>& challenge);
// The raw RSA private operation from p, q, dP, dQ and qInv (big-endian, by EnSim2Part); false
// when a part is missing or the block is not below p·q.
bool RsaCrtPrivate(const std::map<uint8_t, Bytes>& parts, const Bytes& block, Bytes* out);
// A new RSA key pair's components by EnSim2Part (e in 4 bytes, n in bits/8, the CRT parts in
// bits/16), big-endian; exponent 65537.
std::map<uint8_t, Bytes> GenerateRsaParts2(size_t bits);
// p·q of the CRT parts, big-endian (empty without them).
Bytes RsaCrtModulus(const std::map<uint8_t, Bytes>& parts);

// The 6-byte value a host makes of a user PIN under its PIN-value key: the PIN's bytes padded
// with zeros to 8 (longer PINs: their MD5 digest with its halves XORed), single DES, bytes 1 to
// 6 of the result with every nibble above 9 lowered by 6.
Bytes UserPinValue2(const std::string& pin, const Bytes& pinKey);
// The 16-byte SO key of an SO PIN: MD5 of its first 16 characters padded with 1E bytes to 16.
Bytes SoKey2(const std::string& soPin);

}  // namespace KvSim
