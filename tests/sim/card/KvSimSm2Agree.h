#pragma once
// The SM2 key exchange of GM/T 0003.3 (GM/T 0009 two-pass, no confirmation): the shared key
// from one party's static scalar d and ephemeral scalar r (with its point R), the other
// party's static and ephemeral points, and both identity values Z, initiator first.

#include <cstddef>

#include "KvSimWire.h"

namespace KvSim {

// Points are X then Y (64 bytes), scalars 32 bytes; false for a point off the curve or a
// shared point at infinity.
bool Sm2AgreeKey(const Bytes& d, const Bytes& r, const Bytes& ownR, const Bytes& peerP,
                 const Bytes& peerR, const Bytes& zInitiator, const Bytes& zResponder,
                 size_t length, Bytes* key);
// The SM3 key-derivation function: SM3(z || counter) from counter 1, cut to length.
Bytes Sm3Kdf(const Bytes& z, size_t length);

}  // namespace KvSim
