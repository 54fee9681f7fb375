/*
 * Every keyed data call takes the same path: the state check on the context, the class of the
 * stored mechanism, a fresh lookup of the key handle, then one entry of the class. An init runs
 * the mechanism and key checks first, lets the class look at key and parameter, and only then
 * fills the context and marks it active. Digests follow a shorter path without a key or a session.
 * The context is the only state carried from one call to the next, so an init must have succeeded
 * before a data call gets past the state check.
 */
#include "p11/mechanism/P11OpDispatch.h"

#include <cstring>

#include "p11/mechanism/P11CipherFamily.h"
#include "p11/mechanism/P11CipherOps.h"
#include "p11/mechanism/P11DigestOps.h"
#include "p11/mechanism/P11HmacOps.h"
#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/object/P11Object.h"
#include "p11/mechanism/P11OpSupport.h"
#include "p11/mechanism/P11RsaOps.h"
#include "p11/mechanism/P11Sm2Ops.h"
#include "p11/mechanism/P11Ssl3MacOps.h"
#include "p11/types/P11VendorIds.h"

namespace {

// The kind numbers have gaps (1, 2, 5, 6, 13), so they are compared one by one rather than as a
// range. The recover operations have no kind of their own and arrive as sign or verify.
bool KindValid(P11OpKind kind) {
    return kind == kP11OpEncrypt || kind == kP11OpDecrypt || kind == kP11OpSign ||
           kind == kP11OpVerify || kind == kP11OpDigest;
}

// The entry an init of this kind leads to; a class without it cannot start such an operation.
bool ClassOffers(const P11OpClass& cls, P11OpKind kind, bool recover) {
    // Only the one-shot entry is tested. A class that has sign but no signUpdate still starts a
    // sign operation, and the missing entry is answered later by P11_ENTRY. Digest falls to the
    // default because it never has a P11OpClass.
    switch (kind) {
        case kP11OpEncrypt:
            return cls.encrypt != nullptr;
        case kP11OpDecrypt:
            return cls.decrypt != nullptr;
        case kP11OpSign:
            return recover ? cls.signRecover != nullptr : cls.sign != nullptr;
        case kP11OpVerify:
            return recover ? cls.verifyRecover != nullptr : cls.verify != nullptr;
        default:
            return false;
    }
}

// Whether the key may be used for the operation: one of two attributes must be true.
P11Rc KeyUsageCheck(const P11AttrList& key, CK_ATTRIBUTE_TYPE use, CK_ATTRIBUTE_TYPE alternative) {
    // Callers with a single permitted attribute pass it twice; the inequality then saves a second
    // read of the same flag.
    return P11KeyFlag(key, use) || (alternative != use && P11KeyFlag(key, alternative))
               ? P11Rc::Ok()
               : P11Rc::Ck(CKR_KEY_FUNCTION_NOT_PERMITTED);
}

// A key that is no object (any more: another process deleted it since the init) is an invalid
// key handle to the operations.
P11Rc KeyHandleAnswer(P11Rc found) {
    // Only this one code is translated; every other lookup result, success included, passes
    // through unchanged.
    return found == P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID) ? P11Rc::Ck(CKR_KEY_HANDLE_INVALID)
                                                         : found;
}

// The parameter copy of a new operation: the caller's, or for CBC without one an all-zero IV.
P11Rc Fill(P11OpContext* context, CK_OBJECT_HANDLE key, const CK_MECHANISM& mechanism) {
    // The length decides whether there is a parameter: with length 0 the pointer is not looked at,
    // and a nonzero length with a null pointer is refused before anything is copied.
    if (mechanism.ulParameterLen != 0) {
        if (mechanism.pParameter == nullptr) {
            return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);
        }
        // The bytes are copied because later data calls need them, while the application's buffer
        // need only last for the init call.
        const auto* p = static_cast<const uint8_t*>(mechanism.pParameter);
        context->parameter.assign(p, p + mechanism.ulParameterLen);
    } else if (P11MechIn(mechanism.mechanism, {CKM_DES_CBC, CKM_DES3_CBC})) {
        // DES and triple DES both work on 8-byte blocks, so their IV is 8 bytes whatever the key
        // length.
        context->parameter.assign(8, 0);
    } else if (mechanism.mechanism == CKM_AES_CBC) {
        // The AES block, and so the IV, is 16 bytes for every AES key size.
        context->parameter.assign(16, 0);
    }
    // From here nothing can fail, so a context is marked active only together with its key handle,
    // mechanism and parameter.
    context->key = key;
    context->mechanism = mechanism.mechanism;
    context->active = true;
    context->updateStarted = false;
    return P11Rc::Ok();
}

