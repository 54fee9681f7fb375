// The time-stamp token of a granted reply embedded in the signer of a PKCS#7 signedData.

#include <openssl/crypto.h>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/tsa/drav_c_timestamp.h"

namespace {

// Whether the token's imprint is the digest, by the imprint's own algorithm, of the signature.
bool l_imprintMatches(PKCS7* token, const ASN1_OCTET_STRING* signature) {
    // PKCS7_to_TS_TST_INFO gives null when the token is not signed data or does not carry a
    // TSTInfo, so such a token counts as a mismatch. The imprint, algorithm and expected digest
    // read below are borrowed from info and must not be freed.
    DravOssl<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(token));
    if (!info) {
        return false;
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_OCTET_STRING* expected = TS_MSG_IMPRINT_get_msg(imprint);
    const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The order of the tests matters: an algorithm unknown to OpenSSL stops before EVP_Digest, and
    // the lengths must agree before the bytes are compared. A SHA-256 imprint makes digestLength
    // 32, so an imprint of 20 bytes fails there and CRYPTO_memcmp never reads past it.
    return md != nullptr &&
           EVP_Digest(ASN1_STRING_get0_data(signature),
                      static_cast<size_t>(ASN1_STRING_length(signature)), digest, &digestLength, md,
                      nullptr) == 1 &&
           static_cast<int>(digestLength) == ASN1_STRING_length(expected) &&
           CRYPTO_memcmp(digest, ASN1_STRING_get0_data(expected), digestLength) == 0;
}

// The token's DER as the attribute's SEQUENCE value.
bool l_addToken(PKCS7_SIGNER_INFO* si, PKCS7* token) {
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(token, &der);
    ASN1_STRING* value = length > 0 ? ASN1_STRING_new() : nullptr;
    if (value == nullptr) {
        OPENSSL_free(der);
        return false;
    }
    // From here value owns der, so freeing value frees both. The DER already starts with its own
    // SEQUENCE header, which is why it can stand as the whole attribute value.
    ASN1_STRING_set0(value, der, length);
    if (PKCS7_add_attribute(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, value) != 1) {
        ASN1_STRING_free(value);
        return false;
    }
    // On success the attribute in si owns value, so nothing is released here.
    return true;
}

long l_embed(const unsigned char* response, uint32_t responseLength,
             const unsigned char* signedData, uint32_t signedLength, unsigned char* out,
             uint32_t* outLength) {
    if (response == nullptr || signedData == nullptr || outLength == nullptr) {
        return DRAV_MISSING;
    }
    DravTsResp reply = drav_c_decodeWhole<DravTsResp>(d2i_TS_RESP, response, responseLength);
    if (!reply) {
        return DRAV_MISSING;
    }
    const long status =
        ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(reply.get())));
    // Borrowed from reply, which therefore has to live until the token has been encoded into the
    // signer.
    PKCS7* token = TS_RESP_get_token(reply.get());
    if ((status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS) ||
        token == nullptr) {
        return DRAV_MISSING;
    }
    DravPkcs7 p7 = drav_c_decodeWhole<DravPkcs7>(d2i_PKCS7, signedData, signedLength);
    if (!p7 || !PKCS7_type_is_signed(p7.get())) {
        return DRAV_MISSING;
    }
    // An empty signer list gives null here, which the next test catches. Only the first signer is
    // stamped.
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    // The imprint is checked before the signer is changed. The token goes into the unsigned
    // attributes, which the signer's signature does not cover, so that signature stays valid.
    if (si == nullptr || !l_imprintMatches(token, si->enc_digest) || !l_addToken(si, token)) {
        return DRAV_MISSING;
    }
    return drav_c_p7Put(p7.get(), out, outLength);
}

}  // namespace

long DRAV_C_GetTimeStampPKCS7(const unsigned char* response, uint32_t responseLength,
                              const unsigned char* signedData, uint32_t signedLength,
                              unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_embed(response, responseLength, signedData, signedLength, out, outLength);
    });
}
