// Enrolment commands: 400 (new key pair and its certificate request), 401 (the signing
// certificate), 402 (the authority's chain), 403 (the encryption certificate with its key).
// Each opens the token of the request's keySN; asymid 2 chooses the SM2 area, else RSA.

#include <vector>

#include "base/drav_c_codes.h"
#include "ci/cert/drav_c_ci_cert_input.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "pki/enrol/drav_c_enrol.h"

namespace {

// Compared with asymid in each command here; any other value, 0 included, takes the RSA branch.
constexpr uint32_t kSm2 = 2;
// Capacity offered to both request generators. It travels in the length word, which comes back as
// the size written.
constexpr uint32_t kRequestBuffer = 4096;
constexpr uint32_t kNewKeyPair = 1;
constexpr uint32_t kDefaultSymmetricAlgorithm = 1025;  // SM4-ECB

// Makes the request in the token and answers it in base64. The code runs as one chain: a token
// that fails to open leaves its error in rc, the generator is skipped, and the same reply call
// reports it.
long l_genCSR(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // The DN is checked before the token is opened, so a request without one is answered without a
    // session.
    if (const uint32_t rc =
            drav_c_ci_require(req, {drav_c_ci_byLength("dn", req->val, req->valLen)})) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    std::vector<unsigned char> request(kRequestBuffer);
    uint32_t length = kRequestBuffer;
    if (rc == DRAV_OK) {
        // Only the RSA export takes algID; the SM2 one has no such argument, so algID has no
        // effect when asymid is 2.
        rc = req->asymid == kSm2
                 ? DRAV_C_GenSm2PKCS10WithDN(token.Handle(), req->val, kNewKeyPair, req->pin,
                                             request.data(), &length)
                 : DRAV_C_GenRsaPKCS10WithDN(token.Handle(), req->val, req->algID, kNewKeyPair,
                                             req->pin, request.data(), &length);
    }
    // After a failure length can still hold the initial 4096, so 0 is passed instead; otherwise
    // the untouched buffer would be presented as a request of 4096 bytes.
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, request.data(),
                                 rc == DRAV_OK ? length : 0);
}

// The signature shared by the four store exports, which lets l_store receive an SM2 and an RSA
// function as a pair. An export with other parameters, such as those of command 403, cannot go
// through it.
typedef long (*StoreCall)(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                          uint32_t length);

// One binary input, required, decoded and stored by the family's export.
long l_store(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res, DravCiText input, StoreCall sm2,
             StoreCall rsa) {
    CDravWiped data;
    // Decoding comes first, so an empty or malformed input is answered before the token is opened.
    if (uint32_t rc = drav_c_ci_readBase64(req, input, DravCiEmpty::kRefused, &data)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        // Exactly one of the two functions is called, on the handle of the session opened above.
        rc = (req->asymid == kSm2 ? sm2 : rsa)(token.Handle(), req->pin, data.data(),
                                               static_cast<uint32_t>(data.size()));
    }
    return drav_c_ci_reply(res, static_cast<uint32_t>(rc), DravCiSign::kSigned);
}

// Takes two inputs, the key from val and the certificate from cert, and stores them in one export
// call. Both must decode before the token is opened, so a bad certificate cannot leave the key
// stored alone.
long l_saveEncCertAndKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravWiped certificate;
    CDravWiped key;
    // The key is read first: when both inputs are bad, the reply names the key's error and the
    // certificate is not looked at.
    uint32_t decoded = drav_c_ci_readBase64(
        req, drav_c_ci_byLength("encKey", req->val, req->valLen), DravCiEmpty::kRefused, &key);
    if (decoded == DRAV_OK) {
        decoded = drav_c_ci_readBase64(req, drav_c_ci_byLength("cert", req->cert, req->certLen),
                                       DravCiEmpty::kRefused, &certificate);
    }
    if (decoded != DRAV_OK) {
        return drav_c_ci_reply(res, decoded, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    long rc = token.Result();
    if (rc == DRAV_OK) {
        const uint32_t certLength = static_cast<uint32_t>(certificate.size());
        const uint32_t keyLength = static_cast<uint32_t>(key.size());
        // Only the RSA export takes a symmetric algorithm. An algID of 0 becomes 1025, and any
        // other value is passed on unchanged.
        rc = req->asymid == kSm2
                 ? DRAV_C_SaveSm2EncCertAndKey(token.Handle(), req->pin, certificate.data(),
                                               certLength, key.data(), keyLength)
                 : DRAV_C_SaveRsaEncCertAndKey(
                       token.Handle(), req->pin,
                       req->algID != 0 ? req->algID : kDefaultSymmetricAlgorithm,
                       certificate.data(), certLength, key.data(), keyLength);
    }
    return drav_c_ci_reply(res, static_cast<uint32_t>(rc), DravCiSign::kSigned);
}

}  // namespace

long l_ci4genCSR(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] { return l_genCSR(req, res); });
}

long l_ci4saveSignCert(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] {
        // The guard also covers the building of the input description, since that happens inside
        // the lambda.
        return l_store(req, res, drav_c_ci_byLength("cert", req->cert, req->certLen),
                       DRAV_C_SaveSm2SignCert, DRAV_C_SaveRsaSignCert);
    });
}

long l_ci4saveCertChain(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] {
        return l_store(req, res, drav_c_ci_byLength("certChain", req->val, req->valLen),
                       DRAV_C_SavaSm2CertChain, DRAV_C_SavaRsaCertChain);
    });
}

long l_ci4saveEncCertAndKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] { return l_saveEncCertAndKey(req, res); });
}
