// The object entries and the object search.

#include <cstring>

#include "P11Entry.h"
#include "P11SessionView.h"

namespace {

// A private key is created private: PKCS#11 leaves CKA_PRIVATE to the token's default, and a
// private key readable without login would defeat the PIN.
CK_RV CheckPrivateKeyTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    bool privateKey = false;
    bool markedPrivate = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = tmpl[i];
        if (a.pValue == nullptr)
            continue;
        if (a.type == CKA_CLASS && a.ulValueLen == sizeof(CK_OBJECT_CLASS))
            privateKey = *static_cast<const CK_OBJECT_CLASS*>(a.pValue) == CKO_PRIVATE_KEY;
        if (a.type == CKA_PRIVATE && a.ulValueLen == sizeof(CK_BBOOL))
            markedPrivate = *static_cast<const CK_BBOOL*>(a.pValue) == CK_TRUE;
    }
    return privateKey && !markedPrivate ? CKR_TEMPLATE_INCONSISTENT : CKR_OK;
}

}  // namespace

extern "C" KV_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject) {
    CK_RV early = P11InitialisedOr(CKR_OK);
    if (early == CKR_OK &&
        (hSession == 0 || pTemplate == nullptr || ulCount == 0 || phObject == nullptr))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_CreateObject", hSession, early, [&](P11Session* s) {
        CK_RV rv = CheckPrivateKeyTemplate(pTemplate, ulCount);
        if (rv == CKR_OK) {
            P11SessionView view(s);
            rv = P11ObjectCreate(view.Scope(), pTemplate, ulCount, phObject);
        }
        return rv;
    });
}

extern "C" KV_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                        CK_OBJECT_HANDLE_PTR phNewObject) {
    CK_RV early = P11InitialisedOr(CKR_OK);
    if (early == CKR_OK && (hSession == 0 || hObject == 0 || pTemplate == nullptr || ulCount == 0 ||
                            phNewObject == nullptr))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_CopyObject", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        return P11ObjectCopyStore(view.Scope(), hObject, pTemplate, ulCount, phNewObject);
    });
}

extern "C" KV_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    CK_RV early = CKR_OK;
    if (hSession == 0 || hObject == 0)
        early = CKR_ARGUMENTS_BAD;
    else
        early = P11InitialisedOr(CKR_OK);
    return P11RunSessionEntry("C_DestroyObject", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        const CK_RV rv = P11ObjectDestroy(view.Scope(), hObject);
        // This provider has always answered an unknown object here as a bad argument.
        return rv == CKR_OBJECT_HANDLE_INVALID ? static_cast<CK_RV>(CKR_ARGUMENTS_BAD) : rv;
    });
}

extern "C" KV_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                           CK_ULONG_PTR pulSize) {
    if (hSession == 0 || hObject == 0 || pulSize == nullptr)
        return CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_GetObjectSize", hSession, P11InitialisedOr(CKR_OK),
                              [&](P11Session* s) {
                                  P11SessionView view(s);
                                  return P11ObjectSize(view.Scope(), hObject, pulSize);
                              });
}

extern "C" KV_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    CK_RV early = P11InitialisedOr(CKR_OK);
    if (early == CKR_OK && hSession == 0)
        early = CKR_SESSION_HANDLE_INVALID;
    else if (early == CKR_OK && hObject == 0)
        early = CKR_OBJECT_HANDLE_INVALID;
    else if (early == CKR_OK && (pTemplate == nullptr || ulCount == 0))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_GetAttributeValue", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        P11ObjectRef object;
        CK_RV rv = P11ObjectLookup(view.Scope(), hObject, &object);
        if (rv == CKR_OK)
            rv = P11GetAttributeValues(*object, pTemplate, ulCount);
        return rv;
    });
}

extern "C" KV_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    CK_RV early = P11InitialisedOr(CKR_OK);
    if (early == CKR_OK && (hSession == 0 || hObject == 0 || pTemplate == nullptr || ulCount == 0))
        early = CKR_ARGUMENTS_BAD;
    return P11RunSessionEntry("C_SetAttributeValue", hSession, early, [&](P11Session* s) {
        P11SessionView view(s);
        return P11SetAttributeValues(view.Scope(), hObject, pTemplate, ulCount);
    });
}

extern "C" KV_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                             CK_ULONG ulCount) {
    CK_RV early = hSession == 0 ? CKR_ARGUMENTS_BAD : P11InitialisedOr(CKR_OK);
    if (early == CKR_OK && pTemplate == nullptr && ulCount != 0)
        early = CKR_ARGUMENTS_BAD;
    // A value to match that has a length but no bytes.
    for (CK_ULONG i = 0; early == CKR_OK && pTemplate != nullptr && i < ulCount; ++i) {
        if (pTemplate[i].pValue == nullptr && pTemplate[i].ulValueLen != 0)
            early = CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return P11RunSessionEntry("C_FindObjectsInit", hSession, early, [&](P11Session* s) {
        if (s->find.active)
            return static_cast<CK_RV>(CKR_OPERATION_ACTIVE);
        // An empty template matches every object.
        static const CK_ATTRIBUTE kNone{};
        P11SessionView view(s);
        std::vector<CK_OBJECT_HANDLE> found;
        const CK_RV rv = P11FindObjects(view.Scope(), pTemplate != nullptr ? pTemplate : &kNone,
                                        ulCount, &found);
        if (rv == CKR_OK) {
            s->find.handles = std::move(found);
            s->find.position = 0;
            s->find.active = true;
        }
        return rv;
    });
}

extern "C" KV_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                         CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    CK_RV early = CKR_OK;
    if (phObject == nullptr || pulObjectCount == nullptr || hSession == 0)
        early = CKR_ARGUMENTS_BAD;
    else
        early = P11InitialisedOr(CKR_OK);
    return P11RunSessionEntry("C_FindObjects", hSession, early, [&](P11Session* s) {
        if (!s->find.active)
            return static_cast<CK_RV>(CKR_OPERATION_NOT_INITIALIZED);
        const auto& handles = s->find.handles;
        const size_t left =
            s->find.position < handles.size() ? handles.size() - s->find.position : 0;
        const size_t n = left < ulMaxObjectCount ? left : ulMaxObjectCount;
        if (n > 0)
            memcpy(phObject, handles.data() + s->find.position, n * sizeof(CK_OBJECT_HANDLE));
        s->find.position += n;
        *pulObjectCount = n;
        return static_cast<CK_RV>(CKR_OK);
    });
}

extern "C" KV_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    const CK_RV early = hSession == 0 ? CKR_ARGUMENTS_BAD : P11InitialisedOr(CKR_OK);
    return P11RunSessionEntry("C_FindObjectsFinal", hSession, early, [&](P11Session* s) {
        s->find.Clear();
        return static_cast<CK_RV>(CKR_OK);
    });
}
