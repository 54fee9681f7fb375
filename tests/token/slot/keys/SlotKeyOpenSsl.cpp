/*
 * Plays the token's counterpart: it makes key pairs with OpenSSL, copies them into fixed-width
 * big-endian records, and signs, verifies, encrypts, decrypts and agrees keys with them. Signing
 * and decryption use the OpenSSL key held in a CHostKey, public-key operations rebuild one from a
 * record, and the key agreement works from the numbers in the records. SM2 signatures and ciphers
 * are converted on the way, since OpenSSL uses DER where callers use plain 32-byte fields. A
 * failed verification gives false, a failed decryption or derivation an empty result.
 */
#include "SlotKeyOpenSsl.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/base/KvMem.h"

namespace KvSlotKeyTest {

const std::string kDefaultId = "1234567812345678";

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Pt = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using Group = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using BnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Bn GetBn(EVP_PKEY* pkey, const char* name) {
    // Starting from null makes OpenSSL allocate the number, which the returned pointer then owns;
    // it stays null if the key lacks the parameter.
    BIGNUM* v = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &v);
    return Bn(v, BN_free);
}

void PutBn(const Bn& v, uint8_t* out, size_t width) {
    // Pads with leading zeros, so a number whose top byte happens to be zero still fills its
    // field. The value must fit in width.
    BN_bn2binpad(v.get(), out, static_cast<int>(width));
}

Bn BnOf(const uint8_t* be, size_t n = 32) {
    return Bn(BN_bin2bn(be, static_cast<int>(n), nullptr), BN_free);
}

Bytes RsOf(const Bytes& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    // Unreadable DER leaves 64 zero bytes. The r and s read below belong to sig, so they are
    // copied out before it is freed.
    Bytes rs(64, 0);
    if (sig != nullptr) {
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
        ECDSA_SIG_free(sig);
    }
    return rs;
}

// A digest signing or verification context for the key; SM2 with its signer id (the key
// context set on the digest context stays the caller's to free).
struct CDigestCtx {
    PkeyCtx pkey{nullptr, EVP_PKEY_CTX_free};  // goes after the digest context
    MdCtx md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    CDigestCtx(EVP_PKEY* key, const EVP_MD* digest, const std::string* id, bool sign) {
        if (id != nullptr) {
            pkey.reset(EVP_PKEY_CTX_new(key, nullptr));
            // The id goes on the key context, and that context on the digest context, before the
            // init call below; otherwise init would make a key context of its own without this id.
            // With a null id that is what happens, and the digest context owns it.
            EVP_PKEY_CTX_set1_id(pkey.get(), id->data(), id->size());
            EVP_MD_CTX_set_pkey_ctx(md.get(), pkey.get());
        }
        if (sign) {
            EVP_DigestSignInit(md.get(), nullptr, digest, nullptr, key);
        } else {
            EVP_DigestVerifyInit(md.get(), nullptr, digest, nullptr, key);
        }
    }
};

Pt PointOf(const EC_GROUP* g, const BlkAsymKeyTag& key, BN_CTX* ctx) {
    Pt p(EC_POINT_new(g), EC_POINT_free);
    EC_POINT_set_affine_coordinates(g, p.get(), BnOf(key.sm2.x).get(), BnOf(key.sm2.y).get(), ctx);
    return p;
}

// x̄ = 2^127 + (x mod 2^127).
Bn XBar(const uint8_t* x) {
    Bn v = BnOf(x);
    // Keeps bits 0 to 126, then sets bit 127, so the factor lies between 2^127 and 2^128 - 1: x =
    // 2^200 + 5 becomes 2^127 + 5.
    BN_mask_bits(v.get(), 127);
    BN_set_bit(v.get(), 127);
    return v;
}

Bytes Sm3(const Bytes& data) {
    Bytes h(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), h.data(), &n, EVP_sm3(), nullptr);
    return h;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), from the curve's own parameters.
Bytes ZOf(const std::string& id, const BlkAsymKeyTag& key) {
    Group g(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    BnCtx ctx(BN_CTX_new(), BN_CTX_free);
    Bn p(BN_new(), BN_free), a(BN_new(), BN_free), b(BN_new(), BN_free);
    Bn gx(BN_new(), BN_free), gy(BN_new(), BN_free);
    EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), ctx.get());
    EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx.get(), gy.get(),
                                    ctx.get());
    // The length is in bits, as two big-endian bytes: a 16-character id gives 128, or 00 80. It
    // fits only for ids shorter than 8,192 bytes. With six 32-byte numbers after it, that id makes
    // 2 + 16 + 192 = 210 bytes to hash.
    const uint16_t bits = static_cast<uint16_t>(id.size() * 8);
    Bytes in = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    in.insert(in.end(), id.begin(), id.end());
    for (const Bn* v : {&a, &b, &gx, &gy}) {
        uint8_t buf[32];
        PutBn(*v, buf, 32);
        in.insert(in.end(), buf, buf + 32);
    }
    in.insert(in.end(), key.sm2.x, key.sm2.x + 32);
    in.insert(in.end(), key.sm2.y, key.sm2.y + 32);
    return Sm3(in);
}

}  // namespace

