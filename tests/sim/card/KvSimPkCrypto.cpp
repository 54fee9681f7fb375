#include "KvSimPkCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>

#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

struct BlkCtxFreeTag {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_MD* c) const { EVP_MD_free(c); }
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(FILE* f) const { std::fclose(f); }
};
template <typename T>
using Own = std::unique_ptr<T, BlkCtxFreeTag>;

using PkeyCtx = Own<EVP_PKEY_CTX>;

PkeyCtx CtxOf(EVP_PKEY* key) {
    return PkeyCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
}

Own<BIGNUM> Bn(const Bytes& v) {
    return Own<BIGNUM>(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
}

SimPkey FromData(const char* type, OSSL_PARAM_BLD* bld, int selection) {
    Own<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) {
        return nullptr;
    }
    return SimPkey(key);
}

bool RsaRaw(EVP_PKEY* key, bool pub, const Bytes& block, Bytes* out) {
    PkeyCtx ctx = CtxOf(key);
    const size_t n = RsaSize(key);
    size_t len = n;
    out->assign(n, 0);
    const bool ok =
        ctx != nullptr && block.size() == n &&
        (pub ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
        (pub ? EVP_PKEY_encrypt(ctx.get(), out->data(), &len, block.data(), n)
             : EVP_PKEY_decrypt(ctx.get(), out->data(), &len, block.data(), n)) == 1;
    if (!ok) {
        out->clear();
        return false;
    }
    *out = FitLeft(Bytes(out->begin(), out->begin() + static_cast<long>(len)), n);
    return true;
}

// DER of the SM2 ciphertext: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }.
void DerLength(Bytes& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
}

void DerItem(Bytes& out, uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    DerLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

Bytes DerInteger(const Bytes& v) {
    size_t skip = 0;
    while (skip + 1 < v.size() && v[skip] == 0) {
        ++skip;
    }
    Bytes out(v.begin() + static_cast<long>(skip), v.end());
    if (out[0] & 0x80) {
        out.insert(out.begin(), 0);
    }
    return out;
}

bool DerRead(const Bytes& in, size_t* at, uint8_t tag, Bytes* value) {
    if (*at + 2 > in.size() || in[*at] != tag) {
        return false;
    }
    size_t pos = *at + 1;
    size_t n = in[pos++];
    if (n == 0x81 || n == 0x82) {
        const size_t width = n & 0x7F;
        if (pos + width > in.size()) {
            return false;
        }
        n = 0;
        for (size_t i = 0; i < width; ++i) {
            n = n << 8 | in[pos++];
        }
    } else if (n > 0x80) {
        return false;
    }
    if (pos + n > in.size()) {
        return false;
    }
    value->assign(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
    *at = pos + n;
    return true;
}

}  // namespace

Bytes FitLeft(const Bytes& value, size_t width) {
    if (value.size() >= width) {
        return Bytes(value.end() - static_cast<long>(width), value.end());
    }
    Bytes out(width - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

const char* HashOfCode(uint8_t code) {
    static const char* const kNames[] = {nullptr, "SM3", "SHA1", "SHA256", "SHA384", "SHA512"};
    return code < 6 ? kNames[code] : nullptr;
}

Bytes Digest(const char* name, const Bytes& data) {
    Own<EVP_MD> md(EVP_MD_fetch(nullptr, name, nullptr));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), out, &len, md.get(), nullptr) != 1) {
        return {};
    }
    return Bytes(out, out + len);
}

Bytes HmacSha256(const Bytes& key, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out,
             &len) == nullptr) {
        return {};
    }
    return Bytes(out, out + len);
}