// Shared by the ordinary and the wrapping inits, which differ only in the attributes they pass.
// The caller has already made sure that the context is idle and that session.objects is set.
P11Rc KeyedInit(const P11OpSession& session, P11OpContext* context, CK_OBJECT_HANDLE key,
                const CK_MECHANISM& mechanism, P11OpKind kind, bool recover, CK_ATTRIBUTE_TYPE use,
                CK_ATTRIBUTE_TYPE alternative) {
    const P11OpClass* cls = nullptr;
    P11Rc rv = P11OpDispatch(mechanism.mechanism, &cls);
    if (!rv.IsOk()) {
        return rv;
    }
    // Checked before the key is looked up, so an unsuitable mechanism gives CKR_MECHANISM_INVALID
    // even when the handle is bad too.
    if (!ClassOffers(*cls, kind, recover)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (key == 0) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    // Holds the key object until the function returns; the class init and the identity step below
    // both work on it.
    P11KeptObject object;
    if (const P11Rc found = P11KeyLookup(*session.objects, key, &object); !found.IsOk()) {
        return KeyHandleAnswer(found);
    }
    if ((rv = KeyUsageCheck(*object, use, alternative)) != P11Rc::Ok()) {
        return rv;
    }
    // The context is still without key, mechanism and parameter when the class init runs, so that
    // init has to take them from the call and the mechanism it is given.
    const P11OpCall call{&session, context, object.get()};
    rv = cls->init(call, mechanism, kind);
    if (rv.IsOk()) {
        rv = Fill(context, key, mechanism);
    }
    // Only token keys get an identity. For a session key the field stays empty.
    if (rv.IsOk() && P11KeyFlag(*object, CKA_TOKEN)) {
        context->keyIdentity = P11KeyIdentity(*object);
    }
    // The class init may have left hash or MAC state in the context before it or a later step
    // failed, so all of it is dropped. The earlier returns need no such step, since nothing has
    // been written by then.
    if (!rv.IsOk()) {
        context->Clear();
    }
    return rv;
}

// Digests have no key, so the handle is stored as 0 and no usage attribute is checked. A failure
// at any step, even an unknown mechanism, leaves the context cleared.
P11Rc DigestInit(P11OpContext* context, const CK_MECHANISM& mechanism) {
    const P11DigestClass* cls = nullptr;
    P11Rc rv = P11DigestDispatch(mechanism.mechanism, &cls);
    if (rv.IsOk() && (rv = cls->init(context, mechanism)) == P11Rc::Ok()) {
        rv = Fill(context, 0, mechanism);
    }
    if (!rv.IsOk()) {
        context->Clear();
    }
    return rv;
}

// A keyed data call ready for its entry: the mechanism's class and the call on the key, which
// `object` keeps alive.
struct KeyedCall {
    const P11OpClass* cls = nullptr;
    // The call below holds a plain pointer into this object, so both live in one struct and the
    // record must outlast the class entry.
    P11KeptObject object;
    P11OpCall call;
};

// The first three steps of every keyed data call: state check, key lookup, class. The caller
// makes the fourth, the class's entry.
P11Rc OpenKeyed(const P11OpSession& session, P11OpContext* context, P11OpPhase phase,
                P11OpKind kind, KeyedCall* keyed) {
    if (context == nullptr || session.objects == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    // The state check has to come first: the mechanism and key handle read below have a meaning
    // only in an active context.
    P11Rc rv = P11OpCheckState(*context, phase, kind);
    if (!rv.IsOk() || (rv = P11OpDispatch(context->mechanism, &keyed->cls)) != P11Rc::Ok()) {
        return rv;
    }
    // The context stores the handle and not the object, so the key is resolved again for each
    // call. A key deleted between init and update is noticed here and gives
    // CKR_KEY_HANDLE_INVALID.
    if (const P11Rc found = P11KeyLookup(*session.objects, context->key, &keyed->object);
        !found.IsOk()) {
        return KeyHandleAnswer(found);
    }
    // Session and context are borrowed from the caller, so the call record must not be kept beyond
    // this one operation call.
    keyed->call = P11OpCall{&session, context, keyed->object.get()};
    return P11Rc::Ok();
}

// Opens the call and passes class and call record to `entry`, which picks the member to run. The
// key object lives in this frame and is let go only after the entry has returned.
template <class Entry>
P11Rc RunKeyed(const P11OpSession& session, P11OpContext* context, P11OpPhase phase, P11OpKind kind,
               Entry entry) {
    KeyedCall keyed;
    const P11Rc rv = OpenKeyed(session, context, phase, kind, &keyed);
    return !rv.IsOk() ? rv : entry(*keyed.cls, keyed.call);
}

// The digest counterpart of RunKeyed. It needs no session, and `entry` receives the class alone
// and takes the context from its own capture.
template <class Entry>
P11Rc RunDigest(P11OpContext* context, P11OpPhase phase, Entry entry) {
    if (context == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    P11Rc rv = P11OpCheckState(*context, phase, kP11OpDigest);
    const P11DigestClass* cls = nullptr;
    if (!rv.IsOk() || (rv = P11DigestDispatch(context->mechanism, &cls)) != P11Rc::Ok()) {
        return rv;
    }
    // Digest entries are called without a null test, so a digest class must fill all four of them.
    return entry(*cls);
}

// Expects variables named `cls` and `call` where it is used. It is a macro because the member is
// chosen by name, and one null test then serves entries of different signatures.
#define P11_ENTRY(member, ...) \
    (cls.member != nullptr ? cls.member(call, __VA_ARGS__) : P11Rc::Ck(CKR_MECHANISM_INVALID))

}  // namespace

// Sets *cls to null when nothing matches. The vendor numbers are compared only for a nonzero
// mechanism, so a vendor number that is 0 cannot match a mechanism of 0. The HMAC group also names
// forms that are not offered; refusing those is the job of P11MechKnown, which runs before an
// init.
P11Rc P11OpDispatch(CK_MECHANISM_TYPE mechanism, const P11OpClass** cls) {
    P11CipherMode mode;
    // The mode is filled in by the family lookup but not used here; only the yes or no counts.
    if (P11CipherFamilyOf(mechanism, &mode)) {
        *cls = &kP11CipherClass;
    } else if (P11MechIn(mechanism, {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_MD2_RSA_PKCS,
                                     CKM_MD5_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS,
                                     CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS})) {
        *cls = &kP11RsaClass;
    } else if (P11MechIn(mechanism,
                         {CKM_MD2_HMAC, CKM_MD2_HMAC_GENERAL, CKM_MD5_HMAC, CKM_MD5_HMAC_GENERAL,
                          CKM_SHA_1_HMAC, CKM_SHA_1_HMAC_GENERAL, CKM_SHA256_HMAC,
                          CKM_SHA256_HMAC_GENERAL, CKM_SHA384_HMAC, CKM_SHA384_HMAC_GENERAL,
                          CKM_SHA512_HMAC, CKM_SHA512_HMAC_GENERAL})) {
        *cls = &kP11HmacClass;
    } else if (P11MechIn(mechanism, {CKM_SSL3_MD5_MAC, CKM_SSL3_SHA1_MAC})) {
        *cls = &kP11Ssl3MacClass;
    } else if (mechanism != 0 &&
               P11MechIn(mechanism, {P11Vendor(kP11VendorSm2Cipher), P11Vendor(kP11VendorSm3Sm2),
                                     P11Vendor(kP11VendorSm2Cipher2)})) {
        *cls = &kP11Sm2Class;
    } else {
        *cls = nullptr;
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    return P11Rc::Ok();
}

// Same contract as P11OpDispatch, with the same guard against a zero SM3 number.
P11Rc P11DigestDispatch(CK_MECHANISM_TYPE mechanism, const P11DigestClass** cls) {
    const bool digest =
        P11MechIn(mechanism, {CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512}) ||
        (mechanism != 0 && mechanism == P11Vendor(kP11VendorSm3));
    *cls = digest ? &kP11DigestClass : nullptr;
    return digest ? P11Rc::Ok() : P11Rc::Ck(CKR_MECHANISM_INVALID);
}

bool P11OpNeedsToken(const P11OpContext& context, P11OpKind kind) {
    // Digests leave here, before the key test below, because their key handle is always 0 and says
    // nothing about where they run.
    if (!context.active || kind == kP11OpDigest) {
        return false;
    }
    // The key's place is decided before the mechanism: an HMAC with a token key needs the device
    // although the MAC itself is computed on the host.
    if (!P11IsSessionObjectHandle(context.key)) {
        return true;
    }
    const P11OpClass* cls = nullptr;
    // A mechanism that no longer resolves counts as needing the token, so the doubtful case takes
    // the device lock rather than going without it.
    if (P11OpDispatch(context.mechanism, &cls) != P11Rc::Ok()) {
        return true;
    }
    if (cls == &kP11HmacClass || cls == &kP11Ssl3MacClass) {
        return false;
    }
    // What is left is RSA, SM2 and the ciphers. With a session key, CKM_RSA_PKCS gives true
    // because its class is not the cipher class, while a cipher gives true only if P11CipherOnHost
    // denies it.
    return cls != &kP11CipherClass || !P11CipherOnHost(context.mechanism);
}

P11Rc P11OpCheckState(const P11OpContext& context, P11OpPhase phase, P11OpKind kind) {
    // The range test relies on the phases being numbered 1 to 5 without gaps; a new phase has to
    // extend the upper bound.
    if (phase < kP11PhaseInit || phase > kP11PhaseRecover) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    if (!KindValid(kind)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (phase == kP11PhaseInit) {
        return context.active ? P11Rc::Ck(CKR_OPERATION_ACTIVE) : P11Rc::Ok();
    }
    if (!context.active) {
        return P11Rc::Ck(CKR_OPERATION_NOT_INITIALIZED);
    }
    // Only the one-shot phase looks at updateStarted. After one successful digest update, C_Digest
    // gets CKR_OPERATION_ACTIVE, while a further update or the final passes. A final without any
    // update passes as well.
    return phase == kP11PhaseOneShot && context.updateStarted ? P11Rc::Ck(CKR_OPERATION_ACTIVE)
                                                              : P11Rc::Ok();
}

P11Rc P11OpInit(const P11OpSession& session, P11OpContext* context, CK_OBJECT_HANDLE key,
                const CK_MECHANISM* mechanism, bool recover, P11OpKind kind) {
    // The object scope is required for every kind, digests included, although DigestInit does not
    // use it.
    if (context == nullptr || mechanism == nullptr || session.objects == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    // Refusing an active context here, before any init step, protects the running operation: a
    // failed init clears its context, and that must not hit an operation already under way.
    const P11Rc rv = P11OpCheckState(*context, kP11PhaseInit, kind);
    if (!rv.IsOk()) {
        return rv;
    }
    switch (kind) {
        case kP11OpEncrypt:
            return KeyedInit(session, context, key, *mechanism, kind, false, CKA_ENCRYPT,
                             CKA_ENCRYPT);
        case kP11OpDecrypt:
            return KeyedInit(session, context, key, *mechanism, kind, false, CKA_DECRYPT,
                             CKA_DECRYPT);
        // `recover` selects the class entry that must exist, not the attribute. A key with either
        // CKA_SIGN or CKA_SIGN_RECOVER passes for both forms, and verification works the same way.
        case kP11OpSign:
            return KeyedInit(session, context, key, *mechanism, kind, recover, CKA_SIGN,
                             CKA_SIGN_RECOVER);
        case kP11OpVerify:
            return KeyedInit(session, context, key, *mechanism, kind, recover, CKA_VERIFY,
                             CKA_VERIFY_RECOVER);
        case kP11OpDigest:
            return DigestInit(context, *mechanism);
        default:
            return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
}

// The context it fills is an ordinary encrypt or decrypt context, so the data is then run through
// P11OpEncrypt or P11OpDecrypt. Those check no usage attribute again, which lets a key with
// CKA_WRAP but no CKA_ENCRYPT wrap.
P11Rc P11OpInitForWrap(const P11OpSession& session, P11OpContext* context, CK_OBJECT_HANDLE key,
                       const CK_MECHANISM* mechanism, P11OpKind kind) {
    if (context == nullptr || mechanism == nullptr || session.objects == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    // Tested before the state check, so sign, verify and digest kinds get CKR_FUNCTION_FAILED
    // whatever the context holds.
    if (kind != kP11OpEncrypt && kind != kP11OpDecrypt) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    const P11Rc rv = P11OpCheckState(*context, kP11PhaseInit, kind);
    const CK_ATTRIBUTE_TYPE use = kind == kP11OpEncrypt ? CKA_WRAP : CKA_UNWRAP;
    return !rv.IsOk() ? rv : KeyedInit(session, context, key, *mechanism, kind, false, use, use);
}

// A length query takes the same path as a real call, so it too fails on an idle context or a
// deleted key.
P11Rc P11OpEncrypt(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                   CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseOneShot, kP11OpEncrypt,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(encrypt, in, inLength, out, outLength);
                    });
}

P11Rc P11OpEncryptUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                         CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength) {
    const P11Rc rv = RunKeyed(session, context, kP11PhaseUpdate, kP11OpEncrypt,
                              [&](const P11OpClass& cls, const P11OpCall& call) {
                                  return P11_ENTRY(encryptUpdate, in, inLength, out, outLength);
                              });
    // Set only on success: if the first update ends in CKR_BUFFER_TOO_SMALL, the flag stays false
    // and a one-shot call is still accepted.
    if (rv.IsOk()) {
        P11OpMarkUpdated(context);
    }
    return rv;
}

P11Rc P11OpEncryptFinal(const P11OpSession& session, P11OpContext* context, CK_BYTE* out,
                        CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseFinal, kP11OpEncrypt,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(encryptFinal, out, outLength);
                    });
}

// Also serves contexts started by P11OpInitForWrap for unwrapping.
P11Rc P11OpDecrypt(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                   CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseOneShot, kP11OpDecrypt,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(decrypt, in, inLength, out, outLength);
                    });
}

