// SM2 signed data signed with the token, for the commands of each build
// (drav_c_ci_sm2_signed_b1.cpp, _b2.cpp), and command 903, which wraps a signature made
// elsewhere.

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "ci/sign/drav_c_ci_sign_input.h"
#include "ci/sign/drav_c_ci_sm2_token_sign.h"
#include "digest/drav_c_digest.h"
#include "pki/enrol/drav_c_enrol.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/revocation/drav_c_crl.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

constexpr uint32_t kSignedBuffer = 10240;
constexpr uint32_t kWrappedBuffer = 102400;
constexpr uint32_t kCrlBuffer = 4096;
constexpr uint32_t kAlgorithmSm2 = 2;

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
    // The CRL comes first; if it cannot be had, the chain is not read from the token.
    if (long rc = l_crlOf(certificate, crl)) {
        return rc;
    }
    return drav_c_ci_sized(
        [&](unsigned char* out, uint32_t* length) {
            return DRAV_C_GetCertificateChain(handle, kAlgorithmSm2, out, length);
        },
        chain);
}

}  // namespace

// Shared frame for signing with a token: it gathers certificate, CRL and chain, and produce makes
// the signed data from them. After the token has opened, rc carries the first error past the
// remaining steps to the single reply at the end. The token object must live until produce
// returns, as its handle is used throughout.
long drav_c_ci_sm2SignWithToken(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res,
                                const DravCiBytes& data, DravSm2TokenProducer produce,
                                bool withCrlAndChain) {
    // With usage 1 the buffer grows by the request's valLen: 5000 gives 10240 + 5000 = 15240
    // bytes. Any other usage keeps 10240.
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
    // Without withCrlAndChain both stay empty, and produce gets length 0 for each with a pointer
    // that may be null, so it has to go by the lengths.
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

// Belongs before drav_c_ci_sm2SignWithToken, which passes keySN and pin on without checking them.
// typID is checked last, so data may already be filled when the call is refused; go by the return
// code.
uint32_t drav_c_ci_sm2TokenInputs(const DRAV_REQ_PARAM* req, DravCiBytes* data) {
    if (const uint32_t rc = drav_c_ci_require(
            req, {drav_c_ci_field("keySN", req->keySN), drav_c_ci_field("pin", req->pin)})) {
        return rc;
    }
    if (const uint32_t rc = drav_c_ci_readVal(req, drav_c_ci_nulEnded("raw", req->val),
                                              DravCiEmpty::kRefused, data)) {
        return rc;
    }
    return drav_c_ci_requireOneOf(req, "signDataType", req->typID, {0, 1});
}

// Opens no token and asks for no PIN, as the signature arrives ready in signData. Each step runs
// only if those before it succeeded, so the reply carries the first error.
long l_ci4SM2SignForP7_EX(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    DravCiBytes certificate;
    DravCiBytes chain;
    DravCiBytes crl;
    DravCiBytes signature;
    long rc =
        drav_c_ci_readVal(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused, &data);
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("cert", req->cert), DravCiEmpty::kRefused,
                                  &certificate);
    }
    if (rc == DRAV_OK) {
        // The prikey field carries the certificate chain in this command; no private key is read
        // from it.
        rc = drav_c_ci_readBase64(req, drav_c_ci_field("prikey", req->prikey),
                                  DravCiEmpty::kRefused, &chain);
    }
    if (rc == DRAV_OK) {
        // Needs the decoded certificate. It also runs before signData is read, so a failed CRL
        // fetch is reported ahead of a bad signature.
        rc = l_crlOf(certificate, &crl);
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_field("signData", req->signData),
                                  DravCiEmpty::kUndecodable, &signature);
    }
    // A fixed size that does not grow with the data, unlike the buffer of the token path.
    DravCiBytes out(kWrappedBuffer);
    uint32_t length = kWrappedBuffer;
    if (rc == DRAV_OK) {
        // asymid fills the place after the digest code, where the token path passes usage.
        rc = DRAV_C_DoSm2SignToPKCS7_EX(
            certificate.data(), static_cast<uint32_t>(certificate.size()), crl.data(),
            static_cast<uint32_t>(crl.size()), chain.data(), static_cast<uint32_t>(chain.size()),
            DRAV_DIGEST_SM3, req->asymid, data.data(), static_cast<uint32_t>(data.size()),
            signature.data(), static_cast<uint32_t>(signature.size()), out.data(), &length);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, out.data(),
                                 rc == DRAV_OK ? length : 0);
}
