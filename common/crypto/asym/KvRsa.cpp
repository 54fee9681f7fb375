// RSA front end: argument checks, one kit instance per call, big-endian byte strings.
#include "crypto/asym/KvRsa.h"

#include <cstring>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvPadding.h"

bool KvRsaIsModLen(uint32_t k) {
    return k == 128 || k == 256 || k == 512;
}

namespace {

// One kit instance for the length of a call.
class CKvRsaInst {
public:
    CKvRsaInst() : inst_(MpkInstNew(2 * KV_RSA_MAX_MOD_LEN)) {}
    ~CKvRsaInst() { MpkInstFree(&inst_); }
    CKvRsaInst(const CKvRsaInst&) = delete;
    CKvRsaInst& operator=(const CKvRsaInst&) = delete;
    MpkInst* Get() const { return inst_; }

private:
    MpkInst* inst_;
};

// The calling thread's instance for public operations, kept between calls: they hold no
// secrets, and making an instance's scratch numbers anew costs a good part of a verification.
MpkInst* PublicInst() {
    static thread_local CKvRsaInst inst;
    return inst.Get();
}

bool ExponentValue(const uint8_t* e, uint32_t eLen, uint32_t* value) {
    if (e == nullptr || eLen == 0 || eLen > KV_RSA_MAX_EXP_LEN) {
        return false;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < eLen; ++i) {
        v = (v << 8) | e[i];
    }
    *value = v;
    return true;
}

}  // namespace

