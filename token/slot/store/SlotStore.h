#pragma once
// What a token stores, as the slot layer offers it: applications (slot | application << 8),
// containers inside an application (the handle adds the container << 16), files of an
// application, and the object store of token type 2 (key objects of container key pairs and data
// objects, addressed by 32-bit object handles). Every function takes the device of its slot,
// checks its arguments, calls one token driver entry, shapes handles and output buffers and gives
// the device back; the records it fills are the token driver's, passed through unchanged.
//
// Results: 0, 0xE0603000 (no device in the slot), 0xE0603001 (not supported by the token driver
// or not an object-store token), 0xE0603004 (bad or missing argument), 0xE0600005 (short output
// buffer, the needed size written), or the token driver's own result. Name lists are multi-strings
// (names each ended by a NUL, one more NUL at the end) under the output-buffer convention of
// KvMem.h.
//
// The SKF and PKCS#11 faces and the edition hooks reach these functions only through the
// SlotCall_ stubs below, which forward to the slot client's table (0xE060001D before it is
// loaded).

#include <cstdint>

#include "KvResult.h"
#include "KvTokAppEntries.h"
#include "KvTokFile.h"

// The application information record: u32 0, u32 49 (its length), the name (33 bytes, NUL
// ended), u32 flag and u32 value of the token's open answer.
using SlotAppInfo = BlkTokenAppInfoTag;

// The container information record, one layout for every reader: the name (64 bytes and a NUL)
// with its length, then one side for key spec 2 (signing) and one for key spec 1 (exchange),
// each {flags, algorithm (0 RSA, 1 SM2), key bits, certificate length, public-key, private-key
// and certificate object sizes}. A usable key pair has both key bits set; an object size that is
// not 0 means the object store holds that object. It is the token driver's packed record
// (126 bytes): readers size their buffers with sizeof(SlotCntInfo), never with a literal.
using SlotCntInfo = BlkTokenCntInfoOutTag;
using SlotCntSideInfo = BlkTokenCntSideInfoTag;
constexpr uint32_t KV_SLOT_CNT_HAS_PUBLIC = 0x01;
constexpr uint32_t KV_SLOT_CNT_HAS_PRIVATE = 0x02;
constexpr uint32_t KV_SLOT_CNT_HAS_CERT = 0x04;
// The side of a key spec (2 signing, 1 exchange); null for any other key spec.
const SlotCntSideInfo* SlotCntInfoSide(const SlotCntInfo& info, uint32_t keySpec);

// The file attribute record (176 bytes): name in a 36-byte field, size, read and write rights.
using SlotFileAttr = BlkTokFileAttrOutTag;

// Container delete flags: 0x33 deletes the container; otherwise a side (exchange 0x01,
// signing 0x02) with what to clear on it (certificate 0x10, key pair 0x20), or one of the
// key-object values 0x1001, 0x1002, 0x2001, 0x2002.
constexpr uint32_t KV_SLOT_CNT_DELETE_ALL = 0x33;

// Object kinds: the class (0..4), private data objects 0x8000 | class (0 or 4), file objects.
constexpr uint32_t KV_SLOT_OBJ_PRIVATE = 0x8000;
constexpr uint32_t KV_SLOT_OBJ_FILE = 0x80000001;

// Applications. Names are 1..32 characters.
uint32_t SlotAppCreate(uint32_t slot, const char* name, const uint8_t* adminPin,
                       uint32_t adminLength, uint32_t adminRetryCount, const uint8_t* userPin,
                       uint32_t userLength, uint32_t userRetryCount, uint32_t createFileRights,
                       uint32_t* appHandle);
uint32_t SlotAppEnum(uint32_t slot, char* names, uint32_t* length);
uint32_t SlotAppDelete(uint32_t slot, const char* name);
uint32_t SlotAppOpen(uint32_t slot, const char* name, uint32_t* appHandle);
uint32_t SlotAppClose(uint32_t appHandle);
uint32_t SlotAppGetInfo(uint32_t appHandle, SlotAppInfo* info);

// Containers. Names are 1..64 characters; key specs 1 (exchange) or 2 (signing).
uint32_t SlotCntFind(uint32_t appHandle, const char* name, uint32_t* cntHandle);
uint32_t SlotCntCreate(uint32_t appHandle, const char* name, uint32_t* cntHandle);
uint32_t SlotCntDelete(uint32_t cntHandle, uint32_t flags);
uint32_t SlotCntList(uint32_t appHandle, uint32_t* handles, uint32_t* count);
uint32_t SlotCntListName(uint32_t appHandle, char* names, uint32_t* length);
uint32_t SlotCntWriteCert(uint32_t cntHandle, uint32_t keySpec, const uint8_t* cert,
                          uint32_t length);
