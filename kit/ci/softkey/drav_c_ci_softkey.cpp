// Software-key commands: none of them opens a token or keeps anything. 700 hands the new key
// pair to the application, which sends the private key back as "prikey" (base64 DER) to 701 and
// 702. 704 and 705 make and open vendor RSA envelopes for PEM keys. Codes are stored signed.

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_limits.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_require.h"
#include "envelope/api/drav_c_envelope.h"
#include "softkey/drav_c_fkey.h"

namespace {

// Makes key pairs, signs, builds certificate requests, and seals or opens envelopes with keys
// taken from the request. Each exported handler passes one body to l_run, which gives it a text to
// fill and stores that text with the body's code in the answer. The bodies share no state: each
// checks its members in turn and returns the first code that is not DRAV_OK. Binary results leave
// as base64, and a decoded private key is held in a CDravWiped buffer.
constexpr uint32_t kAsymRsa = 1;
constexpr uint32_t kAsymSm2 = 2;
// An RSA signature is as long as its modulus, so 2,048 bytes hold one made with a key of up to
// 16,384 bits.
constexpr uint32_t kSignatureBuffer = 2048;
constexpr uint32_t kRequestBuffer = 4096;
constexpr uint32_t kQrtn = 6;             // the vendor envelope's content cipher
constexpr size_t kRecipientLimit = 2048;  // characters of the recipient's public key
constexpr size_t kEnvelopeRoom = 1024;    // the envelope's room beyond the plaintext

// Runs a command body, stores its code signed and sets the text it answers (kind text).
template <typename Body>
long l_run(DRAV_RES_PARAM* res, Body body) {
    CDravCiSecretText answer(0);
    // The bodies grow strings and vectors, which can throw, so they run inside the barrier with
    // DRAV_E_MEMORY as its code. The answer text is declared outside it and so is still there for
    // the reply.
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&] { return body(&answer.text); });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, answer.text);
}

// The base64 of the bytes as the answer.
uint32_t l_base64(const unsigned char* data, size_t length, std::string* answer) {
    return drav_c_ci_appendBase64(data, length, answer) ? DRAV_OK : DRAV_E_MEMORY;
}

// Shared by signing and the certificate request. An empty prikey is refused here, so neither goes
// on to use a key of length 0.
uint32_t l_privateKey(const DRAV_REQ_PARAM* req, CDravWiped* key) {
    return drav_c_ci_readBase64(req, drav_c_ci_field("prikey", req->prikey), DravCiEmpty::kRefused,
                                key);
}

// Chooses the generator by asymid, 1 for RSA and 2 for SM2, and answers both halves as one JSON
// object. Only the RSA path reads a key size from the request.
uint32_t l_keyPair(const DRAV_REQ_PARAM* req, std::string* answer) {
    FkeyHandedBuffer pub;
    FkeyHandedBuffer pri;
    // For a value other than 1 or 2 the refusal stays in rc, so both branches below are skipped
    // and it is returned before the buffers are read.
    long rc = drav_c_ci_requireOneOf(req, "asymid", req->asymid, {kAsymRsa, kAsymSm2});
    uint32_t bits = 0;
    if (rc == DRAV_OK && req->asymid == kAsymRsa) {
        rc = drav_c_ci_rsaBits(req, &bits);
        if (rc == DRAV_OK) {
            rc = _GenRSAKeyPair(0, bits, &pub.bytes, &pub.length, &pri.bytes, &pri.length);
        }
    } else if (rc == DRAV_OK) {
        rc = _GenECCKeyPair(0, 0, &pub.bytes, &pub.length, &pri.bytes, &pri.length);
    }
    if (rc != 0) {
        return static_cast<uint32_t>(rc);
    }
    // Base64 makes 4 characters of 3 bytes, so 100 bytes become 136 characters where 200 are
    // reserved, and the 32 extra cover the 26 characters of JSON around the keys. Without the
    // reserve the string would grow while it holds the private key, leaving copies in freed
    // memory.
    answer->reserve(2 * (pub.length + pri.length) + 32);
    *answer = "{\"pubkey\":\"";
    if (!drav_c_ci_appendBase64(pub.bytes, pub.length, answer)) {
        return DRAV_E_MEMORY;
    }
    *answer += "\", \"prikey\":\"";
    if (!drav_c_ci_appendBase64(pri.bytes, pri.length, answer)) {
        return DRAV_E_MEMORY;
    }
    *answer += "\"}";
    return DRAV_OK;
}

// Signs in two stages: _DataOnPretreatment turns val into the block to be signed, as asymid and
// algID select, and l_doRSASignHash signs that block with the decoded key.
uint32_t l_signature(const DRAV_REQ_PARAM* req, std::string* answer) {
    CDravWiped data;
    uint32_t rc = drav_c_ci_readVal(req, drav_c_ci_byLength("raw", req->val, req->valLen),
                                    DravCiEmpty::kRefused, &data);
    if (rc != DRAV_OK) {
        return rc;
    }
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    // Goes in as the room in the buffer and comes back as the bytes used, so the signing call must
    // take preparedLen and not the array's size. signatureLen and requestLen work the same way.
    uint32_t preparedLen = sizeof(prepared);
    rc =
        static_cast<uint32_t>(_DataOnPretreatment(data.data(), static_cast<uint32_t>(data.size()),
                                                  prepared, &preparedLen, req->asymid, req->algID));
    if (rc != DRAV_OK) {
        return rc;
    }
    // The key is decoded only once the data is prepared, so a request with bad data ends without
    // its private key being decoded.
    CDravWiped key;
    rc = l_privateKey(req, &key);
    if (rc != DRAV_OK) {
        return rc;
    }
    unsigned char signature[kSignatureBuffer];
    uint32_t signatureLen = sizeof(signature);
    rc = static_cast<uint32_t>(l_doRSASignHash(key.data(), static_cast<uint32_t>(key.size()),
                                               prepared, preparedLen, signature, &signatureLen));
    return rc != DRAV_OK ? rc : l_base64(signature, signatureLen, answer);
}

