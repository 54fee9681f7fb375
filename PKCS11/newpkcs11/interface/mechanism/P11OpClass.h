#pragma once
// The operation classes: the record through which the operation dispatch reaches what a
// mechanism computes. A class is a capability word and fifteen entries in a fixed order; an
// entry the class does not offer is null and the dispatch answers CKR_MECHANISM_INVALID for it.
// Digests have a class of their own with four entries and no key.
//
// Entries return P11Rc. Outputs follow the PKCS#11 size convention: a null output reports the
// length and CKR_OK, a short one the length and CKR_BUFFER_TOO_SMALL; in both cases nothing is
// consumed and the operation can go on. Ending an operation (clearing its context) is the
// caller's.

#include "p11/types/KvP11Types.h"
#include "p11/object/P11AttrList.h"
#include "p11/mechanism/P11OpContext.h"
#include "p11/types/P11Rc.h"

struct P11ObjectScope;

// What the operation layer needs of the calling session; the entry point fills it from its
// session record for the duration of one call.
struct P11OpSession {
    void* application = nullptr;  // the application's pointer given at C_OpenSession
    CK_SLOT_ID slotId = 0;
    // Where key handles are resolved and new keys stored; its state is the session's state.
    const P11ObjectScope* objects = nullptr;
};

// What every entry of a keyed class works on: the session, its context of the operation's kind
// and the operation's key object, resolved for this call.
struct P11OpCall {
    const P11OpSession* session = nullptr;
    P11OpContext* context = nullptr;
    const P11AttrList* key = nullptr;
};

// Capability bits (informational).
constexpr uint64_t kP11CapEncrypt = 0x1;
constexpr uint64_t kP11CapDecrypt = 0x2;
constexpr uint64_t kP11CapEncryptMulti = 0x4;
constexpr uint64_t kP11CapDecryptMulti = 0x8;
constexpr uint64_t kP11CapSign = 0x10;
constexpr uint64_t kP11CapVerify = 0x20;
constexpr uint64_t kP11CapSignMulti = 0x40;
constexpr uint64_t kP11CapVerifyMulti = 0x80;
constexpr uint64_t kP11CapSignRecover = 0x100;
constexpr uint64_t kP11CapVerifyRecover = 0x200;

using P11OpInitFn = P11Rc (*)(const P11OpCall& call, const CK_MECHANISM& mechanism, P11OpKind kind);
// One-shot calls: input in, output by the size convention.
using P11OpOneShotFn = P11Rc (*)(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength,
                                 CK_BYTE* out, CK_ULONG* outLength);
// Update calls of ciphers: input in, whatever is complete out.
using P11OpCryptUpdateFn = P11OpOneShotFn;
using P11OpFinalFn = P11Rc (*)(const P11OpCall& call, CK_BYTE* out, CK_ULONG* outLength);
using P11OpUpdateFn = P11Rc (*)(const P11OpCall& call, const CK_BYTE* in, CK_ULONG inLength);
using P11OpVerifyFn = P11Rc (*)(const P11OpCall& call, const CK_BYTE* data, CK_ULONG dataLength,
                                const CK_BYTE* signature, CK_ULONG signatureLength);
using P11OpVerifyFinalFn = P11Rc (*)(const P11OpCall& call, const CK_BYTE* signature,
                                     CK_ULONG signatureLength);

struct P11OpClass {
    uint64_t capabilities;
    P11OpInitFn init;                  // 0: checks of key and parameter at init
    P11OpOneShotFn encrypt;            // 1
    P11OpCryptUpdateFn encryptUpdate;  // 2
    P11OpFinalFn encryptFinal;         // 3
    P11OpOneShotFn decrypt;            // 4
    P11OpCryptUpdateFn decryptUpdate;  // 5
    P11OpFinalFn decryptFinal;         // 6
    P11OpOneShotFn sign;               // 7
    P11OpUpdateFn signUpdate;          // 8
    P11OpFinalFn signFinal;            // 9
    P11OpVerifyFn verify;              // 10
    P11OpUpdateFn verifyUpdate;        // 11
    P11OpVerifyFinalFn verifyFinal;    // 12
    P11OpOneShotFn signRecover;        // 13
    P11OpOneShotFn verifyRecover;      // 14
};

struct P11DigestClass {
    P11Rc (*init)(P11OpContext* context, const CK_MECHANISM& mechanism);
    P11Rc (*digest)(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
                    CK_ULONG* outLength);
    P11Rc (*update)(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength);
    P11Rc (*final)(P11OpContext* context, CK_BYTE* out, CK_ULONG* outLength);
};

// A sign-and-verify class (the MAC classes): multi-part both ways, updates shared.
constexpr P11OpClass P11MacClassOf(P11OpInitFn init, P11OpOneShotFn sign, P11OpUpdateFn update,
                                   P11OpFinalFn signFinal, P11OpVerifyFn verify,
                                   P11OpVerifyFinalFn verifyFinal) {
    return {kP11CapSign | kP11CapVerify | kP11CapSignMulti | kP11CapVerifyMulti,
            init,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            sign,
            update,
            signFinal,
            verify,
            update,
            verifyFinal,
            nullptr,
            nullptr};
}
