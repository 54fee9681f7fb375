// RSA on kit numbers: the raw operations, key generation and completion, and the
// block-based PKCS#1 v1.5 functions.
#include <cstring>
#include <vector>

#include "crypto/asym/KvBigNum.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/kit/KvMpKitExt.h"
#include "crypto/rand/KvPadding.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvRsaKept.h"

namespace {

// Numbers of the private-key block, in the order they are stored after the header.
struct RsaBlockView {
    uint32_t bits = 0;
    uint32_t k = 0;
    uint32_t e = 0;
    const uint8_t* n = nullptr;  // little-endian
    const uint8_t* p = nullptr;
    const uint8_t* q = nullptr;
    const uint8_t* dp = nullptr;
    const uint8_t* dq = nullptr;
    const uint8_t* qinv = nullptr;
    const uint8_t* d = nullptr;
};

uint64_t ReadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

void WriteLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

bool ViewBlock(const uint8_t* block, RsaBlockView* v) {
    if (block == nullptr || block[0] != KV_RSA_BLOCK_TYPE || block[1] != KV_RSA_BLOCK_VERSION ||
        ReadLe64(block + 8) != KV_RSA_BLOCK_MAGIC) {
        return false;
    }
    const uint64_t bits = ReadLe64(block + 16);
    const uint64_t e = ReadLe64(block + 24);
    if (bits < 512 || bits > 8 * KV_RSA_MAX_MOD_LEN || bits % 16 != 0 || e > 0xFFFFFFFFu) {
        return false;
    }
    v->bits = static_cast<uint32_t>(bits);
    v->k = v->bits / 8;
    v->e = static_cast<uint32_t>(e);
    const uint32_t half = v->k / 2;
    const uint8_t* at = block + KV_RSA_BLOCK_HEADER;
    v->n = at;
    v->p = at + v->k;
    v->q = v->p + half;
    v->dp = v->q + half;
    v->dq = v->dp + half;
    v->qinv = v->dq + half;
    v->d = v->qinv + half;
    return true;
}

// Big-endian copy of a little-endian block number.
void FromLe(const uint8_t* le, uint32_t len, uint8_t* be) {
    KvMemRevCpy(le, be, len);
}

// Loads a big-endian number below the given modulus.
bool LoadBelow(MpkInst* inst, const uint8_t* in, uint32_t len, const BIGNUM* m, BIGNUM* r) {
    return MpkFromBytes(inst, in, len, r) && MpkCompare(r, m) < 0;
}

// PKCS#1 v1.5 private operation of the block's key on k bytes, blinded and checked with e.
bool BlockPrivate(MpkInst* inst, const RsaBlockView& v, const uint8_t* in, uint8_t* out) {
    const uint32_t half = v.k / 2;
    std::vector<uint8_t> be(5 * half);
    FromLe(v.p, half, be.data());
    FromLe(v.q, half, be.data() + half);
    FromLe(v.dp, half, be.data() + 2 * half);
    FromLe(v.dq, half, be.data() + 3 * half);
    FromLe(v.qinv, half, be.data() + 4 * half);
    const uint8_t* b = be.data();
    const uint8_t e[4] = {static_cast<uint8_t>(v.e >> 24), static_cast<uint8_t>(v.e >> 16),
                          static_cast<uint8_t>(v.e >> 8), static_cast<uint8_t>(v.e)};
    const bool ok = RsaExpWithPriKeyBlinded(inst, v.k, e, sizeof e, b, b + half, b + 2 * half,
                                            b + 3 * half, b + 4 * half, in, out) == KV_OK;
    KvMemSafeClear(be.data(), static_cast<uint32_t>(be.size()));
    return ok;
}

uint32_t HashOfSelector(int32_t sel) {
    switch (sel) {
        case 0:
            return KV_HASH_MD5;
        case 1:
            return KV_HASH_SHA1;
        case 2:
            return KV_HASH_SHA256;
        default:
            return 0;
    }
}

}  // namespace

