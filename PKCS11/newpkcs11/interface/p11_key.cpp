// The key entries: secret keys and key pairs, wrapping, unwrapping and derivation.

#include "p11/P11EntryChecks.h"
#include "p11/mechanism/P11KeyGen.h"
#include "p11/core/P11SessionView.h"

// Serves the PKCS#11 calls that generate, wrap and unwrap keys, and refuses derivation. Each entry
// gives P11RunEntry an ordered check table, a list of argument conditions and a lambda with the
// work; the kP11Argument items of a table take the conditions in the order they are listed. The
// lambda wraps the opened session in a P11SessionView and passes the caller's pointers to the key
// layer, which does the work. Wrapping and unwrapping also borrow the session's encrypt and
// decrypt contexts.
constexpr P11Check kGenerateKeyChecks[] = {kP11Initialised, kP11Argument, kP11LockDevice,
                                           kP11Session, kP11Mechanism};

// An empty template is refused: with ulCount 0 the call ends in CKR_ARGUMENTS_BAD even if
// pTemplate points somewhere. The argument check stands before kP11LockDevice, so a bad call is
// turned away without taking the device lock.
extern "C" KV_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                         CK_OBJECT_HANDLE_PTR phKey) {
    return P11RunEntry(
        "C_GenerateKey", kGenerateKeyChecks, P11OnSession(hSession, pMechanism),
        {P11Arg(pMechanism == nullptr || pTemplate == nullptr || ulCount == 0 || phKey == nullptr,
                CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            P11SessionView view(open.Session());
            return P11GenSecretKey(view.Op(), pMechanism, pTemplate, ulCount, phKey);
        });
}

constexpr P11Check kGenerateKeyPairChecks[] = {kP11Initialised, kP11Argument, kP11LockDevice,
                                               kP11Session, kP11Mechanism};

// One condition covers both halves of the pair, so a public template of three attributes with a
// private count of 0 is refused as a whole, before either key exists.
extern "C" KV_EXPORT CK_RV
C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                  CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                  CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                  CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return P11RunEntry(
        "C_GenerateKeyPair", kGenerateKeyPairChecks, P11OnSession(hSession, pMechanism),
        {P11Arg(pMechanism == nullptr || pPublicKeyTemplate == nullptr ||
                    pPrivateKeyTemplate == nullptr || ulPublicKeyAttributeCount == 0 ||
                    ulPrivateKeyAttributeCount == 0 || phPublicKey == nullptr ||
                    phPrivateKey == nullptr,
                CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            P11SessionView view(open.Session());
            // The two templates share one type, and so do the two handle pointers. Swapping public
            // and private here would still compile, so keep the order public, then private.
            return P11GenKeyPair(view.Op(), pMechanism, pPublicKeyTemplate,
                                 ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                                 ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
        });
}

// The mechanism's presence and the output length are checked before the library's state; the
// mechanism itself after it.
constexpr P11Check kWrapKeyChecks[] = {kP11Argument,  kP11Argument,   kP11Initialised,
                                       kP11Mechanism, kP11LockDevice, kP11Session};

// A null pWrappedKey is not refused here but handed on to P11WrapKey, since PKCS#11 callers pass
// null to ask for the length. A null pulWrappedKeyLen is refused, as there would be nowhere to put
// that length.
extern "C" KV_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                     CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                                     CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    return P11RunEntry("C_WrapKey", kWrapKeyChecks, P11OnSession(hSession, pMechanism),
                       {P11Arg(pMechanism == nullptr, CKR_MECHANISM_INVALID),
                        P11Arg(pulWrappedKeyLen == nullptr, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           // The raw session pointer is kept beside the view because the call
                           // needs both: the view for Op(), the session for its encrypt context.
                           P11Session* s = open.Session();
                           P11SessionView view(s);
                           // Wrapping works in the context that belongs to the session's
                           // encryption, not in one of its own, so a change to how that context is
                           // used affects both.
                           return P11WrapKey(view.Op(), &s->ops.encrypt, pMechanism, hWrappingKey,
                                             hKey, pWrappedKey, pulWrappedKeyLen);
                       });
}

// A null mechanism is reported even when the library is not initialised, while the other pointers
// wait until the mechanism has passed. With both pMechanism and phKey null the caller therefore
// gets CKR_MECHANISM_INVALID, not CKR_ARGUMENTS_BAD.
constexpr P11Check kUnwrapKeyChecks[] = {kP11Argument, kP11Initialised, kP11Mechanism,
                                         kP11Argument, kP11LockDevice,  kP11Session};

// A null pTemplate is accepted as long as ulAttributeCount is 0. Unlike the output of C_WrapKey,
// pWrappedKey is input here and must not be null.
extern "C" KV_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                       CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return P11RunEntry("C_UnwrapKey", kUnwrapKeyChecks, P11OnSession(hSession, pMechanism),
                       {P11Arg(pMechanism == nullptr, CKR_MECHANISM_INVALID),
                        P11Arg((ulAttributeCount != 0 && pTemplate == nullptr) ||
                                   phKey == nullptr || pWrappedKey == nullptr,
                               CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           P11Session* s = open.Session();
                           P11SessionView view(s);
                           return P11UnwrapKey(view.Op(), &s->ops.decrypt, pMechanism,
                                               hUnwrappingKey, pWrappedKey, ulWrappedKeyLen,
                                               pTemplate, ulAttributeCount, phKey);
                       });
}

// Every check after the locks: no offered mechanism derives keys.
constexpr P11Check kDeriveKeyChecks[] = {kP11Initialised, kP11LockDevice, kP11Session,
                                         kP11Mechanism, kP11Argument};

// The base key and the output handle are unnamed because they are not read or written. A call that
// passes the whole table still ends in CKR_FUNCTION_NOT_SUPPORTED, so the checks only decide which
// error the caller sees.
extern "C" KV_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR) {
    return P11RunEntry("C_DeriveKey", kDeriveKeyChecks, P11OnSession(hSession, pMechanism),
                       {P11Arg(ulAttributeCount != 0 && pTemplate == nullptr, CKR_ARGUMENTS_BAD)},
                       [](P11EntryOpening&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
