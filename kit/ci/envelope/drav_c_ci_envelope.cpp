// Envelope and cipher commands: 302 makes an envelope for a certificate, 303 opens one with the
// token, 304 and 901 decrypt a wrapped key with the token (SM2, RSA), 306 makes a vendor RSA
// envelope in software, 307 runs a software cipher, 313 and 314 make and open a vendor RSA
// envelope with the token (first plugged token when no keySN is given). Codes are signed.

#include <cstring>
#include <new>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "envelope/api/drav_c_envelope.h"

namespace {

// Answered by l_tokenDecrypt when its output buffer cannot be allocated; commands 307 and 314
// answer DRAV_E_MEMORY in the same situation.
constexpr long kNoMemory = -2;
constexpr uint32_t kAlgIdTokenSm4 = 7;
constexpr uint32_t kTokenSm4 = 513;  // 0x201, the token algorithm of algID 7
// Room above the plaintext for the rest of an envelope, used by 302 and 306, which make one call
// without asking for the size first.
constexpr uint32_t kEnvelopeSlack = 1024;

// A token decryption of val (base64) by decrypt(handle, input, output, length), answered in
// base64: 303, 304, 901. The token is the request's keySN.
template <typename Decrypt>
long l_tokenDecrypt(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res, Decrypt decrypt) {
    // Input is decoded and checked before the token is opened, so a missing or malformed value
    // ends here.
    DravCiBytes input;
    long rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused,
                                   &input);
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(req->keySN);
    CDravWiped plain;
    // The output gets the size of the input, on the footing that the plaintext is no longer than
    // what wraps it: a 256-byte block gets 256 bytes.
    if (!plain.Allocate(input.size())) {
        return drav_c_ci_reply(res, kNoMemory, DravCiSign::kSigned);
    }
    // Passed in as the capacity and returned as the plaintext's size, which the reply then
    // encodes.
    uint32_t length = static_cast<uint32_t>(plain.size());
    rc = decrypt(token.Handle(), input, plain.data(), &length);
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, plain.data(), length);
}

// The algorithm of 313 and 314, checked once their required value is read: algID 6 the message
// cipher, 7 the token's algorithm 513.
long l_veltoAlgorithm(const DRAV_REQ_PARAM* req, uint32_t* algorithm) {
    // Values other than the two listed are refused here, so the choice below has only two cases to
    // tell apart, and an algID of 0 gets no default as it does in 307.
    if (const uint32_t rc =
            drav_c_ci_requireOneOf(req, "algID", req->algID, {DRAV_SYM_QRTN, kAlgIdTokenSm4})) {
        return rc;
    }
    *algorithm = req->algID == DRAV_SYM_QRTN ? DRAV_SYM_QRTN : kTokenSm4;
    return DRAV_OK;
}

// The first-device rule of 313 and 314: the request's keySN, else the first plugged token's.
long l_keySN(const DRAV_REQ_PARAM* req, char (&keySN)[DRAV_CI_TEXT]) {
    if (drav_c_ci_has(req->keySN)) {
        // The whole field is copied and its last byte is then set to NUL. At most DRAV_CI_TEXT - 1
        // characters survive, so a keySN filling the field loses its last one.
        std::memcpy(keySN, req->keySN, sizeof(keySN));
        keySN[sizeof(keySN) - 1] = '\0';
        return DRAV_OK;
    }
    // The lookup's own code is returned, so a failure to find a token reaches the caller as that
    // command's answer.
    return l_getFirstKeySN(keySN);
}

}  // namespace