int mrRsaExpWithPubKey(MpkInst* inst, uint32_t e, const uint8_t* n, int32_t k, const uint8_t* input,
                       uint8_t* output) {
    CKvBigNums b(2);
    if (!b.Ok() || k <= 0) {
        return 0;
    }
    // The key's Montgomery context is kept; a modulus that cannot have one (even, or with a
    // zero exponent) takes the kit's general path.
    const uint8_t eBytes[4] = {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16),
                               static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
    CKvRsaKept kept;
    if (kept.TakePublic(inst, n, static_cast<uint32_t>(k), eBytes, sizeof(eBytes)) == KV_OK) {
        if (!LoadBelow(inst, input, k, kept.N(), b[0]) ||
            !MpkModExpMont(inst, b[0], kept.E(), kept.N(), kept.MontN(), b[1])) {
            return 0;
        }
    } else {
        CKvBigNums t(2);
        if (!t.Ok() || !MpkFromBytes(inst, n, k, t[0]) || !MpkSetWord(t[1], e) ||
            !LoadBelow(inst, input, k, t[0], b[0]) || !MpkModExp(inst, b[0], t[1], t[0], b[1])) {
            return 0;
        }
    }
    MpkToBytes(b[1], output, k);
    return 1;
}

namespace {

// The CRT numbers of a private key, and n = p q.
class CKvCrtKey {
public:
    bool Load(MpkInst* inst, uint32_t k, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
              const uint8_t* dq, const uint8_t* qinv) {
        const uint32_t half = k / 2;
        return b_.Ok() && MpkFromBytes(inst, p, half, P()) && MpkFromBytes(inst, q, half, Q()) &&
               MpkFromBytes(inst, dp, half, b_[2]) && MpkFromBytes(inst, dq, half, b_[3]) &&
               MpkFromBytes(inst, qinv, half, b_[4]) && MpkSign(P()) != 0 && MpkSign(Q()) != 0 &&
               MpkMul(inst, P(), Q(), b_[5]);
    }
    const BIGNUM* N() const { return b_[5]; }
    // m = c^d mod n for c below n.
    bool Exp(MpkInst* inst, const BIGNUM* c, BIGNUM* m) const {
        return RsaCrtExp(inst, c, P(), Q(), b_[2], b_[3], b_[4], nullptr, nullptr, m);
    }

private:
    BIGNUM* P() const { return b_[0]; }
    BIGNUM* Q() const { return b_[1]; }
    CKvBigNums b_{6};  // p, q, dp, dq, qinv, n
};

}  // namespace

int mrRsaExpWithPriKey(MpkInst* inst, uint32_t k, const uint8_t* p, const uint8_t* q,
                       const uint8_t* dp, const uint8_t* dq, const uint8_t* qinv,
                       const uint8_t* input, uint8_t* output) {
    CKvCrtKey key;
    CKvBigNums b(2);
    if (!b.Ok() || !key.Load(inst, k, p, q, dp, dq, qinv) ||
        !LoadBelow(inst, input, k, key.N(), b[0]) || !key.Exp(inst, b[0], b[1])) {
        return 0;
    }
    MpkToBytes(b[1], output, k);
    return 1;
}

uint32_t RsaExpWithPriKeyBlinded(MpkInst* inst, uint32_t k, const uint8_t* e, uint32_t eLen,
                                 const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                                 const uint8_t* dq, const uint8_t* qinv, const uint8_t* input,
                                 uint8_t* output) {
    CKvRsaKept key;
    uint32_t rc = key.TakePrivate(inst, k, e, eLen, p, q, dp, dq, qinv);
    if (rc != KV_OK) {
        return rc;
    }
    CKvBigNums b(3);
    BIGNUM *C = b[0], *M = b[1], *Check = b[2];
    if (!b.Ok()) {
        return KV_ERR_NO_MEMORY;
    }
    if (!LoadBelow(inst, input, k, key.N(), C)) {
        return KV_ERR_INVALID_DATA;
    }
    // c r^e is what the private exponent sees; (c r^e)^d = m r.
    if (!key.Blind(inst, C) || !key.Exp(inst, C, M) ||
        !MpkModExpMont(inst, M, key.E(), key.N(), key.MontN(), Check)) {
        return KV_ERR_INVALID_DATA;
    }
    if (MpkCompare(Check, C) != 0 || !key.Unblind(inst, M)) {
        return KV_ERR_INVALID_DATA;
    }
    MpkToBytes(M, output, k);
    return KV_OK;
}

