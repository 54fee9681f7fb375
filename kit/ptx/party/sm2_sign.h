// Two-party SM2 signature with the shares of gen_key_share.h: a standard GM/T 0003.2 signature
// under the joint key P, made without the private key.
//   client: k1, Q1 = k1 G, e = SM3(Z || M)                        (Q1 and e to the server)
//   server: k2, k3, (x1, y1) = k3 Q1 + k2 G, r = (e + x1) mod n != 0,
//           s2 = d2 k3, s3 = d2 (r + k2)                            (r, s2, s3 back)
//   client: s = d1 k1 s2 + d1 s3 - r mod n; the signature is DER SEQUENCE { r, s } (at most 72
//           bytes).
// Codes: 0; 1 a null pointer; 13 a share step failed (also a Q1 that is no curve point or a d2
// out of range); 14 assembly failed (also a d1, k1, r, s2 or s3 that is 0 or not below n); 15
// the assembled s is 0; 16 the signature cannot be encoded; before them the e digest's codes
// and the certificate and file codes where a certificate is read. Outputs are written only on
// success.
//
// Forms by randomness source as for key generation; the handle forms draw the nonces k1, k2, k3
// by rejection (a draw outside [2, n - 1] is drawn again), not by reduction modulo n.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drav_export.h"
#include "gm/drbg/gm_handle.h"
#include "gm/sm2/scalar_source.h"
#include "gm/sm2/sm2_signature_der.h"

// Client step on a ready e (e is not read: the nonce does not depend on it).
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigest(const uint8_t* e, uint8_t* k1Out,
                                                       uint8_t* q1Out);
// Client step on a message: e with the user ID and the joint key (eOut, 32 bytes), then k1, Q1.
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKey(
    const char* userId, const uint8_t* publicKey, uint32_t publicKeyLen, const uint8_t* message,
    uint32_t messageLen, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out);
// The same with the key of a certificate and the default user ID.
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCert(const uint8_t* certificateDer,
                                                       uint32_t certificateLen,
                                                       const uint8_t* message, uint32_t messageLen,
                                                       uint8_t* k1Out, uint8_t* eOut,
                                                       uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFile(const char* certificatePath,
                                                           const uint8_t* message,
                                                           uint32_t messageLen, uint8_t* k1Out,
                                                           uint8_t* eOut, uint8_t* q1Out);

DRAV_EXPORT uint32_t PTX_Server_CreateSigShare(const uint8_t* e, const uint8_t* q1,
                                               const uint8_t* d2, uint8_t* rOut, uint8_t* s2Out,
                                               uint8_t* s3Out);

// The signature into signatureOut (at least 72 bytes; no capacity is taken), its length into
// signatureLen. This primitive does not see P and e; the client's collaborative signature uses
// party::AssembleCheckedSignature, which verifies before it hands a signature out.
DRAV_EXPORT uint32_t PTX_Client_AssemblySigEncode(const uint8_t* d1, const uint8_t* k1,
                                                  const uint8_t* r, const uint8_t* s2,
                                                  const uint8_t* s3, uint8_t* signatureOut,
                                                  uint32_t* signatureLen);

DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigestWithDrbg(PtxHandle handle, const uint8_t* e,
                                                               uint8_t* k1Out, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKeyAndDrbg(
    PtxHandle handle, const char* userId, const uint8_t* publicKey, uint32_t publicKeyLen,
    const uint8_t* message, uint32_t messageLen, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertAndDrbg(
    PtxHandle handle, const uint8_t* certificateDer, uint32_t certificateLen,
    const uint8_t* message, uint32_t messageLen, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFileAndDrbg(
    PtxHandle handle, const char* certificatePath, const uint8_t* message, uint32_t messageLen,
    uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Server_CreateSigShareWithDrbg(PtxHandle handle, const uint8_t* e,
                                                       const uint8_t* q1, const uint8_t* d2,
                                                       uint8_t* rOut, uint8_t* s2Out,
                                                       uint8_t* s3Out);

// callerRandom: 32 bytes for k1; for the server 64 bytes, the first 32 for k2, the next 32 for
// k3 (the same bytes again when a draw is repeated).
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareOnDigestWithMixedSource(PtxHandle handle,
                                                                      const uint8_t* e,
                                                                      const uint8_t* callerRandom,
                                                                      uint8_t* k1Out,
                                                                      uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithPubKeyAndMixedSource(
    PtxHandle handle, const char* userId, const uint8_t* publicKey, uint32_t publicKeyLen,
    const uint8_t* message, uint32_t messageLen, const uint8_t* callerRandom, uint8_t* k1Out,
    uint8_t* eOut, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertAndMixedSource(
    PtxHandle handle, const uint8_t* certificateDer, uint32_t certificateLen,
    const uint8_t* message, uint32_t messageLen, const uint8_t* callerRandom, uint8_t* k1Out,
    uint8_t* eOut, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Client_CreateSigShareWithCertFileAndMixedSource(
    PtxHandle handle, const char* certificatePath, const uint8_t* message, uint32_t messageLen,
    const uint8_t* callerRandom, uint8_t* k1Out, uint8_t* eOut, uint8_t* q1Out);
DRAV_EXPORT uint32_t PTX_Server_CreateSigShareWithMixedSource(PtxHandle handle, const uint8_t* e,
                                                              const uint8_t* q1,
                                                              const uint8_t* callerRandom,
                                                              const uint8_t* d2, uint8_t* rOut,
                                                              uint8_t* s2Out, uint8_t* s3Out);

namespace ptx::party {

constexpr size_t kMaxSignatureSize = gm::sm2::kMaxSignatureDer;

// The steps with the nonces drawn from the sources given (k2 and k3 may come from one source).
uint32_t ClientSigShare(gm::sm2::ScalarSource& k1Source, uint8_t* k1Out, uint8_t* q1Out);
uint32_t ServerSigShare(gm::sm2::ScalarSource& k2Source, gm::sm2::ScalarSource& k3Source,
                        const uint8_t* e, const uint8_t* q1, const uint8_t* d2, uint8_t* rOut,
                        uint8_t* s2Out, uint8_t* s3Out);

// The client's assembly for its collaborative signature: refuses shares that are 0 or not below
// n, assembles, and hands the signature out only when it verifies under the joint key P for e,
// so that shares a server chose to learn d1 from never leave as a signature. 0; 14 (refused
// shares, or a signature that does not verify); 15; 16. signatureOut holds kMaxSignatureSize
// bytes.
uint32_t AssembleCheckedSignature(const uint8_t* d1, const uint8_t* k1, const uint8_t* r,
                                  const uint8_t* s2, const uint8_t* s3, const uint8_t* e,
                                  const uint8_t* publicKey, uint8_t* signatureOut,
                                  uint32_t* signatureLen);

}  // namespace ptx::party
