// Public-key operations on the host: encryption with a container's public key and
// verification of signatures. Nothing here sends a command.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvSm2.h"
#include "driver/ctx/context/KvTokEntry.h"
#include "driver/ops/entry/KvTokOps.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "slot/KvSlotDriverServices.h"

namespace {

// Encryption fetches the container's public key and then branches by algorithm: RSA is done in one
// call, while SM2 may run over several, with its state kept in the context's container-key list
// between them. Verification takes the key from its caller and needs no container.
// KvTokVerifySignData first computes the digest from the slot layer's hash context and then relies
// on KvTokVerifySignHash, which also accepts a ready digest. KvTokSignedByCachedKey answers only
// yes or no.
constexpr uint32_t kPkcs1Type2 = 2;
constexpr uint32_t kC1 = 64;
constexpr uint32_t kC3 = 32;
constexpr uint32_t kSm2Block = 64;

// The running SM2 encryption of a container side, kept in its container-key entry.
struct BlkTokSm2RunTag {
    // Zero means that the next chunk starts a new encryption.
    uint32_t running;
    BlkSm2EncCtxTag state;
};
static_assert(sizeof(BlkTokSm2RunTag) <= sizeof(BlkTokenCntKeyItemTag::filler),
              "SM2 encryption state in a container-key entry");

// The container-key entry of one side (the list's own match leaves the side out).
BlkTokSm2RunTag* RunOf(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle, KvKeySpec keySpec) {
    // The comparison covers the first three words of an item, so the list's entries must begin
    // with session, handle and key side, in this order.
    const uint32_t key[3] = {session, handle, KvRaw(keySpec)};
    void* item = nullptr;
    while (KvListNext(ctx->cntKeys, item, &item) == 0 && item != nullptr) {
        if (memcmp(item, key, sizeof(key)) == 0) {
            return reinterpret_cast<BlkTokSm2RunTag*>(
                static_cast<BlkTokenCntKeyItemTag*>(item)->filler);
        }
    }
    return nullptr;
}

uint32_t EncryptRsa(const BlkAsymKeyTag& key, bool raw, const uint8_t* data, uint32_t length,
                    uint8_t* out, uint32_t* outLen) {
    const uint32_t k = key.keyLen;
    uint32_t rc = 0;
    // The output is always one modulus long, so the room is checked before any work; when this
    // fails, the code it has set is returned.
    if (!KvOutputRoom(out, k, outLen, &rc)) {
        return rc;
    }
    uint8_t block[KV_RSA_MAX_MOD_LEN] = {};
    if (raw) {
        // Raw input is not padded, so it must fill the modulus exactly: 256 bytes for a 2048-bit
        // key.
        if (length != k) {
            return KV_ERR_TOK_BAD_ARG;
        }
        memcpy(block, data, k);
    } else {
        int32_t padded = static_cast<int32_t>(k);
        if ((rc = KvPadding(data, length, kPkcs1Type2, k, block, &padded)) != 0) {
            return rc;
        }
    }
    rc = KvRsaEnc(k, key.rsa.n, key.rsa.e, key.rsa.eLen, block, out);
    // The block holds the plaintext, so it is wiped whether or not the encryption succeeded.
    KvMemSafeClear(block, sizeof(block));
    if (rc == 0) {
        *outLen = k;
    }
    return rc;
}

uint32_t EncryptSm2(const BlkAsymKeyTag& key, BlkTokSm2RunTag* run, bool final, const uint8_t* data,
                    uint32_t length, uint8_t* out, uint32_t* outLen) {
    const bool running = run->running != 0;
    // Only the last chunk may have a length that is not a multiple of 64.
    if (!final && length % kSm2Block != 0) {
        return KV_ERR_TOK_BAD_ARG;
    }
    // C1 comes out with the first chunk and C3 with the last. A first chunk of 64 bytes gives 128,
    // a last one of 10 bytes gives 42, and 10 bytes encrypted in a single call give 106.
    const uint32_t size =
        final ? length + (running ? kC3 : kC1 + kC3) : length + (running ? 0 : kC1);
    uint32_t rc = 0;
    // The check comes before the state is touched, so a call that stops here can be repeated with
    // the same chunk.
    if (!KvOutputRoom(out, size, outLen, &rc)) {
        return rc;
    }
    if (!running) {
        memset(&run->state, 0, sizeof(run->state));
    }
    uint32_t produced = *outLen;
    rc = KvSm2EncEx(key.sm2.x, key.sm2.y, final ? 1 : 0, &run->state, data, length, out, &produced);
    // The end of a message and a failure both wipe the state and reset the running mark, so the
    // next call starts a new message.
    if (rc != 0 || final) {
        KvMemSafeClear(run, sizeof(*run));
    } else {
        run->running = 1;
    }
    if (rc != 0) {
        return rc;
    }
    if (final) {
        // Reordering needs C1, C2 and C3 together in the output, which is so only when the whole
        // message was encrypted in this one call.
        if (produced != length + kC1 + kC3) {
            return KV_ERR_TOK_SM2_PARTIAL;
        }
        // C1 C2 C3 becomes C1 C3 C2.
        uint8_t c3[kC3];
        // C3 is saved first because the move overwrites it. With 10 bytes of data, C2 goes from
        // offset 64 to 96 and C3 had been at 74 to 105; the ranges can overlap, hence memmove.
        memcpy(c3, out + kC1 + length, kC3);
        memmove(out + kC1 + kC3, out + kC1, length);
        memcpy(out + kC1, c3, kC3);
    }
    *outLen = produced;
    return 0;
}

}  // namespace

