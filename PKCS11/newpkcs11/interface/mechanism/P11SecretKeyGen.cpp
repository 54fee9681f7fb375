#include <cstring>

#include "p11/mechanism/P11KeyAttrs.h"
#include "p11/mechanism/P11KeyGen.h"
#include "p11/mechanism/P11MechTable.h"
#include "p11/object/P11Object.h"
#include "p11/token/P11TokenServices.h"
#include "p11/types/P11VendorIds.h"

namespace {

constexpr CK_ULONG kSsl3PreMasterLength = 48;

// The key type a secret-key mechanism makes and, where it is fixed, its value length.
CK_RV SecretKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE* type, CK_ULONG* length) {
    *length = 0;
    switch (mechanism) {
        case CKM_DES_KEY_GEN:
            *type = CKK_DES;
            *length = 8;
            return CKR_OK;
        case CKM_DES2_KEY_GEN:
            *type = CKK_DES2;
            *length = 16;
            return CKR_OK;
        case CKM_DES3_KEY_GEN:
            *type = CKK_DES3;
            *length = 24;
            return CKR_OK;
        case CKM_GENERIC_SECRET_KEY_GEN:
        case CKM_SSL3_PRE_MASTER_KEY_GEN:
            *type = CKK_GENERIC_SECRET;
            return CKR_OK;
        case CKM_AES_KEY_GEN:
            *type = CKK_AES;
            return CKR_OK;
        default:
            break;
    }
    if (mechanism != 0 && mechanism == P11Vendor(kP11VendorSym16KeyGen)) {
        *type = P11Vendor(kP11VendorKeySym16);
        *length = 16;
        return CKR_OK;
    }
    if (mechanism != 0 && mechanism == P11Vendor(kP11VendorSym32KeyGen)) {
        *type = P11Vendor(kP11VendorKeySym32);
        *length = 32;
        return CKR_OK;
    }
    return CKR_MECHANISM_INVALID;
}

// A class other than secret key, or (the last one counts) another key type than the
// mechanism's, is inconsistent.
CK_RV TemplateCheck(const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_KEY_TYPE type) {
    CK_ULONG value = 0;
    P11TemplateValue found = P11TemplateUlong(tmpl, count, CKA_CLASS, &value);
    if (found == P11TemplateValue::kMalformed ||
        (found == P11TemplateValue::kFound && value != CKO_SECRET_KEY)) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    found = P11TemplateUlong(tmpl, count, CKA_KEY_TYPE, &value);
    return found == P11TemplateValue::kMalformed ||
                   (found == P11TemplateValue::kFound && value != type)
               ? CKR_TEMPLATE_INCONSISTENT
               : CKR_OK;
}

// An AES key's length is one of the three AES sizes, checked before the template's other rules.
CK_RV AesLengthCheck(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    CK_ULONG length = 0;
    if (P11TemplateUlong(tmpl, count, CKA_VALUE_LEN, &length) != P11TemplateValue::kFound) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    return length == 16 || length == 24 || length == 32 ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

// The value length of a mechanism without a fixed one, from the object's CKA_VALUE_LEN (an AES
// key's was checked before).
CK_RV ValueLength(CK_MECHANISM_TYPE mechanism, P11AttrList* object, CK_ULONG* length) {
    if (mechanism == CKM_SSL3_PRE_MASTER_KEY_GEN) {
        object->Update(P11Attr::Ulong(CKA_VALUE_LEN, kSsl3PreMasterLength));
        *length = kSsl3PreMasterLength;
        return CKR_OK;
    }
    if (!P11KeyUlong(*object, CKA_VALUE_LEN, length)) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (mechanism == CKM_AES_KEY_GEN) {
        return *length == 16 || *length == 24 || *length == 32 ? CKR_OK
                                                               : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (*length == 0) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    // Within the mechanism's range, which is given in bits: a length beyond it would have the
    // token draw random numbers for as long as the caller asked.
    CK_MECHANISM_INFO info{};
    if (P11MechInfo(mechanism, &info) == CKR_OK && info.ulMaxKeySize != 0 &&
        *length > info.ulMaxKeySize / 8) {
        return CKR_KEY_SIZE_RANGE;
    }
    return CKR_OK;
}

}  // namespace

P11Rc P11GenSecretKey(const P11OpSession& session, const CK_MECHANISM* mechanism,
                      const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* key) {
    if (mechanism == nullptr || key == nullptr || session.objects == nullptr ||
        (tmpl == nullptr && count != 0)) {
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    *key = 0;
    CK_KEY_TYPE type = 0;
    CK_ULONG length = 0;
    CK_RV rv = SecretKeyType(mechanism->mechanism, &type, &length);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    const bool preMaster = mechanism->mechanism == CKM_SSL3_PRE_MASTER_KEY_GEN;
    if (preMaster && (mechanism->pParameter == nullptr || mechanism->ulParameterLen != 2)) {
        return P11Rc::Ck(CKR_MECHANISM_PARAM_INVALID);  // a CK_VERSION
    }
    if ((rv = TemplateCheck(tmpl, count, type)) != CKR_OK ||
        (mechanism->mechanism == CKM_AES_KEY_GEN && (rv = AesLengthCheck(tmpl, count)) != CKR_OK)) {
        return P11Rc::Ck(rv);
    }
    std::unique_ptr<P11AttrList> object;
    rv =
        P11ObjectCreateSkeleton(tmpl, count, kP11ModeKeyGen, {CKO_SECRET_KEY, type, true}, &object);
    if (rv != CKR_OK || (length == 0 && (rv = ValueLength(mechanism->mechanism, object.get(),
                                                          &length)) != CKR_OK)) {
        return P11Rc::Ck(rv);
    }
    object->Update(P11Attr::Bool(CKA_LOCAL, true));
    P11Bytes value(length);
    const P11Rc drawn = P11GenRandom(static_cast<uint32_t>(session.slotId), value.data(), length);
    if (!drawn.IsOk()) {
        return drawn;
    }
    if (preMaster) {
        std::memcpy(value.data(), mechanism->pParameter, 2);
    }
    object->Update(P11Attr(CKA_VALUE, value.data(), value.size()));
    return P11ObjectStore(*session.objects, std::move(object), CKO_SECRET_KEY, key);
}
