/*
 * Runs single steps of a two-party SM2 protocol on command records, client and server side by
 * side. A step that needs input reads fixed share slots of the request, or a base64 message from
 * val, and passes them to the party functions. The outputs become one text that is set as the
 * response's data; the verify step yields only a code. The caller carries values from step to step
 * by copying them into the next request: no step here reads gDRAV_PTX_ALL_PARAM, which the server
 * step fills.
 */
#include "ci/ptx/drav_c_ci_ptx_steps.h"

#include <openssl/crypto.h>

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_read.h"
#include "gm/base/gm_codes.h"
#include "ptx/party/gen_key_share.h"
#include "ptx/party/sm2_decrypt.h"
#include "ptx/party/sm2_sign.h"

// Zero until a server step first gets its results; each such step wipes the whole struct and
// refills four slots.
DRAV_PTX_ALL_PARAM gDRAV_PTX_ALL_PARAM = {};

namespace {

// Makes text the response's data, and sets the code 0 when told to.
uint32_t l_set(DRAV_RES_PARAM* res, const std::string& text, bool setCode) {
    // The data goes first, so a failed allocation leaves the response code as it was.
    if (!drav_c_ci_setData(res, text.data(), text.size(), DRAV_CI_DATA_TEXT)) {
        return gm::kErrNoMemory;
    }
    if (setCode) {
        res->code = 0;
    }
    return gm::kOk;
}

// A point is 65 bytes because it is uncompressed: one leading byte and two 32-byte coordinates.
constexpr size_t kScalar = 32;
constexpr size_t kPoint = 65;
constexpr size_t kPlaintextBuffer = 1024;
constexpr uint32_t kBase64Error = 0xFFFFFFFF;

// One member of a step's text: a value written in base64, or a number when value is null.
struct Member {
    const char* name;
    // Null turns length into the number written: {"c2_len", nullptr, 16} gives "c2_len":16.
    const uint8_t* value;
    size_t length;
};

// Makes the members the response's data in the steps' one-line form, {"a":A, "b":B} (names
// quoted) or {a:A,b:B}, and sets the code 0 when told to.
uint32_t l_answer(DRAV_RES_PARAM* res, std::initializer_list<Member> members, bool quoted = true,
                  bool setCode = true) {
    // The room covers the longest answer, so the string does not regrow and leave uncleared
    // copies. The plaintext share's values take at most 88 + 88 + 176 + 3 + 44 characters, and its
    // names and punctuation 39, 438 in all.
    CDravCiSecretText text(1024);
    text.text = "{";
    for (const Member& m : members) {
        // A size of 1 means that only the brace is there, so the first member gets no separator.
        if (text.text.size() > 1) {
            text.text += quoted ? ", " : ",";
        }
        text.text += quoted ? std::string("\"") + m.name + "\":" : std::string(m.name) + ":";
        if (m.value == nullptr) {
            text.text += std::to_string(m.length);
        } else if (!drav_c_ci_appendBase64(m.value, m.length, &text.text)) {
            return gm::kErrNoMemory;
        }
    }
    text.text += "}";
    return l_set(res, text.text, setCode);
}

// Runs a step that may run short of memory while it writes its text.
template <typename Step>
long l_step(Step step) {
    // Going through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF comes back as -1,
    // not 4294967295.
    return static_cast<int32_t>(drav_c_barrier<uint32_t>(gm::kErrNoMemory, step));
}

// The message in "raw": empty when absent; -1 when it is not base64.
uint32_t l_raw(const DRAV_REQ_PARAM* req, CDravWiped* out) {
    // An absent message counts as a valid empty one, so it is handled before the reader, which is
    // told to refuse empty input.
    if (req->val == nullptr || req->valLen == 0) {
        return out->Allocate(0) ? gm::kOk : gm::kErrNoMemory;
    }
    // Translates the reader's codes into the steps' own; whatever is neither success nor lack of
    // memory becomes -1.
    switch (drav_c_ci_readBase64(req, drav_c_ci_byLength("raw", req->val, req->valLen),
                                 DravCiEmpty::kRefused, out)) {
        case DRAV_OK:
            return gm::kOk;
        case DRAV_E_MEMORY:
            return gm::kErrNoMemory;
        default:
            return kBase64Error;
    }
}

}  // namespace

long l_ci4doPTX_Client_CreateKeyShare(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    return l_step([&] {
        uint8_t d1[kScalar], d1Inv[kScalar], p1[kPoint];
        uint32_t rc = PTX_Client_CreateKeyShare(d1, d1Inv, p1);
        if (rc == gm::kOk) {
            rc = l_answer(res,
                          {{"d1", d1, kScalar}, {"d1_inv", d1Inv, kScalar}, {"p1", p1, kPoint}});
        }
        // The answer text holds its own base64 copy by now, so the stack copies are cleared
        // whether or not the step succeeded.
        OPENSSL_cleanse(d1, sizeof(d1));
        OPENSSL_cleanse(d1Inv, sizeof(d1Inv));
        return rc;
    });
}