uint32_t KvTokCntEncrypt(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                         uint32_t sm2Final, uint32_t rsaRaw, const uint8_t* data, uint32_t length,
                         uint8_t* out, uint32_t* outLen) try {
    const KvKeySpec spec{keySpec};
    // Null data is accepted with length 0, which lets a caller finish an SM2 run without more
    // input.
    if (!KvKeySpecKnown(spec) || (data == nullptr && length != 0) || outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    KvTokCntGuard entry;
    if (const uint32_t rc = entry.Acquire(device, session, handle); rc != 0) {
        return rc;
    }
    BlkTokenCtxTag* ctx = entry.ctx();
    BlkAsymKeyTag key = {};
    uint32_t rc = KvTokCntGetPubKey(ctx, session, handle, entry.cnt(), spec, &key);
    if (rc != 0) {
        return rc;
    }
    if (key.algorithm == KV_ASYM_RSA) {
        return EncryptRsa(key, rsaRaw != 0, data, length, out, outLen);
    }
    // SM2 needs the side's container-key entry even for a single call, because the state lives
    // there; without the entry nothing is encrypted.
    BlkTokSm2RunTag* run = RunOf(ctx, session, handle, spec);
    if (run == nullptr) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    return EncryptSm2(key, run, sm2Final != 0, data, length, out, outLen);
} catch (...) {
    return KvTokCaught();
}

uint32_t KvTokVerifySignHash(uint32_t, const BlkAsymKeyTag* key, uint32_t hashAlg,
                             const uint8_t* hash, uint32_t length, const uint8_t* sig,
                             uint32_t sigLen) {
    if (key == nullptr || hash == nullptr || sig == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (key->algorithm == KV_ASYM_SM2) {
        // Wrong lengths are reported as a failed verification, not as a bad argument. The
        // signature is two halves of KV_SM2_KEY_LEN bytes, passed on separately.
        if (length != KV_SM2_KEY_LEN || sigLen != 2 * KV_SM2_KEY_LEN) {
            return KV_ERR_VERIFY_FAILED;
        }
        return KvSm2Verify(key->sm2.x, key->sm2.y, hash, sig, sig + KV_SM2_KEY_LEN);
    }
    if (key->algorithm != KV_ASYM_RSA) {
        return KV_ERR_TOK_NOT_SUPPORTED;
    }
    const uint32_t k = key->keyLen;
    if (k == 0 || k > KV_RSA_MAX_MOD_LEN) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (hashAlg != KV_TOK_HASH_RAW_BLOCK) {
        uint8_t expected[64 + KV_RSA_MAX_MOD_LEN] = {};
        const uint32_t prefix = KvHashGetOid(static_cast<KvHashAlgId>(hashAlg), expected);
        // Prefix and hash share one buffer of 64 bytes plus the largest modulus, so each part is
        // held to its share before the copy.
        if (prefix > 64 || length > KV_RSA_MAX_MOD_LEN) {
            return KV_ERR_TOK_BAD_ARG;
        }
        memcpy(expected + prefix, hash, length);
        return KvRsaVerify(k, key->rsa.n, key->rsa.e, key->rsa.eLen, expected, prefix + length, sig,
                           sigLen);
    }
    if (sigLen < length || sigLen != k) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint8_t opened[KV_RSA_MAX_MOD_LEN] = {};
    const uint32_t rc = KvRsaEnc(k, key->rsa.n, key->rsa.e, key->rsa.eLen, sig, opened);
    if (rc != 0) {
        return rc;
    }
    return memcmp(opened + k - length, hash, length) == 0 ? 0 : KV_ERR_VERIFY_FAILED;
}

// Unlike KvTokVerifySignHash it gives no reason for a refusal and does not check its pointers, so
// callers must pass valid ones.
bool KvTokSignedByCachedKey(const BlkTokPubKeyTag& key, const uint8_t* input, uint32_t length,
                            const uint8_t* sig, uint32_t sigLen) {
    if (key.algorithm == KV_ASYM_SM2) {
        return length == KV_SM2_KEY_LEN && sigLen == 2 * KV_SM2_KEY_LEN &&
               KvSm2Verify(key.sm2.x, key.sm2.y, input, sig, sig + KV_SM2_KEY_LEN) == KV_OK;
    }
    const uint32_t k = key.keyLen;
    // For RSA the input is the whole block that was signed, padding included, since all k bytes
    // are compared with the opened signature.
    if (key.algorithm != KV_ASYM_RSA || k == 0 || k > KV_RSA_MAX_MOD_LEN || length != k ||
        sigLen != k) {
        return false;
    }
    uint8_t opened[KV_RSA_MAX_MOD_LEN] = {};
    return KvRsaEnc(k, key.rsa.n, key.rsa.e, key.rsa.eLen, sig, opened) == KV_OK &&
           memcmp(opened, input, k) == 0;
}

namespace {

struct CKvHashCtx {
    BlkHashCtxTag* ctx = nullptr;
    // Releases the context on each early return of SlotDigest as well as on success.
    ~CKvHashCtx() {
        if (ctx != nullptr) {
            KvHashRelease(ctx);
        }
    }
};

// The digest the slot layer's hash context describes: from its mid value, or from the start
// with the SM2 Z value first when it asks for the signer's id.
uint32_t SlotDigest(const BlkAsymKeyTag* key, const BlkSlotHashCtxTag* h, uint8_t* digest) {
    CKvHashCtx hash;
    uint32_t rc = KvHashInit(&hash.ctx, nullptr, h->hashAlg);
    if (rc != 0) {
        return rc;
    }
    // A mid value takes precedence: hashing goes on from it and no Z value is added, even for an
    // SM2 key that asks for the signer's id.
    if (h->midValueLen != KV_SLOT_NO_MID_VALUE) {
        if (h->midValueLen > sizeof(h->midValue)) {
            return KV_ERR_TOK_BAD_ARG;
        }
        rc = KvHashSetMidValue(hash.ctx, h->midValue, h->midValueLen);
    } else if (key->algorithm == KV_ASYM_SM2 && h->useSignerId == 1) {
        // The extra byte keeps the id terminated even when it fills its field, and a stated length
        // beyond the field is cut to the field's size.
        char id[sizeof(h->signerId) + 1] = {};
        memcpy(id, h->signerId,
               h->signerIdLen < sizeof(h->signerId) ? h->signerIdLen : sizeof(h->signerId));
        uint8_t z[KV_SM2_KEY_LEN] = {};
        rc = KvSm2GetZa(id, key->sm2.x, key->sm2.y, z);
        if (rc == 0) {
            rc = KvHashUpdate(hash.ctx, z, sizeof(z));
        }
    }
    // Having no data is valid and gives the digest of what was hashed so far, but a null pointer
    // with a length is refused.
    if (rc == 0 && h->dataLen != 0) {
        rc = h->data != nullptr ? KvHashUpdate(hash.ctx, h->data, h->dataLen) : KV_ERR_TOK_BAD_ARG;
    }
    return rc != 0 ? rc : KvHashFinal(hash.ctx, digest);
}

}  // namespace

uint32_t KvTokVerifySignData(uint32_t device, const BlkAsymKeyTag* key,
                             const BlkSlotHashCtxTag* hash, const uint8_t* sig, uint32_t sigLen) {
    if (key == nullptr || hash == nullptr || sig == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (key->algorithm != KV_ASYM_RSA && key->algorithm != KV_ASYM_SM2) {
        return KV_ERR_TOK_NOT_SUPPORTED;
    }
    // An SM2 signature is twice the key length, 64 bytes for a 32-byte key, while an RSA signature
    // is as long as the modulus.
    const uint32_t expected = key->algorithm == KV_ASYM_SM2 ? 2 * key->keyLen : key->keyLen;
    if (sigLen != expected) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint32_t block = 0, state = 0, digestLen = 0;
    // An unknown hash algorithm fails here and its code is returned. The digest length found here
    // is passed on, so an SM2 key fails verification if the digest is not KV_SM2_KEY_LEN bytes
    // long.
    uint32_t rc = KvHashGetParam(hash->hashAlg, &block, &state, &digestLen);
    uint8_t digest[KV_HASH_MAX_DIGEST] = {};
    if (rc == 0) {
        rc = SlotDigest(key, hash, digest);
    }
    return rc != 0
               ? rc
               : KvTokVerifySignHash(device, key, hash->hashAlg, digest, digestLen, sig, sigLen);
}
