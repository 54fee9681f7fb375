// The stubs of the store's slot functions: each forwards its arguments through the slot
// client's table.

#include "SlotClient.h"
#include "SlotStore.h"

// The administrator and user groups have the same parameter types, so swapping them in the
// forwarded list would still compile. Keep the order of the declaration.
uint32_t SlotCall_AppCreate(uint32_t slot, const char* name, const uint8_t* adminPin,
                            uint32_t adminLength, uint32_t adminRetryCount, const uint8_t* userPin,
                            uint32_t userLength, uint32_t userRetryCount, uint32_t createFileRights,
                            uint32_t* appHandle) {
    return SLOT_CALL(AppCreate, slot, name, adminPin, adminLength, adminRetryCount, userPin,
                     userLength, userRetryCount, createFileRights, appHandle);
}

// Names arrive as a multi-string, and the length counts every NUL: the names A and BC take 6
// bytes.
uint32_t SlotCall_AppEnum(uint32_t slot, char* names, uint32_t* length) {
    return SLOT_CALL(AppEnum, slot, names, length);
}

// Deletes by slot and name, so no application handle has to be opened for it.
uint32_t SlotCall_AppDelete(uint32_t slot, const char* name) {
    return SLOT_CALL(AppDelete, slot, name);
}

// The handle returned carries the slot, application 2 in slot 1 being 0x0201, which is why later
// calls take no separate slot.
uint32_t SlotCall_AppOpen(uint32_t slot, const char* name, uint32_t* appHandle) {
    return SLOT_CALL(AppOpen, slot, name, appHandle);
}

uint32_t SlotCall_AppClose(uint32_t appHandle) {
    return SLOT_CALL(AppClose, appHandle);
}

// No record size is passed, so the caller must provide a whole SlotAppInfo.
uint32_t SlotCall_AppGetInfo(uint32_t appHandle, SlotAppInfo* info) {
    return SLOT_CALL(AppGetInfo, appHandle, info);
}

uint32_t SlotCall_CntFind(uint32_t appHandle, const char* name, uint32_t* cntHandle) {
    return SLOT_CALL(CntFind, appHandle, name, cntHandle);
}

// The new handle holds slot, application and container, such as 0x00030201, so the container calls
// below that take it need no application handle.
uint32_t SlotCall_CntCreate(uint32_t appHandle, const char* name, uint32_t* cntHandle) {
    return SLOT_CALL(CntCreate, appHandle, name, cntHandle);
}

// Flags combine a side with what to clear: 0x12 is the signing certificate, 0x21 the exchange key
// pair. All four bits together make 0x33, the whole container.
uint32_t SlotCall_CntDelete(uint32_t cntHandle, uint32_t flags) {
    return SLOT_CALL(CntDelete, cntHandle, flags);
}

uint32_t SlotCall_CntList(uint32_t appHandle, uint32_t* handles, uint32_t* count) {
    return SLOT_CALL(CntList, appHandle, handles, count);
}

uint32_t SlotCall_CntListName(uint32_t appHandle, char* names, uint32_t* length) {
    return SLOT_CALL(CntListName, appHandle, names, length);
}

// The key spec picks the side the certificate belongs to, 2 for signing and 1 for exchange.
uint32_t SlotCall_CntWriteCert(uint32_t cntHandle, uint32_t keySpec, const uint8_t* cert,
                               uint32_t length) {
    return SLOT_CALL(CntWriteCert, cntHandle, keySpec, cert, length);
}

// Length is a pointer here, unlike in the write call, because the needed size is reported through
// it when the buffer is short.
uint32_t SlotCall_CntReadCert(uint32_t cntHandle, uint32_t keySpec, uint8_t* cert,
                              uint32_t* length) {
    return SLOT_CALL(CntReadCert, cntHandle, keySpec, cert, length);
}

// The caller's buffer must hold the full packed record, as its size is not among the arguments.
uint32_t SlotCall_CntGetInfo(uint32_t cntHandle, SlotCntInfo* info) {
    return SLOT_CALL(CntGetInfo, cntHandle, info);
}

// Takes an application handle and separate read and write rights, whereas FileCreateViaName takes
// a slot and a kind. Both begin with a plain uint32_t, so the compiler won't catch a slot passed
// here.
uint32_t SlotCall_FileCreateViaNameEx(uint32_t appHandle, const char* name, uint32_t size,
                                      uint32_t readRights, uint32_t writeRights, uint32_t* fileId) {
    return SLOT_CALL(FileCreateViaNameEx, appHandle, name, size, readRights, writeRights, fileId);
}

uint32_t SlotCall_FileFindEx(uint32_t appHandle, const char* name, uint32_t* fileId) {
    return SLOT_CALL(FileFindEx, appHandle, name, fileId);
}

uint32_t SlotCall_FileGetAttrEx(uint32_t appHandle, uint32_t fileId, SlotFileAttr* attr) {
    return SLOT_CALL(FileGetAttrEx, appHandle, fileId, attr);
}

uint32_t SlotCall_FileDelete(uint32_t appHandle, uint32_t fileId) {
    return SLOT_CALL(FileDelete, appHandle, fileId);
}

// Length goes by value, so no count of bytes read comes back through it; the buffer must have room
// for the length asked for.
uint32_t SlotCall_FileRead(uint32_t appHandle, uint32_t fileId, uint8_t* buffer, uint32_t offset,
                           uint32_t length) {
    return SLOT_CALL(FileRead, appHandle, fileId, buffer, offset, length);
}

