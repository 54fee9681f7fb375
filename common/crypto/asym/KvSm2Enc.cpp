// SM2 encryption and decryption (GB/T 32918.4): C1 || C3 || C2 or C1 || C2 || C3.
#include <cstring>
#include <vector>

#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/asym/KvSm2.h"

namespace {

// ORs the bytes together without an early exit, so the time depends on n and not on where a
// non-zero byte sits. For n = 0 the result is true.
bool AllZero(const uint8_t* a, uint32_t n) {
    uint8_t acc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        acc |= a[i];
    }
    return acc == 0;
}

// C3 = SM3(x2 || M || y2).
bool HashC3(const uint8_t* x2y2, const uint8_t* m, uint32_t len, uint8_t* c3) {
    // Cannot wrap in 32 bits: len is a ciphertext length minus 96, so 64 + len stays below 2^32.
    std::vector<uint8_t> in(64 + len);
    std::memcpy(in.data(), x2y2, 32);
    std::memcpy(in.data() + 32, m, len);
    std::memcpy(in.data() + 32 + len, x2y2 + 32, 32);
    const bool ok = KvHashData(KV_HASH_SM3, in.data(), static_cast<uint32_t>(in.size()), c3) == 32;
    KvMemSafeClear(in.data(), static_cast<uint32_t>(in.size()));
    return ok;
}

// One piece of a streamed encryption into out (C1 on the first call, the piece's C2, C3 on
// the last call); the caller checked the arguments and the output size.
uint32_t mrSM2EncEx(BlkEccCtxTag* ctx, const uint8_t* pub, bool last, BlkSm2EncCtxTag* st,
                    const uint8_t* in, uint32_t len, uint8_t* out) {
    // Only the continue below runs the body a second time; other paths return.
    for (;;) {
        uint8_t* c2 = out;
        bool first = false;
        // A zeroed state means a new message: C1 goes to out, and k times the recipient's key is
        // kept in st->x2y2, so later pieces need neither k nor the key.
        if (st->started == 0) {
            uint8_t k[32];
            uint32_t rc = EccRandPair(ctx, k, out);
            if (rc == KV_OK) {
                rc = EccMul(ctx, k, pub, st->x2y2);
            }
            // Wiped before rc is looked at, so k is cleared on failure too.
            KvMemSafeClear(k, sizeof(k));
            if (rc != KV_OK) {
                KvMemSafeClear(st, sizeof(*st));
                return rc;
            }
            st->started = 1;
            st->counter = 1;
            st->streamSeen = 0;
            mrSm3_Init(&st->c3);
            // C3 covers x2, the message, then y2. Only x2 goes in here; y2 has to wait until the
            // last piece has been hashed.
            mrSm3_Update(&st->c3, st->x2y2, 32);
            c2 = out + 64;
            first = true;
        }
        // The key stream is written to c2 before in is read, so in and out must not overlap.
        if (mrSm3_KDF(st->x2y2, 64, st->counter, len, c2) != 0) {
            KvMemSafeClear(st, sizeof(*st));
            return 0xFFFFFFFF;
        }
        // One counter value yields 32 bytes of stream. A 64-byte piece starting at counter 1 uses
        // 1 and 2, and the next piece starts at 3. A last piece of odd length rounds down here,
        // but the state is cleared before the counter could be used again.
        st->counter += len / 32;
        // Gathered over the whole message, because a single piece with a zero stream is no
        // failure. An empty piece changes nothing.
        st->streamSeen |= AllZero(c2, len) ? 0 : 1;
        if (last && st->streamSeen == 0) {
            // An all-zero key stream would show the plaintext. A message given in one call
            // starts over with a new k, as the standard says; once pieces went out under this
            // k, starting over would leave them undecryptable, so the message fails instead.
            KvMemSafeClear(st, sizeof(*st));
            if (first) {
                continue;
            }
            return KV_ERR_INVALID_DATA;
        }
        for (uint32_t i = 0; i < len; ++i) {
            c2[i] ^= in[i];
        }
        mrSm3_Update(&st->c3, in, len);
        if (last) {
            mrSm3_Update(&st->c3, st->x2y2 + 32, 32);
            mrSm3_Final(&st->c3, c2 + len);
            KvMemSafeClear(st, sizeof(*st));
        }
        return KV_OK;
    }
}