long l_ci4doPTX_Server_CreateKeyShare(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_step([&] {
        uint8_t d2[kScalar], d2Inv[kScalar], p[kPoint], credential[kPoint];
        uint32_t rc = PTX_Server_CreateKeyShare(req->ptx_P1, d2, d2Inv, p);
        // The credential is computed from the d2Inv just made, so this call has to come second.
        if (rc == gm::kOk) {
            rc = PTX_Server_CreateKeyShareCredential(d2Inv, credential);
        }
        // Both results must exist before the kept state is touched: if either call fails, the
        // previous share stays in place.
        if (rc == gm::kOk) {
            // One lock shared by all calls keeps concurrent server steps from mixing their writes,
            // so the four slots belong to one step.
            static std::mutex lock;
            const std::lock_guard<std::mutex> hold(lock);
            DRAV_PTX_ALL_PARAM& kept = gDRAV_PTX_ALL_PARAM;
            // The values fill only 32 or 65 bytes of each 130-byte slot; wiping first leaves zeros
            // behind them and in the unused slots.
            OPENSSL_cleanse(&kept, sizeof(kept));
            std::memcpy(kept.ptx_d2, d2, kScalar);
            std::memcpy(kept.ptx_d2_inv, d2Inv, kScalar);
            std::memcpy(kept.ptx_pubkey, p, kPoint);
            std::memcpy(kept.ptx_credential, credential, kPoint);
        }
        OPENSSL_cleanse(d2, sizeof(d2));
        OPENSSL_cleanse(d2Inv, sizeof(d2Inv));
        if (rc != gm::kOk) {
            return rc;
        }
        // The share is already kept here, so a failure to set the text returns an error without
        // undoing it. The two false arguments give unquoted names and leave the response code
        // alone.
        return l_answer(res, {{"p", p, kPoint}, {"c", credential, kPoint}}, false, false);
    });
}

long l_ci4doPTX_Client_VerifyKeyShares(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const uint32_t rc =
        PTX_Client_VerifyKeyShares(req->ptx_d1, req->ptx_pubkey, req->ptx_credential);
    drav_c_ci_reply(res, rc, DravCiSign::kUnsigned);
    return static_cast<int32_t>(rc);
}

long l_ci4doPTX_Client_CreateSigShareWithPubKey(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_step([&] {
        CDravWiped message;
        uint32_t rc = l_raw(req, &message);
        if (rc != gm::kOk) {
            return rc;
        }
        // The slot is filled to its end by a caller that writes it: the ID gets its NUL here.
        char userId[DRAV_CI_SHARE + 1] = {};
        std::memcpy(userId, req->ptx_userId, DRAV_CI_SHARE);
        uint8_t k1[kScalar], e[kScalar], q1[kPoint];
        // The ID is passed as a NUL-terminated string, the key with an explicit length: the first
        // 65 bytes of its slot.
        rc = PTX_Client_CreateSigShareWithPubKey(userId, req->ptx_pubkey, kPoint, message.data(),
                                                 static_cast<uint32_t>(message.size()), k1, e, q1);
        if (rc == gm::kOk) {
            rc = l_answer(res, {{"k1", k1, kScalar}, {"digest", e, kScalar}, {"q1", q1, kPoint}});
        }
        // Clears the stack copy only; the caller needs k1 from the answer to fill the slot that
        // the assembly step reads.
        OPENSSL_cleanse(k1, sizeof(k1));
        return rc;
    });
}

long l_ci4doPTX_Client_AssemblySigEncode(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_step([&] {
        uint8_t signature[ptx::party::kMaxSignatureSize];
        uint32_t signatureLen = 0;
        uint32_t rc =
            PTX_Client_AssemblySigEncode(req->ptx_d1, req->ptx_k1, req->ptx_r, req->ptx_s2,
                                         req->ptx_s3, signature, &signatureLen);
        if (rc != gm::kOk) {
            return rc;
        }
        std::string text;
        // The data is the bare base64 text, without braces or a member name.
        return drav_c_ci_appendBase64(signature, signatureLen, &text) ? l_set(res, text, true)
                                                                      : gm::kErrNoMemory;
    });
}

long l_ci4doPTX_Client_CreatePlaintextShare(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_step([&] {
        CDravWiped ciphertext;
        uint32_t rc = l_raw(req, &ciphertext);
        if (rc != gm::kOk) {
            return rc;
        }
        uint8_t t1[kPoint], c1[kPoint], c2[DRAV_CI_SHARE], c3[kScalar];
        // Goes in as the room in c2 and comes back as the length used, which the answer also
        // reports as c2_len for the combining step.
        uint32_t c2Len = sizeof(c2);
        rc = PTX_Client_CreatePlaintextShare(ciphertext.data(),
                                             static_cast<uint32_t>(ciphertext.size()),
                                             req->ptx_d1_inv, t1, c1, c2, &c2Len, c3);
        if (rc != gm::kOk) {
            return rc;
        }
        return l_answer(res, {{"t1", t1, kPoint},
                              {"c1", c1, kPoint},
                              {"c2", c2, c2Len},
                              {"c2_len", nullptr, c2Len},
                              {"c3", c3, kScalar}});
    });
}

long l_ci4doPTX_Client_CombinePlaintextShares(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_step([&] {
        // The length comes from the request, so it is checked before that many bytes of the slot
        // are read: 130 passes, 131 is refused.
        if (req->ptx_c2_len > DRAV_CI_SHARE) {
            return gm::kErrDataLength;
        }
        CDravWiped message;
        if (!message.Allocate(kPlaintextBuffer)) {
            return gm::kErrNoMemory;
        }
        // The call is given no buffer size and reports no length. An SM2 plaintext is as long as
        // its C2, at most 130 bytes here, so the buffer holds it.
        uint32_t rc = PTX_Client_CombinePlaintextShares(req->ptx_c1, req->ptx_c2, req->ptx_c2_len,
                                                        req->ptx_c3, req->ptx_t2, message.data());
        if (rc != gm::kOk) {
            return rc;
        }
        // 1,024 bytes encode to 4 * 342 = 1,368 characters and 1,369 are reserved. The whole
        // buffer is encoded, so the caller must take the message's length from c2_len.
        CDravCiSecretText text(4 * (kPlaintextBuffer / 3 + 1) + 1);
        return drav_c_ci_appendBase64(message.data(), message.size(), &text.text)
                   ? l_set(res, text.text, true)
                   : gm::kErrNoMemory;
    });
}