CHostKey::~CHostKey() {
    // Runs before the members are destroyed; OpenSSL's own copy of the private key goes with pkey
    // through its deleter.
    KvMemSafeClear(&record, sizeof(record));
}

BlkAsymKeyTag CHostKey::Public() const {
    // Starts from zeros and copies public fields by name, so private parts stay out without having
    // to be cleared. Any algorithm other than RSA is treated as SM2.
    BlkAsymKeyTag pub = {};
    pub.algorithm = record.algorithm;
    pub.keyLen = record.keyLen;
    if (record.algorithm == KV_ASYM_RSA) {
        pub.rsa.eLen = record.rsa.eLen;
        memcpy(pub.rsa.e, record.rsa.e, sizeof(pub.rsa.e));
        memcpy(pub.rsa.n, record.rsa.n, sizeof(pub.rsa.n));
    } else {
        memcpy(pub.sm2.x, record.sm2.x, 32);
        memcpy(pub.sm2.y, record.sm2.y, 32);
    }
    return pub;
}

void MakeRsa(uint32_t bits, CHostKey* key) {
    key->pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    EVP_PKEY* p = key->pkey.get();
    BlkAsymKeyTag& r = key->record;
    // The modulus and d take k bytes, the primes and CRT values half of that: 2,048 bits give 256
    // and 128. The exponent is stored at its own length instead, so 65537 takes 3 bytes.
    const uint32_t k = bits / 8;
    r.algorithm = KV_ASYM_RSA;
    r.keyLen = k;
    const Bn e = GetBn(p, OSSL_PKEY_PARAM_RSA_E);
    r.rsa.eLen = static_cast<uint32_t>(BN_num_bytes(e.get()));
    PutBn(e, r.rsa.e, r.rsa.eLen);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_N), r.rsa.n, k);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_D), r.rsa.d, k);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_FACTOR1), r.rsa.p, k / 2);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_FACTOR2), r.rsa.q, k / 2);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_EXPONENT1), r.rsa.dp, k / 2);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_EXPONENT2), r.rsa.dq, k / 2);
    PutBn(GetBn(p, OSSL_PKEY_PARAM_RSA_COEFFICIENT1), r.rsa.qinv, k / 2);
}

void MakeSm2(CHostKey* key) {
    key->pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    EVP_PKEY* p = key->pkey.get();
    BlkAsymKeyTag& r = key->record;
    r.algorithm = KV_ASYM_SM2;
    r.keyLen = KV_SM2_KEY_LEN;
    PutBn(GetBn(p, OSSL_PKEY_PARAM_PRIV_KEY), r.sm2.d, 32);
    // The public key comes as an uncompressed point, one format byte followed by x and y, which
    // puts x at offset 1 and y at 33.
    uint8_t point[65] = {};
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(p, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &n);
    memcpy(r.sm2.x, point + 1, 32);
    memcpy(r.sm2.y, point + 33, 32);
}