// Null cert: the length only. A short buffer: the length and 0xE060300C.
uint32_t SlotCntReadCert(uint32_t cntHandle, uint32_t keySpec, uint8_t* cert, uint32_t* length);
uint32_t SlotCntGetInfo(uint32_t cntHandle, SlotCntInfo* info);

// Files of an application, by name and by the file id the token driver hands out.
uint32_t SlotFileCreateViaNameEx(uint32_t appHandle, const char* name, uint32_t size,
                                 uint32_t readRights, uint32_t writeRights, uint32_t* fileId);
uint32_t SlotFileFindEx(uint32_t appHandle, const char* name, uint32_t* fileId);
uint32_t SlotFileGetAttrEx(uint32_t appHandle, uint32_t fileId, SlotFileAttr* attr);
uint32_t SlotFileDelete(uint32_t appHandle, uint32_t fileId);
uint32_t SlotFileRead(uint32_t appHandle, uint32_t fileId, uint8_t* buffer, uint32_t offset,
                      uint32_t length);
uint32_t SlotFileWrite(uint32_t appHandle, uint32_t fileId, const uint8_t* data, uint32_t offset,
                       uint32_t length);
// The name's bytes without a NUL.
uint32_t SlotFileGetName(uint32_t appHandle, uint32_t fileId, char* name, uint32_t* length);
uint32_t SlotFileEnumName(uint32_t appHandle, char* names, uint32_t* length);

// Files of a whole token by kind and short id: no token driver of this system offers them
// (0xE0603001 after the argument checks).
uint32_t SlotFileCreate(uint32_t slot, const void* attributes, const void* data);
uint32_t SlotFileFind(uint32_t slot, uint16_t fileId, void* out);
uint32_t SlotFileGetAttr(uint32_t slot, uint32_t fileId, void* out);
uint32_t SlotFileCreateViaName(uint32_t slot, const char* name, uint32_t size, uint32_t kind,
                               uint32_t* fileId);
uint32_t SlotFileEnum(uint32_t slot, uint32_t kind, uint32_t* ids, uint32_t* count);
uint32_t SlotSelectFile(uint32_t slot, uint16_t fileId);

// The object store (token type 2 only, else 0xE0603001).
uint32_t SlotObjectList(uint32_t appHandle, uint32_t kind, uint32_t* handles, uint32_t* count);
// Keeps, in place, the handles of *count in handles that are of that kind.
uint32_t SlotObjectFilter(uint32_t appHandle, uint32_t kind, uint32_t* handles, uint32_t* count);
uint32_t SlotObjectRead(uint32_t appHandle, uint32_t objHandle, uint8_t* data, uint32_t* length);
uint32_t SlotObjectWrite(uint32_t appHandle, uint32_t objHandle, const uint8_t* data,
                         uint32_t length);
// *objHandle 0 creates a data object of the kind (0, 4, 0x8000, 0x8004) and answers its handle;
// a key-object handle creates that object. size is the object's size on the token.
uint32_t SlotObjectCreate(uint32_t appHandle, uint32_t kind, uint32_t size, uint32_t* objHandle);
uint32_t SlotObjectDelete(uint32_t appHandle, uint32_t objHandle);
// The handles of the public key, private key and certificate of a container side; each output
// only when given. Key spec 0 (no side) only on token type 2.
uint32_t SlotObjectGetKeyPairId(uint32_t cntHandle, uint32_t keySpec, uint32_t* publicKey,
                                uint32_t* privateKey, uint32_t* certificate);
// The container handle and key spec of a key object; each output only when given.
uint32_t SlotObjectGetCntHandle(uint32_t appHandle, uint32_t objHandle, uint32_t* cntHandle,
                                uint32_t* kind);
// The object handle of a file (kind 0x80000001 only).
uint32_t SlotObjectGetHandle(uint32_t appHandle, uint32_t kind, uint32_t id, uint32_t* objHandle);
// Kind, id and application handle of an object handle; each output only when given.
uint32_t SlotObjectParseHandle(uint32_t slot, uint32_t objHandle, uint32_t* kind, uint32_t* id,
                               uint32_t* handle);
// mode 0 (application handle) or 1 (container handle); what 0 slot id, 1 the token's application
// id, 2 (mode 1 only) the token's container id. Bad mode or selector, null id: 0xE0600007.
uint32_t SlotGetIdViaHandle(uint32_t handle, uint32_t mode, uint32_t what, uint32_t* id);

// The stubs: the same arguments, forwarded through the slot client's table.
uint32_t SlotCall_AppCreate(uint32_t slot, const char* name, const uint8_t* adminPin,
                            uint32_t adminLength, uint32_t adminRetryCount, const uint8_t* userPin,
                            uint32_t userLength, uint32_t userRetryCount, uint32_t createFileRights,
                            uint32_t* appHandle);
