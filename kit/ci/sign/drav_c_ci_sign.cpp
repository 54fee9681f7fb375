// Token signature commands: 300 (raw RSA or SM2 signature) and 305 (RSA PKCS#7 signedData,
// time-stamped when a URL is given).

#include <cstring>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "ci/sign/drav_c_ci_sign_input.h"
#include "digest/drav_c_digest.h"
#include "log/drav_logger.h"
#include "pki/enrol/drav_c_enrol.h"
#include "pki/sign/drav_pkcs7_sign.h"
#include "pki/sign/drav_c_sign.h"
#include "pki/tsa/drav_c_timestamp.h"
#include "token/store/vlto_gm_skf_store.h"

static const char* const kLogFile = "drav_c_ci_sign.cpp";

namespace {

constexpr uint32_t kRawSignatureBuffer = 1024;
constexpr uint32_t kPkcs7Buffer = 16384;
constexpr uint32_t kReplyBuffer = 16384;
constexpr uint32_t kRsaWithSha256 = 0x10004;
constexpr uint32_t kAsymSm2 = 2;
// 305 signs a digest its caller made: val is the messageDigest attribute itself.
constexpr uint32_t kValIsDigest = 1;

// The time stamp of the authority at url added to the signer of signedData.
long l_stamp(const DravCiBytes& signedData, uint32_t hashCode, const char* url,
             DravCiBytes* stamped) {
    const uint32_t length = static_cast<uint32_t>(signedData.size());
    uint32_t replyLength = 0;
    // The size query is a whole exchange of its own; the second reply is the one used.
    long rc = DRAV_C_GetTimeStamp(signedData.data(), length, hashCode, url, nullptr, &replyLength);
    DRAV_LOG("l_ci4doSignatureToPKCS7 DRAV_C_GetTimeStamp end null", rc);
    if (rc != DRAV_OK) {
        return rc;
    }
    DravCiBytes reply(kReplyBuffer);
    // The query used replyLength as its output, so it is set back to the real capacity before the
    // second exchange.
    replyLength = kReplyBuffer;
    rc = DRAV_C_GetTimeStamp(signedData.data(), length, hashCode, url, reply.data(), &replyLength);
    DRAV_LOG("l_ci4doSignatureToPKCS7 DRAV_C_GetTimeStamp end ", rc);
    if (rc != DRAV_OK) {
        return rc;
    }
    return drav_c_ci_sized(
        [&](unsigned char* out, uint32_t* outLength) {
            return DRAV_C_GetTimeStampPKCS7(reply.data(), replyLength, signedData.data(), length,
                                            out, outLength);
        },
        stamped);
}

}  // namespace

// Reads the data, then checks the PIN, and picks a token only when both are in order. The
// signature goes back raw, encoded as base64, with no certificate beside it.
long l_ci4doSignature(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    uint32_t read =
        drav_c_ci_readVal(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused, &data);
    if (read == DRAV_OK) {
        read = drav_c_ci_require(req, {drav_c_ci_field("pin", req->pin)});
    }
    if (read != DRAV_OK) {
        return drav_c_ci_reply(res, read, DravCiSign::kSigned);
    }
    // The serial of the token to sign with: the request's own if it has one, otherwise the one
    // l_getFirstKeySN supplies. If that fails too, the reply is DRAV_E_NO_TOKEN.
    char keySN[DRAV_CI_TEXT] = {};
    if (drav_c_ci_has(req->keySN)) {
        memcpy(keySN, req->keySN, sizeof(keySN) - 1);
    } else if (l_getFirstKeySN(keySN) != DRAV_OK) {
        return drav_c_ci_reply(res, DRAV_E_NO_TOKEN, DravCiSign::kSigned);
    }
    CDravCiToken token(keySN);
    unsigned char signature[kRawSignatureBuffer];
    uint32_t length = sizeof(signature);
    long rc = token.Result();
    // Only asymid 2 selects SM2; any other value, 0 included, signs with RSA. algID matters to RSA
    // alone, where 0 stands for kRsaWithSha256. When the token did not open, neither branch runs
    // and rc keeps its error.
    if (rc == DRAV_OK && req->asymid == kAsymSm2) {
        rc = DRAV_C_DoSm2Sign(token.Handle(), req->pin, data.data(),
                              static_cast<uint32_t>(data.size()), signature, &length);
    } else if (rc == DRAV_OK) {
        rc = DRAV_C_DoRsaSign(token.Handle(), req->pin, data.data(),
                              static_cast<uint32_t>(data.size()), signature, &length,
                              req->algID != 0 ? req->algID : kRsaWithSha256);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, signature, length);
}

// The decoded val goes in as a finished digest, so its length has to suit hashCode: 20 bytes for
// SHA-1. The data behind it is not seen here, and the steps run in order: token, certificate,
// signature, then the optional stamp.
long l_ci4doSignatureToPKCS7(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    if (const uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("raw", req->val),
                                                 DravCiEmpty::kRefused, &data)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    // The request's algID counts only if the build profile allows it and it is not 0; otherwise
    // SHA-1 is used. The same code serves the signature and the time stamp, so the two cannot
    // disagree.
    const uint32_t hashCode = DravBuildProfile::kThis.pkcs7CallerDigest && req->algID != 0
                                  ? req->algID
                                  : DRAV_DIGEST_SHA1;
    CDravCiToken token(req->keySN);
    if (token.Result() != DRAV_OK) {
        return drav_c_ci_reply(res, static_cast<uint32_t>(token.Result()), DravCiSign::kSigned);
    }
    // The signing certificate is fetched first because the signing call takes it as an input.
    DravCiBytes certificate;
    if (const long rc = drav_c_ci_sized(
            [&](unsigned char* out, uint32_t* outLength) {
                return DRAV_C_GetCertificate(token.Handle(), DRAV_ALGORITHM_RSA, DRAV_CERT_SIGN,
                                             out, outLength);
            },
            &certificate)) {
        return drav_c_ci_reply(res, static_cast<uint32_t>(rc), DravCiSign::kSigned);
    }
    DravCiBytes signedData(kPkcs7Buffer);
    uint32_t length = kPkcs7Buffer;
    long rc = DRAV_C_DoRsaSignToPKCS7Attr(token.Handle(), req->pin, data.data(),
                                          static_cast<uint32_t>(data.size()), certificate.data(),
                                          static_cast<uint32_t>(certificate.size()),
                                          signedData.data(), &length, hashCode, kValIsDigest);
    // Cut from the buffer's capacity to the length written, since l_stamp and the reply both go by
    // signedData.size(). After a failure it is empty.
    signedData.resize(rc == DRAV_OK ? length : 0);
    // A failed stamp fails the whole command: stamped is then empty, and the swap drops the
    // unstamped signature instead of returning it.
    if (rc == DRAV_OK && drav_c_ci_has(req->url)) {
        DravCiBytes stamped;
        rc = l_stamp(signedData, hashCode, req->url, &stamped);
        signedData.swap(stamped);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, signedData.data(),
                                 signedData.size());
}
