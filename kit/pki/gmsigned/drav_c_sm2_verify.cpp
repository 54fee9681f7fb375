// Verification of SM2 signed data.

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/gmsigned/sm2_asn1_def.h"
#include "pki/sign/drav_c_pkcs7_build.h"

namespace {

// Sixteen characters. The array also holds the closing NUL, so its length is taken as sizeof less
// one.
constexpr const char kDefaultUserId[] = "1234567812345678";

// SM2 with SM3 and the default signer ID.
bool l_sm2Verifies(EVP_PKEY* key, const unsigned char* data, size_t length,
                   const ASN1_OCTET_STRING* signature) {
    // The digest context borrows the key context: it goes first.
    DravPkeyCtx pctx(EVP_PKEY_CTX_new(key, nullptr));
    DravOssl<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
    // The ID has to be set before EVP_DigestVerifyInit, because SM2 hashes it into the message
    // digest ahead of the data.
    if (!md || !pctx ||
        EVP_PKEY_CTX_set1_id(pctx.get(), kDefaultUserId, sizeof(kDefaultUserId) - 1) != 1) {
        return false;
    }
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    // EVP_DigestVerify answers 0 for a mismatch and may answer a negative number for an error, so
    // only 1 counts as verified.
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), ASN1_STRING_get0_data(signature),
                            static_cast<size_t>(ASN1_STRING_length(signature)), data, length) == 1;
}

bool l_verifies(const unsigned char* data, uint32_t length, const unsigned char* der,
                uint32_t derLength) {
    const auto sign =
        drav_c_decodeWhole<DravOssl<SM2_Sign, SM2_Sign_free>>(d2i_SM2_Sign, der, derLength);
    if (!sign || !drav_c_isSm2Signed(sign.get()) ||
        sk_SM2_SIGN_INFO_num(sign->SM2_Sign_Infos) < 1) {
        return false;
    }
    const SM2_SIGN_INFO* info = sk_SM2_SIGN_INFO_value(sign->SM2_Sign_Infos, 0);
    // An absent certificate field is a null stack, whose count is -1, so it fails the same test as
    // an empty one.
    const int certificates = sk_X509_num(info->cert);
    if (certificates < 1 || sk_PKCS7_SIGNER_INFO_num(info->signer_info) < 1) {
        return false;
    }
    // The producers place the signer's certificate last.
    X509* signerCert = sk_X509_value(info->cert, certificates - 1);
    const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(info->signer_info, 0);
    // With attributes present the signature would cover their encoding instead of the content,
    // which is not computed here.
    if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
        return false;
    }
    const OPENSSL_STACK* attached = reinterpret_cast<const OPENSSL_STACK*>(info->contents->Data);
    const unsigned char* message = data;
    size_t messageLength = length;
    // The caller's data wins over attached content, and the two are not compared. Without it the
    // first attached OCTET STRING is the message. Detached content fails whether the list is
    // absent (-1) or empty (0).
    if (data == nullptr || length == 0) {
        if (OPENSSL_sk_num(attached) < 1) {
            return false;
        }
        const auto* octets = static_cast<const ASN1_OCTET_STRING*>(OPENSSL_sk_value(attached, 0));
        message = ASN1_STRING_get0_data(octets);
        messageLength = static_cast<size_t>(ASN1_STRING_length(octets));
    }
    // Borrowed from the certificate, which sign owns, so the key is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(signerCert);
    return key != nullptr && l_sm2Verifies(key, message, messageLength, si->enc_digest);
}

}  // namespace

long DRAV_C_VerifySm2SignWithPKCS7(const unsigned char* data, uint32_t length,
                                   const unsigned char* signedData, uint32_t signedLength) {
    return drav_c_barrier<long>(DRAV_E_SIGNATURE_INVALID, [&]() -> long {
        return l_verifies(data, length, signedData, signedLength) ? DRAV_OK
                                                                  : DRAV_E_SIGNATURE_INVALID;
    });
}