// Decrypts C1 || C3 || C2 into m (len - 96 bytes); KV_ERR_INVALID_DATA on any failure.
uint32_t mrEccDecrypt(BlkEccCtxTag* ctx, const uint8_t* d, const uint8_t* in, uint32_t len,
                      uint8_t* m) {
    const uint32_t mLen = len - KV_SM2_CIPHER_OVERHEAD;
    uint8_t x2y2[64], u[32];
    // The order matters: C1 comes from the input, so it is checked before d is multiplied with it.
    // m first receives the key stream, from counter 1 and in one run, which matches what the
    // encryption derives piece by piece.
    bool ok = PointCheck(ctx, in) == KV_OK && EccMul(ctx, d, in, x2y2) == KV_OK &&
              mrSm3_KDF(x2y2, 64, 1, mLen, m) == 0 && !AllZero(m, mLen);
    if (ok) {
        const uint8_t* c2 = in + 96;
        for (uint32_t i = 0; i < mLen; ++i) {
            m[i] ^= c2[i];
        }
        // C3 is computed from the decrypted text, so a wrong key, a changed ciphertext or the
        // wrong part order shows up here.
        ok = HashC3(x2y2, m, mLen, u) && KvMemEqualConst(u, in + 64, 32);
    }
    KvMemSafeClear(x2y2, sizeof(x2y2));
    if (!ok) {
        // Text that failed the C3 comparison must not stay in the caller's buffer.
        KvMemSafeClear(m, mLen);
        return KV_ERR_INVALID_DATA;
    }
    return KV_OK;
}

// Moves the 32-byte C3 between C1 || C2 || C3 and C1 || C3 || C2.
void Reorder(const uint8_t* in, uint32_t len, uint32_t fromOrder, uint8_t* out) {
    const uint32_t c2Len = len - KV_SM2_CIPHER_OVERHEAD;
    std::memmove(out, in, 64);
    if (fromOrder == KV_SM2_ORDER_C1C2C3) {
        // With len = 106, c2Len is 10: C3 moves from offset 74 to 64 and C2 from 64 to 96. out
        // must be a separate buffer, as these copies would otherwise overwrite parts not yet read.
        std::memcpy(out + 64, in + 64 + c2Len, 32);
        std::memcpy(out + 96, in + 64, c2Len);
    } else {
        std::memcpy(out + 64, in + 96, c2Len);
        std::memcpy(out + 64 + c2Len, in + 64, 32);
    }
}

// One encryption call on the SM2 curve; the recipient's key is checked before a message starts.
uint32_t EncCall(const uint8_t* x, const uint8_t* y, bool last, BlkSm2EncCtxTag* st,
                 const uint8_t* in, uint32_t len, uint8_t* out) {
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    uint8_t pub[64];
    mrEccPointMerge(x, y, 32, pub);
    // Later pieces work from the x2y2 in the state, so pub is neither checked nor used for them.
    const uint32_t rc = st->started != 0 ? KV_OK : PointCheck(c.Get(), pub);
    return rc == KV_OK ? mrSM2EncEx(c.Get(), pub, last, st, in, len, out) : rc;
}

}  // namespace

uint32_t KvSm2EncWithMode(const uint8_t* x, const uint8_t* y, const uint8_t* input, uint32_t len,
                          uint8_t* output, uint32_t* outputLen, uint32_t order) {
    if (x == nullptr || y == nullptr || input == nullptr || len == 0 || outputLen == nullptr ||
        len > 0xFFFFFFFF - KV_SM2_CIPHER_OVERHEAD) {
        return KV_ERR_INVALID_PARAM;
    }
    if (order != KV_SM2_ORDER_C1C2C3 && order != KV_SM2_ORDER_C1C3C2) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t size = len + KV_SM2_CIPHER_OVERHEAD;
    uint32_t rc = KV_OK;
    if (KvAsymSizeAnswered(size, output, outputLen, &rc)) {
        return rc;
    }
    BlkSm2EncCtxTag st;
    std::memset(&st, 0, sizeof(st));
    // The result is built here and copied out only on success, so a failed encryption leaves no
    // partial ciphertext in output.
    std::vector<uint8_t> buf(size);
    rc = EncCall(x, y, true, &st, input, len, buf.data());
    if (rc == KV_OK) {
        if (order == KV_SM2_ORDER_C1C3C2) {
            Reorder(buf.data(), size, KV_SM2_ORDER_C1C2C3, output);
        } else {
            std::memcpy(output, buf.data(), size);
        }
        *outputLen = size;
    }
    KvMemSafeClear(buf.data(), size);
    return rc;
}