bool Cipher(const char* name, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in,
            Bytes* out) {
    Own<EVP_CIPHER> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || ctx == nullptr ||
        static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())) != key.size() ||
        static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher.get())) != iv.size() ||
        in.size() % static_cast<size_t>(EVP_CIPHER_get_block_size(cipher.get())) != 0) {
        return false;
    }
    out->assign(in.size() + 32, 0);
    int len = 0;
    int tail = 0;
    const bool ok =
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(),
                           encrypt ? 1 : 0, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), out->data(), &len, in.data(), static_cast<int>(in.size())) ==
            1 &&
        EVP_CipherFinal_ex(ctx.get(), out->data() + len, &tail) == 1;
    out->resize(ok ? static_cast<size_t>(len + tail) : 0);
    return ok;
}

SimPkey RsaGenerate(unsigned bits) {
    return SimPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

SimPkey RsaPublic(const Bytes& modulus, const Bytes& exponent) {
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    Own<BIGNUM> n = Bn(modulus);
    Own<BIGNUM> e = Bn(exponent);
    if (bld == nullptr || n == nullptr || e == nullptr || BN_is_zero(e.get()) ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return nullptr;
    }
    return FromData("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

SimPkey RsaPrivate(const Bytes (&parts)[8]) {
    static const char* const kNames[] = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
        OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    Own<BIGNUM> bns[8];
    for (size_t i = 0; i < 8; ++i) {
        bns[i] = Bn(parts[i]);
        if (bld == nullptr || bns[i] == nullptr ||
            OSSL_PARAM_BLD_push_BN(bld.get(), kNames[i], bns[i].get()) != 1) {
            return nullptr;
        }
    }
    SimPkey key = FromData("RSA", bld.get(), EVP_PKEY_KEYPAIR);
    // Parts that do not belong together make no key.
    PkeyCtx check = key != nullptr ? CtxOf(key.get()) : nullptr;
    return check != nullptr && EVP_PKEY_pairwise_check(check.get()) == 1 ? std::move(key) : nullptr;
}

namespace {
Bytes BnParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) {
        return {};
    }
    Own<BIGNUM> owned(n);
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}
}  // namespace

Bytes RsaModulus(const EVP_PKEY* key) {
    return BnParam(key, OSSL_PKEY_PARAM_RSA_N);
}

Bytes RsaExponent(const EVP_PKEY* key) {
    return BnParam(key, OSSL_PKEY_PARAM_RSA_E);
}

Bytes RsaSignDigest(EVP_PKEY* key, const char* md, const Bytes& digest) {
    PkeyCtx ctx = CtxOf(key);
    Own<EVP_MD> type(EVP_MD_fetch(nullptr, md, nullptr));
    Bytes sig(RsaSize(key));
    size_t len = sig.size();
    if (ctx == nullptr || type == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), type.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1) {
        return {};
    }
    sig.resize(len);
    return sig;
}

size_t RsaSize(const EVP_PKEY* key) {
    return static_cast<size_t>(EVP_PKEY_get_size(key));
}

bool RsaRawPublic(EVP_PKEY* key, const Bytes& block, Bytes* out) {
    return RsaRaw(key, true, block, out);
}

bool RsaRawPrivate(EVP_PKEY* key, const Bytes& block, Bytes* out) {
    return RsaRaw(key, false, block, out);
}

