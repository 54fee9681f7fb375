#pragma once
// The card's cryptography, computed with OpenSSL directly so that the simulation checks the
// host's own code independently.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KvSimCardState.h"

namespace KvSim {

constexpr size_t kSm4Block = 16;
using Mac4 = std::array<uint8_t, 4>;

// The key of a PIN: the first 16 bytes of the SHA-1 digest of its bytes.
Key16 PinKey(const uint8_t* pin, size_t n);
// SM4 in ECB mode without padding; n is a multiple of 16.
void Sm4Ecb(const Key16& key, bool encrypt, const uint8_t* in, size_t n, uint8_t* out);
// SM4-CBC over the message padded with 0x80 and zeros to whole blocks (always at least one
// padding byte); the MAC is the first four bytes of the last block.
Mac4 Sm4Mac(const Key16& key, const uint8_t iv[16], const uint8_t* msg, size_t n);
void RandomBytes(uint8_t* out, size_t n);
// Secrets in the state files (private keys) are kept enciphered under the daemon's state key
// (AES-256-GCM: nonce, cipher, tag), so that no line of a state file shows one in plain. The
// same secret under the same key always wraps to the same bytes.
// The daemon sets the key once at start; until then a random key of the process serves.
void SetStateKey(const std::array<uint8_t, 32>& key);
std::vector<uint8_t> WrapSecret(const std::vector<uint8_t>& secret);
// False for a wrapped secret that was not made under this key or was altered.
bool UnwrapSecret(const std::vector<uint8_t>& wrapped, std::vector<uint8_t>* secret);
// Comparison whose time does not depend on where the inputs differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace KvSim
