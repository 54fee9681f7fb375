#include "KvSimVerify.h"

namespace KvSim {

bool RsaVerifies(EVP_PKEY* key, const Bytes& message, const Bytes& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool Sm2Verifies(EVP_PKEY* key, const Bytes& id, const Bytes& message, const Bytes& rs) {
    // r and s into the DER form OpenSSL reads.
    const auto integer = [](Bytes v) {
        while (v.size() > 1 && v[0] == 0 && (v[1] & 0x80) == 0) {
            v.erase(v.begin());
        }
        if (v[0] & 0x80) {
            v.insert(v.begin(), 0);
        }
        v.insert(v.begin(), {0x02, static_cast<uint8_t>(v.size())});
        return v;
    };
    Bytes der = integer(Bytes(rs.begin(), rs.begin() + 32));
    Append(der, integer(Bytes(rs.begin() + 32, rs.end())));
    der.insert(der.begin(), {0x30, static_cast<uint8_t>(der.size())});
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sm3(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, der.data(), der.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

bool CertIssuedBy(X509* cert, X509* ca) {
    EVP_PKEY* key = X509_get0_pubkey(ca);
    if (key != nullptr && EVP_PKEY_is_a(key, "SM2")) {
        static const char kDefaultId[] = "1234567812345678";
        ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
        if (id == nullptr ||
            ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kDefaultId),
                                  sizeof kDefaultId - 1) != 1) {
            ASN1_OCTET_STRING_free(id);
            return false;
        }
        X509_set0_distinguishing_id(cert, id);
    }
    return key != nullptr && X509_verify(cert, key) == 1;
}

}  // namespace KvSim
