/*
 * Creates a key shared with the signing server and uses it to sign, to request a certificate and
 * to decrypt. Each operation computes a client share, sends its public part as base64 JSON, reads
 * the server's values into fixed-size buffers and combines both sides locally. Signing and
 * decrypting take their shares, public key and container ID from the context, so a collaborative
 * record has to be opened with its PIN first; a certificate request is a signature over the
 * encoded request. Secret intermediates are held in CDravWiped buffers.
 */
#include "ptx/client/drav_ptx.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "pki/csr/drav_c_csr.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_exchange.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "gm/hash/gm_sm3.h"
#include "ptx/party/gen_key_share.h"
#include "ptx/party/sm2_decrypt.h"
#include "ptx/party/sm2_sign.h"
#include "gm/sm2/sm2_ec.h"
#include "util/drav_c_base64.h"

namespace {

// Body limits are exclusive, as l_post refuses a size equal to the limit: 649 bytes pass for a key
// pair and 650 do not.
constexpr size_t kKeyPairBody = 650;
constexpr size_t kOperationBody = 780;
// Two hex digits for each of the 32 bytes of an SM3 digest.
constexpr size_t kContainerIdSize = 64;
constexpr size_t kDecryptMessageMax = 130;

long l_post(const DRAV_PTX_CTX& context, const char* action, const std::string& body,
            size_t bodyCapacity, uint32_t replyCapacity, std::string* reply) {
    return body.size() >= bodyCapacity ? DRAV_E_INVALID_ARGUMENT
                                       : ptx_post(context, action, body, replyCapacity, reply);
}

long l_createKeyPair(const DRAV_PTX_CTX& context, const char* pin, uint32_t pinLen,
                     uint8_t* recordOut, uint32_t* recordLen, char* containerIdOut,
                     uint32_t* containerIdLen) {
    CDravWiped d1;
    CDravWiped d1Inv;
    uint8_t p1[DRAV_PTX_POINT_SIZE];
    if (!d1.Allocate(DRAV_PTX_SHARE_SIZE) || !d1Inv.Allocate(DRAV_PTX_SHARE_SIZE)) {
        return DRAV_E_MEMORY;
    }
    long rc = PTX_Client_CreateKeyShare(d1.data(), d1Inv.data(), p1);
    if (rc != 0) {
        return rc;
    }
    // The container ID is the hex text of SM3(d1). The record stores the same digest, so opening
    // it later gives back the ID under which the server was asked here.
    uint8_t digest[32];
    std::string containerId(kContainerIdSize, '\0');
    uint32_t idLength = kContainerIdSize;
    if (PTX_sm3_digest(d1.data(), DRAV_PTX_SHARE_SIZE, digest) != 0) {
        return DRAV_E_DIGEST;
    }
    drav_c_utils_hex2ascii(digest, sizeof digest, containerId.data(), &idLength);
    std::string id, p1Text, device;
    // p1 is the only result of the key share step that is sent. d1 goes out only as its digest,
    // inside the container ID, and d1Inv not at all.
    if (!ptx_json_text(containerId, &id) || !ptx_json_base64(p1, sizeof p1, &p1Text) ||
        !ptx_json_text(context.deviceNumber, &device)) {
        return DRAV_E_MEMORY;
    }
    std::string reply;
    rc = l_post(context, "PTXGenKeyPair",
                ptx_body({{"containerID", id}, {"p1", p1Text}, {"deviceNumber", device}}),
                kKeyPairBody, DRAV_PTX_REPLY_KEY_PAIR, &reply);
    uint8_t p[DRAV_PTX_POINT_SIZE];
    uint8_t credential[DRAV_PTX_POINT_SIZE];
    if (rc == 0) {
        rc = ptx_result_members(
            reply, {{"pubKey", p, sizeof p}, {"credential", credential, sizeof credential}});
    }
    // The server's values are checked against d1 before any output is written or a record is built
    // around p.
    if (rc == 0) {
        rc = PTX_Client_VerifyKeyShares(d1.data(), p, credential);
    }
    if (rc != 0) {
        return rc;
    }
    if (containerIdOut == nullptr || containerIdLen == nullptr ||
        *containerIdLen <= kContainerIdSize) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(containerIdOut, containerId.data(), kContainerIdSize);
    *containerIdLen = kContainerIdSize;
    // The shares leave this function only inside the record, encrypted under the PIN. recordLen is
    // the room on entry and the length on return, and a record that fills the room exactly is
    // accepted.
    std::vector<uint8_t> record;
    rc = l_ptx_NewRecord(context, pin, pinLen, d1.data(), d1Inv.data(), p, &record);
    if (rc != 0) {
        return rc;
    }
    if (recordOut == nullptr || recordLen == nullptr || record.size() > *recordLen) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(recordOut, record.data(), record.size());
    *recordLen = static_cast<uint32_t>(record.size());
    return 0;
}

long l_doSignature(const DRAV_PTX_CTX& context, const uint8_t* message, uint32_t messageLen,
                   uint8_t* signatureOut, uint32_t* signatureLen) {
    CDravWiped k1;
    uint8_t e[32];
    uint8_t q1[DRAV_PTX_POINT_SIZE];
    if (!k1.Allocate(DRAV_PTX_SHARE_SIZE)) {
        return DRAV_E_MEMORY;
    }
    // SM2 hashes the user ID and the public key ahead of the message, so the joint key is needed
    // here already. k1 stays on this side for the assembly below; e and q1 go to the server.
    long rc = PTX_Client_CreateSigShareWithPubKey(gm::sm2::kDefaultUserId, context.publicKey.data(),
                                                  DRAV_PTX_POINT_SIZE, message, messageLen,
                                                  k1.data(), e, q1);
    if (rc != 0) {
        return rc;
    }
    std::string id, q1Text, eText;
    if (!ptx_json_text(context.containerId, &id) || !ptx_json_base64(q1, sizeof q1, &q1Text) ||
        !ptx_json_base64(e, sizeof e, &eText)) {
        return DRAV_E_MEMORY;
    }
    std::string reply;
    // signType is given without quotes of its own, so it is sent as the number 2, unlike the other
    // members, which are strings.
    rc = l_post(
        context, "PTXSignature",
        ptx_body({{"containerID", id}, {"q1", q1Text}, {"digest", eText}, {"signType", "2"}}),
        kOperationBody, DRAV_PTX_REPLY_SIGNATURE, &reply);
    uint8_t r[32], s2[32], s3[32];
    if (rc == 0) {
        rc = ptx_result_members(reply,
                                {{"r", r, sizeof r}, {"s2", s2, sizeof s2}, {"s3", s3, sizeof s3}});
    }
    if (rc != 0) {
        return rc;
    }
    // The signature is assembled in a local buffer, so a failed check leaves the caller's
    // untouched. signatureLen is only written, not read as a capacity: the caller must have room
    // for kMaxSignatureSize bytes.
    uint8_t signature[ptx::party::kMaxSignatureSize];
    uint32_t length = 0;
    rc = ptx::party::AssembleCheckedSignature(context.d1.data(), k1.data(), r, s2, s3, e,
                                              context.publicKey.data(), signature, &length);
    if (rc != 0) {
        return rc;
    }
    std::memcpy(signatureOut, signature, length);
    *signatureLen = length;
    return 0;
}

// The request around the joint key, signed as a message with the joint key.
long l_genCsr(const DRAV_PTX_CTX& context, const char* subjectDn, uint8_t* csrOut,
              uint32_t* csrLen) {
    // made stays null when the request cannot be built, and req takes it over at once, so the
    // returns below need no cleanup.
    X509_REQ* made = nullptr;
    genX509req_tbs(subjectDn, context.publicKey.data(), DRAV_PTX_POINT_SIZE, &made);
    const DravX509Req req(made);
    if (!req) {
        return DRAV_E_MEMORY;
    }
    std::vector<uint8_t> tbs;
    long rc = drav_c_csr_tbs(req.get(), &tbs);
    if (rc != 0) {
        return rc;
    }
    uint8_t signature[ptx::party::kMaxSignatureSize];
    uint32_t signatureLen = sizeof signature;
    // The encoded request is signed like any other message, which costs one exchange with the
    // server. csrLen is first passed on in the last step, so a short buffer is found only after
    // that exchange.
    rc = l_doSignature(context, tbs.data(), static_cast<uint32_t>(tbs.size()), signature,
                       &signatureLen);
    if (rc != 0) {
        return rc;
    }
    return drav_c_csr_finish(req.get(), signature, signatureLen, csrOut, csrLen);
}

long l_sm2Decrypt(const DRAV_PTX_CTX& context, const uint8_t* ciphertextDer, uint32_t ciphertextLen,
                  uint8_t* plaintextOut, uint32_t* plaintextLen) {
    ptx::party::PlaintextShare share;
    long rc =
        ptx::party::ClientPlaintextShare(ciphertextDer, ciphertextLen, context.d1Inv.data(), share);
    if (rc != 0) {
        return rc;
    }
    // C2 is as long as the message. 130 bytes go on to the server and 131 end here.
    const std::vector<uint8_t>& c2 = share.ciphertext.c2;
    if (c2.size() > kDecryptMessageMax) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    std::string id, t1Text;
    if (!ptx_json_text(context.containerId, &id) ||
        !ptx_json_base64(share.t1, sizeof share.t1, &t1Text)) {
        return DRAV_E_MEMORY;
    }
    std::string reply;
    rc = l_post(context, "PTXDecrypt", ptx_body({{"containerID", id}, {"t1", t1Text}}),
                kOperationBody, DRAV_PTX_REPLY_DECRYPT, &reply);
    // From here to the wipe of reply, failures are carried in rc instead of returned, because the
    // reply text holds t2 in base64 and has to be wiped on the failing paths too.
    CDravWiped t2;
    if (rc == 0 && !t2.Allocate(DRAV_PTX_POINT_SIZE)) {
        rc = DRAV_E_MEMORY;
    }
    if (rc == 0) {
        rc = ptx_result_members(reply, {{"t2", t2.data(), DRAV_PTX_POINT_SIZE}});
    }
    OPENSSL_cleanse(reply.data(), reply.size());
    // The plaintext is first made in a wiped buffer and reaches plaintextOut only when the
    // combination, which is given C3 to compare, returns 0.
    CDravWiped message;
    if (rc == 0 && !message.Allocate(c2.size())) {
        rc = DRAV_E_MEMORY;
    }
    if (rc == 0) {
        rc = PTX_Client_CombinePlaintextShares(share.ciphertext.c1, c2.data(),
                                               static_cast<uint32_t>(c2.size()),
                                               share.ciphertext.c3, t2.data(), message.data());
    }
    if (rc != 0) {
        return rc;
    }
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes;
    // the length 0 is still reported.
    if (!c2.empty()) {
        std::memcpy(plaintextOut, message.data(), c2.size());
    }
    *plaintextLen = static_cast<uint32_t>(c2.size());
    return 0;
}

// An operation with the context's shares: checked before the server is asked.
template <typename Body>
long l_withShares(DRAV_PTX_CTX* context, const uint8_t* out, const uint32_t* outLen, Body&& body) {
    // The null test has to come first, as the next one calls a method of the context. A context
    // without shares is reported before bad output pointers are.
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    if (!context->HasShares()) {
        return -1;
    }
    if (out == nullptr || outLen == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // The strings and vectors used by the body can throw, so it runs inside drav_c_barrier, with
    // DRAV_E_MEMORY as the code. The body gets a const context and so leaves the loaded key as it
    // is.
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] { return body(*context); });
}

}  // namespace