uint32_t KvSm2EncEx(const uint8_t* x, const uint8_t* y, int32_t last, BlkSm2EncCtxTag* state,
                    const uint8_t* input, uint32_t len, uint8_t* output, uint32_t* outputLen) {
    if (x == nullptr || y == nullptr || state == nullptr || outputLen == nullptr ||
        (input == nullptr && len != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    // Pieces before the last must be multiples of 64 bytes, so that each starts on a whole key
    // stream block; the last must hold at least one byte.
    if ((last != 0 && len == 0) || (last == 0 && len % 64 != 0) ||
        len > 0xFFFFFFFF - KV_SM2_CIPHER_OVERHEAD) {
        return KV_ERR_INVALID_PARAM;
    }
    // Computed before EncCall, which changes started. Pieces of 64, 64 and a last 10 bytes give
    // 128, 64 and 42 bytes, together 138 + 96. Joined, they form C1 || C2 || C3.
    const uint32_t size = (state->started != 0 ? 0 : 64) + len + (last != 0 ? 32 : 0);
    uint32_t rc = KV_OK;
    if (KvAsymSizeAnswered(size, output, outputLen, &rc)) {
        return rc;
    }
    rc = EncCall(x, y, last != 0, state, input, len, output);
    if (rc == KV_OK) {
        *outputLen = size;
    }
    return rc;
}

uint32_t KvSm2Enc(const uint8_t* x, const uint8_t* y, const uint8_t* input, int32_t len,
                  uint8_t* output, uint32_t* outputLen) {
    // Negative lengths must stop here, since the cast below would turn them into huge ones.
    if (len <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvSm2EncWithMode(x, y, input, static_cast<uint32_t>(len), output, outputLen,
                            KV_SM2_ORDER_C1C3C2);
}

uint32_t KvSm2DecWithMode(const uint8_t* d, const uint8_t* input, uint32_t len, uint8_t* output,
                          uint32_t* outputLen, uint32_t order) {
    // At least one byte of C2 is required, which also keeps the subtraction below from wrapping.
    if (d == nullptr || input == nullptr || outputLen == nullptr || len <= KV_SM2_CIPHER_OVERHEAD ||
        (order != KV_SM2_ORDER_C1C2C3 && order != KV_SM2_ORDER_C1C3C2)) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t size = len - KV_SM2_CIPHER_OVERHEAD;
    uint32_t rc = KV_OK;
    if (KvAsymSizeAnswered(size, output, outputLen, &rc)) {
        return rc;
    }
    CKvEccCtx c(KV_ASYM_SM2);
    if (c.Rc() != KV_OK) {
        return c.Rc();
    }
    std::vector<uint8_t> cipher;
    const uint8_t* in = input;
    if (order == KV_SM2_ORDER_C1C2C3) {
        cipher.resize(len);
        Reorder(input, len, KV_SM2_ORDER_C1C2C3, cipher.data());
        in = cipher.data();
    }
    // The plaintext stays in this buffer until C3 has matched.
    std::vector<uint8_t> m(size);
    rc = mrEccDecrypt(c.Get(), d, in, len, m.data());
    if (rc == KV_OK) {
        std::memcpy(output, m.data(), size);
        *outputLen = size;
    }
    KvMemSafeClear(m.data(), size);
    return rc;
}

uint32_t KvSm2Dec(const uint8_t* d, const uint8_t* input, uint32_t len, uint8_t* output,
                  uint32_t* outputLen) {
    uint32_t rc = KvSm2DecWithMode(d, input, len, output, outputLen, KV_SM2_ORDER_C1C3C2);
    // Only a failed decryption leads to the second order; other errors are returned at once. C3
    // decides which order fits, so a damaged ciphertext is decrypted twice before it is rejected.
    if (rc == KV_ERR_INVALID_DATA) {
        rc = KvSm2DecWithMode(d, input, len, output, outputLen, KV_SM2_ORDER_C1C2C3);
    }
    return rc;
}