bool VerifyRsa(const BlkAsymKeyTag& pub, const EVP_MD* md, const Bytes& data, const Bytes& sig) {
    PKey pkey = KvOpsTest::RsaPublic(pub);
    CDigestCtx mctx(pkey.get(), md, nullptr, false);
    // OpenSSL returns 0 for a mismatch and may return a negative value for an error; comparing
    // with 1 turns both into false.
    return EVP_DigestVerify(mctx.md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

bool VerifySm2(const BlkAsymKeyTag& pub, const std::string& id, const Bytes& data,
               const Bytes& sig) {
    // SigDer below gets only a pointer, so the length must be checked before the call.
    if (sig.size() != 64) {
        return false;
    }
    PKey pkey = KvOpsTest::Sm2Public(pub);
    CDigestCtx mctx(pkey.get(), EVP_sm3(), &id, false);
    const Bytes der = KvOpsTest::SigDer(sig.data());
    return EVP_DigestVerify(mctx.md.get(), der.data(), der.size(), data.data(), data.size()) == 1;
}

bool VerifySm2Digest(const BlkAsymKeyTag& pub, const Bytes& digest, const Bytes& sig) {
    if (sig.size() != 64) {
        return false;
    }
    PKey pkey = KvOpsTest::Sm2Public(pub);
    // A plain key context takes its input as the finished digest; a digest context would hash it
    // again, with Z in front.
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
    const Bytes der = KvOpsTest::SigDer(sig.data());
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

Bytes SignRsa(const CHostKey& key, const EVP_MD* md, const Bytes& data) {
    CDigestCtx mctx(key.pkey.get(), md, nullptr, true);
    // 512 bytes hold the signature of a 4,096-bit key. The call takes the room in n and leaves the
    // real length there, 256 for a 2,048-bit key.
    Bytes sig(512);
    size_t n = sig.size();
    EVP_DigestSign(mctx.md.get(), sig.data(), &n, data.data(), data.size());
    sig.resize(n);
    return sig;
}

Bytes SignSm2(const CHostKey& key, const std::string& id, const Bytes& data) {
    CDigestCtx mctx(key.pkey.get(), EVP_sm3(), &id, true);
    // DER needs at most 72 bytes here: a 2-byte header and two INTEGERs of up to 35 bytes each.
    Bytes der(128);
    size_t n = der.size();
    EVP_DigestSign(mctx.md.get(), der.data(), &n, data.data(), data.size());
    der.resize(n);
    return RsOf(der);
}

Bytes Sm2Encrypt(const BlkAsymKeyTag& pub, const Bytes& plain) {
    PKey pkey = KvOpsTest::Sm2Public(pub);
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    size_t n = 0;
    // The first call only asks for a sufficient size; the second sets n to the length written,
    // which can be smaller because DER INTEGERs vary in length. The parser below is therefore
    // given n.
    EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size());
    Bytes der(n);
    EVP_PKEY_encrypt(ctx.get(), der.data(), &n, plain.data(), plain.size());
    // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
    const unsigned char* p = der.data();
    STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(n));
    Bytes raw;
    if (seq != nullptr && sk_ASN1_TYPE_num(seq) == 4) {
        const ASN1_OCTET_STRING* hash = sk_ASN1_TYPE_value(seq, 2)->value.octet_string;
        const ASN1_OCTET_STRING* cipher = sk_ASN1_TYPE_value(seq, 3)->value.octet_string;
        // A 16-byte plain text gives 64 + 32 + 16 = 112 bytes. The coordinates go through BIGNUMs
        // because a DER INTEGER may carry an extra zero byte or lack leading ones, while the raw
        // form needs exactly 32.
        raw.resize(64 + size_t(hash->length) + size_t(cipher->length));
        for (int i = 0; i < 2; ++i) {
            Bn v(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr), BN_free);
            BN_bn2binpad(v.get(), raw.data() + 32 * i, 32);
        }
        memcpy(raw.data() + 64, hash->data, size_t(hash->length));
        memcpy(raw.data() + 64 + hash->length, cipher->data, size_t(cipher->length));
    }
    // Frees the elements too, so hash and cipher, which point into them, must be copied first.
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return raw;
}

Bytes C1C2C3(const Bytes& c) {
    // Needs at least 96 bytes. Of 112, bytes 0-63 stay, the cipher at 96-111 moves to 64-79, and
    // the hash at 64-95 moves to 80-111.
    Bytes out(c.size());
    std::copy(c.begin(), c.begin() + 64, out.begin());
    std::copy(c.begin() + 96, c.end(), out.begin() + 64);
    std::copy(c.begin() + 64, c.begin() + 96, out.end() - 32);
    return out;
}

Bytes Sm2Decrypt(const CHostKey& key, const Bytes& c) {
    // Back into OpenSSL's DER form.
    ASN1_INTEGER* x = BN_to_ASN1_INTEGER(BnOf(c.data()).get(), nullptr);
    // The input must hold at least 96 bytes, 32 each for x, y and the hash; what follows is the
    // cipher, and its length is found by subtraction.
    ASN1_INTEGER* y = BN_to_ASN1_INTEGER(BnOf(c.data() + 32).get(), nullptr);
    ASN1_OCTET_STRING* hash = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING* cipher = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(hash, c.data() + 64, 32);
    ASN1_OCTET_STRING_set(cipher, c.data() + 96, static_cast<int>(c.size() - 96));
    STACK_OF(ASN1_TYPE)* seq = sk_ASN1_TYPE_new_null();
    for (auto [type, value] : {std::pair<int, void*>{V_ASN1_INTEGER, x},
                               {V_ASN1_INTEGER, y},
                               {V_ASN1_OCTET_STRING, hash},
                               {V_ASN1_OCTET_STRING, cipher}}) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        // The ASN1_TYPE takes ownership of the value, so the one sk_ASN1_TYPE_pop_free below
        // releases all four parts and they must not be freed separately.
        ASN1_TYPE_set(t, type, value);
        sk_ASN1_TYPE_push(seq, t);
    }
    unsigned char* der = nullptr;
    const int derLen = i2d_ASN1_SEQUENCE_ANY(seq, &der);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    Bytes plain(c.size());
    size_t n = plain.size();
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, der, static_cast<size_t>(derLen)) != 1) {
        n = 0;
    }
    OPENSSL_free(der);
    plain.resize(n);
    return plain;
}

