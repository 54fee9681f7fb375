/*
 * Builds the second card's DES, MAC, cryptogram, RSA and PIN computations on OpenSSL and the
 * shared Cipher and Digest helpers. RetailMac and UserPinValue2 go through DesEcb, while the RSA
 * functions that take a parts map read it through Part and do their arithmetic on self-freeing big
 * numbers. No state is kept between calls; a key of unusable length gives an empty result.
 */
#include "KvSim2Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <memory>

#include "KvSim2CardState.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr size_t kDesBlock = 8;

// Numbers are wiped as they are freed because they hold primes, exponents and plaintext; the
// context has its own release call, hence the two overloads.
struct BlkBnFreeTag {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
template <typename T>
using OwnBn = std::unique_ptr<T, BlkBnFreeTag>;

// Empty input gives the number 0, not null, so callers have to rule out zero separately.
OwnBn<BIGNUM> Bn(const Bytes& v) {
    OwnBn<BIGNUM> bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
    if (bn != nullptr) {
        // Asks OpenSSL for its constant-time paths where it has them, as most values passed here
        // are secret.
        BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    }
    return bn;
}

Bytes Part(const std::map<uint8_t, Bytes>& parts, uint8_t index) {
    const auto it = parts.find(index);
    return it != parts.end() ? it->second : Bytes();
}

// The result has the length of a, so b must be at least as long.
Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return out;
}

// Left-pads the number to width bytes, so 65537 in 4 bytes is 00 01 00 01; a number that doesn't
// fit gives an empty result.
Bytes BnOf(EVP_PKEY* key, const char* name, size_t width) {
    // Starting from null makes OpenSSL allocate the number, which this function then owns and must
    // free.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        return {};
    }
    Bytes out(width, 0);
    const bool fits = BN_bn2binpad(bn, out.data(), static_cast<int>(width)) >= 0;
    BN_clear_free(bn);
    return fits ? out : Bytes();
}

}  // namespace

std::map<uint8_t, Bytes> GenerateRsaParts2(size_t bits) {
    const SimPkey key = RsaGenerate(static_cast<unsigned>(bits));
    // Each prime has half the modulus bits: for 2048 bits, n takes 256 bytes and each CRT part
    // 128.
    const size_t half = bits / 16;
    return {
        {kPartE, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_E, 4)},
        {kPartN, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_N, bits / 8)},
        {kPartP, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, half)},
        {kPartQ, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, half)},
        {kPartDp, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, half)},
        {kPartDq, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, half)},
        {kPartQinv, BnOf(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half)},
    };
}

Bytes DesEcb(const Bytes& key, bool encrypt, const Bytes& in) {
    Bytes ede = key;
    // With both halves equal, the middle decryption of EDE undoes the first encryption, leaving
    // one DES encryption.
    if (key.size() == kDesBlock) {
        Append(ede, key);
    }
    Bytes out;
    if (ede.size() != 2 * kDesBlock || !Cipher("DES-EDE-ECB", ede, {}, encrypt, in, &out)) {
        return {};
    }
    return out;
}

Bytes RetailMac(const Bytes& key, const Bytes& data) {
    if (data.size() < kDesBlock || data.size() % kDesBlock != 0 ||
        (key.size() != kDesBlock && key.size() != 2 * kDesBlock)) {
        return {};
    }
    const Bytes k1(key.begin(), key.begin() + kDesBlock);
    Bytes v(data.begin(), data.begin() + kDesBlock);
    // For 24 bytes this runs twice, at offsets 8 and 16.
    for (size_t at = kDesBlock; at < data.size(); at += kDesBlock) {
        v = DesEcb(k1, true,
                   Xor(v, Bytes(data.begin() + static_cast<long>(at),
                                data.begin() + static_cast<long>(at + kDesBlock))));
    }
    // The loop's last step already encrypted under k1, so these two steps turn only the final
    // block into triple DES.
    if (key.size() == 2 * kDesBlock) {
        v = DesEcb(k1, true, DesEcb(Bytes(key.begin() + kDesBlock, key.end()), false, v));
    }
    v.resize(4);
    return v;
}

Bytes DeviceCryptogram(const Bytes& key, const std::array<uint8_t, 8>& challenge) {
    Bytes block(challenge.begin(), challenge.end());
    block.resize(16, 0);
    Bytes out;
    if (!Cipher("SM4-ECB", key, {}, true, block, &out)) {
        return {};
    }
    return Xor(Bytes(out.begin(), out.begin() + kDesBlock),
               Bytes(out.begin() + kDesBlock, out.end()));
}

Bytes RsaCrtModulus(const std::map<uint8_t, Bytes>& parts) {
    OwnBn<BIGNUM> p = Bn(Part(parts, kPartP));
    OwnBn<BIGNUM> q = Bn(Part(parts, kPartQ));
    OwnBn<BIGNUM> n(BN_new());
    OwnBn<BN_CTX> ctx(BN_CTX_new());
    // A missing prime arrives here as zero and is refused.
    if (p == nullptr || q == nullptr || n == nullptr || ctx == nullptr || BN_is_zero(p.get()) ||
        BN_is_zero(q.get()) || BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1) {
        return {};
    }
    // The length is the product's own, without leading zeros: 11 times 13 gives the single byte
    // 8F.
    Bytes out(static_cast<size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), out.data());
    return out;
}

