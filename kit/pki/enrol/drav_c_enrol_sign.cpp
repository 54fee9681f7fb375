/*
 * Signs data with the key of the container that the caller has already opened. Both exports go
 * through one helper, which either hands the raw data to the token library or has it prepared
 * first and signs the result, depending on the context's type. RSA signatures are returned as the
 * token gives them, while SM2 ones are rebuilt from raw r and s into DER.
 */
#include "pki/enrol/drav_c_enrol_sign.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

// Libraries of this configured type take the raw data and hash it themselves.
constexpr uint32_t kRawDataType = 10;
constexpr uint32_t kSm2Half = 32;
constexpr uint32_t kWorkSize = 1024;

struct EcdsaSigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};

// The token's signature of data: the prepared value signed, or the raw data on type 10.
long l_sign(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length, const uint32_t* hashCode,
            std::vector<unsigned char>* signature) {
    signature->assign(kWorkSize, 0);
    uint32_t signatureLength = kWorkSize;
    long rc = 0;
    // SM2 passes a null hash code: this branch forwards the null pointer, the other one turns it
    // into 0.
    if (ctx->type == kRawDataType) {
        rc =
            GM_SKF_CTX_SignHashEx(ctx, data, length, signature->data(), &signatureLength, hashCode);
    } else {
        unsigned char value[kWorkSize];
        uint32_t valueLength = sizeof value;
        rc = GM_SKF_CTX_DataOnPretreatment(ctx, data, length, value, &valueLength,
                                           hashCode != nullptr ? *hashCode : 0);
        if (rc == 0) {
            rc = GM_SKF_CTX_SignHash(ctx, value, valueLength, signature->data(), &signatureLength);
        }
    }
    // On failure the vector is left empty, so no working bytes pass for a signature.
    signature->resize(rc == 0 ? signatureLength : 0);
    return rc;
}

}  // namespace

long drav_c_enrol_signRsa(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                          uint32_t hashCode, std::vector<unsigned char>* signature) {
    return l_sign(ctx, data, length, &hashCode, signature);
}

long drav_c_enrol_signSm2(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                          std::vector<unsigned char>* signature) {
    std::vector<unsigned char> rs;
    const long rc = l_sign(ctx, data, length, nullptr, &rs);
    if (rc != 0) {
        return rc;
    }
    // The token's SM2 form is r and s at 32 bytes each, so anything but 64 bytes cannot be split
    // below.
    if (rs.size() != 2 * kSm2Half) {
        return DRAV_E_SIGN;
    }
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs.data(), kSm2Half, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + kSm2Half, kSm2Half, nullptr);
    // ECDSA_SIG_set0 takes r and s over only when it succeeds, so the failure path frees them
    // itself; BN_free accepts null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return DRAV_E_MEMORY;
    }
    unsigned char* der = nullptr;
    // The DER length varies with the numbers: when r and s both have their top bit set, each needs
    // a zero octet, giving 2 + 2 * (2 + 33) = 72 bytes.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0) {
        return DRAV_E_MEMORY;
    }
    signature->assign(der, der + derLength);
    OPENSSL_free(der);
    return 0;
}
