// Files of an application, by name.

#include <cstring>

#include "platform/base/KvResult.h"
#include "slot/library/SlotLibrary.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/app/SkfAppRules.h"
#include "slot/store/SlotStore.h"

ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                     ULONG ulReadRights, ULONG ulWriteRights) try {
    SkfCall call("KvSKF_CreateFile");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (!SkfFileNameValid(szFileName) || !SkfRightsValid(ulReadRights) ||
        !SkfRightsValid(ulWriteRights)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t fileId = 0;
    // The new file's id is not kept: later calls find the file by its name again.
    const uint32_t rc = SkfFromSlot(SlotCall_FileCreateViaNameEx(
        app->slotApp, szFileName, ulFileSize, ulReadRights, ulWriteRights, &fileId));
    // A name already taken: the slot layer's code, or the token's own status word 6A89 as
    // the driver passes it on.
    const bool exists = rc == KV_ERR_TOK_FILE_EXISTS || rc == KV_ERR_SW_FILE_EXISTS;
    // Both codes for a taken name become one SAR code here; any other result, success included,
    // passes to the general mapping.
    return call.Return(exists ? SAR_FILE_ALREADY_EXIST : rc);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) try {
    SkfCall call("KvSKF_DeleteFile");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (!SkfFileNameValid(szFileName)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t fileId = 0;
    // The slot layer deletes by id, so the name is looked up first. A failed lookup ends the call
    // here with the lookup's own code and nothing is deleted.
    SKF_CHECK(call, SlotCall_FileFindEx(app->slotApp, szFileName, &fileId));
    return call.Return(SlotCall_FileDelete(app->slotApp, fileId));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) try {
    SkfCall call("KvSKF_EnumFiles");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (pulSize == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // Only the size pointer is required here; a null list goes to the slot call as it is.
    return call.Return(SlotCall_FileEnumName(app->slotApp, szFileList, pulSize));
} catch (...) {
    return SkfCaught();
}

ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) try {
    SkfCall call("KvSKF_GetFileInfo");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (!SkfFileNameValid(szFileName) || pFileInfo == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t fileId = 0;
    SKF_CHECK(call, SlotCall_FileFindEx(app->slotApp, szFileName, &fileId));
    SlotFileAttr attr{};
    SKF_CHECK(call, SlotCall_FileGetAttrEx(app->slotApp, fileId, &attr));
    // The caller's struct is touched only after both slot calls succeed. Clearing it first
    // supplies the zeros after a name shorter than the field, and the name check above keeps the
    // copy within 32 bytes.
    std::memset(pFileInfo, 0, sizeof(*pFileInfo));
    std::memcpy(pFileInfo->FileName, szFileName, std::strlen(szFileName));
    pFileInfo->FileSize = attr.size;
    pFileInfo->ReadRights = attr.readRights;
    pFileInfo->WriteRights = attr.writeRights;
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

// The device stays locked between reading the file size and reading the file, so no other
// process changes the file in between; a read past the end stops at the end.
ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                   BYTE* pbOutData, ULONG* pulOutLen) try {
    SkfCall call("KvSKF_ReadFile");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (pbOutData == nullptr || szFileName == nullptr || pulOutLen == nullptr || ulSize == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // On entry *pulOutLen is the buffer's capacity and must cover the whole request, even if the
    // file ends sooner: a capacity of 10 with ulSize 20 is refused although only 10 bytes may
    // remain.
    if (*pulOutLen < ulSize) {
        return call.Return(SAR_BUFFER_TOO_SMALL);
    }
    uint32_t fileId = 0;
    SKF_CHECK(call, SlotCall_FileFindEx(app->slotApp, szFileName, &fileId));
    // Failures after this lock are carried in rc instead of leaving through SKF_CHECK, which would
    // return with the device still locked.
    SKF_CHECK(call, SlotCall_Lock(app->slot));
    SlotFileAttr attr{};
    KvSlotRc rc = SlotCall_FileGetAttrEx(app->slotApp, fileId, &attr);
    uint32_t size = ulSize;
    // Testing the offset first keeps the unsigned subtraction from wrapping. With a 100-byte file,
    // offset 90 and ulSize 20, 10 bytes remain, so size becomes 10. An offset at or past the end
    // leaves size alone and the slot read gives the answer.
    if (rc == KV_OK && ulOffset < attr.size && attr.size - ulOffset < size) {
        size = attr.size - ulOffset;
    }
    if (rc == KV_OK) {
        rc = SlotCall_FileRead(app->slotApp, fileId, pbOutData, ulOffset, size);
    }
    // The length is replaced only after a successful read, so on an error it still holds the
    // caller's capacity.
    if (rc == KV_OK) {
        *pulOutLen = size;
    }
    (void)SlotCall_Unlock(app->slot);
    return call.Return(rc);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                    ULONG ulSize) try {
    SkfCall call("KvSKF_WriteFile");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (pbData == nullptr || szFileName == nullptr || ulSize == 0) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t fileId = 0;
    SKF_CHECK(call, SlotCall_FileFindEx(app->slotApp, szFileName, &fileId));
    // The range is not compared with the file size here; the slot write decides what happens to
    // data that reaches past the end.
    return call.Return(SlotCall_FileWrite(app->slotApp, fileId, pbData, ulOffset, ulSize));
} catch (...) {
    return SkfCaught();
}