// m1 = c^dP mod p, m2 = c^dQ mod q, h = qInv·(m1 − m2) mod p, m = m2 + h·q.
bool RsaCrtPrivate(const std::map<uint8_t, Bytes>& parts, const Bytes& block, Bytes* out) {
    // Checked before conversion, since a missing exponent would otherwise become 0 and yield a
    // wrong result instead of a failure.
    for (uint8_t part : {kPartP, kPartQ, kPartQinv, kPartDp, kPartDq}) {
        if (Part(parts, part).empty()) {
            return false;
        }
    }
    OwnBn<BIGNUM> p = Bn(Part(parts, kPartP));
    OwnBn<BIGNUM> q = Bn(Part(parts, kPartQ));
    OwnBn<BIGNUM> dp = Bn(Part(parts, kPartDp));
    OwnBn<BIGNUM> dq = Bn(Part(parts, kPartDq));
    OwnBn<BIGNUM> qinv = Bn(Part(parts, kPartQinv));
    OwnBn<BIGNUM> c = Bn(block);
    OwnBn<BIGNUM> n(BN_new());
    OwnBn<BIGNUM> m1(BN_new());
    OwnBn<BIGNUM> m2(BN_new());
    OwnBn<BIGNUM> h(BN_new());
    OwnBn<BN_CTX> ctx(BN_CTX_new());
    if (p == nullptr || q == nullptr || dp == nullptr || dq == nullptr || qinv == nullptr ||
        c == nullptr || n == nullptr || m1 == nullptr || m2 == nullptr || h == nullptr ||
        ctx == nullptr || BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1 ||
        BN_cmp(c.get(), n.get()) >= 0 || BN_is_zero(p.get()) || BN_is_zero(q.get())) {
        return false;
    }
    // With p = 5, q = 11, dP = 3, dQ = 7, qInv = 1 and c = 52: m1 = 3, m2 = 2, h = 1 and m = 2 +
    // 1·11 = 13. The subtraction is modular, so m2 may exceed m1. The sum stays below p·q and
    // needs no final reduction; it reuses m1.
    const bool ok =
        BN_mod_exp_mont_consttime(m1.get(), c.get(), dp.get(), p.get(), ctx.get(), nullptr) == 1 &&
        BN_mod_exp_mont_consttime(m2.get(), c.get(), dq.get(), q.get(), ctx.get(), nullptr) == 1 &&
        BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get()) == 1 &&
        BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), ctx.get()) == 1 &&
        BN_mul(h.get(), h.get(), q.get(), ctx.get()) == 1 &&
        BN_add(m1.get(), h.get(), m2.get()) == 1;
    if (!ok) {
        return false;
    }
    // Padded to the modulus length, so leading zero bytes of the result are kept.
    out->assign(static_cast<size_t>(BN_num_bytes(n.get())), 0);
    return BN_bn2binpad(m1.get(), out->data(), static_cast<int>(out->size())) >= 0;
}

Bytes UserPinValue2(const std::string& pin, const Bytes& pinKey) {
    Bytes block(pin.begin(), pin.end());
    // A PIN of exactly 8 bytes is used as it is; hashing starts at 9.
    if (block.size() <= kDesBlock) {
        block.resize(kDesBlock, 0);
    } else {
        const Bytes md5 = Digest("MD5", block);
        block = Xor(Bytes(md5.begin(), md5.begin() + kDesBlock),
                    Bytes(md5.begin() + kDesBlock, md5.end()));
    }
    const Bytes enciphered = DesEcb(pinKey, true, block);
    if (enciphered.size() != kDesBlock) {
        return {};
    }
    Bytes value(kSim2PinValue);
    // Reading at i + 1 skips the first enciphered byte, and the last is left unused.
    for (size_t i = 0; i < kSim2PinValue; ++i) {
        uint8_t hi = enciphered[i + 1] >> 4;
        uint8_t lo = enciphered[i + 1] & 0x0F;
        // Nibbles A to F become 4 to 9, so each value byte holds two decimal digits: B7 becomes 57
        // and CF becomes 69.
        hi = hi < 10 ? hi : static_cast<uint8_t>(hi - 6);
        lo = lo < 10 ? lo : static_cast<uint8_t>(lo - 6);
        value[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return value;
}

Bytes SoKey2(const std::string& soPin) {
    // Characters past the sixteenth are ignored, so PINs that differ only there give the same key.
    Bytes block(16, 0x1E);
    std::copy(soPin.begin(), soPin.begin() + static_cast<long>(std::min<size_t>(soPin.size(), 16)),
              block.begin());
    return Digest("MD5", block);
}

}  // namespace KvSim
