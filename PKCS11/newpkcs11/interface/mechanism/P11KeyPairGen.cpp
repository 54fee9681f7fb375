/*
 * Generates an RSA or SM2 key pair on the token from two caller templates. Each template is
 * checked against the key type the mechanism implies, turned into an attribute list, completed
 * with forced and default attributes, and serialised to a blob for the token. Nothing is created
 * until P11TokenGenKeyPair runs, so earlier failures simply return. After that call, a failure has
 * to delete whichever half was already made.
 */
#include <cstring>
#include <utility>

#include "crypto/rand/KvRandom.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/mechanism/P11KeyGen.h"
#include "p11/object/P11Object.h"
#include "p11/token/P11TokenServices.h"
#include "p11/types/P11VendorIds.h"

namespace {

// The key type of a pair mechanism.
CK_RV PairKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE* type) {
    if (mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN) {
        *type = CKK_RSA;
        return CKR_OK;
    }
    // Mechanism 0 is shut out first, so that it cannot match a vendor number that is itself 0.
    if (mechanism != 0 && mechanism == P11Vendor(kP11VendorSm2KeyPairGen)) {
        *type = P11Vendor(kP11VendorKeySm2);
        return CKR_OK;
    }
    return CKR_MECHANISM_INVALID;
}

// The template's class, if given, must be `cls`; its key type, if given, `type`.
CK_RV TemplateCheck(const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_CLASS cls,
                    CK_KEY_TYPE type) {
    for (const auto& [attribute, wanted] :
         {std::pair{CKA_CLASS, cls}, std::pair{CKA_KEY_TYPE, type}}) {
        CK_ULONG value = 0;
        const P11TemplateValue found = P11TemplateUlong(tmpl, count, attribute, &value);
        // An absent attribute passes, since the mechanism already decides both values. A malformed
        // one is refused in the same way as a wrong one.
        if (found == P11TemplateValue::kMalformed ||
            (found == P11TemplateValue::kFound && value != wanted)) {
            return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    return CKR_OK;
}

// An attribute that is present but empty counts as having no value here, unlike in SetDefault,
// which looks at presence alone.
bool HasValue(const P11AttrList& object, CK_ATTRIBUTE_TYPE type) {
    const P11Attr* attr = object.Find(type);
    return attr != nullptr && attr->Length() > 0;
}

// Label and id belong to both keys: one given is copied to the other, none given gets a fresh
// label and the id 01.
void ShareNames(P11AttrList* pub, P11AttrList* priv) {
    const bool noLabel = !HasValue(*pub, CKA_LABEL) && !HasValue(*priv, CKA_LABEL);
    if (noLabel) {
        char label[100];
        KvGenUuid(label, sizeof label);
        pub->Update(P11Attr(CKA_LABEL, label, std::strlen(label)));
    }
    // Names are generated on the public list only, and the loop below carries them over to the
    // private one.
    if (!HasValue(*pub, CKA_ID) && !HasValue(*priv, CKA_ID)) {
        const CK_BYTE id = 0x01;
        pub->Update(P11Attr(CKA_ID, &id, 1));
    }
    // By now at least one list holds a value for each type, so the Find on the other side cannot
    // return null. If the caller named both keys, both values stay, even when they differ.
    for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
        if (!HasValue(*priv, type)) {
            priv->Update(*pub->Find(type));
        } else if (!HasValue(*pub, type)) {
            pub->Update(*priv->Find(type));
        }
    }
}

// With force the value replaces whatever the template said; without it, an attribute already in
// the list is kept, even if it is false.
void SetDefault(P11AttrList* object, CK_ATTRIBUTE_TYPE type, bool value, bool force) {
    if (force || object->Find(type) == nullptr) {
        object->Update(P11Attr::Bool(type, value));
    }
}

}  // namespace

