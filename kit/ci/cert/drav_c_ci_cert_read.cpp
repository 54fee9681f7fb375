// Certificate reading commands: 200 (a certificate of the token), 206 (one item of a given
// certificate) and 506 (an extension value of a given certificate, the user records' source).

#include <cstring>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "ci/cert/drav_c_ci_cert_input.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "pki/certinfo/drav_c_cert.h"
#include "pki/enrol/drav_c_enrol.h"

namespace {

// Capacity for the extension value of command 506, fixed because that command makes a single call
// without asking for the size first.
constexpr uint32_t kExtensionBuffer = 512;

// Picks the token, asks for the certificate's size, then fetches it. An empty keySN selects the
// first plugged token.
long l_getCertificate(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // The array has one zeroed byte beyond DRAV_CI_TEXT, so a keySN that fills its whole field
    // without a NUL still ends as a terminated string.
    char keySN[DRAV_CI_TEXT + 1] = {};
    std::memcpy(keySN, req->keySN, sizeof req->keySN);
    if (keySN[0] == '\0') {
        const uint32_t rc = l_getFirstKeySN(keySN);
        if (rc != DRAV_OK) {
            // The one code this command answers unsigned.
            if (rc == DRAV_E_NO_TOKEN) {
                return drav_c_ci_reply(res, rc, DravCiSign::kUnsigned);
            }
            return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
        }
    }
    CDravCiToken token(keySN);
    long rc = token.Result();
    uint32_t length = 0;
    if (rc == DRAV_OK) {
        // The null buffer makes this a size query; the second call below passes the same asymid
        // and usage, so both calls address the same certificate.
        rc = DRAV_C_GetCertificate(token.Handle(), req->asymid, req->usage, nullptr, &length);
    }
    std::vector<unsigned char> certificate(length);
    // A size of 0 skips the second call and is answered as success with no bytes.
    if (rc == DRAV_OK && length > 0) {
        rc = DRAV_C_GetCertificate(token.Handle(), req->asymid, req->usage, certificate.data(),
                                   &length);
    }
    // The length is passed only on success, so a size learned before a failed fetch does not send
    // out a blank buffer.
    return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, certificate.data(),
                                 rc == DRAV_OK ? length : 0);
}

// Extracts the item numbered by typID from the certificate in the request. No token is opened.
long l_getCertInfoWithItemNo(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravWiped certificate;
    if (const uint32_t rc =
            drav_c_ci_readBase64(req, drav_c_ci_byLength("cert", req->cert, req->certLen),
                                 DravCiEmpty::kRefused, &certificate)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    // The item gets as much room as the whole certificate, on the footing that a part is no longer
    // than its source: a 900-byte certificate gives a 900-byte buffer.
    std::vector<unsigned char> item(certificate.size());
    uint32_t length = static_cast<uint32_t>(item.size());
    const long rc = DRAV_C_GetCertInfoWithItemNo(req->typID, certificate.data(),
                                                 static_cast<uint32_t>(certificate.size()),
                                                 item.data(), &length);
    // The key bits are binary: they travel in base64, as every binary value of the interface.
    if (req->typID == DRAV_CERT_ITEM_PUBLIC_KEY) {
        return drav_c_ci_replyBase64(res, rc, DravCiSign::kSigned, item.data(),
                                     rc == DRAV_OK ? length : 0);
    }
    // Other items are answered as text, built from pointer and length, so the item needs no NUL at
    // its end.
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned,
                           rc == DRAV_OK
                               ? std::string(reinterpret_cast<const char*>(item.data()), length)
                               : std::string());
}

// Checks the OID before decoding the certificate, so a request lacking both is answered with the
// OID's error.
long l_getSBHGJJFromCert(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    if (const uint32_t rc = drav_c_ci_require(req, {drav_c_ci_field("oid", req->oid)})) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    CDravWiped certificate;
    if (const uint32_t rc =
            drav_c_ci_readBase64(req, drav_c_ci_byLength("cert", req->cert, req->certLen),
                                 DravCiEmpty::kRefused, &certificate)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    // The oid field may be full without a NUL. strnlen stops at the field's end, and the string
    // supplies the terminator that c_str() hands to the export.
    const std::string oid(req->oid, strnlen(req->oid, sizeof req->oid));
    std::vector<unsigned char> value(kExtensionBuffer);
    uint32_t length = kExtensionBuffer;
    const long rc =
        DRAV_C_GetCertInfoWithOID(oid.c_str(), certificate.data(),
                                  static_cast<uint32_t>(certificate.size()), value.data(), &length);
    // The value is copied by its returned length and not re-encoded, unlike the public key of
    // command 206.
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned,
                           rc == DRAV_OK
                               ? std::string(reinterpret_cast<const char*>(value.data()), length)
                               : std::string());
}

}  // namespace

// The vectors sized at run time can throw; the guard turns that into a DRAV_E_MEMORY reply.
long l_ci4getCertificate(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] { return l_getCertificate(req, res); });
}

long l_ci4GetCertInfoWithItemNo(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] { return l_getCertInfoWithItemNo(req, res); });
}

long l_ci4GetSBHGJJFromCert(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] { return l_getSBHGJJFromCert(req, res); });
}