P11Rc P11OpDecryptUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                         CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength) {
    const P11Rc rv = RunKeyed(session, context, kP11PhaseUpdate, kP11OpDecrypt,
                              [&](const P11OpClass& cls, const P11OpCall& call) {
                                  return P11_ENTRY(decryptUpdate, in, inLength, out, outLength);
                              });
    // As for encryption, the mark blocks a one-shot decrypt from being mixed into a multi-part one
    // that has already taken input.
    if (rv.IsOk()) {
        P11OpMarkUpdated(context);
    }
    return rv;
}

P11Rc P11OpDecryptFinal(const P11OpSession& session, P11OpContext* context, CK_BYTE* out,
                        CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseFinal, kP11OpDecrypt,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(decryptFinal, out, outLength);
                    });
}

P11Rc P11OpSign(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength) {
    // Written out with OpenKeyed instead of RunKeyed; the two references below supply the names
    // P11_ENTRY needs, and `keyed` keeps the key object alive until the entry returns.
    KeyedCall keyed;
    const P11Rc rv = OpenKeyed(session, context, kP11PhaseOneShot, kP11OpSign, &keyed);
    if (!rv.IsOk()) {
        return rv;
    }
    const P11OpClass& cls = *keyed.cls;
    const P11OpCall& call = keyed.call;
    return P11_ENTRY(sign, in, inLength, out, outLength);
}

