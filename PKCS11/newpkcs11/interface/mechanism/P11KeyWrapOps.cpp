/*
 * Wraps keys by encrypting their value, and unwraps them on the token or on the host. Wrapping
 * looks up both keys, checks their permissions, extracts the value and runs one encryption on the
 * session's encrypt context. Unwrapping a private key tries the token first and falls back to host
 * decryption only on the token's specific refusal; other classes go straight to the host. The
 * session's contexts are borrowed, so an OwnedOperation releases them on each path once the init
 * has succeeded.
 */
#include <cstring>

#include "p11/object/P11AttrBlob.h"
#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/mechanism/P11KeyGen.h"
#include "p11/object/P11KeyWrap.h"
#include "p11/object/P11Object.h"
#include "p11/mechanism/P11OpDispatch.h"
#include "p11/mechanism/P11OpSupport.h"
#include "p11/object/P11PrivateKeyDer.h"
#include "p11/token/P11TokenServices.h"
#include "p11/types/P11VendorIds.h"

namespace {

// Which classes of key a mechanism may wrap: padded CBC any, the other ciphers and RSA only
// secret keys.
P11Rc WrapAllowed(CK_MECHANISM_TYPE mechanism, CK_OBJECT_CLASS cls) {
    if (P11MechIn(mechanism, {CKM_DES_CBC_PAD, CKM_DES3_CBC_PAD, CKM_AES_CBC_PAD, 0x145})) {
        return P11Rc::Ok();
    }
    if (P11MechIn(mechanism, {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_DES_ECB, CKM_DES_CBC, CKM_DES3_ECB,
                              CKM_DES3_CBC, CKM_AES_ECB, CKM_AES_CBC, 0x141, 0x142})) {
        // These modes take only secret keys, so a private key needs one of the padded mechanisms
        // above.
        return cls == CKO_SECRET_KEY ? P11Rc::Ok() : P11Rc::Ck(CKR_KEY_NOT_WRAPPABLE);
    }
    return P11Rc::Ck(CKR_KEY_NOT_WRAPPABLE);
}

// Ends the operation a wrap or unwrap started on the session's context, whatever happens.
class OwnedOperation {
public:
    // Create it only after a successful init. If the init failed with CKR_OPERATION_ACTIVE, the
    // context belongs to the caller's own operation, and the destructor would end that one.
    OwnedOperation(P11OpContext* context, P11OpKind kind) : context_(context), kind_(kind) {}
    // Copying is disabled because each copy would release the same operation again.
    OwnedOperation(const OwnedOperation&) = delete;
    OwnedOperation& operator=(const OwnedOperation&) = delete;
    ~OwnedOperation() { P11OpRelease(context_, kind_); }

private:
    P11OpContext* context_;
    P11OpKind kind_;
};

// The token's "not a key pair for me": CKR_DATA_INVALID, from the back end or from an edition
// hook, whose answers share one integer with CK_RVs.
bool NotForToken(P11Rc rv) {
    // The same number has to be tested in both families, since P11Rc keeps the family along with
    // the value and comparing one form alone would miss the other.
    return rv == P11Rc::Ck(CKR_DATA_INVALID) ||
           rv == P11Rc::Layer(static_cast<uint32_t>(CKR_DATA_INVALID));
}

// A key pair enveloped for the token goes to the token; CKR_DATA_INVALID says it is not one.
P11Rc TokenUnwrap(const P11OpSession& session, const CK_MECHANISM& mechanism,
                  CK_OBJECT_HANDLE unwrappingKey, const CK_BYTE* wrapped, CK_ULONG wrappedLength,
                  const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* key) {
    // The caller has already narrowed the mechanism to RSA or the two SM2 ciphers, so whatever is
    // not CKM_RSA_PKCS is SM2 here.
    const CK_KEY_TYPE type =
        mechanism.mechanism == CKM_RSA_PKCS ? CKK_RSA : P11Vendor(kP11VendorKeySm2);
    std::unique_ptr<P11AttrList> object;
    P11Rc rv = P11Rc::Ck(P11ObjectCreateSkeleton(tmpl, count, kP11ModeUnwrap,
                                                 {CKO_PRIVATE_KEY, type, true}, &object));
    P11Bytes blob;
    // Skeleton and blob errors return before the token is contacted, and *key is still the 0 set
    // by the caller.
    if (!rv.IsOk() || !(rv = P11Rc::Ck(P11BlobWrite(*object, &blob))).IsOk()) {
        return rv;
    }
    return P11TokenImportKeyPair(static_cast<uint32_t>(session.slotId), type, unwrappingKey,
                                 {blob.data(), blob.size()}, {wrapped, wrappedLength}, key);
}

// The wrapped value decrypted on the session's decrypt context.
P11Rc HostDecrypt(const P11OpSession& session, P11OpContext* decrypt, const CK_MECHANISM& mechanism,
                  CK_OBJECT_HANDLE unwrappingKey, const CK_BYTE* wrapped, CK_ULONG wrappedLength,
                  P11Bytes* plain) {
    P11Rc rv = P11OpInitForWrap(session, decrypt, unwrappingKey, &mechanism, kP11OpDecrypt);
    if (!rv.IsOk()) {
        // Only two init errors are passed on as they are: a busy context and a key that may not be
        // used this way. Other causes are reported as an invalid wrapped key.
        return rv == P11Rc::Ck(CKR_OPERATION_ACTIVE) ||
                       rv == P11Rc::Ck(CKR_KEY_FUNCTION_NOT_PERMITTED)
                   ? rv
                   : P11Rc::Ck(CKR_WRAPPED_KEY_INVALID);
    }
    OwnedOperation operation(decrypt, kP11OpDecrypt);
    CK_ULONG length = 0;
    // The first call passes no buffer and only asks for the length; the second does the decryption
    // into a buffer of that size.
    if ((rv = P11OpDecrypt(session, decrypt, wrapped, wrappedLength, nullptr, &length)) !=
        P11Rc::Ok()) {
        return rv;
    }
    plain->resize(length);
    if ((rv = P11OpDecrypt(session, decrypt, wrapped, wrappedLength, plain->data(), &length)) !=
        P11Rc::Ok()) {
        return rv;
    }
    // The second call may return fewer bytes than the first announced, once padding is removed. If
    // 256 were announced and 24 came out, the buffer shrinks to 24, so no trailing bytes become
    // part of the key.
    plain->resize(length);
    return P11Rc::Ok();
}

}  // namespace

