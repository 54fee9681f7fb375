// SM9 public-key encryption (key stream or SM4) and key encapsulation to an identity.
#include <cstring>

#include "platform/base/KvMem.h"
#include "crypto/symm/KvSm4.h"
#include "crypto/sm9/KvSm9Core.h"
#include "crypto/sm9/KvSm9Sm3.h"
#include "platform/base/KvWiped.h"

namespace kvsm9 {

namespace {

constexpr int32_t kSm4Block = 16;
constexpr int32_t kSm4Key = 16;
constexpr int32_t kMacOffset = kG1Bytes;
constexpr int32_t kC2Offset = kG1Bytes + kSm3Bytes;

// The parameters of one encryption or decryption.
struct CipherParams {
    bool block;  // SM4 instead of the key stream
    bool cbc;
    int32_t k1Len;  // block mode only
    int32_t k2Len;
};

uint32_t ParseParams(int32_t mode, int32_t cbc, int32_t k1Len, int32_t k2Len, CipherParams& p) {
    // Mode 1 names a block cipher this library does not have: refused rather than leaving C2
    // unencrypted.
    if (mode == 1 || k2Len < 0 || k2Len > kKdfMaxBytes) {
        return KV_SM9_ERR_PARAM;
    }
    p.block = mode != KV_SM9_MODE_STREAM;
    p.k2Len = k2Len;
    p.k1Len = k1Len;
    p.cbc = false;
    if (p.block) {
        if ((cbc != 0 && cbc != 1) || k1Len < kSm4Key || k1Len > kKdfMaxBytes - k2Len) {
            return KV_SM9_ERR_PARAM;
        }
        p.cbc = cbc == 1;
    }
    return KV_SM9_OK;
}

// Block mode takes whole blocks only: a tail would otherwise travel unencrypted.
bool LengthOk(const CipherParams& p, int32_t len) {
    if (p.block) {
        return len > 0 && len % kSm4Block == 0;
    }
    return len >= 0 && len <= kKdfMaxBytes - p.k2Len;
}

// KDF(C || w || ID, klen).
void DeriveKey(const uint8_t c[kG1Bytes], const Fp12& w, const char* id, int32_t klen, uint8_t* k) {
    const size_t idLen = std::strlen(id);
    KvWipedBytes z(kG1Bytes + kFp12Bytes + idLen);
    std::memcpy(z.data(), c, kG1Bytes);
    Fp12ToBytes(z.data() + kG1Bytes, w);
    std::memcpy(z.data() + kG1Bytes + kFp12Bytes, id, idLen);
    SM3_KDF(z.data(), static_cast<int32_t>(z.size()), klen, k);
}

// C3 = SM3(prefix || C2 || K2), the prefix 16 zero bytes in CBC mode.
void SM9_Enc_MAC(bool prefix, const uint8_t* k2, int32_t k2Len, const uint8_t* c2, int32_t c2Len,
                 uint8_t mac[kSm3Bytes]) {
    static const uint8_t kZeros[kSm4Block] = {};
    Sm3Ctx ctx;
    SM3_init(&ctx);
    if (prefix) {
        SM3_process(&ctx, kZeros, sizeof kZeros);
    }
    SM3_process(&ctx, c2, c2Len);
    SM3_process(&ctx, k2, k2Len);
    SM3_done(&ctx, mac);
}

bool BlockCipher(const CipherParams& p, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                 int32_t len, uint8_t* out, bool decrypt) {
    uint64_t outLen = 0;
    return mrSM4EncDec(key, p.cbc ? iv : nullptr, in, static_cast<uint64_t>(len), out, &outLen,
                       p.cbc ? 1 : 0, decrypt ? 1 : 0) == 1;
}

int32_t KeyStreamLen(const CipherParams& p, int32_t c2Len) {
    return p.block ? p.k1Len : c2Len;
}

}  // namespace

uint32_t SM9_Enc(int hid, const uint8_t ppube[kG1Bytes], const char* idB, const uint8_t* msg,
                 int32_t len, int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len,
                 int32_t k2Len, const uint8_t r[kScalarBytes], uint8_t* cipher,
                 uint32_t* cipherLen) {
    CipherParams p;
    uint32_t rc = ParseParams(mode, cbc, k1Len, k2Len, p);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    if (!LengthOk(p, len)) {
        return KV_SM9_ERR_PARAM;
    }
    G1 pub, qb, c1;
    Fp12 g, w;
    rc = EncMasterKey(ppube, pub, g);
    if (rc == KV_SM9_OK) {
        rc = IdentityPoint(idB, static_cast<uint8_t>(hid), pub, qb);
    }
    if (rc != KV_SM9_OK) {
        return rc;
    }
    G1Mul(c1, qb, r);
    uint8_t c1b[kG1Bytes];
    G1ToBytes(c1b, c1);
    GtPowSecret(w, g, r);

    const int32_t k1n = KeyStreamLen(p, len);
    KvWipedBytes k(static_cast<size_t>(k1n) + static_cast<size_t>(p.k2Len));
    DeriveKey(c1b, w, idB, static_cast<int32_t>(k.size()), k.data());
    KvMemSafeClear(&w, sizeof w);
    if (BytesAllZero(k.data(), k1n)) {
        return KV_SM9_ERR_KEY_ZERO;
    }
    uint8_t* c2 = cipher + kC2Offset;
    if (p.block) {
        if (!BlockCipher(p, k.data(), iv, msg, len, c2, false)) {
            return KV_SM9_ERR_PARAM;
        }
    } else {
        for (int32_t i = 0; i < len; ++i) {
            c2[i] = msg[i] ^ k.data()[i];
        }
    }
    SM9_Enc_MAC(p.block && p.cbc, k.data() + k1n, p.k2Len, c2, len, cipher + kMacOffset);
    std::memcpy(cipher, c1b, kG1Bytes);
    *cipherLen = static_cast<uint32_t>(kC2Offset + len);
    return KV_SM9_OK;
}

uint32_t SM9_EncDrawn(int hid, const uint8_t ppube[kG1Bytes], const char* idB, const uint8_t* msg,
                      int32_t len, int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len,
                      int32_t k2Len, Sm9DrawScalar draw, uint8_t* cipher, uint32_t* cipherLen) {
    const bool emptyK1 = mode == KV_SM9_MODE_STREAM && len == 0;
    uint32_t rc = KV_SM9_ERR_KEY_ZERO;
    for (int i = 0; i < kSm9EncDraws && rc == KV_SM9_ERR_KEY_ZERO; ++i) {
        uint8_t r[kScalarBytes];
        rc = draw(r);
        if (rc == KV_SM9_OK) {
            rc = SM9_Enc(hid, ppube, idB, msg, len, mode, cbc, iv, k1Len, k2Len, r, cipher,
                         cipherLen);
        }
        KvMemSafeClear(r, sizeof r);
        if (emptyK1) {
            break;
        }
    }
    return rc;
}

uint32_t SM9_KeyEncap(int hid, const uint8_t ppube[kG1Bytes], const char* idB, int32_t klen,
                      const uint8_t r[kScalarBytes], uint8_t c[kG1Bytes], uint8_t* k) {
    G1 pub, qb, cp;
    Fp12 g, w;
    uint32_t rc = EncMasterKey(ppube, pub, g);
    if (rc == KV_SM9_OK) {
        rc = IdentityPoint(idB, static_cast<uint8_t>(hid), pub, qb);
    }
    if (rc != KV_SM9_OK) {
        return rc;
    }
    G1Mul(cp, qb, r);
    G1ToBytes(c, cp);
    GtPowSecret(w, g, r);
    DeriveKey(c, w, idB, klen, k);
    KvMemSafeClear(&w, sizeof w);
    return BytesAllZero(k, klen) ? KV_SM9_ERR_KEY_ZERO : KV_SM9_OK;
}

}  // namespace kvsm9

