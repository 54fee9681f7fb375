#include "KvSimProof.h"

#include <algorithm>

#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

Key16 ChallengeIv(const CKvSimCardCtx& ctx) {
    Key16 iv{};
    std::copy(ctx.challenge->begin(), ctx.challenge->end(), iv.begin());
    return iv;
}

}  // namespace

// A proof needs a PIN that is not blocked and a challenge given out just before.
bool ReadyForProof(const CKvSimCardCtx& ctx, const BlkSimPinTag& pin, BlkSimResponseTag& rsp) {
    if (pin.remaining == 0) {
        Fail(rsp, kSwBlocked);
        return false;
    }
    if (!ctx.challenge) {
        Fail(rsp, kSwConditions);
        return false;
    }
    return true;
}

// A right proof restores the tries, a wrong one uses one up.
bool Judge(CKvSimCardCtx& ctx, BlkSimPinTag& pin, bool right, BlkSimResponseTag& rsp) {
    ctx.changed = true;
    if (right) {
        pin.remaining = pin.maxTries;
    } else {
        CountFailure(pin, rsp);
    }
    return right;
}

bool MacMatches(const CKvSimCardCtx& ctx, const Key16& key, const uint8_t* msg, size_t n,
                const uint8_t* mac) {
    const Mac4 expected = Sm4Mac(key, ChallengeIv(ctx).data(), msg, n);
    return SameBytes(expected.data(), mac, kMacSize);
}

bool ProveKey(CKvSimCardCtx& ctx, BlkSimPinTag& key, const uint8_t* cipher,
              BlkSimResponseTag& rsp) {
    if (!ReadyForProof(ctx, key, rsp)) {
        return false;
    }
    const Key16 plain = ChallengeIv(ctx);
    uint8_t expected[16];
    Sm4Ecb(key.key, true, plain.data(), plain.size(), expected);
    return Judge(ctx, key, SameBytes(expected, cipher, sizeof(expected)), rsp);
}

void ChangeKey(CKvSimCardCtx& ctx, BlkSimPinTag& key, const uint8_t* value,
               BlkSimResponseTag& rsp) {
    if (!ReadyForProof(ctx, key, rsp) ||
        !Judge(ctx, key, MacMatches(ctx, key.key, value, kSm4Block, value + kSm4Block), rsp)) {
        return;
    }
    Key16 next;
    Sm4Ecb(key.key, false, value, kSm4Block, next.data());
    key.key = next;
    key.isDefault = false;
}

}  // namespace KvSim
