// The generator state behind PTX_SM3_HASH_DRBG, for the kit's own code and tests.
#pragma once

#include "gm/drbg/hash_drbg.h"
#include "gm/drbg/gm_sm3_hash_drbg.h"

// The state and the SM3 digester the generator keeps for its life.
struct PtxSm3HashDrbg {
    gm::drbg::State state;
    gm::Digester sm3{"SM3"};
};

namespace gm {

// Arbitrary-length generation: 0 or the first failing request's code.
uint32_t GenerateArbitraryBytes(PTX_SM3_HASH_DRBG& drbg, uint8_t* out, uint64_t length);

// Uninstantiates and drops the digester's state, in which the last message (V) would stay.
void Wipe(PTX_SM3_HASH_DRBG& drbg);

}  // namespace gm
