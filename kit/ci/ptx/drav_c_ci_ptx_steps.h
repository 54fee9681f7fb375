#pragma once
// Single steps of the collaborative protocols on command records, for a test program that plays
// both the client and the server through the command interface's records: no command number
// leads to them. Each reads share slots of the request (filled from "ptx_..." members, or by a
// caller that writes the record itself) and answers a text whose values are base64 without
// quotes, to be sent back as those members; such a text is not JSON.
//
// Each returns its step's code (the collaborative module's small codes, -1 for a value that is
// not base64, 4 when the text cannot be allocated). On success the text is the response's data
// and the code 0 (except the server step, which leaves the code); on failure the response is
// left as it was, except by l_ci4doPTX_Client_VerifyKeyShares, which always sets the code.

#include <cstdint>

#include "ci/record/drav_c_ci_record.h"
#include "drav_export.h"

// The share slots and the C2 length, laid out as in DRAV_REQ_PARAM.
struct DRAV_PTX_ALL_PARAM {
    unsigned char ptx_userId[DRAV_CI_SHARE];
    unsigned char ptx_d1[DRAV_CI_SHARE];
    unsigned char ptx_d1_inv[DRAV_CI_SHARE];
    unsigned char ptx_d2[DRAV_CI_SHARE];
    unsigned char ptx_d2_inv[DRAV_CI_SHARE];
    unsigned char ptx_P1[DRAV_CI_SHARE];
    unsigned char ptx_credential[DRAV_CI_SHARE];
    unsigned char ptx_reserved[2][DRAV_CI_SHARE];
    unsigned char ptx_r[DRAV_CI_SHARE];
    unsigned char ptx_s2[DRAV_CI_SHARE];
    unsigned char ptx_s3[DRAV_CI_SHARE];
    unsigned char ptx_pubkey[DRAV_CI_SHARE];
    unsigned char ptx_c1[DRAV_CI_SHARE];
    unsigned char ptx_c2[DRAV_CI_SHARE];
    unsigned char ptx_c3[DRAV_CI_SHARE];
    unsigned char ptx_t2[DRAV_CI_SHARE];
    unsigned char ptx_k1[DRAV_CI_SHARE];
    uint32_t ptx_c2_len;
};

// What the server step computed last in this process: d2, d2_inv, P and Cred in their slots.
// It holds the server's secret share in the clear; it exists for test programs only.
DRAV_EXPORT DRAV_PTX_ALL_PARAM gDRAV_PTX_ALL_PARAM;

// {"d1":D1, "d1_inv":D1INV, "p1":P1}: a new client key share (32, 32 and 65 bytes).
DRAV_EXPORT long l_ci4doPTX_Client_CreateKeyShare(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res);
// From the P1 slot: the server's share into gDRAV_PTX_ALL_PARAM and the text {p:P,c:CRED} (65
// bytes each).
DRAV_EXPORT long l_ci4doPTX_Server_CreateKeyShare(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res);
// The client's check of P and Cred (public-key and credential slots) against d1: no text.
DRAV_EXPORT long l_ci4doPTX_Client_VerifyKeyShares(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res);
// {"k1":K1, "digest":E, "q1":Q1} for the message in "raw" (base64), the user ID slot's text and
// the public-key slot.
DRAV_EXPORT long l_ci4doPTX_Client_CreateSigShareWithPubKey(const DRAV_REQ_PARAM* req,
                                                            DRAV_RES_PARAM* res);
// The DER signature from the d1, k1, r, s2 and s3 slots (not checked against a key: the test
// program holds the server's side too).
DRAV_EXPORT long l_ci4doPTX_Client_AssemblySigEncode(const DRAV_REQ_PARAM* req,
                                                     DRAV_RES_PARAM* res);
// {"t1":T1, "c1":C1, "c2":C2, "c2_len":N, "c3":C3} for the DER ciphertext in "raw" with the
// d1_inv slot; a C2 longer than its slot (130 bytes) gives 25.
DRAV_EXPORT long l_ci4doPTX_Client_CreatePlaintextShare(const DRAV_REQ_PARAM* req,
                                                        DRAV_RES_PARAM* res);
// The message from the C1, C2, C3 and T2 slots and the C2 length, as the base64 of a 1,024-byte
// buffer (the message, then zeros); a C2 length beyond its slot gives 24.
DRAV_EXPORT long l_ci4doPTX_Client_CombinePlaintextShares(const DRAV_REQ_PARAM* req,
                                                          DRAV_RES_PARAM* res);