Bytes PadType1(const Bytes& data, size_t size) {
    Bytes block(size, 0xFF);
    block[0] = 0;
    block[1] = 1;
    block[size - data.size() - 1] = 0;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

Bytes PadType2(const Bytes& data, size_t size) {
    Bytes block(size, 0);
    block[1] = 2;
    for (size_t i = 2; i + data.size() + 1 < size; ++i) {
        do {
            RandomBytes(&block[i], 1);
        } while (block[i] == 0);
    }
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

namespace {
bool Unpad(const Bytes& block, uint8_t type, Bytes* data) {
    if (block.size() < 11 || block[0] != 0 || block[1] != type) {
        return false;
    }
    size_t i = 2;
    while (i < block.size() && block[i] != 0) {
        if (type == 1 && block[i] != 0xFF) {
            return false;
        }
        ++i;
    }
    if (i < 10 || i == block.size()) {
        return false;
    }
    data->assign(block.begin() + static_cast<long>(i + 1), block.end());
    return true;
}
}  // namespace

bool UnpadType1(const Bytes& block, Bytes* data) {
    return Unpad(block, 1, data);
}

bool UnpadType2(const Bytes& block, Bytes* data) {
    return Unpad(block, 2, data);
}

Bytes Sha1DigestInfo(const Bytes& digest) {
    Bytes out = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    Append(out, digest);
    return out;
}

bool RsaVerifyDigest(EVP_PKEY* key, const char* md, const Bytes& digest, const Bytes& sig) {
    PkeyCtx ctx = CtxOf(key);
    Own<EVP_MD> type(EVP_MD_fetch(nullptr, md, nullptr));
    return ctx != nullptr && type != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), type.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

SimPkey Sm2Generate() {
    return SimPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

Bytes Sm2PublicXY(const EVP_PKEY* key) {
    uint8_t point[1 + 2 * kSm2Coord];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &len) !=
            1 ||
        len != sizeof(point)) {
        return {};
    }
    return Bytes(point + 1, point + len);
}

namespace {
SimPkey Sm2Key(const Bytes* xy, const Bytes* d) {
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (bld == nullptr ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1) {
        return nullptr;
    }
    Bytes point;
    if (xy != nullptr) {
        point.push_back(0x04);
        point.insert(point.end(), xy->begin(), xy->end());
        if (xy->size() != 2 * kSm2Coord ||
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                             point.size()) != 1) {
            return nullptr;
        }
    }
    Own<BIGNUM> priv = d != nullptr ? Bn(*d) : nullptr;
    if (d != nullptr &&
        (priv == nullptr ||
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)) {
        return nullptr;
    }
    return FromData("SM2", bld.get(), d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}
}  // namespace

SimPkey Sm2Public(const Bytes& xy) {
    return Sm2Key(&xy, nullptr);
}

SimPkey Sm2Private(const Bytes& d) {
    // OpenSSL wants the public point given with the scalar: d times the base point.
    struct BlkEcFreeTag {
        void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
        void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    };
    std::unique_ptr<EC_GROUP, BlkEcFreeTag> group(EC_GROUP_new_by_curve_name(NID_sm2));
    std::unique_ptr<EC_POINT, BlkEcFreeTag> point(group != nullptr ? EC_POINT_new(group.get())
                                                                   : nullptr);
    Own<BIGNUM> scalar = Bn(d);
    uint8_t encoded[1 + 2 * kSm2Coord];
    if (point == nullptr || scalar == nullptr || d.size() != kSm2Coord ||
        EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                           sizeof(encoded), nullptr) != sizeof(encoded)) {
        return nullptr;
    }
    const Bytes xy(encoded + 1, encoded + sizeof(encoded));
    return Sm2Key(&xy, &d);
}

Bytes Sm2PrivateScalar(const EVP_PKEY* key) {
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) {
        return {};
    }
    Own<BIGNUM> owned(d);
    Bytes out(kSm2Coord);
    BN_bn2binpad(d, out.data(), static_cast<int>(out.size()));
    return out;
}

Bytes Sm2SignDigest(EVP_PKEY* key, const Bytes& digest) {
    PkeyCtx ctx = CtxOf(key);
    uint8_t der[80];
    size_t len = sizeof(der);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &len, digest.data(), digest.size()) != 1) {
        return {};
    }
    const Bytes sig(der, der + len);
    Bytes seq;
    Bytes r;
    Bytes s;
    size_t at = 0;
    if (!DerRead(sig, &at, 0x30, &seq)) {
        return {};
    }
    at = 0;
    if (!DerRead(seq, &at, 0x02, &r) || !DerRead(seq, &at, 0x02, &s)) {
        return {};
    }
    Bytes out = FitLeft(r, kSm2Coord);
    const Bytes sFit = FitLeft(s, kSm2Coord);
    out.insert(out.end(), sFit.begin(), sFit.end());
    return out;
}