using namespace kvsm9;

namespace {

bool KeyLenOk(int32_t klen, const uint8_t* k) {
    return klen >= 0 && klen <= kKdfMaxBytes && (klen == 0 || k != nullptr);
}

// w' = e(C, de_B) for a received C and the receiver's key.
uint32_t ReceiverPairing(const uint8_t deB[kG2Bytes], const uint8_t c[kG1Bytes],
                         uint32_t badPointCode, Fp12& w) {
    G2 de;
    G1 cp;
    uint32_t rc = UserG2Key(deB, de);
    if (rc != KV_SM9_OK) {
        return rc;
    }
    if (!G1FromBytes(cp, c)) {
        return badPointCode;
    }
    rc = CheckedPairing(w, cp, de);
    KvMemSafeClear(&de, sizeof de);
    return rc;
}

}  // namespace

uint32_t KvSM9Enc(int hid, const uint8_t ppube[64], const char* idB, const uint8_t* msg,
                  int32_t len, int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len,
                  int32_t k2Len, uint8_t* cipher, uint32_t* cipherLen) {
    return Sm9Guard([&] {
        if (ppube == nullptr || idB == nullptr || (msg == nullptr && len != 0) ||
            cipher == nullptr || cipherLen == nullptr) {
            return KV_SM9_ERR_PARAM;
        }
        return SM9_EncDrawn(hid, ppube, idB, msg, len, mode, cbc, iv, k1Len, k2Len, RandomScalar,
                            cipher, cipherLen);
    });
}