int mrRsaExpWithPriKeyD(MpkInst* inst, int32_t k, const uint8_t* d, const uint8_t* n,
                        const uint8_t* input, uint8_t* output) {
    CKvBigNums b(4);
    if (!b.Ok() || k <= 0 || !MpkFromBytes(inst, n, k, b[0]) || !MpkFromBytes(inst, d, k, b[1]) ||
        !LoadBelow(inst, input, k, b[0], b[2]) ||
        !MpkModExpSecret(inst, b[2], b[1], b[0], nullptr, b[3])) {
        return 0;
    }
    MpkToBytes(b[3], output, k);
    return 1;
}

namespace {

// Moves p to the next prime with p - 1 not divisible by e; from a fresh random number of
// exactly `bits` bits (top bit set) when `fresh`, else from p itself. A prime that outgrew
// `bits` bits starts over from a fresh number. KV_OK, the pool's KV_ERR_RANDOM, or
// KV_ERR_KEYGEN_FAILED when the kit fails.
uint32_t NextGoodPrime(MpkInst* inst, uint32_t bits, uint32_t e, BIGNUM* p, bool fresh) {
    CKvBigNums t(1);
    if (!t.Ok()) {
        return KV_ERR_KEYGEN_FAILED;
    }
    for (bool draw = fresh;; draw = true) {
        if (draw) {
            const uint32_t rc = MpkRandBits(bits, true, p);
            if (rc != KV_OK) {
                return rc == KV_ERR_RANDOM ? rc : KV_ERR_KEYGEN_FAILED;
            }
        }
        uint64_t rem = 0;
        do {
            if (MpkNextPrime(inst, p, p) != KV_OK || !MpkCopy(p, t[0]) || !MpkSubWord(t[0], 1) ||
                !MpkDivWord(t[0], e, &rem)) {
                return KV_ERR_KEYGEN_FAILED;
            }
        } while (rem == 0);
        if (MpkBits(p) == bits) {
            return KV_OK;
        }
    }
}

// n, d, dp, dq and qinv of two primes; false when e has no inverse.
bool CompleteKey(MpkInst* inst, uint32_t e, const BIGNUM* p, const BIGNUM* q, BIGNUM* n, BIGNUM* d,
                 BIGNUM* dp, BIGNUM* dq, BIGNUM* qinv) {
    CKvBigNums t(4);
    BIGNUM *p1 = t[0], *q1 = t[1], *phi = t[2], *E = t[3];
    return t.Ok() && MpkMul(inst, p, q, n) && MpkCopy(p, p1) && MpkSubWord(p1, 1) &&
           MpkCopy(q, q1) && MpkSubWord(q1, 1) && MpkMul(inst, p1, q1, phi) && MpkSetWord(E, e) &&
           MpkModInverse(inst, E, phi, d) && MpkMod(inst, d, p1, dp) && MpkMod(inst, d, q1, dq) &&
           MpkModInverse(inst, q, p, qinv);
}

// Writes a number little-endian into a block field of len bytes.
void PutLe(const BIGNUM* a, uint8_t* field, uint32_t len) {
    MpkToBytes(a, field, len);
    KvMemRev(field, len);
}

}  // namespace

uint32_t RsaGenKeyPair(MpkInst* inst, int32_t bits, uint32_t e, uint8_t* block) {
    if (inst == nullptr || block == nullptr || bits < 512 || bits % 16 != 0 ||
        static_cast<uint32_t>(bits) > 8 * KV_RSA_MAX_MOD_LEN || e < 3 || e % 2 == 0) {
        return KV_ERR_KEYGEN_FAILED;
    }
    const uint32_t ubits = static_cast<uint32_t>(bits);
    const uint32_t half = ubits / 2;
    CKvBigNums b(7);
    BIGNUM *p = b[0], *q = b[1], *n = b[2], *d = b[3], *dp = b[4], *dq = b[5], *qinv = b[6];
    if (!b.Ok()) {
        return KV_ERR_KEYGEN_FAILED;
    }
    uint32_t rc = NextGoodPrime(inst, half, e, p, true);
    if (rc != KV_OK) {
        return rc;
    }
    for (;;) {
        if ((rc = NextGoodPrime(inst, half, e, q, true)) != KV_OK) {
            return rc;
        }
        if (MpkCompare(p, q) == 0) {
            continue;
        }
        if (!MpkMul(inst, p, q, n)) {
            return KV_ERR_KEYGEN_FAILED;
        }
        if (MpkBits(n) == ubits) {
            break;
        }
        // Too short a product: p moves on to a larger prime, q is drawn again.
        if ((rc = NextGoodPrime(inst, half, e, p, false)) != KV_OK) {
            return rc;
        }
    }
    if (!CompleteKey(inst, e, p, q, n, d, dp, dq, qinv)) {
        return KV_ERR_KEYGEN_FAILED;
    }
    const uint32_t k = ubits / 8;
    const uint32_t h = k / 2;
    std::memset(block, 0, KvRsaBlockSize(ubits));
    block[0] = KV_RSA_BLOCK_TYPE;
    block[1] = KV_RSA_BLOCK_VERSION;
    block[4] = KV_RSA_BLOCK_ALG & 0xFF;
    block[5] = KV_RSA_BLOCK_ALG >> 8;
    WriteLe64(block + 8, KV_RSA_BLOCK_MAGIC);
    WriteLe64(block + 16, ubits);
    WriteLe64(block + 24, e);
    uint8_t* at = block + KV_RSA_BLOCK_HEADER;
    PutLe(n, at, k);
    PutLe(p, at + k, h);
    PutLe(q, at + k + h, h);
    PutLe(dp, at + k + 2 * h, h);
    PutLe(dq, at + k + 3 * h, h);
    PutLe(qinv, at + k + 4 * h, h);
    PutLe(d, at + k + 5 * h, k);
    return KV_OK;
}