// Needs no loaded shares and does not load the new ones either: the context is passed on as const.
// To use the new key, the caller opens the returned record with DRAV_C_PTX_VerifyUserPin. A null
// PIN is refused here, before the server creates its side of a key that could not be stored.
long DRAV_C_PTX_CreateKeyPair(DRAV_PTX_CTX* context, const char* pin, uint32_t pinLen,
                              uint8_t* recordOut, uint32_t* recordLen, char* containerIdOut,
                              uint32_t* containerIdLen) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    if (pin == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_createKeyPair(*context, pin, pinLen, recordOut, recordLen, containerIdOut,
                               containerIdLen);
    });
}

long DRAV_C_PTX_DoSignature(DRAV_PTX_CTX* context, const uint8_t* message, uint32_t messageLen,
                            uint8_t* signatureOut, uint32_t* signatureLen) {
    return l_withShares(context, signatureOut, signatureLen, [&](const DRAV_PTX_CTX& loaded) {
        return l_doSignature(loaded, message, messageLen, signatureOut, signatureLen);
    });
}

// subjectDn is passed on without a length, so it has to end with a NUL.
long DRAV_C_PTX_GenCSR(DRAV_PTX_CTX* context, const char* subjectDn, uint32_t, uint8_t* csrOut,
                       uint32_t* csrLen) {
    return l_withShares(context, csrOut, csrLen, [&](const DRAV_PTX_CTX& loaded) {
        return l_genCsr(loaded, subjectDn, csrOut, csrLen);
    });
}

long DRAV_C_PTX_SM2Decrypt(DRAV_PTX_CTX* context, const uint8_t* ciphertextDer,
                           uint32_t ciphertextLen, uint8_t* plaintextOut, uint32_t* plaintextLen) {
    return l_withShares(context, plaintextOut, plaintextLen, [&](const DRAV_PTX_CTX& loaded) {
        return l_sm2Decrypt(loaded, ciphertextDer, ciphertextLen, plaintextOut, plaintextLen);
    });
}
