#pragma once
// Proofs of a secret with the last challenge: PINs and the device keys. A proof needs a secret
// that is not blocked and a challenge given out by the command just before; a right proof
// restores the tries, a wrong one uses one up (63Cx, 6983 once blocked).

#include <cstddef>
#include <cstdint>

#include "KvSimCard.h"

namespace KvSim {

constexpr size_t kMacSize = 4;

bool ReadyForProof(const CKvSimCardCtx& ctx, const BlkSimPinTag& pin, BlkSimResponseTag& rsp);
// Counts the outcome; returns right.
bool Judge(CKvSimCardCtx& ctx, BlkSimPinTag& pin, bool right, BlkSimResponseTag& rsp);
// SM4 MAC under key, the initial value being the challenge and eight zero bytes.
bool MacMatches(const CKvSimCardCtx& ctx, const Key16& key, const uint8_t* msg, size_t n,
                const uint8_t* mac);
// The proof of a key: 16 bytes of SM4-ECB under it of the challenge and eight zero bytes.
// Returns whether it was right (the answer says so otherwise).
bool ProveKey(CKvSimCardCtx& ctx, BlkSimPinTag& key, const uint8_t* cipher, BlkSimResponseTag& rsp);
// A new key: 16 bytes of it enciphered (SM4-ECB) under the old one, then the MAC of those 16
// bytes under the old one. A wrong MAC counts as a wrong proof.
void ChangeKey(CKvSimCardCtx& ctx, BlkSimPinTag& key, const uint8_t* value, BlkSimResponseTag& rsp);

}  // namespace KvSim
