#pragma once
// The records of the JSON command interface: the decoded request DRAV_REQ_PARAM (zero-filled
// before parsing; an absent key leaves its field zero or empty) and the response DRAV_RES_PARAM
// that a handler fills (ci/record/drav_c_ci_response.h, the same in both builds). Their layout
// is part of the interface (handlers are exported and may be called with records an application
// builds): the second build's request has no "nocrl" field.

#include <cstddef>
#include <cstdint>

#include "ci/record/drav_c_ci_response.h"
#include "drav_export.h"
#include "drav_build_profile.h"

constexpr size_t DRAV_CI_TEXT = 260;
constexpr size_t DRAV_CI_SIGN_DATA = 1024;
constexpr size_t DRAV_CI_KEY_TEXT = 4096;
constexpr size_t DRAV_CI_SHARE = 130;

struct DRAV_REQ_PARAM {
    uint32_t type;     // "type": the command number
    uint32_t devType;  // "devType"
    // The collaborative-signature shares (base64 in the request, bytes here, at most 130).
    unsigned char ptx_userId[DRAV_CI_SHARE];
    unsigned char ptx_d1[DRAV_CI_SHARE];      // "ptx_d1"
    unsigned char ptx_d1_inv[DRAV_CI_SHARE];  // "ptx_d1_inv"
    unsigned char ptx_d2[DRAV_CI_SHARE];
    unsigned char ptx_d2_inv[DRAV_CI_SHARE];
    unsigned char ptx_P1[DRAV_CI_SHARE];
    unsigned char ptx_credential[DRAV_CI_SHARE];  // "ptx_credential"
    unsigned char ptx_reserved[2][DRAV_CI_SHARE];
    unsigned char ptx_r[DRAV_CI_SHARE];       // "ptx_r"
    unsigned char ptx_s2[DRAV_CI_SHARE];      // "ptx_s2"
    unsigned char ptx_s3[DRAV_CI_SHARE];      // "ptx_s3"
    unsigned char ptx_pubkey[DRAV_CI_SHARE];  // "ptx_pubkey"
    unsigned char ptx_c1[DRAV_CI_SHARE];      // "ptx_c1"
    unsigned char ptx_c2[DRAV_CI_SHARE];      // "ptx_c2"
    unsigned char ptx_c3[DRAV_CI_SHARE];      // "ptx_c3"
    unsigned char ptx_t2[DRAV_CI_SHARE];      // "ptx_t2"
    unsigned char ptx_k1[DRAV_CI_SHARE];      // "ptx_k1"
    uint32_t ptx_c2_len;                      // "ptx_c2_len"
    char keySN[DRAV_CI_TEXT];                 // "keySN"
    char oid[DRAV_CI_TEXT];                   // "oid" or "adminPin"
    char pin[DRAV_CI_TEXT];                   // "pin"
    char deviceID[DRAV_CI_TEXT];              // "deviceID"
    char url[DRAV_CI_TEXT];                   // "url"
#if DRAV_PROFILE_NOCRL
    uint32_t nocrl;  // "nocrl"
#endif
    char signData[DRAV_CI_SIGN_DATA];  // "signData"
    char prikey[DRAV_CI_KEY_TEXT];     // "prikey"
    char symKey[DRAV_CI_KEY_TEXT];     // "symKey"
    uint32_t asymid;                   // "asymid"
    uint32_t usage;                    // "usage", "appID", "isRaw"
    uint32_t typID;  // "signDataType", "wrapperType", "retryCnt", "chkMode", "idx", "itemNo"
    uint32_t algID;  // "algID", "modLen", "signMethodID", "randLen"
    uint32_t valLen;
    uint32_t certLen;
    // "raw", "certChain", "dn", "newPin", "encKey", "authCode", "seal", "sealData" (an object's
    // unformatted text): a heap text.
    char* val;
    char* cert;  // "cert", "pubkey", "prikeyinfo", "filepath": a heap text
};
static_assert(offsetof(DRAV_REQ_PARAM, ptx_k1) - offsetof(DRAV_REQ_PARAM, ptx_userId) ==
                  17 * DRAV_CI_SHARE,
              "the 18 share slots in order");

// Every command handler has this shape: it reads the request, sets the response's code, data
// and kind, and returns its code (which the frame does not use).
typedef long (*DRAV_CI_HANDLER)(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res);

// Parses a request text into req (zero-filled first): 0; DRAV_E_JSON when the text is not JSON;
// all ones when "keySN" does not fit its field; DRAV_E_INVALID_ARGUMENT when another value does
// not fit its field (the record is refused rather than cut; val and cert hold 256 MiB). A failed
// parse leaves the record zeroed, with nothing allocated. Keys are found whatever their case
// ("Type" is "type"). The parsed tree is cleared before it is freed.
DRAV_EXPORT uint32_t l_GetDRAV_REQ_PARAM(const char* text, DRAV_REQ_PARAM* req);

// Clears what parsing a request wrote (its texts up to their NUL, the share slots) and releases
// its heap texts: a request record's end, which leaves no PIN, key or share behind.
void drav_c_ci_clearRequest(DRAV_REQ_PARAM* req);

// Releases (and clears) the request's val and cert; 0.
DRAV_EXPORT uint32_t l_freeMallocInDRAV_REQ_PARAM(DRAV_REQ_PARAM* req);

// The response JSON {"type":T,"code":C,"data":...} with its NUL into out, which must hold 1 MiB,
// the answers' limit of DRAV_C_CI (a longer answer is replaced as DRAV_C_CI replaces it); 0.
// "data" is present when there is data and the code is 0 or the command is 101; JSON data is
// inserted as a value (no "data" when it does not parse), other data as a string.
DRAV_EXPORT uint32_t l_genJson4DRAV_RES_PARAM(const DRAV_RES_PARAM* res, char* out);
