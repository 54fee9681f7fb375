// Cipher and MAC operations with a session key: start, updates in whole blocks, final with the
// padding added or removed on the host.

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/symm/KvSymm.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/key/KvApduEngine.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/skey/KvTokSKey.h"
#include "driver/ops/skey/KvTokSKeyList.h"
#include "slot/KvSlotDriverServices.h"

namespace {

// Runs a cipher or MAC over data that arrives in pieces of any length, while the token is sent
// whole blocks. Init starts the operation on the token and notes its kind in the key's list entry;
// updates join the buffered bytes with the new ones, send what is due in chunks and keep the rest;
// final pads or unpads, sends the last bytes and wipes the state. Update and final find the
// operation only through that entry, so init has to come first.
constexpr uint32_t kPkcs7 = 5;
// Taken off the device's transfer limit before the chunk size is rounded down to whole blocks.
constexpr uint32_t kChunkReserve = 32;
constexpr uint32_t kIvMax = sizeof(BlkTokCipherParamTag::iv);

struct BlkTokSKeyRunTag {
    BlkTokenCtxTag* ctx;
    uint32_t app;
    uint32_t cnt;
    uint32_t kid;
    BlkTokSKeyStateTag* state;
    uint32_t block;
};

// Session, container and entry of a running operation, and its algorithm's block size, inside
// the records the entry opens with.
uint32_t OpenRun(KvTokCntGuard* entry, uint32_t device, uint32_t session, uint32_t handle,
                 uint32_t kid, BlkTokSKeyRunTag* run) {
    uint32_t rc = entry->Acquire(device, session, handle);
    if (rc != 0) {
        return rc;
    }
    BlkTokSKeyStateTag* state = KvTokSKeyFind(entry->ctx(), session, handle, kid);
    if (state == nullptr) {
        return KV_ERR_NOT_FOUND;
    }
    uint32_t symm = 0, block = 0, keyLen = 0;
    if ((rc = SkfCheckSymmAlg(state->symmBit, &symm)) != 0 ||
        (rc = KvSymmGetInfo(symm, &block, &keyLen)) != 0) {
        return rc;
    }
    // The block size is used as a divisor, and up to one block is held back in the state's buffer,
    // so it must be neither zero nor larger than that buffer.
    if (block == 0 || block > sizeof(state->buffer)) {
        return KV_ERR_TOK_BAD_ARG;
    }
    *run = {entry->ctx(), entry->app()->appId, entry->cnt()->cntId, kid, state, block};
    return 0;
}

// One step of the running operation's kind: update (80 C0, 80 A8, 80 B0) or final.
uint32_t Step(const BlkTokSKeyRunTag& run, bool final, const uint8_t* data, uint32_t length,
              uint8_t* out, uint32_t* outLen) {
    const uint32_t device = run.ctx->deviceId;
    // Tested before the direction, because a MAC stores direction 0 just as a decryption does. A
    // MAC update returns no output.
    if (run.state->mac != 0) {
        return final ? KvApduMacFinal(device, run.app, run.cnt, run.kid, data, length, out, outLen)
                     : KvApduMacUpdate(device, run.app, run.cnt, run.kid, data, length);
    }
    if (run.state->direction != 0) {
        return final ? KvApduEncryptFinal(device, run.app, run.cnt, run.kid, data, length, out,
                                          outLen)
                     : KvApduEncryptUpdate(device, run.app, run.cnt, run.kid, data, length, out,
                                           outLen);
    }
    return final
               ? KvApduDecryptFinal(device, run.app, run.cnt, run.kid, data, length, out, outLen)
               : KvApduDecryptUpdate(device, run.app, run.cnt, run.kid, data, length, out, outLen);
}

// The bytes an update keeps back for later: the partial block, or the last whole block where
// the final needs one (a MAC, a decryption that removes padding).
uint32_t HoldBack(const BlkTokSKeyStateTag& state, uint32_t total, uint32_t block) {
    // With 16-byte blocks, 40 bytes keep 8 back. 32 bytes keep nothing back for an encryption but
    // 16 for a MAC or a padded decryption, as that block may be the last one. The result never
    // exceeds one block.
    const uint32_t partial = total % block;
    const bool keepLast = state.mac != 0 || (state.direction == 0 && state.padding != 0);
    if (partial != 0 || !keepLast) {
        return partial;
    }
    return total >= block ? block : 0;
}

}  // namespace

