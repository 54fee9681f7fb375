#pragma once
// Session keys of the card (kept in its volatile state, ids from 1).

#include <cstdint>

#include "KvSimCard.h"
#include "KvSimSymmetric.h"

namespace KvSim {

// A new session key of the algorithm for app and cnt: key as given, or random when empty.
// Its id.
uint16_t AddSessionKey(CKvSimCardCtx& ctx, uint16_t app, uint16_t cnt, const BlkSimSymTag& sym,
                       const Bytes& key);

}  // namespace KvSim