// Seals the data for the certificate's holder without opening a token. The data is read before the
// certificate, so its error wins when both are bad.
long l_ci4encodeEnveloper(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes cert;
    DravCiBytes data;
    long rc =
        drav_c_ci_readVal(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused, &data);
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("cert", req->cert), DravCiEmpty::kRefused,
                                  &cert);
    }
    // The buffer is the data plus the slack: 4,000 bytes of data give 5,024. length starts as this
    // capacity and comes back as the envelope's size.
    DravCiBytes envelope(data.size() + kEnvelopeSlack);
    uint32_t length = static_cast<uint32_t>(envelope.size());
    if (rc == DRAV_OK) {
        rc = DRAV_C_EncodeEnveloperWithCert(cert.data(), static_cast<uint32_t>(cert.size()), 0,
                                            data.data(), static_cast<uint32_t>(data.size()),
                                            envelope.data(), &length);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, envelope.data(), length);
}

// Supplies l_tokenDecrypt with the export for envelopes. The lambda adds the PIN and usage from
// the request, which the shared code does not know about.
long l_ci4decodeEnveloper(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_tokenDecrypt(
        req, res,
        [&](DRAV_HANDLE handle, const DravCiBytes& envelope, unsigned char* out, uint32_t* length) {
            return DRAV_C_DecodeEnveloper(handle, req->pin, envelope.data(),
                                          static_cast<uint32_t>(envelope.size()), req->usage, out,
                                          length);
        });
}

long l_ci4decodeSM2SymkeyCipher(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_tokenDecrypt(
        req, res,
        [&](DRAV_HANDLE handle, const DravCiBytes& blob, unsigned char* out, uint32_t* length) {
            // This export takes usage before the input, while those of 303 and 901 take it after
            // the input's length. The lambdas absorb the difference; keep the order when copying
            // one.
            return DRAV_C_DoSM2DecryptWithCryptoDevice(handle, req->pin, req->usage, blob.data(),
                                                       static_cast<uint32_t>(blob.size()), out,
                                                       length);
        });
}

// Same path as 304 with the RSA export: decode val, open the token, decrypt, answer in base64.
long l_ci4decodeRSASymkeyCipher(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_tokenDecrypt(
        req, res,
        [&](DRAV_HANDLE handle, const DravCiBytes& cipher, unsigned char* out, uint32_t* length) {
            return DRAV_C_DoRsaAsymDecrypte(handle, req->pin, cipher.data(),
                                            static_cast<uint32_t>(cipher.size()), req->usage, out,
                                            length);
        });
}

// Only the certificate is required. The plaintext is val itself, not base64, and a null val is
// sealed as empty text.
long l_ci4encodeRSAEnveloperByVELTO(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes recipient;
    long rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("cert", req->cert),
                                   DravCiEmpty::kRefused, &recipient);
    const char* plain = req->val != nullptr ? req->val : "";
    // The length comes from the first NUL and valLen is not consulted, so text after an embedded
    // zero byte is left out.
    const uint32_t plainLength = static_cast<uint32_t>(std::strlen(plain));
    // Widening before the addition keeps the sum from wrapping in 32 bits where size_t is wider.
    DravCiBytes envelope(static_cast<size_t>(plainLength) + kEnvelopeSlack);
    uint32_t length = static_cast<uint32_t>(envelope.size());
    if (rc == DRAV_OK) {
        // The cipher is fixed to DRAV_SYM_QRTN, so the request's algID has no effect on this
        // command.
        rc = DRAV_C_EncodeRsaVeltoEnveloper(
            recipient.data(), static_cast<uint32_t>(recipient.size()), DRAV_SYM_QRTN,
            reinterpret_cast<const unsigned char*>(plain), plainLength, envelope.data(), &length);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, envelope.data(), length);
}