// Unlike the cipher updates this leaves updateStarted alone. The caller has to call
// P11OpMarkUpdated on success, or a one-shot sign would still pass the state check in the middle
// of a multi-part one.
P11Rc P11OpSignUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                      CK_ULONG inLength) {
    return RunKeyed(session, context, kP11PhaseUpdate, kP11OpSign,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(signUpdate, in, inLength);
                    });
}

P11Rc P11OpSignFinal(const P11OpSession& session, P11OpContext* context, CK_BYTE* out,
                     CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseFinal, kP11OpSign,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(signFinal, out, outLength);
                    });
}

// There is no output to size, so the return code alone carries the verdict.
P11Rc P11OpVerify(const P11OpSession& session, P11OpContext* context, const CK_BYTE* data,
                  CK_ULONG dataLength, const CK_BYTE* signature, CK_ULONG signatureLength) {
    return RunKeyed(session, context, kP11PhaseOneShot, kP11OpVerify,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(verify, data, dataLength, signature, signatureLength);
                    });
}

// The caller marks the context here too. Classes built by P11MacClassOf have the same function
// behind this entry and signUpdate.
P11Rc P11OpVerifyUpdate(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                        CK_ULONG inLength) {
    return RunKeyed(session, context, kP11PhaseUpdate, kP11OpVerify,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(verifyUpdate, in, inLength);
                    });
}

