/*
 * Asks a certificate's OCSP responder for its status, either judging the answer or handing its DER
 * back unjudged. Both entry paths build a certificate ID from certificate and issuer and pass it
 * to l_send, which does the network exchange. The checking path then gives the answer and the same
 * ID to l_status, which trusts a status only after l_signedByIssuer accepts the signer. The raw
 * path writes the bytes out without parsing them, so its caller has to check them.
 */
#include "pki/revocation/drav_c_ocsp.h"

#include <openssl/x509v3.h>

#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "pki/chain/drav_c_bundle.h"
#include "pki/chain/drav_c_chain_verify.h"
#include "pki/chain/drav_c_signed_der.h"
#include "pki/revocation/drav_c_http_fetch.h"

namespace {

// The reply body may have at most 1,048,576 bytes.
constexpr size_t kAnswerLimit = 1u << 20;
// Clock difference allowed between the kit and the responder, in seconds.
constexpr long kClockSkew = 300;

// The outcomes are kept apart because the two callers of l_send turn the same outcome into
// different result codes.
enum class DravOcspSend { kAnswered, kNoResponder, kBadAddress, kNoConnection, kNoAnswer };

using DravStrings = DravOssl<STACK_OF(OPENSSL_STRING), X509_email_free>;

// Sends the request for id to the certificate's first OCSP address; the DER answer into answer.
DravOcspSend l_send(X509* cert, OCSP_CERTID* id, std::string* answer) {
    const DravStrings addresses(X509_get1_ocsp(cert));
    // The count is -1 for a null stack, so this covers a certificate without OCSP addresses as
    // well as an empty list.
    if (sk_OPENSSL_STRING_num(addresses.get()) <= 0) {
        return DravOcspSend::kNoResponder;
    }
    DravHttpUrl url;
    if (!drav_c_parseHttpUrl(sk_OPENSSL_STRING_value(addresses.get(), 0), &url)) {
        return DravOcspSend::kBadAddress;
    }
    const DravOcspRequest request(OCSP_REQUEST_new());
    // The request takes ownership of the ID it is given, while the caller still needs its own to
    // find the certificate in the answer. Hence a duplicate goes in.
    OCSP_CERTID* requested = OCSP_CERTID_dup(id);
    if (!request || requested == nullptr ||
        OCSP_request_add0_id(request.get(), requested) == nullptr) {
        // A failed add leaves the duplicate with this function. After a failed duplication the
        // pointer is null, which the free ignores.
        OCSP_CERTID_free(requested);
        return DravOcspSend::kNoAnswer;
    }
    const std::string body = drav_c_der<OCSP_REQUEST>(request.get(), i2d_OCSP_REQUEST);
    if (body.empty()) {
        return DravOcspSend::kNoAnswer;
    }
    switch (drav_c_httpExchange(url, &body, "application/ocsp-request", kAnswerLimit, answer)) {
        case DravHttpResult::kOk:
            return DravOcspSend::kAnswered;
        case DravHttpResult::kNoConnection:
            return DravOcspSend::kNoConnection;
        case DravHttpResult::kNoAnswer:
            break;
    }
    return DravOcspSend::kNoAnswer;
}

// The answer is signed by its signer's key (by that key's kind), and the signer is the issuer
// or a responder the issuer authorised, with a chain to the bundle.
bool l_signedByIssuer(OCSP_BASICRESP* basic, STACK_OF(X509) * bundle) {
    // Borrowed from the bundle or from the answer's own certificates, so it is not freed here.
    X509* signer = nullptr;
    if (OCSP_resp_get0_signer(basic, &signer, bundle) != 1) {
        return false;
    }
    const std::string signedData =
        drav_c_der<OCSP_RESPDATA>(OCSP_resp_get0_respdata(basic), i2d_OCSP_RESPDATA);
    if (signedData.empty() ||
        !drav_c_verifySigned(OCSP_resp_get0_tbs_sigalg(basic), OCSP_resp_get0_signature(basic),
                             reinterpret_cast<const unsigned char*>(signedData.data()),
                             signedData.size(), X509_get0_pubkey(signer))) {
        return false;
    }
    // The signature is checked above, by the signer's key kind; OpenSSL checks the signer's
    // chain (with the kit's step) and its authority for the issuer.
    const DravX509Store store = drav_c_trustStore(bundle);
    // OCSP_NOSIGS leaves out only the signature on the answer, so this call must stay behind the
    // check above.
    return store && OCSP_basic_verify(basic, bundle, store.get(), OCSP_NOSIGS) == 1;
}

// Turns a DER answer into a result code. An answer that cannot be decoded, or holds no basic
// response, gives DRAV_E_OCSP_REQUEST; one that decodes but reports an error or fails a check
// gives DRAV_E_OCSP_RESPONSE.
uint32_t l_status(const std::string& answer, OCSP_CERTID* id, STACK_OF(X509) * bundle) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(answer.data());
    const DravOcspResponse response(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(answer.size())));
    if (!response) {
        return DRAV_E_OCSP_REQUEST;
    }
    if (OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        return DRAV_E_OCSP_RESPONSE;
    }
    const DravOcspBasic basic(OCSP_response_get1_basic(response.get()));
    if (!basic) {
        return DRAV_E_OCSP_REQUEST;
    }
    int status = -1;
    int reason = 0;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    // The order matters: the signer is settled before any status is read, and the lookup fills in
    // the two times that the validity check needs. With a skew of 300, a thisUpdate 200 seconds
    // ahead of the local clock passes and one 400 seconds ahead fails. The -1 sets no limit on the
    // age of thisUpdate.
    if (!l_signedByIssuer(basic.get(), bundle) ||
        OCSP_resp_find_status(basic.get(), id, &status, &reason, &revoked, &thisUpdate,
                              &nextUpdate) != 1 ||
        OCSP_check_validity(thisUpdate, nextUpdate, kClockSkew, -1) != 1) {
        return DRAV_E_OCSP_RESPONSE;
    }
    switch (status) {
        case V_OCSP_CERTSTATUS_GOOD:
            return DRAV_OK;
        case V_OCSP_CERTSTATUS_REVOKED:
            return DRAV_E_REVOKED;
        case V_OCSP_CERTSTATUS_UNKNOWN:
            return DRAV_E_OCSP_UNKNOWN;
        default:
            return DRAV_E_OCSP_STATUS;
    }
}

