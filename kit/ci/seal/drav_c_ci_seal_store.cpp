// Commands 404 and 800: a seal-area file, and a seal as seal n, stored under the seal-area PIN
// that the request's user PIN unlocks.

#include <cstring>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "seal/area/drav_c_seal_area.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_text.h"

namespace {

// The seal-area PIN of the token: its keySN, handed over once the request's user PIN is proven.
// An empty user PIN stores nothing.
struct SealPin {
    // Zero-filled, and valid as the seal-area PIN once Obtain has returned 0.
    char text[DRAV_CI_TEXT] = {};
    // Needs a token that opened, as it uses the token's handle; both callers test token.Result()
    // first. The pin field is checked before the token is asked, and length goes in as the
    // capacity of text. Returns 0 or the code to reply with.
    long Obtain(const CDravCiToken& token, const DRAV_REQ_PARAM* req) {
        if (uint32_t rc = drav_c_ci_require(req, {drav_c_ci_field("pin", req->pin)})) {
            return rc;
        }
        uint32_t length = sizeof(text);
        return DRAV_C_GetSealSessionPin(token.Handle(), req->keySN, req->pin, text, &length);
    }
};

const unsigned char* l_bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

uint32_t l_size(const std::string& text) {
    return static_cast<uint32_t>(text.size());
}

// The number decides the stored form: seal 1 gets the decoded bytes of the three parts, any other
// number their base64 text as it came. A 968-byte record thus takes 968 bytes in seal 1 but 1292
// characters in seal 2 (323 groups of four). Code that reads a seal back has to make the same
// distinction.
long l_storeVelto(DRAV_HANDLE handle, const SealPin& pin, const char* keySN, uint32_t number,
                  const DravSealParts& parts) {
    if (number != 1) {
        return DRAV_C_SetSealInfoEx(handle, pin.text, keySN, number, DRAV_SEAL_VELTO,
                                    l_bytes(parts.info), l_size(parts.info), l_bytes(parts.pic),
                                    l_size(parts.pic), l_bytes(parts.cert), l_size(parts.cert));
    }
    DravSealFile record;
    DravSealFile picture;
    DravSealFile certificate;
    // All three parts are decoded before the store call, so one that is not base64 ends the
    // command with nothing written.
    if (!drav_c_sealUnbase64(parts.info, &record) || !drav_c_sealUnbase64(parts.pic, &picture) ||
        !drav_c_sealUnbase64(parts.cert, &certificate)) {
        return DRAV_E_BASE64_DECODE;
    }
    return DRAV_C_SetSealInfoEx(handle, pin.text, keySN, 1, DRAV_SEAL_VELTO, record.data(),
                                static_cast<uint32_t>(record.size()), picture.data(),
                                static_cast<uint32_t>(picture.size()), certificate.data(),
                                static_cast<uint32_t>(certificate.size()));
}

// A DER seal travels as base64; seal 1 holds its bytes, a numbered seal the text.
long l_storeDer(DRAV_HANDLE handle, const SealPin& pin, const char* keySN, uint32_t number,
                const std::string& text) {
    // Both store calls pass null and 0 for picture and certificate, since a DER seal arrives as
    // one piece.
    if (number != 1) {
        return DRAV_C_SetSealInfoEx(handle, pin.text, keySN, number, DRAV_SEAL_GM, l_bytes(text),
                                    l_size(text), nullptr, 0, nullptr, 0);
    }
    DravSealFile der;
    if (!drav_c_sealUnbase64(text, &der)) {
        return DRAV_E_BASE64_DECODE;
    }
    return DRAV_C_SetSealInfoEx(handle, pin.text, keySN, 1, DRAV_SEAL_GM, der.data(),
                                static_cast<uint32_t>(der.size()), nullptr, 0, nullptr, 0);
}

// Stores the request's seal text ("seal") as seal "idx" of the token "keySN".
long l_setSealInfo(const DRAV_REQ_PARAM* req) {
    const char* keySN = req->keySN;
    const uint32_t number = req->typID;
    const char* sealText = req->val;
    // Tested before the token is opened and before l_storeDer's std::string parameter is built
    // from it, which null would not allow.
    if (sealText == nullptr) {
        return drav_c_ci_refuse(req, "seal", "is missing");
    }
    CDravCiToken token(keySN);
    if (token.Result() != DRAV_OK) {
        return token.Result();
    }
    SealPin pin;
    if (long rc = pin.Obtain(token, req)) {
        return rc;
    }
    // Text that is not JSON is taken as the base64 of a DER seal and stored with kind
    // DRAV_SEAL_GM.
    if (drav_c_sealTextIsJson(sealText)) {
        DravSealParts parts;
        if (uint32_t rc = drav_c_sealJsonParts(sealText, &parts)) {
            return rc;
        }
        return l_storeVelto(token.Handle(), pin, keySN, number, parts);
    }
    return l_storeDer(token.Handle(), pin, keySN, number, sealText);
}

}  // namespace

// Every outcome of l_setSealInfo, refusal, token error or store result, comes back as one code,
// and the signed reply is built from it after the barrier.
long l_ci4setSealInfoEx(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const long rc = drav_c_barrier<long>(DRAV_E_MEMORY, [&] { return l_setSealInfo(req); });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

// The file is decoded before the token is opened, so bad base64 costs no token access. Unlike a
// numbered seal it is stored as bytes, and req->usage goes to the store call unchanged.
long l_ci4setSealInfo(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const long rc = drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        DravSealFile data;
        if (req->val == nullptr) {
            return drav_c_ci_refuse(req, "raw", "is missing");
        }
        if (!drav_c_sealUnbase64(req->val, &data)) {
            return DRAV_E_BASE64_DECODE;
        }
        CDravCiToken token(req->keySN);
        if (token.Result() != DRAV_OK) {
            return token.Result();
        }
        SealPin pin;
        if (long rc = pin.Obtain(token, req)) {
            return rc;
        }
        return DRAV_C_SetSealInfo(token.Handle(), pin.text, req->keySN, req->usage, data.data(),
                                  static_cast<uint32_t>(data.size()));
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}
