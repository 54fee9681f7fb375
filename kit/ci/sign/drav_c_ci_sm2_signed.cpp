// SM2 signed-data commands: 902 and 907 sign with the token (signature algorithm ...1.301.1,
// respectively ...1.501; the second build's 902 is its own producer), 903 wraps a signature made
// elsewhere, 904 verifies.

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "ci/sign/drav_c_ci_sign_input.h"
#include "digest/drav_c_digest.h"
#include "pki/enrol/drav_c_enrol.h"
#include "pki/gmsigned/drav_c_sm2_signed.h"
#include "pki/revocation/drav_c_crl.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

constexpr uint32_t kSignedBuffer = 10240;
constexpr uint32_t kWrappedBuffer = 102400;
constexpr uint32_t kCrlBuffer = 4096;
constexpr uint32_t kAlgorithmSm2 = 2;

typedef long (*Sm2TokenProducer)(DRAV_HANDLE, const char*, const unsigned char*, uint32_t,
                                 const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                                 uint32_t, uint32_t, const unsigned char*, uint32_t, unsigned char*,
                                 uint32_t*);

bool l_flag(uint32_t value) {
    return value == 0 || value == 1;
}

// The certificate's CRL as its distribution point serves it.
long l_crlOf(const DravCiBytes& certificate, DravCiBytes* crl) {
    crl->resize(kCrlBuffer);
    uint32_t length = kCrlBuffer;
    const long rc = DRAV_C_GetCRL(certificate.data(), static_cast<uint32_t>(certificate.size()),
                                  crl->data(), &length);
    crl->resize(rc == DRAV_OK ? length : 0);
    return rc;
}

// The CRL and the SM2 area's chain that go with the token's certificate.
long l_crlAndChain(DRAV_HANDLE handle, const DravCiBytes& certificate, DravCiBytes* crl,
                   DravCiBytes* chain) {
    if (long rc = l_crlOf(certificate, crl)) {
        return rc;
    }
    return drav_c_ci_sized(
        [&](unsigned char* out, uint32_t* length) {
            return DRAV_C_GetCertificateChain(handle, kAlgorithmSm2, out, length);
        },
        chain);
}

// Signs val's data in the token's SM2 area with the producer, with the CRL and the chain unless
// told otherwise; the content is attached when usage is 1.
long l_signWithToken(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res, Sm2TokenProducer produce,
                     bool withCrlAndChain) {
    DravCiBytes data;
    if (const uint32_t rc =
            drav_c_ci_readVal(req, DravCiValEnd::kNul, DRAV_E_BASE64_DECODE, &data)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    const uint32_t capacity = kSignedBuffer + (req->usage == 1 ? req->valLen : 0);
    CDravCiToken token(req->keySN);
    if (token.Result() != DRAV_OK) {
        return drav_c_ci_reply(res, static_cast<uint32_t>(token.Result()), DravCiSign::kSigned);
    }
    DravCiBytes certificate;
    DravCiBytes crl;
    DravCiBytes chain;
    long rc = drav_c_ci_sized(
        [&](unsigned char* out, uint32_t* length) {
            return DRAV_C_GetCertificate(token.Handle(), kAlgorithmSm2, DRAV_CERT_SIGN, out,
                                         length);
        },
        &certificate);
    if (rc == DRAV_OK && withCrlAndChain) {
        rc = l_crlAndChain(token.Handle(), certificate, &crl, &chain);
    }
    DravCiBytes out(capacity);
    uint32_t length = capacity;
    if (rc == DRAV_OK) {
        rc = produce(token.Handle(), req->pin, certificate.data(),
                     static_cast<uint32_t>(certificate.size()), crl.data(),
                     static_cast<uint32_t>(crl.size()), chain.data(),
                     static_cast<uint32_t>(chain.size()), DRAV_DIGEST_SM3, req->usage, data.data(),
                     static_cast<uint32_t>(data.size()), out.data(), &length);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, out.data(),
                                 rc == DRAV_OK ? length : 0);
}

bool l_tokenInputsPresent(const DRAV_REQ_PARAM* req) {
    return drav_c_ci_has(req->keySN) && drav_c_ci_has(req->pin) && drav_c_ci_has(req->val);
}

}  // namespace

#if KIT_SECOND_BUILD

long l_ci4SM2SignForP7(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (!l_tokenInputsPresent(req) || !l_flag(req->typID) || !l_flag(req->asymid) ||
        !l_flag(req->usage)) {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    return l_signWithToken(req, res, DRAV_C_DoSm2SignToPKCS7, true);
}

#else

long l_ci4SM2SignForP7_301(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (!l_tokenInputsPresent(req) || !l_flag(req->typID)) {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    return l_signWithToken(req, res, DRAV_C_DoSm2SignToPKCS7_301, req->nocrl == 0);
}

long l_ci4SM2SignForP7_501(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (!l_tokenInputsPresent(req) || !l_flag(req->typID)) {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    return l_signWithToken(req, res, DRAV_C_DoSm2SignToPKCS7_501, req->nocrl == 0);
}

long l_ci4SM2VerifyForP7(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (!drav_c_ci_has(req->val) || !drav_c_ci_has(req->signData)) {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    DravCiBytes data;
    DravCiBytes signedData;
    uint32_t rc = drav_c_ci_readVal(req, DravCiValEnd::kNul, DRAV_E_BASE64_DECODE, &data);
    if (rc == DRAV_OK) {
        rc =
            drav_c_ci_readBase64(drav_c_ci_field(req->signData), DRAV_E_BASE64_DECODE, &signedData);
    }
    if (rc == DRAV_OK) {
        rc = static_cast<uint32_t>(DRAV_C_VerifySm2SignWithPKCS7(
            data.data(), static_cast<uint32_t>(data.size()), signedData.data(),
            static_cast<uint32_t>(signedData.size())));
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

#endif

long l_ci4SM2SignForP7_EX(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (!drav_c_ci_has(req->val) || !drav_c_ci_has(req->cert) || !drav_c_ci_has(req->prikey)) {
        return drav_c_ci_reply(res, DRAV_E_INVALID_ARGUMENT, DravCiSign::kSigned);
    }
    DravCiBytes certificate;
    DravCiBytes crl;
    DravCiBytes chain;
    DravCiBytes signature;
    DravCiBytes data;
    long rc =
        drav_c_ci_readBase64(drav_c_ci_nulEnded(req->cert), DRAV_E_BASE64_DECODE, &certificate);
    if (rc == DRAV_OK) {
        rc = l_crlOf(certificate, &crl);
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(drav_c_ci_field(req->prikey), DRAV_E_BASE64_DECODE, &chain);
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(drav_c_ci_field(req->signData), DRAV_E_BASE64_DECODE, &signature);
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readVal(req, DravCiValEnd::kNul, DRAV_E_BASE64_DECODE, &data);
    }
    DravCiBytes out(kWrappedBuffer);
    uint32_t length = kWrappedBuffer;
    if (rc == DRAV_OK) {
        rc = DRAV_C_DoSm2SignToPKCS7_EX(
            certificate.data(), static_cast<uint32_t>(certificate.size()), crl.data(),
            static_cast<uint32_t>(crl.size()), chain.data(), static_cast<uint32_t>(chain.size()),
            DRAV_DIGEST_SM3, req->asymid, data.data(), static_cast<uint32_t>(data.size()),
            signature.data(), static_cast<uint32_t>(signature.size()), out.data(), &length);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, out.data(),
                                 rc == DRAV_OK ? length : 0);
}
