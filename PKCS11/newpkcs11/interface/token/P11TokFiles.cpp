/*
 * Stores a mapped data object as one token file and rebuilds the object from that file when it is
 * read. A handle leads through P11FileCache to the application and file id that the slot calls
 * need, so create and a replacing update enter the new file there once it is written. CKA_VALUE
 * becomes the content, P11TokFileName gives the name and CKA_PRIVATE sets the rights; other
 * attributes of the blob are not kept.
 */
#include "p11/token/P11TokFiles.h"

#include <cstring>
#include <string>

#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11FileCache.h"
#include "p11/token/P11TokEdition.h"
#include "p11/object/P11TokenObjectStore.h"
#include "p11/token/P11TokenObjects.h"
#include "slot/store/SlotStore.h"

namespace {

constexpr uint32_t kAnyone = 0xFF;
constexpr uint32_t kUser = 0x10;

// Bounded by the field's size, so a name that fills it without a NUL is read whole and no further.
std::string FileName(const SlotFileAttr& attr) {
    return std::string(attr.name, strnlen(attr.name, sizeof(attr.name)));
}

// A new file of that name holding the blob's CKA_VALUE, with the rights of its CKA_PRIVATE.
P11Rc WriteFile(uint32_t app, const std::string& name, const uint8_t* blob, size_t length,
                uint32_t* fileId) {
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
    // A blob without CKA_VALUE stops here, before a file is made.
    P11Rc rc = P11Rc::Ck(P11BlobFindAttr(blob, length, CKA_VALUE, &value, &valueLen));
    if (!rc.IsOk()) {
        return rc;
    }
    const uint32_t rights = P11BlobFlag(blob, length, CKA_PRIVATE) ? kUser : kAnyone;
    // The file is made exactly as large as the value, which lets P11TokFileUpdate compare the
    // file's size with the length of a new value.
    const uint32_t size = static_cast<uint32_t>(valueLen);
    rc = P11Rc::Slot(SlotCall_FileCreateViaNameEx(app, name.c_str(), size, rights, rights, fileId));
    return !rc.IsOk() ? rc : P11Rc::Slot(SlotCall_FileWrite(app, *fileId, value, 0, size));
}

}  // namespace

P11Rc P11TokFileCreate(uint32_t slotId, uint32_t app, const uint8_t* blob, size_t length,
                       CK_OBJECT_HANDLE* handle) {
    std::string name;
    P11Rc rc = P11TokFileName(slotId, blob, length, &name);
    if (!rc.IsOk()) {
        return rc;
    }
    if (name.empty()) {
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    }
    P11FileCache& cache = P11FileCache::Instance();
    uint32_t fileId = 0;
    // Any failure of this lookup counts as no file of that name.
    if (SlotCall_FileFindEx(app, name.c_str(), &fileId) == 0) {
        if (!(rc = P11Rc::Slot(SlotCall_FileDelete(app, fileId))).IsOk()) {
            return rc;
        }
        // Put yields a handle for the file just deleted and Remove drops it. Done after the new
        // file's Put, this could drop the new handle if the token used the same file id again.
        uint32_t old = 0;
        if (cache.Put(slotId, app, fileId, &old).IsOk()) {
            cache.Remove(old);
        }
    }
    uint32_t h = 0;
    if (!(rc = WriteFile(app, name, blob, length, &fileId)).IsOk() ||
        !(rc = cache.Put(slotId, app, fileId, &h)).IsOk()) {
        return rc;
    }
    *handle = h;
    return P11Rc::Ok();
}

P11Rc P11TokFileRead(uint32_t slotId, CK_OBJECT_HANDLE handle, P11Bytes* out) {
    uint32_t app = 0;
    uint32_t fileId = 0;
    SlotFileAttr attr{};
    P11Rc rc = P11FileCache::Instance().Get(slotId, static_cast<uint32_t>(handle), &app, &fileId);
    if (rc.IsOk()) {
        rc = P11Rc::Slot(SlotCall_FileGetAttrEx(app, fileId, &attr));
    }
    // Checked before the buffer below is allocated, so an oversized length from the token costs no
    // memory.
    if (rc.IsOk() && attr.size > P11TokenObjectStore::kMaxBlob) {
        rc = P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    P11Bytes value(rc.IsOk() ? attr.size : 0);
    // An empty file is not read at all and gives an object with an empty value.
    if (rc.IsOk() && attr.size != 0) {
        rc = P11Rc::Slot(SlotCall_FileRead(app, fileId, value.data(), 0, attr.size));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    const std::string label = P11TokFileLabel(slotId, app, FileName(attr));
    // One right other than 0xFF is enough: a file with 0xFF for reading and 0x10 for writing comes
    // back private.
    const bool isPrivate = attr.readRights != kAnyone || attr.writeRights != kAnyone;
    std::vector<uint8_t> built;
    rc = P11BuildDataBlob(label.c_str(), value.data(), attr.size, isPrivate, &built);
    if (rc.IsOk()) {
        out->assign(built.begin(), built.end());
    }
    return rc;
}

P11Rc P11TokFileUpdate(uint32_t slotId, CK_OBJECT_HANDLE handle, const uint8_t* blob,
                       size_t length) {
    uint32_t h = static_cast<uint32_t>(handle);
    uint32_t app = 0;
    uint32_t fileId = 0;
    std::string name;
    SlotFileAttr attr{};
    P11FileCache& cache = P11FileCache::Instance();
    P11Rc rc = cache.Get(slotId, h, &app, &fileId);
    if (rc.IsOk()) {
        rc = P11TokFileName(slotId, blob, length, &name);
    }
    if (rc.IsOk()) {
        rc = P11Rc::Slot(SlotCall_FileGetAttrEx(app, fileId, &attr));
    }
    if (!rc.IsOk()) {
        return rc;
    }
    // Compared before anything changes on the token, so a blob that names another file leaves both
    // files as they were.
    if (name != FileName(attr)) {
        return P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT);
    }
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
    // Size and rights are set here only by creating a file. A 16-byte public file takes another
    // 16-byte public value in place; 17 bytes, or CKA_PRIVATE now true, means delete and create.
    const uint32_t rights = P11BlobFlag(blob, length, CKA_PRIVATE) ? kUser : kAnyone;
    if (P11BlobFindAttr(blob, length, CKA_VALUE, &value, &valueLen) == CKR_OK &&
        valueLen == attr.size && attr.readRights == rights && attr.writeRights == rights) {
        // The file as it is fits the new value: written over, nothing is lost if that fails.
        return P11Rc::Slot(SlotCall_FileWrite(app, fileId, value, 0, attr.size));
    }
    if (!(rc = P11Rc::Slot(SlotCall_FileDelete(app, fileId))).IsOk() ||
        !(rc = WriteFile(app, name, blob, length, &fileId)).IsOk()) {
        return rc;
    }
    // `h` still holds the caller's handle, where create starts from 0. Put receives it together
    // with the new file id, which is how the object keeps its handle.
    return cache.Put(slotId, app, fileId, &h);
}

P11Rc P11TokFileDelete(uint32_t slotId, CK_OBJECT_HANDLE handle) {
    uint32_t app = 0;
    uint32_t fileId = 0;
    // The handle is resolved first; if the cache cannot do that, no file is deleted.
    const P11Rc rc =
        P11FileCache::Instance().Get(slotId, static_cast<uint32_t>(handle), &app, &fileId);
    return !rc.IsOk() ? rc : P11Rc::Slot(SlotCall_FileDelete(app, fileId));
}
