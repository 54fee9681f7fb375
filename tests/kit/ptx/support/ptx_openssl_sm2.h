// OpenSSL's own SM2 as the peer of the collaborative module's tests and fuzz targets: keys made
// from a private scalar or a public point, encryption, decryption, signing and verification
// with the default user ID set explicitly (OpenSSL 3 does not assume it). Header-only, so that
// the fuzz build (without GoogleTest) uses it too.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ptx_test {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline constexpr const char* kSm2DefaultId = "1234567812345678";

namespace detail {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A key from its parts: a 65-byte point, and the private scalar when d is not null.
inline Pkey FromParts(const uint8_t* point, const uint8_t* d) {
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    std::unique_ptr<BIGNUM, BnFree> priv(d != nullptr ? BN_bin2bn(d, 32, nullptr) : nullptr);
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 65) != 1 ||
        (priv && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

}  // namespace detail

// d G on OpenSSL's built-in SM2 curve, as a 65-byte point.
inline std::vector<uint8_t> Sm2PublicPoint(const uint8_t* d) {
    using namespace detail;
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_sm2));
    std::unique_ptr<EC_POINT, PointFree> p(group ? EC_POINT_new(group.get()) : nullptr);
    std::unique_ptr<BIGNUM, BnFree> k(BN_bin2bn(d, 32, nullptr));
    std::vector<uint8_t> out(65);
    if (!p || !k || EC_POINT_mul(group.get(), p.get(), k.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), 65,
                           nullptr) != 65) {
        return {};
    }
    return out;
}

inline Pkey Sm2PrivateKey(const uint8_t* d) {
    const std::vector<uint8_t> point = Sm2PublicPoint(d);
    return point.empty() ? nullptr : detail::FromParts(point.data(), d);
}

inline Pkey Sm2PublicKey(const uint8_t* point) {
    return detail::FromParts(point, nullptr);
}

// The private key d of a joint key: 1 + d = (d1 d2)^-1 mod n.
inline std::vector<uint8_t> Sm2JointPrivateKey(const uint8_t* d1, const uint8_t* d2) {
    using namespace detail;
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_sm2));
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    std::unique_ptr<BIGNUM, BnFree> a(BN_bin2bn(d1, 32, nullptr)), b(BN_bin2bn(d2, 32, nullptr)),
        d(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    std::vector<uint8_t> out(32);
    const bool ok = BN_mod_mul(d.get(), a.get(), b.get(), n, ctx) == 1 &&
                    BN_mod_inverse(d.get(), d.get(), n, ctx) != nullptr &&
                    BN_sub_word(d.get(), 1) == 1 && BN_bn2binpad(d.get(), out.data(), 32) == 32;
    BN_CTX_free(ctx);
    return ok ? out : std::vector<uint8_t>{};
}

// SM2 encryption or decryption with OpenSSL (DER SM2_Ciphertext_Structure); false on failure.
inline bool OpenSslSm2Crypt(EVP_PKEY* key, bool encrypt, const uint8_t* in, size_t inLen,
                            std::vector<uint8_t>& out) {
    std::unique_ptr<EVP_PKEY_CTX, detail::PctxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = 0;
    if (!ctx ||
        (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1) {
        return false;
    }
    auto run = [&](uint8_t* buffer) {
        return encrypt ? EVP_PKEY_encrypt(ctx.get(), buffer, &length, in, inLen)
                       : EVP_PKEY_decrypt(ctx.get(), buffer, &length, in, inLen);
    };
    if (run(nullptr) != 1) {
        return false;
    }
    out.resize(length);
    if (run(out.data()) != 1) {
        return false;
    }
    out.resize(length);
    return true;
}

// An SM3-with-SM2 signature context with the user ID set. The digest context does not own
// the key context it is given, so both are held here.
struct Sm2DigestContext {
    Sm2DigestContext(EVP_PKEY* key, bool sign, const char* id)
        : pctx(EVP_PKEY_CTX_new(key, nullptr)), md(EVP_MD_CTX_new()) {
        if (!pctx || !md || EVP_PKEY_CTX_set1_id(pctx.get(), id, std::strlen(id)) != 1) {
            return;
        }
        EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
        ok = (sign ? EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key)
                   : EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key)) == 1;
    }
    std::unique_ptr<EVP_PKEY_CTX, detail::PctxFree> pctx;
    std::unique_ptr<EVP_MD_CTX, detail::MdCtxFree> md;
    bool ok = false;
};

inline bool OpenSslSm2Verify(EVP_PKEY* key, const uint8_t* message, size_t messageLen,
                             const uint8_t* signature, size_t signatureLen,
                             const char* id = kSm2DefaultId) {
    Sm2DigestContext c(key, false, id);
    return c.ok && EVP_DigestVerify(c.md.get(), signature, signatureLen, message, messageLen) == 1;
}

inline std::vector<uint8_t> OpenSslSm2Sign(EVP_PKEY* key, const uint8_t* message, size_t messageLen,
                                           const char* id = kSm2DefaultId) {
    Sm2DigestContext c(key, true, id);
    size_t length = 0;
    std::vector<uint8_t> out;
    if (!c.ok || EVP_DigestSign(c.md.get(), nullptr, &length, message, messageLen) != 1) {
        return out;
    }
    out.resize(length);
    if (EVP_DigestSign(c.md.get(), out.data(), &length, message, messageLen) != 1) {
        return {};
    }
    out.resize(length);
    return out;
}

}  // namespace ptx_test

#include <openssl/x509.h>

namespace ptx_test {

// A self-signed certificate (DER) for the key, signed with SM3 for SM2 keys and SHA-256 for
// others; only its public key matters to the tests.
inline std::vector<uint8_t> SelfSignedCertificate(EVP_PKEY* key) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_NAME* name = cert ? X509_get_subject_name(cert.get()) : nullptr;
    const bool sm2 = EVP_PKEY_is_a(key, "SM2") == 1;
    std::vector<uint8_t> der;
    if (name == nullptr || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("ptx test"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        X509_sign(cert.get(), key, sm2 ? EVP_sm3() : EVP_sha256()) <= 0) {
        return der;
    }
    const int length = i2d_X509(cert.get(), nullptr);
    der.resize(length > 0 ? static_cast<size_t>(length) : 0);
    uint8_t* p = der.data();
    if (length <= 0 || i2d_X509(cert.get(), &p) != length) {
        der.clear();
    }
    return der;
}

}  // namespace ptx_test
