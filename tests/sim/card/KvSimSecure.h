#pragma once
// The secure channel of the card: 80 33 4B 4E negotiates a session (mode 2: two commands,
// RSA with the host's key and the card's signing back; mode 3: one RSA command; mode 4: one
// SM2 command), and 80 33 53 4D carries a protected command under a session's key. The card
// proves itself with its own device-authentication key pair, certified at each negotiation
// by the maker's built-in key (tests/sim/keys). Sessions live until the card loses power;
// several hosts hold theirs at once.

#include <functional>

#include "KvSimCard.h"

namespace KvSim {

// True when the command is one of the secure channel's.
bool IsSecureChannel(const BlkSimApduTag& apdu);
// Negotiates; a protected command is unwrapped, handed to run, and its answer wrapped.
void RunSecureChannel(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp,
                      const std::function<void(const BlkSimApduTag&, BlkSimResponseTag&)>& run);
// The card's own device-authentication key pairs, made the first time they are needed.
void EnsureAuthKeys(CKvSimCardCtx& ctx);
// Drops every session (control tool): the next protected command is answered 6FFB.
void ExpireSessions(BlkSimLiveTag& live);

}  // namespace KvSim
