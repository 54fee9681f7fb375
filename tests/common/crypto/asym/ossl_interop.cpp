/*
 * Carries keys, signatures and ciphertexts between the library's fixed-width byte records and
 * OpenSSL's key objects and DER encodings, so that a test can do one half of an operation on each
 * side. ToOssl and FromOssl translate the keys, and the sign, verify, encrypt and decrypt helpers
 * then work on the resulting OpenSSL key. A small DER writer and reader is shared by the signature
 * and SM2 ciphertext converters. Setup failures caught by Check are thrown as exceptions, while a
 * signature or ciphertext that OpenSSL rejects comes back as false. Nothing is kept between calls.
 */
#include "ossl_interop.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <stdexcept>

#include "crypto/asym/KvAsym.h"

namespace {

// The strings serve both as OpenSSL group names and as short names for OBJ_sn2nid, so a new entry
// must be valid as both. An id without a curve, RSA included, throws.
const char* GroupName(uint32_t alg) {
    switch (alg) {
        case KV_ASYM_SM2:
            return "SM2";
        case KV_ASYM_SECP192R1:
            return "prime192v1";
        case KV_ASYM_SECP224R1:
            return "secp224r1";
        case KV_ASYM_SECP256R1:
            return "prime256v1";
        case KV_ASYM_SECP384R1:
            return "secp384r1";
        case KV_ASYM_SECP521R1:
            return "secp521r1";
        case KV_ASYM_SECP192K1:
            return "secp192k1";
        case KV_ASYM_SECP224K1:
            return "secp224k1";
        case KV_ASYM_SECP256K1:
            return "secp256k1";
    }
    throw std::runtime_error("no curve");
}

// Throwing lets helpers that return a value stop at once, which gtest's ASSERT macros can't do
// outside void functions.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Reads the bytes as an unsigned big-endian number into a new BIGNUM, which the caller must free.
BIGNUM* BinToBn(const uint8_t* p, size_t n) {
    return BN_bin2bn(p, static_cast<int>(n), nullptr);
}

// ToOssl uses this to tell a public record from a private one, by an all-zero d.
bool IsZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// With b null OpenSSL allocates the number, so it is freed here, and cleared because it may be a
// private value. The output is left-padded with zeros to exactly len bytes. A parameter the key
// doesn't have, such as d in a public key, throws with its name as the message.
void GetBn(EVP_PKEY* k, const char* name, uint8_t* out, uint32_t len) {
    BIGNUM* b = nullptr;
    Check(EVP_PKEY_get_bn_param(k, name, &b) == 1, name);
    BN_bn2binpad(b, out, static_cast<int>(len));
    BN_clear_free(b);
}

// DER length and TLV helpers.
void PutLen(Bytes& out, size_t n) {
    // DER wants the shortest form: 70 is written as 46, 200 as 81 C8 and 300 as 82 01 2C. The
    // longest form here holds two bytes, so n must not exceed 65535.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
}

// The length comes before the content, so nested structures are built from the inside out: the
// callers fill a body first and wrap it afterwards.
void PutTlv(Bytes& out, uint8_t tag, const Bytes& v) {
    out.push_back(tag);
    PutLen(out, v.size());
    out.insert(out.end(), v.begin(), v.end());
}

// Gives the minimal content of a DER INTEGER for an unsigned big-endian value. Leading zeros go,
// but the last byte stays, so 00 00 becomes 00. A zero byte is put back when the top bit is set,
// since the number would otherwise read as negative: 00 00 80 becomes 00 80. n must be at least 1.
Bytes IntContent(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i + 1 < n && p[i] == 0) {
        ++i;
    }
    Bytes v;
    if (p[i] & 0x80) {
        v.push_back(0);
    }
    v.insert(v.end(), p + i, p + n);
    return v;
}

// Reads one TLV at *pos; returns its content.
Bytes GetTlv(const Bytes& in, size_t* pos, uint8_t tag) {
    Check(*pos + 2 <= in.size() && in[*pos] == tag, "tag");
    size_t at = *pos + 1;
    size_t n = in[at++];
    // In the long form the low seven bits count the length bytes that follow, so 82 01 2C gives k
    // = 2 and n = 300.
    if (n & 0x80) {
        const size_t k = n & 0x7F;
        n = 0;
        for (size_t i = 0; i < k; ++i) {
            n = (n << 8) | in[at++];
        }
    }
    // After this *pos moves past the content, which lets successive calls with the same pos read
    // neighbouring elements in order.
    Check(at + n <= in.size(), "length");
    *pos = at + n;
    return Bytes(in.begin() + at, in.begin() + at + n);
}