// The key is read before asymid is checked, so a request with both wrong is answered with the
// prikey refusal.
uint32_t l_request(const DRAV_REQ_PARAM* req, std::string* answer) {
    CDravWiped key;
    uint32_t rc = l_privateKey(req, &key);
    if (rc != DRAV_OK) {
        return rc;
    }
    rc = drav_c_ci_requireOneOf(req, "asymid", req->asymid, {kAsymRsa});
    if (rc != DRAV_OK) {
        return rc;
    }
    unsigned char request[kRequestBuffer];
    uint32_t requestLen = sizeof(request);
    // val is optional here, unlike in the other commands that read it: a null one becomes an empty
    // string, since the generator is given a plain character pointer.
    rc = static_cast<uint32_t>(_GenRsaPKCS10WithDN(req->val != nullptr ? req->val : "", key.data(),
                                                   static_cast<uint32_t>(key.size()), request,
                                                   &requestLen));
    return rc != DRAV_OK ? rc : l_base64(request, requestLen, answer);
}

// The vendor RSA envelope of val's characters for the PEM public key of "pubkey" (or a DER
// certificate given as characters).
uint32_t l_envelope(const DRAV_REQ_PARAM* req, std::string* answer) {
    if (const uint32_t refused =
            drav_c_ci_require(req, {drav_c_ci_byLength("pubkey", req->cert, req->certLen)})) {
        return refused;
    }
    // The limit itself is allowed: 2,048 characters pass and 2,049 are refused, before any room is
    // allocated.
    if (req->certLen > kRecipientLimit) {
        return drav_c_ci_refuse(
            req, "pubkey", "holds more than " + std::to_string(kRecipientLimit) + " characters");
    }
    if (const uint32_t refused =
            drav_c_ci_require(req, {drav_c_ci_byLength("raw", req->val, req->valLen)})) {
        return refused;
    }
    // A val of 3,000 bytes gets a buffer of 4,024. envelopeLen tells the encoder that room and
    // returns the length written, and only that much is encoded for the answer.
    std::vector<unsigned char> envelope(req->valLen + kEnvelopeRoom);
    uint32_t envelopeLen = static_cast<uint32_t>(envelope.size());
    const uint32_t rc = static_cast<uint32_t>(DRAV_C_EncodeRsaVeltoEnveloper(
        reinterpret_cast<const unsigned char*>(req->cert), req->certLen, kQrtn,
        reinterpret_cast<const unsigned char*>(req->val), req->valLen, envelope.data(),
        &envelopeLen));
    return rc != DRAV_OK ? rc : l_base64(envelope.data(), envelopeLen, answer);
}

// The text a vendor RSA envelope (base64 in val) holds, opened with the encrypted PEM PKCS#8 key
// of "prikey" under the password "pin"; the text ends at its first NUL.
uint32_t l_openEnvelope(const DRAV_REQ_PARAM* req, std::string* answer) {
    CDravWiped envelope;
    uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_byLength("raw", req->val, req->valLen),
                                       DravCiEmpty::kRefused, &envelope);
    // The decoder takes the PEM text as it stands, so prikey is read as characters here and not
    // through l_privateKey, which would decode it as base64.
    const DravCiText key = drav_c_ci_field("prikey", req->prikey);
    if (rc == DRAV_OK) {
        rc = drav_c_ci_require(req, {key});
    }
    if (rc != DRAV_OK) {
        return rc;
    }
    CDravWiped plain;
    // The length of the base64 text serves as the room for the plaintext: 4,000 characters decode
    // to at most 3,000 bytes of envelope, and the content is shorter still.
    if (!plain.Allocate(req->valLen)) {
        return DRAV_E_MEMORY;
    }
    uint32_t plainLen = static_cast<uint32_t>(plain.size());
    rc = static_cast<uint32_t>(DRAV_C_DecodeRsaVeltoEnveloper(
        reinterpret_cast<const unsigned char*>(key.chars), static_cast<uint32_t>(key.length),
        req->pin, kQrtn, envelope.data(), static_cast<uint32_t>(envelope.size()), plain.data(),
        &plainLen));
    if (rc != DRAV_OK) {
        return rc;
    }
    // plainLen bounds the search, so a text without a NUL is taken whole and nothing past the
    // decrypted bytes is read.
    answer->assign(plain.chars(), strnlen(plain.chars(), plainLen));
    return DRAV_OK;
}

}  // namespace

// The lambda captures its variables by reference, which holds because l_run calls the body before
// it returns. The handlers below rely on the same.
long l_ci4fkeyGetKeypair(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(res, [&](std::string* answer) { return l_keyPair(req, answer); });
}

long l_ci4fkeyDoSignature(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(res, [&](std::string* answer) { return l_signature(req, answer); });
}

long l_ci4fkeyGenCSR(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(res, [&](std::string* answer) { return l_request(req, answer); });
}

long l_ci4fkeyEncodeEnveloper(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(res, [&](std::string* answer) { return l_envelope(req, answer); });
}

long l_ci4fkeyDecodeEnveloper(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(res, [&](std::string* answer) { return l_openEnvelope(req, answer); });
}