uint32_t KvSM9Dec(const uint8_t deB[128], const char* idB, const uint8_t* cipher, int32_t cipherLen,
                  int32_t mode, int32_t cbc, const uint8_t* iv, int32_t k1Len, int32_t k2Len,
                  uint8_t* msg, uint32_t* msgLen) {
    return Sm9Guard([&] {
        CipherParams p;
        if (deB == nullptr || idB == nullptr || cipher == nullptr || msgLen == nullptr ||
            cipherLen < kC2Offset || ParseParams(mode, cbc, k1Len, k2Len, p) != KV_SM9_OK ||
            !LengthOk(p, cipherLen - kC2Offset) || (msg == nullptr && cipherLen > kC2Offset)) {
            return KV_SM9_ERR_PARAM;
        }
        const int32_t c2Len = cipherLen - kC2Offset;
        const uint8_t* c2 = cipher + kC2Offset;
        Fp12 w;
        uint32_t rc = ReceiverPairing(deB, cipher, KV_SM9_ERR_C1_POINT, w);
        if (rc != KV_SM9_OK) {
            return rc;
        }
        const int32_t k1n = KeyStreamLen(p, c2Len);
        KvWipedBytes k(static_cast<size_t>(k1n) + static_cast<size_t>(p.k2Len));
        DeriveKey(cipher, w, idB, static_cast<int32_t>(k.size()), k.data());
        KvMemSafeClear(&w, sizeof w);
        if (BytesAllZero(k.data(), k1n)) {
            return KV_SM9_ERR_KEY_ZERO;
        }
        // The MAC is checked before anything is decrypted; a caller that ignores the result
        // finds a cleared buffer, not a forged message.
        uint8_t mac[kSm3Bytes];
        SM9_Enc_MAC(p.block && p.cbc, k.data() + k1n, p.k2Len, c2, c2Len, mac);
        if (!KvMemEqualConst(mac, cipher + kMacOffset, kSm3Bytes)) {
            if (c2Len > 0) {
                std::memset(msg, 0, static_cast<size_t>(c2Len));
            }
            *msgLen = 0;
            return KV_SM9_ERR_MAC;
        }
        if (p.block) {
            if (!BlockCipher(p, k.data(), iv, c2, c2Len, msg, true)) {
                return KV_SM9_ERR_PARAM;
            }
        } else {
            for (int32_t i = 0; i < c2Len; ++i) {
                msg[i] = c2[i] ^ k.data()[i];
            }
        }
        *msgLen = static_cast<uint32_t>(c2Len);
        return KV_SM9_OK;
    });
}

uint32_t KvSM9KeyEncap(int hid, const uint8_t ppube[64], const char* idB, int32_t klen,
                       uint8_t c[64], uint8_t* k) {
    return Sm9Guard([&] {
        if (ppube == nullptr || idB == nullptr || c == nullptr || !KeyLenOk(klen, k)) {
            return KV_SM9_ERR_PARAM;
        }
        uint8_t r[kScalarBytes];
        uint32_t rc = RandomScalar(r);
        if (rc == KV_SM9_OK) {
            rc = SM9_KeyEncap(hid, ppube, idB, klen, r, c, k);
        }
        KvMemSafeClear(r, sizeof r);
        return rc;
    });
}

uint32_t KvSM9KeyDecap(const char* idB, const uint8_t deB[128], const uint8_t c[64], int32_t klen,
                       uint8_t* k) {
    return Sm9Guard([&] {
        if (idB == nullptr || deB == nullptr || c == nullptr || !KeyLenOk(klen, k)) {
            return KV_SM9_ERR_PARAM;
        }
        Fp12 w;
        const uint32_t rc = ReceiverPairing(deB, c, KV_SM9_ERR_PEER_POINT, w);
        if (rc != KV_SM9_OK) {
            return rc;
        }
        DeriveKey(c, w, idB, klen, k);
        KvMemSafeClear(&w, sizeof w);
        return BytesAllZero(k, klen) ? KV_SM9_ERR_KEY_ZERO : KV_SM9_OK;
    });
}