int mrRsaGenKeyPair(MpkInst* inst, int32_t bits, uint32_t e, uint8_t* block) {
    return RsaGenKeyPair(inst, bits, e, block) == KV_OK ? 1 : 0;
}

int mrParseRsaKeyStruct(const uint8_t* block, uint64_t* k, uint8_t* n, uint8_t* d, uint8_t* p,
                        uint8_t* q, uint8_t* dp, uint8_t* dq, uint8_t* qinv) {
    RsaBlockView v;
    if (!ViewBlock(block, &v) || k == nullptr || n == nullptr || d == nullptr || p == nullptr ||
        q == nullptr || dp == nullptr || dq == nullptr || qinv == nullptr) {
        return 0;
    }
    const uint32_t half = v.k / 2;
    *k = v.k;
    FromLe(v.n, v.k, n);
    FromLe(v.d, v.k, d);
    FromLe(v.p, half, p);
    FromLe(v.q, half, q);
    FromLe(v.dp, half, dp);
    FromLe(v.dq, half, dq);
    FromLe(v.qinv, half, qinv);
    return 1;
}

int mrRsaPQGetKey(MpkInst* inst, uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t k,
                  uint8_t* n, uint8_t* d, uint8_t* dp, uint8_t* dq, uint8_t* qinv) {
    const uint32_t half = k / 2;
    CKvBigNums b(9);
    BIGNUM *P = b[0], *Q = b[1], *N = b[2], *D = b[3], *DP = b[4], *DQ = b[5], *QI = b[6],
           *T = b[7];
    if (!b.Ok() || k == 0 || k % 2 != 0 || e < 3 || e % 2 == 0 || !MpkFromBytes(inst, p, half, P) ||
        !MpkFromBytes(inst, q, half, Q)) {
        return 0;
    }
    if (MpkBits(P) != 4 * k || MpkBits(Q) != 4 * k || MpkCompare(P, Q) == 0 ||
        MpkIsPrime(inst, P) != 1 || MpkIsPrime(inst, Q) != 1) {
        return 0;
    }
    for (BIGNUM* prime : {P, Q}) {
        uint64_t rem = 0;
        if (!MpkCopy(prime, T) || !MpkSubWord(T, 1) || !MpkDivWord(T, e, &rem) || rem == 0) {
            return 0;
        }
    }
    if (!CompleteKey(inst, e, P, Q, N, D, DP, DQ, QI) || MpkBits(N) != 8 * k) {
        return 0;
    }
    MpkToBytes(N, n, k);
    MpkToBytes(D, d, k);
    MpkToBytes(DP, dp, half);
    MpkToBytes(DQ, dq, half);
    MpkToBytes(QI, qinv, half);
    return 1;
}