uint32_t SlotCall_AppEnum(uint32_t slot, char* names, uint32_t* length);
uint32_t SlotCall_AppDelete(uint32_t slot, const char* name);
uint32_t SlotCall_AppOpen(uint32_t slot, const char* name, uint32_t* appHandle);
uint32_t SlotCall_AppClose(uint32_t appHandle);
uint32_t SlotCall_AppGetInfo(uint32_t appHandle, SlotAppInfo* info);
uint32_t SlotCall_CntFind(uint32_t appHandle, const char* name, uint32_t* cntHandle);
uint32_t SlotCall_CntCreate(uint32_t appHandle, const char* name, uint32_t* cntHandle);
uint32_t SlotCall_CntDelete(uint32_t cntHandle, uint32_t flags);
uint32_t SlotCall_CntList(uint32_t appHandle, uint32_t* handles, uint32_t* count);
uint32_t SlotCall_CntListName(uint32_t appHandle, char* names, uint32_t* length);
uint32_t SlotCall_CntWriteCert(uint32_t cntHandle, uint32_t keySpec, const uint8_t* cert,
                               uint32_t length);
uint32_t SlotCall_CntReadCert(uint32_t cntHandle, uint32_t keySpec, uint8_t* cert,
                              uint32_t* length);
uint32_t SlotCall_CntGetInfo(uint32_t cntHandle, SlotCntInfo* info);
uint32_t SlotCall_FileCreateViaNameEx(uint32_t appHandle, const char* name, uint32_t size,
                                      uint32_t readRights, uint32_t writeRights, uint32_t* fileId);
uint32_t SlotCall_FileFindEx(uint32_t appHandle, const char* name, uint32_t* fileId);
uint32_t SlotCall_FileGetAttrEx(uint32_t appHandle, uint32_t fileId, SlotFileAttr* attr);
uint32_t SlotCall_FileDelete(uint32_t appHandle, uint32_t fileId);
uint32_t SlotCall_FileRead(uint32_t appHandle, uint32_t fileId, uint8_t* buffer, uint32_t offset,
                           uint32_t length);
uint32_t SlotCall_FileWrite(uint32_t appHandle, uint32_t fileId, const uint8_t* data,
                            uint32_t offset, uint32_t length);
uint32_t SlotCall_FileGetName(uint32_t appHandle, uint32_t fileId, char* name, uint32_t* length);
uint32_t SlotCall_FileEnumName(uint32_t appHandle, char* names, uint32_t* length);
uint32_t SlotCall_FileCreate(uint32_t slot, const void* attributes, const void* data);
uint32_t SlotCall_FileFind(uint32_t slot, uint16_t fileId, void* out);
uint32_t SlotCall_FileGetAttr(uint32_t slot, uint32_t fileId, void* out);
uint32_t SlotCall_FileCreateViaName(uint32_t slot, const char* name, uint32_t size, uint32_t kind,
                                    uint32_t* fileId);
uint32_t SlotCall_FileEnum(uint32_t slot, uint32_t kind, uint32_t* ids, uint32_t* count);
uint32_t SlotCall_SelectFile(uint32_t slot, uint16_t fileId);
uint32_t SlotCall_ObjectList(uint32_t appHandle, uint32_t kind, uint32_t* handles, uint32_t* count);
uint32_t SlotCall_ObjectFilter(uint32_t appHandle, uint32_t kind, uint32_t* handles,
                               uint32_t* count);
uint32_t SlotCall_ObjectRead(uint32_t appHandle, uint32_t objHandle, uint8_t* data,
                             uint32_t* length);
uint32_t SlotCall_ObjectWrite(uint32_t appHandle, uint32_t objHandle, const uint8_t* data,
                              uint32_t length);
uint32_t SlotCall_ObjectCreate(uint32_t appHandle, uint32_t kind, uint32_t size,
                               uint32_t* objHandle);
uint32_t SlotCall_ObjectDelete(uint32_t appHandle, uint32_t objHandle);
uint32_t SlotCall_ObjectGetKeyPairId(uint32_t cntHandle, uint32_t keySpec, uint32_t* publicKey,
                                     uint32_t* privateKey, uint32_t* certificate);
uint32_t SlotCall_ObjectGetCntHandle(uint32_t appHandle, uint32_t objHandle, uint32_t* cntHandle,
                                     uint32_t* kind);
uint32_t SlotCall_ObjectGetHandle(uint32_t appHandle, uint32_t kind, uint32_t id,
                                  uint32_t* objHandle);
uint32_t SlotCall_ObjectParseHandle(uint32_t slot, uint32_t objHandle, uint32_t* kind, uint32_t* id,
                                    uint32_t* handle);
uint32_t SlotCall_GetIdViaHandle(uint32_t handle, uint32_t mode, uint32_t what, uint32_t* id);