P11Rc P11OpVerifyFinal(const P11OpSession& session, P11OpContext* context, const CK_BYTE* signature,
                       CK_ULONG signatureLength) {
    return RunKeyed(session, context, kP11PhaseFinal, kP11OpVerify,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(verifyFinal, signature, signatureLength);
                    });
}

// Runs with kind sign but on the session's separate signRecover context, so an ordinary sign
// operation can be active at the same time.
P11Rc P11OpSignRecover(const P11OpSession& session, P11OpContext* context, const CK_BYTE* in,
                       CK_ULONG inLength, CK_BYTE* out, CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseRecover, kP11OpSign,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(signRecover, in, inLength, out, outLength);
                    });
}

// The signature is the input and the recovered data the output, so the size convention applies
// here, unlike in P11OpVerify.
P11Rc P11OpVerifyRecover(const P11OpSession& session, P11OpContext* context,
                         const CK_BYTE* signature, CK_ULONG signatureLength, CK_BYTE* out,
                         CK_ULONG* outLength) {
    return RunKeyed(session, context, kP11PhaseRecover, kP11OpVerify,
                    [&](const P11OpClass& cls, const P11OpCall& call) {
                        return P11_ENTRY(verifyRecover, signature, signatureLength, out, outLength);
                    });
}

P11Rc P11OpDigest(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength, CK_BYTE* out,
                  CK_ULONG* outLength) {
    // The lambda uses the context without a test of its own, because RunDigest has refused a null
    // one before calling it.
    return RunDigest(context, kP11PhaseOneShot, [&](const P11DigestClass& cls) {
        return cls.digest(context, in, inLength, out, outLength);
    });
}