// Undoes IntContent by right-aligning the value in len bytes. With len = 32, a 33-byte value with
// a sign byte has skip = 1 and loses that byte, and a 31-byte value is copied to offset 1 behind
// one zero. Skipped bytes aren't looked at, so the value itself must fit in len.
Bytes FixedInt(const Bytes& v, uint32_t len) {
    Bytes out(len, 0);
    size_t skip = v.size() > len ? v.size() - len : 0;
    std::memcpy(out.data() + len - (v.size() - skip), v.data() + skip, v.size() - skip);
    return out;
}

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

}  // namespace

BlkAsymKeyTag OurSm2Key() {
    BlkAsymKeyTag key;
    std::memset(&key, 0, sizeof(key));
    key.algorithm = KV_ASYM_SM2;
    key.keyLen = 32;
    Check(KvAsymGenKeyPair(&key) == KV_OK, "SM2 key pair");
    return key;
}

// Collects the record's fields in a parameter builder and imports them as one key, which the
// returned Pkey owns.
Pkey ToOssl(const BlkAsymKeyTag& key) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder only refers to the numbers pushed into it, so they have to stay alive until
    // OSSL_PARAM_BLD_to_param has run. They are gathered here and freed at the end.
    std::vector<BIGNUM*> bns;
    auto push = [&](const char* name, const uint8_t* p, size_t n) {
        BIGNUM* b = BinToBn(p, n);
        bns.push_back(b);
        OSSL_PARAM_BLD_push_BN(bld, name, b);
    };
    const char* type = "RSA";
    // An all-zero d marks a public record. Its place and length depend on the algorithm, so the
    // algorithm is tested first.
    const bool priv = key.algorithm == KV_ASYM_RSA   ? !IsZero(key.rsa.d, key.keyLen)
                      : key.algorithm == KV_ASYM_SM2 ? !IsZero(key.sm2.d, 32)
                                                     : !IsZero(key.ecc.d, key.keyLen);
    uint8_t pub[1 + 2 * 256];
    if (key.algorithm == KV_ASYM_RSA) {
        // The primes and the CRT values are each half as long as the modulus.
        const uint32_t k = key.keyLen, h = k / 2;
        push(OSSL_PKEY_PARAM_RSA_N, key.rsa.n, k);
        push(OSSL_PKEY_PARAM_RSA_E, key.rsa.e, key.rsa.eLen);
        if (priv) {
            push(OSSL_PKEY_PARAM_RSA_D, key.rsa.d, k);
            push(OSSL_PKEY_PARAM_RSA_FACTOR1, key.rsa.p, h);
            push(OSSL_PKEY_PARAM_RSA_FACTOR2, key.rsa.q, h);
            push(OSSL_PKEY_PARAM_RSA_EXPONENT1, key.rsa.dp, h);
            push(OSSL_PKEY_PARAM_RSA_EXPONENT2, key.rsa.dq, h);
            push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.rsa.qinv, h);
        }
    } else {
        const bool sm2 = key.algorithm == KV_ASYM_SM2;
        type = sm2 ? "SM2" : "EC";
        const uint32_t L = key.keyLen;
        const uint8_t* x = sm2 ? key.sm2.x : key.ecc.x;
        const uint8_t* y = sm2 ? key.sm2.y : key.ecc.y;
        // secp224k1 has 29-byte records over a 28-byte field.
        EC_GROUP* g = EC_GROUP_new_by_curve_name(OBJ_sn2nid(GroupName(key.algorithm)));
        // Rounds the field's bits up to bytes: 224 bits give 28 and 521 give 66. For secp224k1 L
        // is 29, so L - f skips one leading byte of each coordinate below, and OpenSSL gets a
        // point of exactly the size it expects.
        const uint32_t f = static_cast<uint32_t>((EC_GROUP_get_degree(g) + 7) / 8);
        EC_GROUP_free(g);
        // 04 marks an uncompressed point, followed by x and y.
        pub[0] = 4;
        std::memcpy(pub + 1, x + (L - f), f);
        std::memcpy(pub + 1 + f, y + (L - f), f);
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, GroupName(key.algorithm),
                                        0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, 1 + 2 * f);
        if (priv) {
            // The scalar keeps all L bytes, unlike the coordinates, because the order of secp224k1
            // is 225 bits long and doesn't fit in 28 bytes.
            push(OSSL_PKEY_PARAM_PRIV_KEY, sm2 ? key.sm2.d : key.ecc.d, L);
        }
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* out = nullptr;
    // The selection follows priv, so a record without d is imported as a public key.
    Check(EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &out, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                params) == 1,
          "fromdata");
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    // Cleared rather than just freed, since the private exponent or scalar may be among them.
    for (BIGNUM* b : bns) {
        BN_clear_free(b);
    }
    return Pkey(out);
}

