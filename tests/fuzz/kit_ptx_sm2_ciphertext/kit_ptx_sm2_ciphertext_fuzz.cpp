// Two-party decryption reads ciphertexts that come from outside. Whatever the bytes:
// - the client's share answers 0 or one of its refusals (17 to 20), and C2 never outgrows the
//   input;
// - an accepted input is exactly the DER of what was read (one ciphertext, one encoding);
// - the shares combine to a message exactly when OpenSSL's SM2 decryption with the joint
//   private key gives one, and to the same message. OpenSSL reads BER forms the module refuses
//   as not DER (18), takes coordinates modulo p where the module refuses those outside
//   [0, p - 1] (17), and refuses inputs of 106 bytes or less and an empty C2 before it looks at
//   them, which the module decrypts.
// The seeds are OpenSSL's ciphertexts to the fuzzer's joint key (d1 = 0x11..11, d2 = 0x22..22).
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ptx/party/sm2_decrypt.h"
#include "gm/sm2/sm2_ciphertext_asn1_def.h"
#include "ptx_openssl_sm2.h"

namespace {

constexpr size_t kOpenSslShortest = 107;

std::vector<uint8_t> Inverse(const std::vector<uint8_t>& a) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* x = BN_bin2bn(a.data(), 32, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_inverse(x, x, EC_GROUP_get0_order(group), ctx);
    std::vector<uint8_t> out(32);
    BN_bn2binpad(x, out.data(), 32);
    BN_CTX_free(ctx);
    BN_free(x);
    EC_GROUP_free(group);
    return out;
}

struct JointKey {
    std::vector<uint8_t> d1 = std::vector<uint8_t>(32, 0x11);
    std::vector<uint8_t> d2 = std::vector<uint8_t>(32, 0x22);
    std::vector<uint8_t> d1Inv = Inverse(d1);
    std::vector<uint8_t> d2Inv = Inverse(d2);
    ptx_test::Pkey key =
        ptx_test::Sm2PrivateKey(ptx_test::Sm2JointPrivateKey(d1.data(), d2.data()).data());
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const JointKey k;
    const uint32_t length = static_cast<uint32_t>(size);
    std::vector<uint8_t> t1(65), c1(65), c2(size), c3(32), t2(65);
    uint32_t c2Len = length;
    const uint32_t rc =
        PTX_Client_CreatePlaintextShare(size == 0 ? nullptr : data, length, k.d1Inv.data(),
                                        t1.data(), c1.data(), c2.data(), &c2Len, c3.data());
    std::vector<uint8_t> expected;
    const bool opensslOk = ptx_test::OpenSslSm2Crypt(k.key.get(), false, data, size, expected);
    if (rc != 0) {
        if ((rc < 17 || rc > 20) && !(rc == 1 && size == 0)) {
            __builtin_trap();
        }
        if (opensslOk && rc != 18 && rc != 17) {
            __builtin_trap();
        }
        return 0;
    }
    if (c2Len >= size) {
        __builtin_trap();
    }
    c2.resize(c2Len);
    std::vector<uint8_t> again;
    if (!gm::sm2::EncodeCiphertext(c1.data(), c3.data(), c2.data(), c2.size(), again) ||
        again.size() != size || std::memcmp(again.data(), data, size) != 0) {
        __builtin_trap();
    }
    if (PTX_Server_CreatePlaintextShare(t1.data(), k.d2Inv.data(), t2.data()) != 0) {
        __builtin_trap();
    }
    std::vector<uint8_t> message(c2.size() + 1);
    const uint32_t combined = PTX_Client_CombinePlaintextShares(
        c1.data(), c2.data(), c2Len, c3.data(), t2.data(), message.data());
    if (combined != 0 && combined != 21) {
        __builtin_trap();
    }
    const bool opensslReads = size >= kOpenSslShortest && c2Len > 0;
    if (combined == 0) {
        message.resize(c2Len);
        if (opensslReads && (!opensslOk || expected != message)) {
            __builtin_trap();
        }
    } else if (opensslOk) {
        __builtin_trap();
    }
    return 0;
}