uint32_t KvTokSKeyOperationInit(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                                const BlkTokSKeyOpTag* params) try {
    // The bound protects the copy into the parameter block below and is applied in ECB mode too,
    // where the IV is then left out.
    if (params == nullptr || params->ivLen > kIvMax) {
        return KV_ERR_TOK_BAD_ARG;
    }
    const bool mac = params->mode == KV_TOK_MODE_MAC;
    if (!mac && params->mode != KV_TOK_MODE_ECB && params->mode != KV_TOK_MODE_CBC) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.Acquire(device, session, handle); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkTokenAppRecTag* app = entry.app();
    BlkTokenCntRecTag* cnt = entry.cnt();
    uint32_t rc = 0;
    BlkTokCipherParamTag param = {};
    param.symmBit = params->symmBit;
    param.mode = params->mode;
    param.padding = params->padding;
    if (params->mode != KV_TOK_MODE_ECB) {
        param.ivLen = params->ivLen;
        memcpy(param.iv, params->iv, params->ivLen);
    }
    if (mac) {
        rc = KvApduMacInit(device, app->appId, cnt->cntId, kid, &param);
    } else if (params->encrypt != 0) {
        rc = KvApduEncryptInit(device, app->appId, cnt->cntId, kid, &param);
    } else {
        rc = KvApduDecryptInit(device, app->appId, cnt->cntId, kid, &param);
    }
    // The token starts first, so a refused start leaves an earlier entry's state untouched.
    // Registering then clears the state, which sets the buffered count to 0.
    if (rc != 0 || (rc = KvTokSKeyRegister(ctx, session, handle, kid)) != 0) {
        return rc;
    }
    BlkTokSKeyStateTag* state = KvTokSKeyFind(ctx, session, handle, kid);
    state->mac = mac ? 1 : 0;
    state->direction = !mac && params->encrypt != 0 ? 1 : 0;
    state->symmBit = params->symmBit;
    state->padding = params->padding;
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSKeyOperationUpdate(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                                  const uint8_t* data, uint32_t length, uint8_t* out,
                                  uint32_t* outLen) try {
    if (data == nullptr && length != 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokSKeyRunTag run{};
    if (const uint32_t rc = OpenRun(&entry, device, session, handle, kid, &run); rc != 0) {
        return rc;
    }
    BlkTokSKeyStateTag& state = *run.state;
    BlkTokenCacheDevInfoTag* info = nullptr;
    uint32_t rc = KvTokOpsDevInfo(run.ctx, &info);
    if (rc != 0) {
        return rc;
    }
    const uint32_t total = state.buffered + length;
    const uint32_t hold = HoldBack(state, total, run.block);
    // A multiple of the block size, as the part held back is either the remainder or one full
    // block.
    const uint32_t due = total - hold;
    const bool produces = state.mac == 0;
    if (produces) {
        if (outLen == nullptr) {
            return KV_ERR_TOK_BAD_ARG;
        }
        // A size query and a buffer too short both return before anything is sent or buffered, so
        // the caller can repeat the call with the same data.
        if (out == nullptr) {
            *outLen = due;
            return KV_OK;
        }
        if (*outLen < due) {
            *outLen = due;
            return KV_ERR_TOK_ARRAY_SMALL;
        }
    }
    std::vector<uint8_t> joined(state.buffer, state.buffer + state.buffered);
    joined.insert(joined.end(), data, data + length);
    joined.push_back(0);  // never empty: an update with nothing due still goes out
    const uint32_t limit = info->transferLimit > kChunkReserve + run.block
                               ? info->transferLimit - kChunkReserve
                               : run.block;
    // A transfer limit of 250 with 16-byte blocks leaves 218, rounded down to 208. At a limit of
    // 48 or less, one block goes out at a time.
    const uint32_t chunk = limit / run.block * run.block;
    uint32_t produced = 0;
    uint32_t sent = 0;
    do {
        const uint32_t n = due - sent < chunk ? due - sent : chunk;
        // Each step is told only the room still left behind the output already written.
        uint32_t room = produces ? *outLen - produced : 0;
        rc = Step(run, false, joined.data() + sent, n, produces ? out + produced : nullptr, &room);
        if (rc != 0) {
            KvMemSafeClear(joined.data(), static_cast<uint32_t>(joined.size()));
            return rc;
        }
        produced += produces ? room : 0;
        sent += n;
    } while (sent < due);
    KvMemSafeClear(state.buffer, sizeof(state.buffer));
    // The held bytes follow directly after the due ones in the joined data; the extra zero at its
    // end is not among them.
    memcpy(state.buffer, joined.data() + due, hold);
    state.buffered = hold;
    KvMemSafeClear(joined.data(), static_cast<uint32_t>(joined.size()));
    if (produces) {
        *outLen = produced;
    }
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokSKeyOperationFinal(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                                 uint8_t* out, uint32_t* outLen) try {
    if (outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    BlkTokSKeyRunTag run{};
    if (const uint32_t rc = OpenRun(&entry, device, session, handle, kid, &run); rc != 0) {
        return rc;
    }
    BlkTokSKeyStateTag& state = *run.state;
    // A size query answers one block and leaves the operation running.
    if (out == nullptr) {
        *outLen = run.block;
        return KV_OK;
    }
    uint8_t last[sizeof(state.buffer) * 2] = {};
    uint32_t lastLen = state.buffered;
    memcpy(last, state.buffer, lastLen);
    uint32_t rc = 0;
    if (state.mac == 0 && state.direction != 0 && state.padding != 0) {
        int32_t padded = 0;
        // Padded in place; the array is twice the state's buffer, so the added bytes fit. With
        // 16-byte blocks, 5 buffered bytes gain eleven of value 11, and an empty buffer becomes a
        // full block of padding.
        if ((rc = KvPadding(last, lastLen, kPkcs7, run.block, last, &padded)) != 0) {
            return rc;
        }
        lastLen = static_cast<uint32_t>(padded);
    }
    // Reached with a partial block only when no padding was added: the total length did not fit
    // the block size, and the caller gets an error without output.
    if (lastLen % run.block != 0) {
        if (state.mac == 0 && state.direction == 0) {
            // The token's operation is ended all the same; its answer does not matter.
            uint8_t ignored[sizeof(last)] = {};
            uint32_t ignoredLen = sizeof(ignored);
            // Rounded up to whole blocks, 5 bytes to 16, with the array's zeros as filler.
            Step(run, true, last, (lastLen / run.block + 1) * run.block, ignored, &ignoredLen);
        }
        KvTokSKeyClearState(&state);
        KvMemSafeClear(last, sizeof(last));
        return KV_ERR_TOK_BAD_ARG;
    }
    rc = Step(run, true, last, lastLen, out, outLen);
    KvMemSafeClear(last, sizeof(last));
    if (rc != 0) {
        return rc;
    }
    // Padding can be taken off only after the token has deciphered the last block; a 16-byte block
    // ending in eleven bytes of value 11 leaves 5. An empty answer has nothing to remove.
    if (state.mac == 0 && state.direction == 0 && state.padding != 0 && *outLen != 0) {
        uint32_t plain = *outLen;
        if ((rc = KvPaddingRemove(out, *outLen, kPkcs7, run.block, out, &plain)) != 0) {
            return rc;
        }
        *outLen = plain;
    }
    // The entry stays in the list with its state wiped, so the same key id can start another
    // operation.
    KvTokSKeyClearState(&state);
    return KV_OK;
} catch (...) {
    return KvTokCaught();
}