// Fills a zeroed record with fixed-width values. The key must hold its private part, because
// reading d throws without it.
BlkAsymKeyTag FromOssl(EVP_PKEY* pkey, uint32_t alg) {
    BlkAsymKeyTag key;
    std::memset(&key, 0, sizeof(key));
    key.algorithm = alg;
    if (alg == KV_ASYM_RSA) {
        const uint32_t k = static_cast<uint32_t>(EVP_PKEY_get_size(pkey)), h = k / 2;
        key.keyLen = k;
        // The exponent is stored in four bytes, so 65537 becomes 00 01 00 01, the same form the
        // library gives its own keys.
        key.rsa.eLen = 4;
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_N, key.rsa.n, k);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_E, key.rsa.e, 4);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_D, key.rsa.d, k);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, key.rsa.p, h);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, key.rsa.q, h);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, key.rsa.dp, h);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, key.rsa.dq, h);
        GetBn(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.rsa.qinv, h);
        return key;
    }
    const bool sm2 = alg == KV_ASYM_SM2;
    BIGNUM* order = nullptr;
    Check(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_ORDER, &order) == 1, "order");
    // The record width comes from the order, not the field. For secp224k1 the 225-bit order gives
    // 29, so its 28-byte coordinates are stored behind a zero byte, which ToOssl skips again.
    const uint32_t L = static_cast<uint32_t>(BN_num_bytes(order));
    BN_free(order);
    key.keyLen = L;
    uint8_t* x = sm2 ? key.sm2.x : key.ecc.x;
    uint8_t* y = sm2 ? key.sm2.y : key.ecc.y;
    GetBn(pkey, OSSL_PKEY_PARAM_EC_PUB_X, x, L);
    GetBn(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, y, L);
    GetBn(pkey, OSSL_PKEY_PARAM_PRIV_KEY, sm2 ? key.sm2.d : key.ecc.d, L);
    return key;
}

// bits matters only for RSA; for the other algorithms the curve fixes the size.
Pkey OsslGenerate(uint32_t alg, int bits) {
    if (alg == KV_ASYM_RSA) {
        return Pkey(EVP_RSA_gen(static_cast<unsigned>(bits)));
    }
    if (alg == KV_ASYM_SM2) {
        // The key is made under the type name SM2, which is what EVP_PKEY_is_a looks for in the
        // signing helpers.
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
        EVP_PKEY* k = nullptr;
        Check(EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &k) == 1,
              "sm2 keygen");
        return Pkey(k);
    }
    return Pkey(EVP_EC_gen(GroupName(alg)));
}

namespace {

// Prepares a context for signing or verifying. It must be released with FreeDigestCtx, which knows
// who owns the key context.
EVP_MD_CTX* DigestCtx(EVP_PKEY* key, const EVP_MD* md, bool sign) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    // For SM2 the caller's md is ignored in favour of SM3. The ID is part of Z, which is hashed
    // ahead of the message, so it is set on a key context attached before the init call.
    if (sm2) {
        md = EVP_sm3();
        pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        Check(EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1, "sm2 id");
        EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    }
    const int rc = sign ? EVP_DigestSignInit(mctx, nullptr, md, nullptr, key)
                        : EVP_DigestVerifyInit(mctx, nullptr, md, nullptr, key);
    Check(rc == 1, "digest init");
    return mctx;
}

// The SM2 key context was set by us and is not owned by the digest context.
void FreeDigestCtx(EVP_PKEY* key, EVP_MD_CTX* mctx) {
    // The key context has to be fetched before the digest context that points to it is freed. For
    // other key types the digest context owns its own, so null is used, and freeing null does
    // nothing.
    EVP_PKEY_CTX* pctx = EVP_PKEY_is_a(key, "SM2") ? EVP_MD_CTX_get_pkey_ctx(mctx) : nullptr;
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
}

}  // namespace

Bytes OsslSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg) {
    EVP_MD_CTX* mctx = DigestCtx(key, md, true);
    size_t len = 0;
    // The first call only asks for the largest possible size. The second takes len as capacity and
    // returns the actual size, which for DER signatures varies with r and s, hence the resize.
    Check(EVP_DigestSign(mctx, nullptr, &len, msg.data(), msg.size()) == 1, "sign size");
    Bytes sig(len);
    Check(EVP_DigestSign(mctx, sig.data(), &len, msg.data(), msg.size()) == 1, "sign");
    sig.resize(len);
    FreeDigestCtx(key, mctx);
    return sig;
}