// Checks the data, then the key, then usage, and runs the cipher only if all three pass. The work
// is done in software, so keySN and pin are not used.
long l_ci4doSymmetricAlgorithm(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    long rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused,
                                   &data);
    CDravWiped key;
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_field("symKey", req->symKey),
                                  DravCiEmpty::kUndecodable, &key);
    }
    // Only the two directions exist; any other usage is an invalid request.
    if (rc == DRAV_OK) {
        rc = drav_c_ci_requireOneOf(req, "usage", req->usage, {0, 1});
    }
    // Unlike 313 and 314, which refuse algID 0, this command takes it as DRAV_SYM_QRTN. Other
    // values go to the cipher call unchecked by this function.
    const uint32_t algorithm = req->algID != 0 ? req->algID : DRAV_SYM_QRTN;
    CDravWiped out;
    if (rc == DRAV_OK && !out.Allocate((static_cast<size_t>(req->valLen) + 128) * 2)) {
        rc = DRAV_E_MEMORY;
    }
    uint32_t length = static_cast<uint32_t>(out.size());
    if (rc == DRAV_OK) {
        // Usage was limited to 0 and 1 above, so here 0 encrypts and anything else can only mean
        // decrypt. Both exports have the same signature, which lets one call below serve both
        // directions.
        const auto run =
            req->usage == 0 ? DRAV_C_DoSymEncryptWithAlgID : DRAV_C_DoSymDecryptWithAlgID;
        rc = run(algorithm, data.data(), static_cast<uint32_t>(data.size()), key.data(),
                 static_cast<uint32_t>(key.size()), out.data(), &length);
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, out.data(), length);
}

// Validates the certificate, the algorithm and the data, then chooses the token, and finally calls
// the export twice: once for the size, once for the envelope.
long l_ci4encodeRsaVeltoEnveloperWithCryptoDevice(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    uint32_t algorithm = 0;
    DravCiBytes cert;
    DravCiBytes data;
    long rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("cert", req->cert),
                                   DravCiEmpty::kRefused, &cert);
    if (rc == DRAV_OK) {
        rc = l_veltoAlgorithm(req, &algorithm);
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readVal(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kUndecodable,
                               &data);
    }
    char keySN[DRAV_CI_TEXT] = {};
    if (rc == DRAV_OK) {
        // Done last, so the first plugged token is looked up only for a request whose other values
        // have passed.
        rc = l_keySN(req, keySN);
    }
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(keySN);
    DravCiBytes envelope;
    uint32_t length = 0;
    // Captures length by reference, so each call updates it. Sharing one lambda keeps the
    // arguments of the size query and the real call identical.
    auto build = [&](unsigned char* out) {
        return DRAV_C_EncodeRsaVeltoEnveloperWithCryptoDevice(
            token.Handle(), cert.data(), static_cast<uint32_t>(cert.size()), algorithm, data.data(),
            static_cast<uint32_t>(data.size()), out, &length);
    };
    // A null output asks for the size only.
    rc = build(nullptr);
    if (rc == DRAV_OK) {
        // The resize must come between the two calls, and data() must be read after it, because
        // resizing can move the storage. The reply uses the length left by the second call.
        envelope.resize(length);
        rc = build(envelope.data());
    }
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, envelope.data(), length);
}

// Counterpart of 313: the envelope comes from val, and the algorithm and token are chosen by the
// same helpers. No certificate is needed, because the token does the opening.
long l_ci4decodeRsaVeltoEnveloperWithCryptoDevice(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    uint32_t algorithm = 0;
    DravCiBytes envelope;
    long rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused,
                                   &envelope);
    if (rc == DRAV_OK) {
        rc = l_veltoAlgorithm(req, &algorithm);
    }
    CDravWiped plain;
    // One call is made without a size query, so the plaintext buffer takes the envelope's size: a
    // 1,500-byte envelope gets 1,500 bytes.
    if (rc == DRAV_OK && !plain.Allocate(envelope.size())) {
        rc = DRAV_E_MEMORY;
    }
    char keySN[DRAV_CI_TEXT] = {};
    if (rc == DRAV_OK) {
        rc = l_keySN(req, keySN);
    }
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravCiToken token(keySN);
    uint32_t length = static_cast<uint32_t>(plain.size());
    // Opening passes the request's PIN, whereas the call that makes an envelope in 313 has no PIN
    // argument. The algorithm is the mapped value, so algID 7 arrives here as 513.
    rc = DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice(
        token.Handle(), req->pin, algorithm, envelope.data(),
        static_cast<uint32_t>(envelope.size()), plain.data(), &length);
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, plain.data(), length);
}
