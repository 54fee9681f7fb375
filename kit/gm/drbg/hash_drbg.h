// Hash_DRBG of NIST SP 800-90A (section 10.1.1) over any OpenSSL digest of at most 256 bits,
// whose seed length is 440 bits: the mechanism alone, without the exported generator's limits on
// entropy length (gm/drbg/gm_sm3_hash_drbg.h). That generator runs it with SM3; with SHA-256
// it is checked against the NIST CAVP vectors.
//
// A failure inside the hash leaves the state uninstantiated and wipes what was generated, so a
// failed call can neither be repeated into the same output nor go on from a half-updated state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "gm/hash/digester.h"

namespace gm::drbg {

constexpr size_t kSeedLen = 55;                    // 440 bits
constexpr uint64_t kReseedInterval = 1ULL << 48;   // requests between reseeds
constexpr size_t kMaxRequest = 65536;              // bytes per generate request
constexpr size_t kMaxHashDfBytes = 255 * 256 / 8;  // 65,280 bits

struct State {
    uint64_t reseed_counter = 0;
    uint8_t V[kSeedLen] = {};
    uint8_t C[kSeedLen] = {};
    bool instantiated = false;
};

// Hash_df: outLen bytes (1 .. kMaxHashDfBytes) derived from the input pieces. 0, 24 for a bad
// length, 4 when the digest fails.
uint32_t HashDf(Digester& hash, std::initializer_list<ByteSpan> input, uint8_t* out, size_t outLen);

// Instantiate and reseed: 0, or 4 when the digest fails.
uint32_t Instantiate(Digester& hash, State& state, ByteSpan entropy, ByteSpan nonce,
                     ByteSpan personalisation);
uint32_t Reseed(Digester& hash, State& state, ByteSpan entropy, ByteSpan additional);

// Hashgen from V: 0, 24 for a length of 0 or above kMaxRequest, 51 when the digest fails.
uint32_t HashGen(Digester& hash, const uint8_t (&V)[kSeedLen], uint8_t* out, size_t length);

// Generate: 0; 50 reseed required; 49 request above kMaxRequest; 51 a request of 0 bytes or a
// failing Hashgen; 52 another failure (also an uninstantiated state).
uint32_t Generate(Digester& hash, State& state, ByteSpan additional, uint8_t* out, size_t length);

// Wipes V and C, sets the counter to 1 and marks the state uninstantiated.
void Uninstantiate(State& state);

}  // namespace gm::drbg