// Offset comes before length and both are uint32_t, so a swap would compile unnoticed.
uint32_t SlotCall_FileWrite(uint32_t appHandle, uint32_t fileId, const uint8_t* data,
                            uint32_t offset, uint32_t length) {
    return SLOT_CALL(FileWrite, appHandle, fileId, data, offset, length);
}

uint32_t SlotCall_FileGetName(uint32_t appHandle, uint32_t fileId, char* name, uint32_t* length) {
    return SLOT_CALL(FileGetName, appHandle, fileId, name, length);
}

uint32_t SlotCall_FileEnumName(uint32_t appHandle, char* names, uint32_t* length) {
    return SLOT_CALL(FileEnumName, appHandle, names, length);
}

// Both records are untyped pointers, so the compiler can't check that the caller passes the right
// layout.
uint32_t SlotCall_FileCreate(uint32_t slot, const void* attributes, const void* data) {
    return SLOT_CALL(FileCreate, slot, attributes, data);
}

// The file id is 16 bits wide here: a larger value is cut at the call, 0x10005 becoming 5.
// FileGetAttr below takes 32 bits.
uint32_t SlotCall_FileFind(uint32_t slot, uint16_t fileId, void* out) {
    return SLOT_CALL(FileFind, slot, fileId, out);
}

uint32_t SlotCall_FileGetAttr(uint32_t slot, uint32_t fileId, void* out) {
    return SLOT_CALL(FileGetAttr, slot, fileId, out);
}

uint32_t SlotCall_FileCreateViaName(uint32_t slot, const char* name, uint32_t size, uint32_t kind,
                                    uint32_t* fileId) {
    return SLOT_CALL(FileCreateViaName, slot, name, size, kind, fileId);
}

uint32_t SlotCall_FileEnum(uint32_t slot, uint32_t kind, uint32_t* ids, uint32_t* count) {
    return SLOT_CALL(FileEnum, slot, kind, ids, count);
}

// Has the same 16-bit file id as FileFind, with the same cut of larger values.
uint32_t SlotCall_SelectFile(uint32_t slot, uint16_t fileId) {
    return SLOT_CALL(SelectFile, slot, fileId);
}

// Count is required even when the caller wants only the number of objects.
uint32_t SlotCall_ObjectList(uint32_t appHandle, uint32_t kind, uint32_t* handles,
                             uint32_t* count) {
    return SLOT_CALL(ObjectList, appHandle, kind, handles, count);
}

// Needs both handles and count, so it can't be called with a null array as ObjectList can.
uint32_t SlotCall_ObjectFilter(uint32_t appHandle, uint32_t kind, uint32_t* handles,
                               uint32_t* count) {
    return SLOT_CALL(ObjectFilter, appHandle, kind, handles, count);
}

uint32_t SlotCall_ObjectRead(uint32_t appHandle, uint32_t objHandle, uint8_t* data,
                             uint32_t* length) {
    return SLOT_CALL(ObjectRead, appHandle, objHandle, data, length);
}

// Length must not be 0 and data must not be null, or the slot function refuses the call.
uint32_t SlotCall_ObjectWrite(uint32_t appHandle, uint32_t objHandle, const uint8_t* data,
                              uint32_t length) {
    return SLOT_CALL(ObjectWrite, appHandle, objHandle, data, length);
}

uint32_t SlotCall_ObjectCreate(uint32_t appHandle, uint32_t kind, uint32_t size,
                               uint32_t* objHandle) {
    return SLOT_CALL(ObjectCreate, appHandle, kind, size, objHandle);
}

uint32_t SlotCall_ObjectDelete(uint32_t appHandle, uint32_t objHandle) {
    return SLOT_CALL(ObjectDelete, appHandle, objHandle);
}

// Addressed by a container handle, while the other object calls take an application handle or, for
// ObjectParseHandle, a slot.
uint32_t SlotCall_ObjectGetKeyPairId(uint32_t cntHandle, uint32_t keySpec, uint32_t* publicKey,
                                     uint32_t* privateKey, uint32_t* certificate) {
    return SLOT_CALL(ObjectGetKeyPairId, cntHandle, keySpec, publicKey, privateKey, certificate);
}

uint32_t SlotCall_ObjectGetCntHandle(uint32_t appHandle, uint32_t objHandle, uint32_t* cntHandle,
                                     uint32_t* kind) {
    return SLOT_CALL(ObjectGetCntHandle, appHandle, objHandle, cntHandle, kind);
}

// Accepts only the file kind, with an id below 0x10000000.
uint32_t SlotCall_ObjectGetHandle(uint32_t appHandle, uint32_t kind, uint32_t id,
                                  uint32_t* objHandle) {
    return SLOT_CALL(ObjectGetHandle, appHandle, kind, id, objHandle);
}

// Takes a slot because the application number is read out of the object handle itself.
uint32_t SlotCall_ObjectParseHandle(uint32_t slot, uint32_t objHandle, uint32_t* kind, uint32_t* id,
                                    uint32_t* handle) {
    return SLOT_CALL(ObjectParseHandle, slot, objHandle, kind, id, handle);
}

// Mode tells how to read the handle, 0 as an application handle and 1 as a container handle; the
// number alone doesn't say.
uint32_t SlotCall_GetIdViaHandle(uint32_t handle, uint32_t mode, uint32_t what, uint32_t* id) {
    return SLOT_CALL(GetIdViaHandle, handle, mode, what, id);
}
