// Reading and changing the attributes of an object.

#include <cstring>
#include <optional>

#include "p11/object/P11AttrBlob.h"
#include "p11/object/P11Class.h"
#include "p11/object/P11Object.h"
#include "p11/object/P11ObjectState.h"

namespace {

// Attributes the standard defines for a class that follow from the object's other values:
// the modulus size of an RSA key.
std::optional<P11Attr> Derived(const P11AttrList& object, CK_ATTRIBUTE_TYPE type) {
    // Answer calls this only when the object has no stored record, so a stored CKA_MODULUS_BITS
    // takes precedence.
    if (type != CKA_MODULUS_BITS) {
        return std::nullopt;
    }
    P11ObjectKind kind;
    if (object.GetClass(&kind) != CKR_OK || !kind.hasSub || kind.sub != CKK_RSA ||
        (kind.cls != CKO_PUBLIC_KEY && kind.cls != CKO_PRIVATE_KEY)) {
        return std::nullopt;
    }
    const P11Attr* modulus = object.Find(CKA_MODULUS);
    if (modulus == nullptr) {
        return std::nullopt;
    }
    const uint8_t* p = modulus->Data();
    size_t n = modulus->Length();
    // Leading zero bytes do not count towards the size; a modulus of zeros alone has no size and
    // is treated as absent.
    while (n != 0 && *p == 0) {
        ++p;
        --n;
    }
    if (n == 0) {
        return std::nullopt;
    }
    // Full bytes below the top one count 8 each, then the top byte adds its significant bits. For
    // 00 80 followed by 255 bytes, n is 256 after the zero is skipped: 2040 + 8 = 2048.
    CK_ULONG bits = (n - 1) * 8;
    for (uint8_t top = *p; top != 0; top >>= 1) {
        ++bits;
    }
    return P11Attr::Ulong(CKA_MODULUS_BITS, bits);
}

// One entry of a C_GetAttributeValue template.
CK_RV Answer(const P11AttrList& object, CK_ATTRIBUTE* entry) {
    // Withholding is decided before the search, so the answer for a withheld type does not show
    // whether the object has it.
    if (!object.IsExportable(entry->type)) {
        entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_SENSITIVE;
    }
    const P11Attr* record = object.Find(entry->type);
    // Declared at this level because record may point into it until the copy at the end.
    std::optional<P11Attr> derived;
    if (record == nullptr) {
        derived = Derived(object, entry->type);
        record = derived ? &*derived : nullptr;
    }
    if (record == nullptr) {
        // This one type reads as an empty value instead of failing when it is absent.
        if (entry->type == kP11AttrEmptyIfAbsent) {
            entry->ulValueLen = 0;
            return CKR_OK;
        }
        entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // Without a buffer the entry is a length query: nothing is copied and only the length is set.
    // A caller whose buffer was too short gets no length back and has to ask this way.
    if (entry->pValue != nullptr) {
        if (entry->ulValueLen < record->Length()) {
            entry->ulValueLen = CK_UNAVAILABLE_INFORMATION;
            return CKR_BUFFER_TOO_SMALL;
        }
        // An empty value may have no data pointer, and memcpy must not be given null even for zero
        // bytes.
        if (record->Length() != 0) {
            std::memcpy(entry->pValue, record->Data(), record->Length());
        }
    }
    entry->ulValueLen = record->Length();
    return CKR_OK;
}

}  // namespace

CK_RV P11GetAttributeValues(const P11AttrList& object, CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (tmpl == nullptr && count != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    // A failed entry does not stop the loop. Entries giving CKR_ATTRIBUTE_SENSITIVE, CKR_OK and
    // CKR_BUFFER_TOO_SMALL return the last code, with the second one filled.
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_RV rv = Answer(object, &tmpl[i]);
        if (rv != CKR_OK) {
            result = rv;
        }
    }
    return result;
}

P11Rc P11SetAttributeValues(const P11ObjectScope& scope, CK_OBJECT_HANDLE handle,
                            const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    P11ObjectRef object;
    const P11Rc found = P11ObjectLookup(scope, handle, &object);
    if (!found.IsOk()) {
        return found;
    }
    if (!object->IsModifiable()) {
        return P11Rc::Ck(CKR_ATTRIBUTE_READ_ONLY);
    }
    const bool onToken = !P11IsSessionObjectHandle(handle);
    CK_RV rv = P11CheckWriteState(scope.state, onToken, object->IsPrivate());
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    P11ObjectKind kind;
    // A stored object without a readable class is not the caller's mistake, so the code is a
    // general failure and not a template error.
    if (object->GetClass(&kind) != CKR_OK) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    // The template goes into a list of its own and is validated there. The object is first touched
    // by the merge, when no template error can follow.
    P11AttrList changes;
    rv = changes.AddTemplate(tmpl, count);
    if (rv == CKR_OK) {
        rv = P11ClassValidate(&changes, kind, kP11ModeModify);
    }
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // For a session object this is the change itself, as the list is live. For a token object it
    // alters only the copy, and the token keeps the old value until the update below.
    object->Merge(std::move(changes));
    if (!onToken) {
        return P11Rc::Ok();
    }
    P11Bytes blob;
    rv = P11BlobWrite(*object, &blob);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // Done once the blob is ready but before the write: an encoding failure keeps the listing,
    // while a failed write still discards it.
    P11TokenChanged(scope);
    return scope.token->Update(handle, blob.data(), blob.size());
}