Bytes RsaDecrypt(const CHostKey& key, const Bytes& cipher) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    // The padding can be set only after the init call has chosen the operation. It costs at least
    // 11 bytes, so a 256-byte cipher yields at most 245.
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    Bytes plain(cipher.size());
    size_t n = plain.size();
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, cipher.data(), cipher.size()) != 1) {
        n = 0;
    }
    plain.resize(n);
    return plain;
}

Bytes AgreedKey(const BlkAsymKeyTag& ownStatic, const BlkAsymKeyTag& ownTemp,
                const BlkAsymKeyTag& peerStatic, const BlkAsymKeyTag& peerTemp,
                const std::string& initiatorId, const BlkAsymKeyTag& initiatorStatic,
                const std::string& responderId, const BlkAsymKeyTag& responderStatic,
                size_t length) {
    // Own and peer decide the point arithmetic, initiator and responder only the order of the Z
    // values. Both sides reach the same V, because each multiplies by its own t a point that
    // equals the other's t times the generator.
    Group g(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    BnCtx ctx(BN_CTX_new(), BN_CTX_free);
    const BIGNUM* order = EC_GROUP_get0_order(g.get());
    // t = d + x̄(R)·r mod n
    Bn t(BN_new(), BN_free);
    BN_mod_mul(t.get(), XBar(ownTemp.sm2.x).get(), BnOf(ownTemp.sm2.d).get(), order, ctx.get());
    BN_mod_add(t.get(), t.get(), BnOf(ownStatic.sm2.d).get(), order, ctx.get());
    // V = t·(P' + x̄(R')·R')
    Pt sum(EC_POINT_new(g.get()), EC_POINT_free);
    // The null argument leaves out the generator term, so this gives x̄(R')·R' alone; the peer's
    // static point is added next.
    EC_POINT_mul(g.get(), sum.get(), nullptr, PointOf(g.get(), peerTemp, ctx.get()).get(),
                 XBar(peerTemp.sm2.x).get(), ctx.get());
    EC_POINT_add(g.get(), sum.get(), sum.get(), PointOf(g.get(), peerStatic, ctx.get()).get(),
                 ctx.get());
    Pt v(EC_POINT_new(g.get()), EC_POINT_free);
    EC_POINT_mul(g.get(), v.get(), nullptr, sum.get(), t.get(), ctx.get());
    Bn xv(BN_new(), BN_free), yv(BN_new(), BN_free);
    EC_POINT_get_affine_coordinates(g.get(), v.get(), xv.get(), yv.get(), ctx.get());
    // The seed grows to 128 bytes: xV, yV, ZA and ZB, 32 each. Both sides must hash the same
    // order, whichever role they have.
    Bytes seed(64);
    PutBn(xv, seed.data(), 32);
    PutBn(yv, seed.data() + 32, 32);
    const Bytes zA = ZOf(initiatorId, initiatorStatic);
    const Bytes zB = ZOf(responderId, responderStatic);
    seed.insert(seed.end(), zA.begin(), zA.end());
    seed.insert(seed.end(), zB.begin(), zB.end());
    // The key-derivation function of GM/T 0003 is ANSI X9.63's with SM3.
    Bytes key(length);
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(
        EVP_KDF_fetch(nullptr, "X963KDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> kctx(EVP_KDF_CTX_new(kdf.get()),
                                                                   EVP_KDF_CTX_free);
    // The parameters point at this array and at seed, so both must outlive the derivation. The
    // size 0 given for the name makes OpenSSL measure the string itself.
    char digest[] = "SM3";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, seed.data(), seed.size()),
        OSSL_PARAM_construct_end()};
    // A KDF that could not be fetched also ends here, since its context is then null.
    if (kctx == nullptr || EVP_KDF_derive(kctx.get(), key.data(), key.size(), params) != 1) {
        key.clear();
    }
    return key;
}

}  // namespace KvSlotKeyTest