int mrRsaVerify(MpkInst* inst, uint64_t k, const uint8_t* n, uint32_t e, const uint8_t* expected,
                uint64_t expectedLen, const uint8_t* sig, uint64_t sigLen) {
    if (k == 0 || k > KV_RSA_MAX_MOD_LEN || sigLen != k || expectedLen == 0 ||
        expectedLen + 3 + KV_RSA_MIN_PAD > k) {
        return 0;
    }
    const uint32_t len = static_cast<uint32_t>(k);
    std::vector<uint8_t> block(len), rebuilt(len);
    if (mrRsaExpWithPubKey(inst, e, n, static_cast<int32_t>(len), sig, block.data()) != 1) {
        return 0;
    }
    // The whole block is compared, so nothing between the padding and the expected bytes can
    // carry data that a forger chose.
    rebuilt[0] = 0x00;
    rebuilt[1] = 0x01;
    const uint32_t fill = len - 3 - static_cast<uint32_t>(expectedLen);
    std::memset(rebuilt.data() + 2, 0xFF, fill);
    rebuilt[2 + fill] = 0x00;
    std::memcpy(rebuilt.data() + 3 + fill, expected, expectedLen);
    return KvMemEqualConst(block.data(), rebuilt.data(), len) ? 1 : 0;
}

int mrRsaSign(MpkInst* inst, const uint8_t* block, int32_t hashSel, const uint8_t* digest,
              uint8_t* output, uint64_t* outputLen) {
    RsaBlockView v;
    const uint32_t hashId = HashOfSelector(hashSel);
    uint8_t prefix[32];
    const uint32_t prefixLen = hashId != 0 ? KvHashGetOid(hashId, prefix) : 0;
    if (!ViewBlock(block, &v) || prefixLen == 0 || digest == nullptr || outputLen == nullptr) {
        return 0;
    }
    if (output == nullptr || *outputLen < v.k) {
        const bool ok = output == nullptr;
        *outputLen = v.k;
        return ok ? 1 : 0;
    }
    const uint32_t digestLen = prefix[prefixLen - 1];
    std::vector<uint8_t> t(prefixLen + digestLen), padded(v.k);
    std::memcpy(t.data(), prefix, prefixLen);
    std::memcpy(t.data() + prefixLen, digest, digestLen);
    if (KvPadding(t.data(), static_cast<uint32_t>(t.size()), KV_PAD_PKCS1_SIGN, v.k, padded.data(),
                  nullptr) != KV_OK ||
        !BlockPrivate(inst, v, padded.data(), output)) {
        return 0;
    }
    *outputLen = v.k;
    return 1;
}

int mrRsaEncrypt(MpkInst* inst, const uint8_t* block, const uint8_t* data, uint64_t len,
                 uint8_t* output, uint64_t* outputLen) {
    RsaBlockView v;
    if (!ViewBlock(block, &v) || outputLen == nullptr || v.bits >= 4104) {
        return 0;
    }
    const uint64_t have = *outputLen;
    *outputLen = v.k;
    if (output == nullptr) {
        return 1;
    }
    if (data == nullptr || len == 0 || len + 3 + KV_RSA_MIN_PAD > v.k || have < v.k) {
        return 0;
    }
    std::vector<uint8_t> n(v.k), padded(v.k);
    FromLe(v.n, v.k, n.data());
    // The filler comes from the pool; KvPadding fails when the pool has no entropy.
    const bool ok = KvPadding(data, static_cast<uint32_t>(len), KV_PAD_PKCS1_ENC, v.k,
                              padded.data(), nullptr) == KV_OK &&
                    mrRsaExpWithPubKey(inst, v.e, n.data(), static_cast<int32_t>(v.k),
                                       padded.data(), output) == 1;
    KvMemSafeClear(padded.data(), v.k);
    return ok ? 1 : 0;
}

int mrRsaDecrypt(MpkInst* inst, const uint8_t* block, const uint8_t* input, uint64_t len,
                 uint8_t* output, uint64_t* outputLen) {
    RsaBlockView v;
    if (!ViewBlock(block, &v) || input == nullptr || outputLen == nullptr || len != v.k) {
        return 0;
    }
    std::vector<uint8_t> plain(v.k);
    int result = 0;
    if (BlockPrivate(inst, v, input, plain.data())) {
        const uint32_t start = KvPaddingPkcs1Type2Start(plain.data(), v.k);
        if (start != 0) {
            const uint32_t dataLen = v.k - start;
            uint32_t cap = *outputLen > v.k ? v.k : static_cast<uint32_t>(*outputLen);
            const uint32_t rc = KvGetReturnData(plain.data() + start, dataLen, output, &cap);
            *outputLen = cap;
            result = rc == KV_OK ? 1 : 0;
        }
    }
    KvMemSafeClear(plain.data(), v.k);
    return result;
}
