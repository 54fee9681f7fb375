#include "P11TokFiles.h"

#include <cstring>
#include <string>

#include "P11BlobStrip.h"
#include "P11FileCache.h"
#include "P11SlotResult.h"
#include "P11TokEdition.h"
#include "P11TokenObjectStore.h"
#include "P11TokenObjects.h"
#include "slot/store/SlotStore.h"

namespace {

constexpr uint32_t kAnyone = 0xFF;
constexpr uint32_t kUser = 0x10;

std::string FileName(const SlotFileAttr& attr) {
    return std::string(attr.name, strnlen(attr.name, sizeof(attr.name)));
}

// A new file of that name holding the blob's CKA_VALUE, with the rights of its CKA_PRIVATE.
uint32_t WriteFile(uint32_t app, const std::string& name, const uint8_t* blob, size_t length,
                   uint32_t* fileId) {
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
    uint32_t rc =
        static_cast<uint32_t>(P11BlobFindAttr(blob, length, CKA_VALUE, &value, &valueLen));
    if (rc != 0) {
        return rc;
    }
    const uint32_t rights = P11BlobFlag(blob, length, CKA_PRIVATE) ? kUser : kAnyone;
    const uint32_t size = static_cast<uint32_t>(valueLen);
    rc = P11FromSlot(SlotCall_FileCreateViaNameEx(app, name.c_str(), size, rights, rights, fileId));
    return rc != 0 ? rc : P11FromSlot(SlotCall_FileWrite(app, *fileId, value, 0, size));
}

}  // namespace

uint32_t P11TokFileCreate(uint32_t slotId, uint32_t app, const uint8_t* blob, size_t length,
                          CK_OBJECT_HANDLE* handle) {
    std::string name;
    uint32_t rc = P11TokFileName(slotId, blob, length, &name);
    if (rc != 0) {
        return rc;
    }
    if (name.empty()) {
        return CKR_FUNCTION_FAILED;
    }
    P11FileCache& cache = P11FileCache::Instance();
    uint32_t fileId = 0;
    if (SlotCall_FileFindEx(app, name.c_str(), &fileId) == 0) {
        if ((rc = P11FromSlot(SlotCall_FileDelete(app, fileId))) != 0) {
            return rc;
        }
        uint32_t old = 0;
        if (cache.Put(slotId, app, fileId, &old).IsOk()) {
            cache.Remove(old);
        }
    }
    uint32_t h = 0;
    if ((rc = WriteFile(app, name, blob, length, &fileId)) != 0 ||
        (rc = cache.Put(slotId, app, fileId, &h).Carried()) != 0) {
        return rc;
    }
    *handle = h;
    return 0;
}

uint32_t P11TokFileRead(uint32_t slotId, CK_OBJECT_HANDLE handle, P11Bytes* out) {
    uint32_t app = 0;
    uint32_t fileId = 0;
    SlotFileAttr attr{};
    uint32_t rc = P11FileCache::Instance()
                      .Get(slotId, static_cast<uint32_t>(handle), &app, &fileId)
                      .Carried();
    if (rc == 0) {
        rc = P11FromSlot(SlotCall_FileGetAttrEx(app, fileId, &attr));
    }
    if (rc == 0 && attr.size > P11TokenObjectStore::kMaxBlob) {
        rc = CKR_BUFFER_TOO_SMALL;
    }
    P11Bytes value(rc == 0 ? attr.size : 0);
    if (rc == 0 && attr.size != 0) {
        rc = P11FromSlot(SlotCall_FileRead(app, fileId, value.data(), 0, attr.size));
    }
    if (rc != 0) {
        return rc;
    }
    const std::string label = P11TokFileLabel(slotId, app, FileName(attr));
    const bool isPrivate = attr.readRights != kAnyone || attr.writeRights != kAnyone;
    std::vector<uint8_t> built;
    rc = P11BuildDataBlob(label.c_str(), value.data(), attr.size, isPrivate, &built);
    if (rc == 0) {
        out->assign(built.begin(), built.end());
    }
    return rc;
}

uint32_t P11TokFileUpdate(uint32_t slotId, CK_OBJECT_HANDLE handle, const uint8_t* blob,
                          size_t length) {
    uint32_t h = static_cast<uint32_t>(handle);
    uint32_t app = 0;
    uint32_t fileId = 0;
    std::string name;
    SlotFileAttr attr{};
    P11FileCache& cache = P11FileCache::Instance();
    uint32_t rc = cache.Get(slotId, h, &app, &fileId).Carried();
    if (rc == 0) {
        rc = P11TokFileName(slotId, blob, length, &name);
    }
    if (rc == 0) {
        rc = P11FromSlot(SlotCall_FileGetAttrEx(app, fileId, &attr));
    }
    if (rc != 0) {
        return rc;
    }
    if (name != FileName(attr)) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
    const uint32_t rights = P11BlobFlag(blob, length, CKA_PRIVATE) ? kUser : kAnyone;
    if (P11BlobFindAttr(blob, length, CKA_VALUE, &value, &valueLen) == CKR_OK &&
        valueLen == attr.size && attr.readRights == rights && attr.writeRights == rights) {
        // The file as it is fits the new value: written over, nothing is lost if that fails.
        return P11FromSlot(SlotCall_FileWrite(app, fileId, value, 0, attr.size));
    }
    if ((rc = P11FromSlot(SlotCall_FileDelete(app, fileId))) != 0 ||
        (rc = WriteFile(app, name, blob, length, &fileId)) != 0) {
        return rc;
    }
    return cache.Put(slotId, app, fileId, &h).Carried();
}

uint32_t P11TokFileDelete(uint32_t slotId, CK_OBJECT_HANDLE handle) {
    uint32_t app = 0;
    uint32_t fileId = 0;
    const uint32_t rc = P11FileCache::Instance()
                            .Get(slotId, static_cast<uint32_t>(handle), &app, &fileId)
                            .Carried();
    return rc != 0 ? rc : P11FromSlot(SlotCall_FileDelete(app, fileId));
}