bool Sm2VerifyDigest(EVP_PKEY* key, const Bytes& digest, const Bytes& rs) {
    if (rs.size() != 2 * kSm2Coord) {
        return false;
    }
    Bytes body;
    DerItem(body, 0x02, DerInteger(Bytes(rs.begin(), rs.begin() + kSm2Coord)));
    DerItem(body, 0x02, DerInteger(Bytes(rs.begin() + kSm2Coord, rs.end())));
    Bytes der;
    DerItem(der, 0x30, body);
    PkeyCtx ctx = CtxOf(key);
    return ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

Bytes Sm2Z(const Bytes& xy, const Bytes& id) {
    static const char* const kCurve[] = {
        "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",  // a
        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",  // b
        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",  // Gx
        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",  // Gy
    };
    Bytes z;
    const size_t bits = id.size() * 8;
    z.push_back(static_cast<uint8_t>(bits >> 8));
    z.push_back(static_cast<uint8_t>(bits));
    z.insert(z.end(), id.begin(), id.end());
    for (const char* hex : kCurve) {
        for (size_t i = 0; i < 64; i += 2) {
            z.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
        }
    }
    z.insert(z.end(), xy.begin(), xy.end());
    return Digest("SM3", z);
}

bool Sm2Encrypt(EVP_PKEY* key, const Bytes& message, BlkSimSm2CipherTag* out) {
    PkeyCtx ctx = CtxOf(key);
    size_t len = 0;
    if (ctx == nullptr || message.empty() || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
        return false;
    }
    Bytes der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, message.data(), message.size()) != 1) {
        return false;
    }
    der.resize(len);
    Bytes seq;
    Bytes x;
    Bytes y;
    size_t at = 0;
    if (!DerRead(der, &at, 0x30, &seq)) {
        return false;
    }
    at = 0;
    if (!DerRead(seq, &at, 0x02, &x) || !DerRead(seq, &at, 0x02, &y) ||
        !DerRead(seq, &at, 0x04, &out->c3) || !DerRead(seq, &at, 0x04, &out->c2)) {
        return false;
    }
    out->c1 = FitLeft(x, kSm2Coord);
    const Bytes yFit = FitLeft(y, kSm2Coord);
    out->c1.insert(out->c1.end(), yFit.begin(), yFit.end());
    return true;
}

bool Sm2Decrypt(EVP_PKEY* key, const BlkSimSm2CipherTag& cipher, Bytes* message) {
    if (cipher.c1.size() != 2 * kSm2Coord || cipher.c3.size() != 32 || cipher.c2.empty()) {
        return false;
    }
    Bytes body;
    DerItem(body, 0x02, DerInteger(Bytes(cipher.c1.begin(), cipher.c1.begin() + kSm2Coord)));
    DerItem(body, 0x02, DerInteger(Bytes(cipher.c1.begin() + kSm2Coord, cipher.c1.end())));
    DerItem(body, 0x04, cipher.c3);
    DerItem(body, 0x04, cipher.c2);
    Bytes der;
    DerItem(der, 0x30, body);
    PkeyCtx ctx = CtxOf(key);
    size_t len = der.size();
    message->assign(len, 0);
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), message->data(), &len, der.data(), der.size()) != 1) {
        message->clear();
        return false;
    }
    message->resize(len);
    return true;
}

Bytes PrivateDer(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(key, &der);
    if (len <= 0) {
        return {};
    }
    Bytes out(der, der + len);
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    return out;
}

SimPkey FromPrivateDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return SimPkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

SimPkey FromPem(const std::string& path) {
    Own<FILE> f(std::fopen(path.c_str(), "r"));
    return f == nullptr ? nullptr
                        : SimPkey(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
}

}  // namespace KvSim
