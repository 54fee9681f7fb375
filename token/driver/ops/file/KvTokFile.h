#pragma once
// Files of an application and token objects. Files are reached by a file index the driver
// hands out ((session << 20) | a random 16-bit number); objects by a 32-bit handle that encodes
// where they live: certificates and keys of a container side (stored by the token next to the
// key pairs, mirrored in the shared property store), or data objects, which are files named
// "KVOBJ" + class (8 hex digits) + id (4 hex digits) that the plain file entries hide.

#include <cstdint>

using KvTokObjHandle = uint32_t;

constexpr char KV_TOK_OBJ_PREFIX[] = "KVOBJ";
constexpr uint32_t KV_TOK_OBJ_PREFIX_LEN = 5;
constexpr uint32_t KV_TOK_OBJ_NAME_LEN = 17;
constexpr KvTokObjHandle KV_TOK_OBJ_HANDLE_MAX = 0x4FFFFFFF;
constexpr uint32_t KV_TOK_OBJ_PRIVATE = 0x8000;
constexpr uint32_t KV_TOK_OBJ_PRIVATE_BIT = 0x10000;
// Classes of key objects.
constexpr uint32_t KV_TOK_OBJ_CERT = 1;
constexpr uint32_t KV_TOK_OBJ_PUB = 2;
constexpr uint32_t KV_TOK_OBJ_PRIV = 3;

// The slot layer's file attribute record.
constexpr uint32_t KV_TOK_FILE_ATTR_SIZE = 176;
struct BlkTokFileAttrOutTag {
    char name[36];
    uint32_t size;
    uint32_t readRights;
    uint32_t writeRights;
    uint8_t rest[KV_TOK_FILE_ATTR_SIZE - 48];
};
static_assert(sizeof(BlkTokFileAttrOutTag) == KV_TOK_FILE_ATTR_SIZE, "file attribute record");

uint32_t KvTokFileDelete(uint32_t device, uint32_t session, uint32_t file);
uint32_t KvTokFileFindEx(uint32_t device, uint32_t session, const char* name, uint32_t* file);
uint32_t KvTokFileGetAttrEx(uint32_t device, uint32_t session, uint32_t file,
                            BlkTokFileAttrOutTag* out);
uint32_t KvTokFileRead(uint32_t device, uint32_t session, uint32_t file, uint8_t* out,
                       uint32_t offset, uint32_t length);
uint32_t KvTokFileWrite(uint32_t device, uint32_t session, uint32_t file, const uint8_t* data,
                        uint32_t offset, uint32_t length);
uint32_t KvTokFileCreateViaNameEx(uint32_t device, uint32_t session, const char* name,
                                  uint32_t size, uint32_t readRights, uint32_t writeRights,
                                  uint32_t* file);
uint32_t KvTokFileEnumName(uint32_t device, uint32_t session, uint8_t* out, uint32_t* length);
uint32_t KvTokFileGetName(uint32_t device, uint32_t session, uint32_t file, uint8_t* out,
                          uint32_t* length);

uint32_t KvTokObjectList(uint32_t device, uint32_t session, uint32_t privateObjects,
                         uint32_t* handles, uint32_t* count);
uint32_t KvTokObjectFilter(uint32_t device, uint32_t session, uint32_t objectClass,
                           uint32_t* handles, uint32_t* count);
uint32_t KvTokObjectRead(uint32_t device, uint32_t session, KvTokObjHandle handle, uint8_t* out,
                         uint32_t* length);
uint32_t KvTokObjectWrite(uint32_t device, uint32_t session, KvTokObjHandle handle,
                          const uint8_t* data, uint32_t length);
uint32_t KvTokObjectCreate(uint32_t device, uint32_t session, uint32_t objectClass, uint32_t size,
                           KvTokObjHandle* handle);
uint32_t KvTokObjectDelete(uint32_t device, uint32_t session, KvTokObjHandle handle);
uint32_t KvTokObjectGetKeyPairId(uint32_t device, uint32_t session, uint32_t cntHandle,
                                 uint32_t keySpec, KvTokObjHandle* pub, KvTokObjHandle* priv,
                                 KvTokObjHandle* cert);
uint32_t KvTokObjectGetCntHandle(uint32_t device, uint32_t session, KvTokObjHandle handle,
                                 uint32_t* cntHandle, uint32_t* keySpec);
// Classes 1 to 3: container handle, key specification and the token's object kind; other
// classes: id all ones, key specification 0, kind all ones and the data object's file name
// (written when name is given, with room for the name and its NUL).
uint32_t KvTokObjectParseHandle(KvTokObjHandle handle, uint32_t* cntHandle, uint32_t* keySpec,
                                uint32_t* kind, char* name, uint32_t room);

// Whether a file name is reserved for data objects.
bool KvTokIsObjectName(const char* name, uint32_t length);
