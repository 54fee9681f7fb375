// Untrusted input to the asymmetric operations: SM2 ciphertexts, RSA and ECDSA signatures,
// PSS blocks and SM2 agreement points. The first byte picks the operation; nothing may crash
// and nothing may be accepted that the key did not make.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/asym/KvAsym.h"
#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvRsa.h"
#include "crypto/asym/KvSm2.h"

namespace {

// Key pairs with their private parts, generated once and then shared read-only by every input of
// the process.
struct Keys {
    BlkAsymKeyTag sm2, p256, rsa;
};

// The function-local static runs the generator on the first call only, so later inputs do not pay
// for key generation.
const Keys& TheKeys() {
    static const Keys keys = [] {
        Keys k;
        struct {
            BlkAsymKeyTag* rec;
            uint32_t alg;
            uint32_t len;
        } wanted[] = {{&k.sm2, KV_ASYM_SM2, 32},
                      {&k.p256, KV_ASYM_SECP256R1, 32},
                      {&k.rsa, KV_ASYM_RSA, 128}};
        // Algorithm and length go into the zeroed record first, because the generator takes its
        // request from the same record it fills.
        for (auto& w : wanted) {
            std::memset(w.rec, 0, sizeof(*w.rec));
            w.rec->algorithm = w.alg;
            w.rec->keyLen = w.len;
            KvAsymGenKeyPair(w.rec);
        }
        return k;
    }();
    return keys;
}

// The input cut or zero-padded to n bytes.
std::vector<uint8_t> Fit(const uint8_t* data, size_t size, size_t n) {
    std::vector<uint8_t> out(n, 0);
    // With n = 64, an input of 3 bytes leaves 61 zeros, and one of 100 bytes loses its last 36.
    std::memcpy(out.data(), data, size < n ? size : n);
    return out;
}

// xy must hold 64 bytes. Nothing checks here that the point lies on the curve, so arbitrary points
// reach the agreement.
BlkAsymKeyTag Sm2Point(const uint8_t* xy) {
    BlkAsymKeyTag k;
    std::memset(&k, 0, sizeof(k));
    k.algorithm = KV_ASYM_SM2;
    k.keyLen = 32;
    std::memcpy(k.sm2.x, xy, 64);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes are the least that leave one byte of input after the selector.
    if (size < 2 || size > 4096) {
        return 0;
    }
    const Keys& k = TheKeys();
    const uint8_t* in = data + 1;
    const uint32_t len = static_cast<uint32_t>(size - 1);  // at least 1
    std::vector<uint8_t> out(4096);
    uint32_t outLen = static_cast<uint32_t>(out.size());
    // A selector of 7 gives 7 % 5 = 2, the P-256 signature.
    switch (data[0] % 5) {
        case 0:
            // outLen carries the buffer's capacity in. The result is dropped: only a crash counts
            // here.
            KvSm2Dec(k.sm2.sm2.d, in, len, out.data(), &outLen);
            break;
        case 1: {
            const std::vector<uint8_t> sig = Fit(in, len, 128);
            if (KvAsymVerifySignatureMsg(&k.rsa, 0, KV_HASH_SHA256, in, len, sig.data(), 128) ==
                KV_OK) {
                // Message and signature come from the same input and the private key never signed,
                // so acceptance would be a forgery.
                __builtin_trap();
            }
            break;
        }
        case 2: {
            const std::vector<uint8_t> sig = Fit(in, len, 64);
            if (KvAsymVerifySignatureMsg(&k.p256, 0, KV_HASH_SHA256, in, len, sig.data(), 64) ==
                KV_OK) {
                __builtin_trap();
            }
            break;
        }
        case 3: {
            const std::vector<uint8_t> em = Fit(in, len, 128);
            // Unlike the two signature cases, a match does not trap here.
            KvRsaVerify_PKCS1_PSS(k.rsa.rsa.n, 128, KV_HASH_SHA1, KV_PSS_MGF1, KV_PSS_SALT_MAX, in,
                                  static_cast<int32_t>(len), em.data());
            break;
        }
        default: {
            // The first 64 bytes become pa and the next 64 ra. An input of 70 bytes gives ra 6
            // bytes of its own and 58 zeros.
            const std::vector<uint8_t> pts = Fit(in, len, 128);
            const BlkAsymKeyTag pa = Sm2Point(pts.data()), ra = Sm2Point(pts.data() + 64);
            BlkAsymKeyTag rb;
            uint8_t key[16];
            KvSm2AgtResponderGenSKey(nullptr, &pa, &ra, nullptr, &k.sm2, 16, &rb, key);
            break;
        }
    }
    return 0;
}
