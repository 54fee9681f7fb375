/*
 * Decides the application, storage kind and file name of a new token object and the labels of
 * stored ones, looking up the hook table KvP11Hooks at each call. The three helpers for new
 * objects take the object's attribute blob and pass a hook's error on to the caller. The two label
 * helpers have no error to return, so a failing hook counts there like a missing one.
 */
#include "p11/token/P11TokEdition.h"

#include "p11/token/P11AppCache.h"
#include "p11/object/P11AttrBlob.h"
#include "base/KvHooks.h"

namespace {

constexpr uint32_t kTextRoom = 260;

// Takes the smaller of the reported length and the buffer size, then cuts at the first NUL: a
// reported 5 for "DATA" and its NUL gives four characters.
std::string Text(const char* buffer, uint32_t length) {
    // The hooks report text lengths with the NUL.
    std::string s(buffer, length < kTextRoom ? length : kTextRoom);
    const size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

}  // namespace

P11Rc P11TokObjectApp(uint32_t slotId, const uint8_t* blob, size_t length, uint32_t* app) {
    char name[kTextRoom] = {};
    // Room for 32 characters and the NUL, 33 in all; the buffer itself is larger.
    uint32_t nameLen = kP11MaxName + 1;
    const auto hook = KvP11Hooks.slots.labelToAppName;
    const P11Rc rc =
        hook != nullptr
            ? P11Rc::Layer(hook(slotId, blob, static_cast<uint32_t>(length), name, &nameLen))
            : P11DefaultAppName(slotId, name, &nameLen);
    if (!rc.IsOk()) {
        return rc;
    }
    return P11OpenApp(slotId, Text(name, nameLen).c_str(), app);
}

// The class is set before the hook runs, so a hook that succeeds without choosing leaves it in
// place. Class numbers serve as storage kinds: CKO_PRIVATE_KEY gives 3.
P11Rc P11TokStorageKind(uint32_t slotId, uint32_t app, const uint8_t* blob, size_t length,
                        CK_OBJECT_CLASS cls, uint32_t* kind) {
    *kind = static_cast<uint32_t>(cls);
    const auto hook = KvP11Hooks.slots.objectKind;
    return hook != nullptr
               ? P11Rc::Layer(hook(slotId, app, blob, static_cast<uint32_t>(length), kind))
               : P11Rc::Ok();
}

P11Rc P11TokFileName(uint32_t slotId, const uint8_t* blob, size_t length, std::string* name) {
    const auto hook = KvP11Hooks.slots.labelToFileName;
    if (hook != nullptr) {
        char buffer[kTextRoom] = {};
        uint32_t bufferLen = kP11MaxName + 1;
        const uint32_t rc = hook(slotId, blob, static_cast<uint32_t>(length), buffer, &bufferLen);
        // When the hook fails, its code goes back and `name` stays as it was; the label is not
        // tried as a file name instead.
        if (rc == 0) {
            *name = Text(buffer, bufferLen);
        }
        return P11Rc::Layer(rc);
    }
    const uint8_t* label = nullptr;
    size_t labelLen = 0;
    const CK_RV rv = P11BlobFindAttr(blob, length, CKA_LABEL, &label, &labelLen);
    if (rv != CKR_OK) {
        return P11Rc::Ck(rv);
    }
    // 32 bytes pass, 33 do not. An empty label passes too, and P11TokFileCreate then refuses the
    // empty name.
    if (labelLen > kP11MaxName) {
        return P11Rc::Ck(CKR_DATA_LEN_RANGE);
    }
    name->assign(reinterpret_cast<const char*>(label), labelLen);
    return P11Rc::Ok();
}

std::string P11TokKeyLabel(uint32_t slotId, uint32_t app, uint32_t container, uint32_t kind) {
    const auto hook = KvP11Hooks.slots.keyObjectLabel;
    char label[kTextRoom] = {};
    uint32_t labelLen = sizeof(label);
    uint32_t flagA = 0;
    uint32_t flagB = 0;
    // On the empty string BuildKeyBlob returns its blob without setting CKA_LABEL.
    if (hook == nullptr ||
        hook(slotId, app, container, kind, &flagA, &flagB, label, &labelLen) != 0) {
        return std::string();
    }
    return Text(label, labelLen);
}

std::string P11TokFileLabel(uint32_t slotId, uint32_t app, const std::string& fileName) {
    const auto hook = KvP11Hooks.slots.fileNameToLabel;
    char label[kTextRoom] = {};
    uint32_t labelLen = sizeof(label);
    if (hook == nullptr || hook(slotId, app, fileName.c_str(), label, &labelLen) != 0) {
        return fileName;
    }
    return Text(label, labelLen);
}
