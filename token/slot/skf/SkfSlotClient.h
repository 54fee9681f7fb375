#pragma once
// The slot-client calls the SKF layer makes on its own account (start and stop, device-event
// registration, releasing the token objects behind closed handles). The slot client defines
// them; the SKF operations reach every other slot function the same way.

#include <cstdint>

#include "slot/client/SlotClient.h"
#include "slot/hash/SlotHash.h"
#include "slot/keys/SlotKeys.h"
#include "slot/library/SlotLibrary.h"

// A slot-layer session key or agreement: the container's slot handle in the low half, the token
// driver's key id in the high half.
using SlotSKeyHandle = uint64_t;