uint32_t l_getOcsp(const unsigned char* cert, uint32_t certLength, const unsigned char* issuer,
                   uint32_t issuerLength, unsigned char* out, uint32_t* outLength) {
    const DravX509 certificate = drav_c_parseCertificate(cert, certLength);
    const DravX509 issuerCertificate = drav_c_parseCertificate(issuer, issuerLength);
    if (!certificate || !issuerCertificate) {
        return DRAV_E_OCSP_RESPONSE;
    }
    const DravOcspCertId id(
        OCSP_cert_to_id(EVP_sha1(), certificate.get(), issuerCertificate.get()));
    if (!id) {
        return DRAV_E_MEMORY;
    }
    std::string answer;
    // Here a missing responder counts as a bad response and a missing answer as unreachable.
    // drav_c_cert_verifyOCSP maps them to DRAV_E_OCSP_UNREACHABLE and DRAV_E_OCSP_REQUEST instead,
    // so a change to one switch does not carry over to the other.
    switch (l_send(certificate.get(), id.get(), &answer)) {
        case DravOcspSend::kAnswered:
            return drav_c_putBytes(answer.data(), answer.size(), out, outLength);
        case DravOcspSend::kNoResponder:
        case DravOcspSend::kBadAddress:
            return DRAV_E_OCSP_RESPONSE;
        case DravOcspSend::kNoConnection:
        case DravOcspSend::kNoAnswer:
            break;
    }
    return DRAV_E_OCSP_UNREACHABLE;
}

}  // namespace

uint32_t drav_c_cert_verifyOCSP(X509* cert, X509* issuer, STACK_OF(X509) * bundle) {
    if (cert == nullptr || issuer == nullptr) {
        return DRAV_E_OCSP_RESPONSE;
    }
    // The ID holds hashes of the issuer's name and key beside the serial number, so a wrong issuer
    // yields an ID that does not match the certificate's entry in the answer.
    const DravOcspCertId id(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
    if (!id) {
        return DRAV_E_MEMORY;
    }
    std::string answer;
    switch (l_send(cert, id.get(), &answer)) {
        case DravOcspSend::kAnswered:
            return l_status(answer, id.get(), bundle);
        case DravOcspSend::kBadAddress:
            return DRAV_E_OCSP_RESPONSE;
        case DravOcspSend::kNoResponder:  // nowhere to connect to
        case DravOcspSend::kNoConnection:
            return DRAV_E_OCSP_UNREACHABLE;
        case DravOcspSend::kNoAnswer:
            break;
    }
    return DRAV_E_OCSP_REQUEST;
}

long DRAV_C_GetOCSP(const unsigned char* cert, uint32_t certLength, const unsigned char* issuer,
                    uint32_t issuerLength, unsigned char* response, uint32_t* responseLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return static_cast<long>(
            l_getOcsp(cert, certLength, issuer, issuerLength, response, responseLength));
    });
}
