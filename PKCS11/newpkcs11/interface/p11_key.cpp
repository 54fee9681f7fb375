// The key entries: secret keys and key pairs, wrapping, unwrapping and derivation.

#include "P11Entry.h"
#include "P11KeyGen.h"
#include "P11MechTable.h"
#include "P11SessionView.h"

extern "C" KV_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                         CK_OBJECT_HANDLE_PTR phKey) {
    CK_RV early = P11InitialisedOr(CKR_OK);
    if (early == CKR_OK &&
        (pMechanism == nullptr || pTemplate == nullptr || ulCount == 0 || phKey == nullptr))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_GenerateKey", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        CK_RV rv = P11MechKnown(pMechanism->mechanism);
        if (rv == CKR_OK)
            rv = P11GenSecretKey(view.Op(), pMechanism, pTemplate, ulCount, phKey);
        return rv;
    });
}

extern "C" KV_EXPORT CK_RV
C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                  CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                  CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                  CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    CK_RV early = P11InitialisedOr(CKR_OK);
    if (early == CKR_OK &&
        (pMechanism == nullptr || pPublicKeyTemplate == nullptr || pPrivateKeyTemplate == nullptr ||
         ulPublicKeyAttributeCount == 0 || ulPrivateKeyAttributeCount == 0 ||
         phPublicKey == nullptr || phPrivateKey == nullptr))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_GenerateKeyPair", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        CK_RV rv = P11MechKnown(pMechanism->mechanism);
        if (rv == CKR_OK)
            rv = P11GenKeyPair(view.Op(), pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                               pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey,
                               phPrivateKey);
        return rv;
    });
}

extern "C" KV_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                     CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                                     CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    CK_RV early = CKR_OK;
    if (pMechanism == nullptr)
        early = CKR_MECHANISM_INVALID;
    else if (pulWrappedKeyLen == nullptr)
        early = CKR_ARGUMENTS_BAD;
    else
        early = P11InitialisedOr(
            P11MechKnown(pMechanism->mechanism) == CKR_OK ? CKR_OK : CKR_MECHANISM_INVALID);
    return P11RunSessionEntry("C_WrapKey", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        return P11WrapKey(view.Op(), &s->ops.encrypt, pMechanism, hWrappingKey, hKey, pWrappedKey,
                          pulWrappedKeyLen);
    });
}

extern "C" KV_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                       CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    CK_RV early = CKR_OK;
    if (pMechanism == nullptr)
        early = CKR_MECHANISM_INVALID;
    else
        early = P11InitialisedOr(
            P11MechKnown(pMechanism->mechanism) == CKR_OK ? CKR_OK : CKR_MECHANISM_INVALID);
    if (early == CKR_OK && ((ulAttributeCount != 0 && pTemplate == nullptr) || phKey == nullptr ||
                            pWrappedKey == nullptr))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_UnwrapKey", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        return P11UnwrapKey(view.Op(), &s->ops.decrypt, pMechanism, hUnwrappingKey, pWrappedKey,
                            ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey);
    });
}

extern "C" KV_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                       CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR) {
    return P11RunSessionEntry(
        "C_DeriveKey", hSession, P11InitialisedOr(CKR_OK), [&](P11Session*) -> CK_RV {
            if (pMechanism == nullptr || P11MechKnown(pMechanism->mechanism) != CKR_OK)
                return CKR_MECHANISM_INVALID;
            if (ulAttributeCount != 0 && pTemplate == nullptr)
                return CKR_ARGUMENTS_BAD;
            // No offered mechanism derives keys.
            return CKR_FUNCTION_NOT_SUPPORTED;
        });
}