uint32_t KvRsaEnc(uint32_t k, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                  const uint8_t* input, uint8_t* output) {
    uint32_t ev = 0;
    if (!KvRsaIsModLen(k) || n == nullptr || input == nullptr || output == nullptr ||
        !ExponentValue(e, eLen, &ev)) {
        return KV_ERR_INVALID_PARAM;
    }
    MpkInst* inst = PublicInst();
    if (inst == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    return mrRsaExpWithPubKey(inst, ev, n, static_cast<int32_t>(k), input, output) == 1
               ? KV_OK
               : KV_ERR_INVALID_DATA;
}

uint32_t KvRsaPubKeyDec(uint32_t k, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                        const uint8_t* input, uint8_t* output) {
    return KvRsaEnc(k, n, e, eLen, input, output);
}

uint32_t KvRsaDec(uint32_t k, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                  const uint8_t* dq, const uint8_t* qinv, const uint8_t* input, uint8_t* output) {
    if (!KvRsaIsModLen(k) || p == nullptr || q == nullptr || dp == nullptr || dq == nullptr ||
        qinv == nullptr || input == nullptr || output == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvRsaInst inst;
    if (inst.Get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    return mrRsaExpWithPriKey(inst.Get(), k, p, q, dp, dq, qinv, input, output) == 1
               ? KV_OK
               : KV_ERR_INVALID_DATA;
}

uint32_t KvRsaPrivate(const BlkAsymKeyTag* key, const uint8_t* input, uint8_t* output) {
    if (key == nullptr || key->algorithm != KV_ASYM_RSA || input == nullptr || output == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const BlkRsaKeyTag& r = key->rsa;
    const uint32_t eLen = r.eLen <= sizeof r.e ? r.eLen : 0;
    if (eLen == 0 || KvMemCmpValue(r.e, 0, eLen) == 0) {
        return KvRsaDec(key->keyLen, r.p, r.q, r.dp, r.dq, r.qinv, input, output);
    }
    if (!KvRsaIsModLen(key->keyLen)) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvRsaInst inst;
    if (inst.Get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    return RsaExpWithPriKeyBlinded(inst.Get(), key->keyLen, r.e, eLen, r.p, r.q, r.dp, r.dq, r.qinv,
                                   input, output);
}

uint32_t KvRsaDecD(uint32_t k, const uint8_t* n, const uint8_t* d, const uint8_t* input,
                   uint8_t* output) {
    if (!KvRsaIsModLen(k) || n == nullptr || d == nullptr || input == nullptr ||
        output == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvRsaInst inst;
    if (inst.Get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    return mrRsaExpWithPriKeyD(inst.Get(), static_cast<int32_t>(k), d, n, input, output) == 1
               ? KV_OK
               : KV_ERR_INVALID_DATA;
}

uint32_t KvRsaGen(int32_t bits, uint8_t* n, uint8_t* e, uint8_t* d, uint8_t* p, uint8_t* q,
                  uint8_t* dp, uint8_t* dq, uint8_t* qinv) {
    if ((bits != 1024 && bits != 2048 && bits != 4096) || n == nullptr || e == nullptr ||
        d == nullptr || p == nullptr || q == nullptr || dp == nullptr || dq == nullptr ||
        qinv == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvRsaInst inst;
    std::vector<uint8_t> block(KvRsaBlockSize(static_cast<uint32_t>(bits)));
    uint64_t k = 0;
    uint32_t rc = inst.Get() != nullptr
                      ? RsaGenKeyPair(inst.Get(), bits, KV_RSA_PUBLIC_EXPONENT, block.data())
                      : KV_ERR_KEYGEN_FAILED;
    if (rc == KV_OK && mrParseRsaKeyStruct(block.data(), &k, n, d, p, q, dp, dq, qinv) != 1) {
        rc = KV_ERR_KEYGEN_FAILED;
    }
    KvMemSafeClear(block.data(), static_cast<uint32_t>(block.size()));
    if (rc != KV_OK) {
        return rc;
    }
    const uint8_t e65537[4] = {0x00, 0x01, 0x00, 0x01};
    std::memcpy(e, e65537, sizeof(e65537));
    return KV_OK;
}

uint32_t KvRsaPQGetKey(uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t k,
                       BlkAsymKeyTag* out) {
    if (p == nullptr || q == nullptr || out == nullptr || k == 0 || k > KV_RSA_MAX_MOD_LEN) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvRsaInst inst;
    if (inst.Get() == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    std::memset(out, 0, sizeof(*out));
    BlkRsaKeyTag& r = out->rsa;
    if (mrRsaPQGetKey(inst.Get(), e, p, q, k, r.n, r.d, r.dp, r.dq, r.qinv) != 1) {
        KvMemSafeClear(out, sizeof(*out));
        return KV_ERR_INVALID_DATA;
    }
    out->algorithm = KV_ASYM_RSA;
    out->keyLen = k;
    r.eLen = 4;
    for (int i = 0; i < 4; ++i) {
        r.e[i] = static_cast<uint8_t>(e >> (24 - 8 * i));
    }
    std::memcpy(r.p, p, k / 2);
    std::memcpy(r.q, q, k / 2);
    return KV_OK;
}

uint32_t KvRsaGenSignData(uint32_t k, uint32_t hashId, const uint8_t* msg, int32_t len,
                          uint8_t* output, uint8_t* digestOut) {
    if (!KvRsaIsModLen(k) || msg == nullptr || len <= 0 || output == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t t[19 + 64];
    const uint32_t prefixLen = KvHashGetOid(hashId, t);
    if (prefixLen == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t digestLen = KvHashData(hashId, msg, static_cast<uint32_t>(len), t + prefixLen);
    if (digestLen == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (digestOut != nullptr) {
        std::memcpy(digestOut, t + prefixLen, digestLen);
    }
    return KvPadding(t, prefixLen + digestLen, KV_PAD_PKCS1_SIGN, k, output, nullptr);
}

uint32_t KvRsaSignMsg(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* msg, int32_t len,
                      uint8_t* output, uint32_t* outputLen) {
    if (key == nullptr || outputLen == nullptr || key->algorithm != KV_ASYM_RSA ||
        !KvRsaIsModLen(key->keyLen)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc = KV_OK;
    if (KvAsymSizeAnswered(key->keyLen, output, outputLen, &rc)) {
        return rc;
    }
    std::vector<uint8_t> block(key->keyLen);
    rc = KvRsaGenSignData(key->keyLen, hashId, msg, len, block.data(), nullptr);
    if (rc == KV_OK) {
        rc = KvAsymSign(key, block.data(), output, outputLen);
    }
    return rc;
}

uint32_t KvRsaVerify(uint32_t k, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                     const uint8_t* expected, uint32_t expectedLen, const uint8_t* sig,
                     uint32_t sigLen) {
    uint32_t ev = 0;
    if (!KvRsaIsModLen(k) || n == nullptr || expected == nullptr || expectedLen == 0 ||
        sig == nullptr || !ExponentValue(e, eLen, &ev) || sigLen != k || sigLen < expectedLen) {
        return KV_ERR_INVALID_PARAM;
    }
    MpkInst* inst = PublicInst();
    if (inst == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    return mrRsaVerify(inst, k, n, ev, expected, expectedLen, sig, sigLen) == 1
               ? KV_OK
               : KV_ERR_VERIFY_FAILED;
}
