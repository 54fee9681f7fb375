#pragma once
// Where a token object lives, told by its handle.
//
// Storage kinds: 0 data object and 4 secret key (entries of the token's object store), 1
// certificate, 2 public key and 3 private key (a key spec of a container), and file objects
// (data objects held in a named file, handles 0x9xxxxxxx of the file cache). On tokens of type
// 2 the slot layer composes and splits the handles; type 1 keeps the older layout
// (kind << 24 | record id). Results are CK_RV values or the slot layer's codes.

#include <cstdint>
#include <string>

#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"

constexpr uint32_t kP11KindData = 0;
constexpr uint32_t kP11KindCert = 1;
constexpr uint32_t kP11KindPublic = 2;
constexpr uint32_t kP11KindPrivate = 3;
constexpr uint32_t kP11KindSecret = 4;
constexpr uint32_t kP11KindFile = 0x80000001;

constexpr uint32_t kP11TokenTypeOld = 1;
constexpr uint32_t kP11TokenTypeStore = 2;

// The token type: the last word of the token information record.
P11Rc P11TokenType(uint32_t slotId, uint32_t* type);

// What a handle names.
struct P11TokObjRef {
    uint32_t kind = 0;  // storage kind
    uint32_t id = 0;    // the slot layer's object id (the entry's handle)
    uint32_t app = 0;   // slot-layer application handle
};
// CKR_FUNCTION_FAILED for a handle with bit 31 set that is not a file object.
P11Rc P11TokHandleDecode(uint32_t slotId, uint32_t tokenType, CK_OBJECT_HANDLE handle,
                         P11TokObjRef* ref);

// A key-pair member: the object and its container key spec (0: a certificate kept in files).
struct P11TokKeyRef {
    P11TokObjRef obj;
    uint32_t container = 0;
    uint32_t keySpec = 0;
};
P11Rc P11TokHandleContainer(uint32_t slotId, uint32_t tokenType, CK_OBJECT_HANDLE handle,
                            P11TokKeyRef* ref);

// The handle of a container key-pair member (kind 1, 2 or 3).
P11Rc P11TokKeyPairHandle(uint32_t tokenType, uint32_t keySpec, uint32_t container, uint32_t kind,
                          CK_OBJECT_HANDLE* handle);
// The entry id of a container key-pair member, as the object store knows it.
P11Rc P11TokKeyPairEntry(uint32_t container, uint32_t keySpec, uint32_t kind, uint32_t* entry);
// The handle of a new object-store entry.
CK_OBJECT_HANDLE P11TokEntryHandle(uint32_t tokenType, uint32_t kind, uint32_t entry);

// The token's media id, which names the token across slots and processes (at most 51 bytes).
P11Rc P11TokMediaId(uint32_t slotId, std::string* id);
