#pragma once
// The operation layer behind C_EncryptInit .. C_VerifyRecover and C_DigestInit ..
// C_DigestFinal. The entry point takes its locks, finds the session and hands over the
// session's context of the right kind with a P11OpSession; the layer checks the context's
// state, resolves the key handle, picks the operation class of the mechanism and runs one entry
// of it.
//
// Every call returns a P11Rc for the entry point to map. Outputs follow the PKCS#11 size
// convention (null output: the length and CKR_OK; short output: the length and
// CKR_BUFFER_TOO_SMALL). The layer never ends an operation itself: the entry point decides with
// P11OpEnds whether the call ended it and then calls P11OpRelease. A failed init leaves the
// context idle.

#include "p11/types/KvP11Types.h"
#include "p11/mechanism/P11OpClass.h"
#include "p11/mechanism/P11OpContext.h"

// The phase of a call, for the state check.
enum P11OpPhase : uint32_t {
    kP11PhaseInit = 1,
    kP11PhaseOneShot = 2,
    kP11PhaseUpdate = 3,
    kP11PhaseFinal = 4,
    kP11PhaseRecover = 5,
};

// The class that carries out a keyed mechanism (cipher, RSA, SM2, HMAC, SSL3 MAC), vendor
// numbers compared with their current values; CKR_MECHANISM_INVALID for any other.
P11Rc P11OpDispatch(CK_MECHANISM_TYPE mechanism, const P11OpClass** cls);
// The digest class for MD5, SHA-1, SHA-256/384/512 and SM3; CKR_MECHANISM_INVALID otherwise.
P11Rc P11DigestDispatch(CK_MECHANISM_TYPE mechanism, const P11DigestClass** cls);

// The state check of a call of `phase` on a context of `kind`:
//   init: CKR_OPERATION_ACTIVE while active;
//   one-shot: CKR_OPERATION_NOT_INITIALIZED when idle, CKR_OPERATION_ACTIVE after an update;
//   update, final, recover: CKR_OPERATION_NOT_INITIALIZED when idle.
P11Rc P11OpCheckState(const P11OpContext& context, P11OpPhase phase, P11OpKind kind);

// Whether a data call on the context may reach the token, so that it needs the device lock: a
// key stored on the token is read from it, and RSA, SM2 and the token's cipher run there. Digests,
// DES, triple DES, AES, HMAC and SSL 3.0 MACs with session keys run on the host; so does
// nothing at all on an idle context.
bool P11OpNeedsToken(const P11OpContext& context, P11OpKind kind);

// Starts an operation: kinds encrypt and decrypt (cipher, RSA and SM2 classes), sign and verify
// (RSA, SM2, HMAC, SSL3 MAC; the key must allow the use: CKA_SIGN or CKA_SIGN_RECOVER, CKA_VERIFY,
// CKA_ENCRYPT, CKA_DECRYPT, else CKR_KEY_FUNCTION_NOT_PERMITTED), digest (no key). `recover` is
// set by C_SignRecoverInit and C_VerifyRecoverInit, which use kinds sign and verify on their own
// contexts. The mechanism must have passed P11MechKnown.
P11Rc P11OpInit(const P11OpSession& session, P11OpContext* context, CK_OBJECT_HANDLE key,
                const CK_MECHANISM* mechanism, bool recover, P11OpKind kind);

// The init of C_WrapKey (kind encrypt) and C_UnwrapKey (kind decrypt): as P11OpInit, but the key
// must allow CKA_WRAP or CKA_UNWRAP.
P11Rc P11OpInitForWrap(const P11OpSession& session, P11OpContext* context, CK_OBJECT_HANDLE key,
                       const CK_MECHANISM* mechanism, P11OpKind kind);

// Data calls on an active context of the matching kind. Encrypt/decrypt updates mark the
// context as updated on success; so do the digest update and, through the entry point
// (P11OpMarkUpdated), the sign and verify updates.
P11Rc P11OpEncrypt(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                   CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength);
P11Rc P11OpEncryptUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                         CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength);
P11Rc P11OpEncryptFinal(const P11OpSession& session, P11OpContext* context, CK_BYTE* out,
                        CK_ULONG* outLength);
P11Rc P11OpDecrypt(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                   CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength);
P11Rc P11OpDecryptUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                         CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength);
P11Rc P11OpDecryptFinal(const P11OpSession& session, P11OpContext* context, CK_BYTE* out,
                        CK_ULONG* outLength);
P11Rc P11OpSign(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength);
P11Rc P11OpSignUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                      CK_ULONG inLength);
P11Rc P11OpSignFinal(const P11OpSession& session, P11OpContext* context, CK_BYTE* out,
                     CK_ULONG* outLength);
P11Rc P11OpVerify(const P11OpSession& session, P11OpContext* context, const CK_BYTE* data,
                  CK_ULONG dataLength, const CK_BYTE* signature, CK_ULONG signatureLength);
P11Rc P11OpVerifyUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                        CK_ULONG inLength);
P11Rc P11OpVerifyFinal(const P11OpSession& session, P11OpContext* context, const CK_BYTE* signature,
                       CK_ULONG signatureLength);
P11Rc P11OpSignRecover(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                       CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength);
P11Rc P11OpVerifyRecover(const P11OpSession& session, P11OpContext* context,
                         const CK_BYTE* signature, CK_ULONG signatureLength, CK_BYTE* out,
                         CK_ULONG* outLength);
// C_SignUpdate and C_VerifyUpdate mark their context after a successful update.
inline void P11OpMarkUpdated(P11OpContext* context) {
    context->updateStarted = true;
}

P11Rc P11OpDigest(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
                  CK_ULONG* outLength);
P11Rc P11OpDigestUpdate(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength);
P11Rc P11OpDigestFinal(P11OpContext* context, CK_BYTE* out, CK_ULONG* outLength);

// Whether a data call with this result ended the operation: an update keeps it on CKR_OK and
// CKR_BUFFER_TOO_SMALL; a one-shot, final or recover call keeps it on CKR_BUFFER_TOO_SMALL and on
// a length query (CKR_OK with `sizeQuery`, a null output); a verification always ends it
// (`output` false: the call has no output).
bool P11OpEnds(P11OpPhase phase, P11Rc rv, bool output, bool sizeQuery);

// Ends the operation of a context (P11OpContext::Clear: everything it holds is cleared or
// released). Ending an idle context does nothing. CKR_MECHANISM_INVALID for a kind other than
// encrypt, decrypt, sign, verify, digest.
P11Rc P11OpRelease(P11OpContext* context, P11OpKind kind);