P11Rc P11WrapKey(const P11OpSession& session, P11OpContext* encrypt, const CK_MECHANISM* mechanism,
                 CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key, CK_BYTE* out,
                 CK_ULONG* outLength) {
    if (mechanism == nullptr || outLength == nullptr || session.objects == nullptr) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    if (wrappingKey == 0) {
        return P11Rc::Ck(CKR_WRAPPING_KEY_HANDLE_INVALID);
    }
    if (key == 0) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    P11ObjectRef wrapping;
    P11ObjectRef wrapped;
    // The two lookups are kept apart so that the error tells the caller which of the two handles
    // is wrong.
    if (!P11ObjectLookup(*session.objects, wrappingKey, &wrapping).IsOk()) {
        return P11Rc::Ck(CKR_WRAPPING_KEY_HANDLE_INVALID);
    }
    if (!P11ObjectLookup(*session.objects, key, &wrapped).IsOk()) {
        return P11Rc::Ck(CKR_KEY_HANDLE_INVALID);
    }
    if (!P11KeyFlag(*wrapping, CKA_WRAP)) {
        return P11Rc::Ck(CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    CK_ULONG cls = 0;
    // CKA_EXTRACTABLE must be present and true, and the class must be readable because WrapAllowed
    // decides by it.
    if (!P11KeyFlag(*wrapped, CKA_EXTRACTABLE) || !P11KeyUlong(*wrapped, CKA_CLASS, &cls)) {
        return P11Rc::Ck(CKR_KEY_NOT_WRAPPABLE);
    }
    P11Bytes data;
    // The order matters: the class rule and the value extraction come before the init, so a key
    // that cannot be wrapped leaves the session's encrypt context untouched.
    P11Rc rv = WrapAllowed(mechanism->mechanism, cls);
    if (!rv.IsOk() || (rv = P11Rc::Ck(P11WrapKeyData(*wrapped, &data))) != P11Rc::Ok() ||
        (rv = P11OpInitForWrap(session, encrypt, wrappingKey, mechanism, kP11OpEncrypt)) !=
            P11Rc::Ok()) {
        return rv;
    }
    OwnedOperation operation(encrypt, kP11OpEncrypt);
    // The guard ends the operation on return even when this call only asked for the length, so
    // each P11WrapKey call starts from a fresh init.
    return P11OpEncrypt(session, encrypt, data.data(), data.size(), out, outLength);
}

P11Rc P11UnwrapKey(const P11OpSession& session, P11OpContext* decrypt,
                   const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE unwrappingKey,
                   const CK_BYTE* wrapped, CK_ULONG wrappedLength, const CK_ATTRIBUTE* tmpl,
                   CK_ULONG count, CK_OBJECT_HANDLE* key) {
    if (mechanism == nullptr || key == nullptr || wrapped == nullptr ||
        session.objects == nullptr || (tmpl == nullptr && count != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    *key = 0;
    // Mechanism 0 is refused separately, because a vendor number of 0 in this list would otherwise
    // let it match.
    if (!P11MechIn(mechanism->mechanism, {CKM_RSA_PKCS, P11Vendor(kP11VendorSm2Cipher),
                                          P11Vendor(kP11VendorSm2Cipher2)}) ||
        mechanism->mechanism == 0) {
        return P11Rc::Ck(CKR_MECHANISM_INVALID);
    }
    if (unwrappingKey == 0) {
        return P11Rc::Ck(CKR_WRAPPING_KEY_HANDLE_INVALID);
    }
    CK_ULONG cls = 0;
    CK_ULONG type = 0;
    // The class is needed to choose the path. The key type is required except for private keys,
    // where the token path takes it from the mechanism and the host path sets it after decoding.
    if (P11TemplateUlong(tmpl, count, CKA_CLASS, &cls) != P11TemplateValue::kFound ||
        (cls != CKO_PRIVATE_KEY &&
         P11TemplateUlong(tmpl, count, CKA_KEY_TYPE, &type) != P11TemplateValue::kFound)) {
        return P11Rc::Ck(CKR_TEMPLATE_INCOMPLETE);
    }
    P11Rc rv = P11Rc::Ck(CKR_DATA_INVALID);
    if (cls == CKO_PRIVATE_KEY) {
        rv = TokenUnwrap(session, *mechanism, unwrappingKey, wrapped, wrappedLength, tmpl, count,
                         key);
        // Success and real errors both end here. Only the token's statement that the data is not a
        // key pair for it leads on to the host.
        if (!NotForToken(rv)) {
            return rv;
        }
    }
    // On the host, RSA unwraps secret keys only. A private key the token declined therefore gets
    // past this point only under an SM2 mechanism.
    if (mechanism->mechanism == CKM_RSA_PKCS && cls != CKO_SECRET_KEY) {
        return P11Rc::Ck(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
    }
    P11Bytes plain;
    if ((rv = HostDecrypt(session, decrypt, *mechanism, unwrappingKey, wrapped, wrappedLength,
                          &plain)) != P11Rc::Ok()) {
        return rv;
    }
    if (cls == CKO_PRIVATE_KEY) {
        P11Bytes rsaKey;
        // Decoding serves as a check that the plain bytes are an RSA PrivateKeyInfo; the value
        // stored below is still taken from the whole of plain.
        if (P11BerDecodePrivateKeyInfo(plain.data(), plain.size(), &rsaKey) != CKR_OK) {
            return P11Rc::Ck(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
        }
        type = CKK_RSA;
    }
    std::unique_ptr<P11AttrList> object;
    // The skeleton brings the template's attributes, and P11UnwrapKeyValue then fills in the key
    // value. Until the store call the object is owned here, so an error at either step discards
    // it.
    if ((rv = P11Rc::Ck(P11ObjectCreateSkeleton(tmpl, count, kP11ModeUnwrap, {cls, type, true},
                                                &object))) != P11Rc::Ok() ||
        (rv = P11Rc::Ck(P11UnwrapKeyValue(object.get(), cls, type, plain.data(), plain.size(),
                                          false))) != P11Rc::Ok()) {
        return rv;
    }
    // Ownership of the object passes to the store, which makes this the last step; object must not
    // be used after it.
    return P11ObjectStore(*session.objects, std::move(object), cls, key);
}