bool OsslVerify(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* mctx = DigestCtx(key, md, false);
    // Zero and negative results both count as a failed verification; only failures while preparing
    // the context throw.
    const bool ok = EVP_DigestVerify(mctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    FreeDigestCtx(key, mctx);
    return ok;
}

// Splits the input in the middle, so both halves must have the same width. With 64 bytes in, an r
// whose top bit is set takes 33 bytes of content and a small one fewer.
Bytes RawToDerSig(const Bytes& raw) {
    const size_t h = raw.size() / 2;
    Bytes body;
    PutTlv(body, 0x02, IntContent(raw.data(), h));
    PutTlv(body, 0x02, IntContent(raw.data() + h, h));
    Bytes out;
    PutTlv(out, 0x30, body);
    return out;
}

Bytes DerToRawSig(const Bytes& der, uint32_t len) {
    size_t pos = 0;
    Bytes body = GetTlv(der, &pos, 0x30);
    // The body is a vector of its own, so reading starts again from 0.
    pos = 0;
    Bytes r = FixedInt(GetTlv(body, &pos, 0x02), len);
    Bytes s = FixedInt(GetTlv(body, &pos, 0x02), len);
    r.insert(r.end(), s.begin(), s.end());
    return r;
}

Bytes OsslEncrypt(EVP_PKEY* key, const Bytes& plain) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Check(EVP_PKEY_encrypt_init(ctx.get()) == 1, "enc init");
    // Only RSA has a padding mode to choose; SM2 goes with its defaults.
    if (EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    }
    size_t len = 0;
    Check(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) == 1, "size");
    Bytes out(len);
    Check(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size()) == 1, "enc");
    // The size query gives an upper bound, and an SM2 ciphertext can come out shorter because its
    // coordinates are DER integers of varying length.
    out.resize(len);
    return out;
}

// Returns false when OpenSSL refuses the ciphertext and throws only if the context can't be set
// up. *plain may already have been resized when false is returned, so its content counts only
// after true.
bool OsslDecrypt(EVP_PKEY* key, const Bytes& cipher, Bytes* plain) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Check(EVP_PKEY_decrypt_init(ctx.get()) == 1, "dec init");
    if (EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    }
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()) != 1) {
        return false;
    }
    plain->resize(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &len, cipher.data(), cipher.size()) != 1) {
        return false;
    }
    // For RSA the query reports the modulus length, so a 10-byte message leaves a 128-byte buffer
    // to be cut down here.
    plain->resize(len);
    return true;
}

// The raw form is x and y at 32 bytes each, then C3, then C2, with no 04 byte in front of the
// point. The elements must be read in this order, as each read moves pos on to the next.
Bytes Sm2DerToRaw(const Bytes& der) {
    size_t pos = 0;
    Bytes body = GetTlv(der, &pos, 0x30);
    pos = 0;
    Bytes out = FixedInt(GetTlv(body, &pos, 0x02), 32);
    Bytes y = FixedInt(GetTlv(body, &pos, 0x02), 32);
    Bytes c3 = GetTlv(body, &pos, 0x04);
    Bytes c2 = GetTlv(body, &pos, 0x04);
    out.insert(out.end(), y.begin(), y.end());
    out.insert(out.end(), c3.begin(), c3.end());
    out.insert(out.end(), c2.begin(), c2.end());
    return out;
}

Bytes Sm2C123ToC132(const Bytes& c123) {
    // C1 takes 64 bytes and C3 takes 32, and the rest is C2, so the input needs at least 96 bytes.
    // With 106 bytes c2Len is 10, and C3 moves from offset 74 to 64 while C2 moves from 64 to 96.
    const size_t c2Len = c123.size() - 96;
    Bytes out(c123.size());
    std::memcpy(out.data(), c123.data(), 64);
    std::memcpy(out.data() + 64, c123.data() + 64 + c2Len, 32);
    std::memcpy(out.data() + 96, c123.data() + 64, c2Len);
    return out;
}

// The inverse of Sm2DerToRaw, for input of at least 96 bytes. The coordinates become minimal
// integers, while C3 and C2 are octet strings copied as they are.
Bytes Sm2RawToDer(const Bytes& raw) {
    Bytes body;
    PutTlv(body, 0x02, IntContent(raw.data(), 32));
    PutTlv(body, 0x02, IntContent(raw.data() + 32, 32));
    PutTlv(body, 0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
    PutTlv(body, 0x04, Bytes(raw.begin() + 96, raw.end()));
    Bytes out;
    PutTlv(out, 0x30, body);
    return out;
}