P11Rc P11GenKeyPair(const P11OpSession& session, const CK_MECHANISM* mechanism,
                    const CK_ATTRIBUTE* publicTmpl, CK_ULONG publicCount,
                    const CK_ATTRIBUTE* privateTmpl, CK_ULONG privateCount,
                    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr ||
        session.objects == nullptr || (publicTmpl == nullptr && publicCount != 0) ||
        (privateTmpl == nullptr && privateCount != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    *publicKey = *privateKey = 0;
    CK_KEY_TYPE type = 0;
    CK_RV rv = PairKeyType(mechanism->mechanism, &type);
    // The chain stops at the first failure and rv keeps its code, so the public template's error
    // is reported ahead of the private one's.
    if (rv != CKR_OK ||
        (rv = TemplateCheck(publicTmpl, publicCount, CKO_PUBLIC_KEY, type)) != CKR_OK ||
        (rv = TemplateCheck(privateTmpl, privateCount, CKO_PRIVATE_KEY, type)) != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // The pair is made in a container of the token and stays there: a pair the caller expects
    // to vanish with the session is not made at all.
    if (P11TemplateAsksSessionObject(publicTmpl, publicCount) ||
        P11TemplateAsksSessionObject(privateTmpl, privateCount)) {
        return P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT);
    }
    std::unique_ptr<P11AttrList> pub;
    std::unique_ptr<P11AttrList> priv;
    // Both lists are owned locally, so a failure on the private one frees the public one on
    // return.
    if ((rv = P11ObjectCreateSkeleton(publicTmpl, publicCount, kP11ModeKeyGen,
                                      {CKO_PUBLIC_KEY, type, true}, &pub)) != CKR_OK ||
        (rv = P11ObjectCreateSkeleton(privateTmpl, privateCount, kP11ModeKeyGen,
                                      {CKO_PRIVATE_KEY, type, true}, &priv)) != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // Forcing has to come after the skeletons are built from the templates and before the blobs
    // are written: this is what overrides a caller's own values, and the blobs are what the token
    // receives.
    for (CK_ATTRIBUTE_TYPE forced : {CKA_LOCAL, CKA_TOKEN}) {
        SetDefault(pub.get(), forced, true, true);
    }
    SetDefault(pub.get(), CKA_WRAP, true, false);
    for (CK_ATTRIBUTE_TYPE forced : {CKA_LOCAL, CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE}) {
        SetDefault(priv.get(), forced, true, true);
    }
    // Forced to false, so a template that asks for an extractable private key does not get one.
    // P11WrapKey later refuses such a key with CKR_KEY_NOT_WRAPPABLE.
    SetDefault(priv.get(), CKA_EXTRACTABLE, false, true);
    SetDefault(priv.get(), CKA_UNWRAP, true, false);
    ShareNames(pub.get(), priv.get());
    // The private key is always private and on the token.
    if (session.objects->state != CKS_RW_USER_FUNCTIONS) {
        // Checked after the templates, so a bad template is reported even to a session that is not
        // logged in.
        return P11Rc::Ck(CKR_USER_NOT_LOGGED_IN);
    }
    P11Bytes pubBlob;
    P11Bytes privBlob;
    if ((rv = P11BlobWrite(*pub, &pubBlob)) != CKR_OK ||
        (rv = P11BlobWrite(*priv, &privBlob)) != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // The blobs are passed as pointer and size, so the two buffers must stay alive and unchanged
    // until the call returns.
    const P11Rc generated = P11TokenGenKeyPair(
        type, static_cast<uint32_t>(session.slotId), {pubBlob.data(), pubBlob.size()},
        {privBlob.data(), privBlob.size()}, publicKey, privateKey);
    if (!generated.IsOk()) {
        P11TokenObjectStore* store = session.objects->token;
        // Either handle may be set when generation fails partway: with only the public key made,
        // that one is deleted and the zero private handle is skipped. Both handles are cleared
        // even when there is no store to delete from.
        for (CK_OBJECT_HANDLE* made : {publicKey, privateKey}) {
            if (*made != 0 && store != nullptr) {
                store->Delete(*made);  // already failing: the first result is the one reported
            }
            *made = 0;
        }
    }
    return generated;
}