P11Rc P11OpDigestUpdate(P11OpContext* context, const CK_BYTE* in, CK_ULONG inLength) {
    const P11Rc rv = RunDigest(context, kP11PhaseUpdate, [&](const P11DigestClass& cls) {
        return cls.update(context, in, inLength);
    });
    // A null context cannot reach the mark, since RunDigest then returns CKR_ARGUMENTS_BAD.
    if (rv.IsOk()) {
        P11OpMarkUpdated(context);
    }
    return rv;
}

P11Rc P11OpDigestFinal(P11OpContext* context, CK_BYTE* out, CK_ULONG* outLength) {
    return RunDigest(context, kP11PhaseFinal,
                     [&](const P11DigestClass& cls) { return cls.final(context, out, outLength); });
}

bool P11OpEnds(P11OpPhase phase, P11Rc rv, bool output, bool sizeQuery) {
    // Updates are decided before `output` is looked at. A verify update has no output, and the
    // next test would otherwise end the operation after its first successful block of data.
    if (phase == kP11PhaseUpdate) {
        return !rv.IsOk() && rv != P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    if (!output) {
        return true;
    }
    // Both conditions matter for a length query: with CKR_OK it keeps the operation, but a null
    // output that meets, say, CKR_KEY_HANDLE_INVALID ends it. A CKR_OK that delivered data ends it
    // as well.
    return !(rv == P11Rc::Ck(CKR_BUFFER_TOO_SMALL) || (rv.IsOk() && sizeQuery));
}

P11Rc P11OpRelease(P11OpContext* context, P11OpKind kind) {
    // The kind is only validated and does not select anything; the caller must pass the matching
    // context. With a bad kind the context is left untouched.
    if (!KindValid(kind)) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    // A null context is accepted and still gives CKR_OK.
    if (context != nullptr) {
        context->Clear();
    }
    return P11Rc::Ok();
}
