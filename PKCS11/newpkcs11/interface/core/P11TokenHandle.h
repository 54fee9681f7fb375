#pragma once
// The object handles of token objects: the top nibble tells the kind, the application id sits
// in bits 20-27, the key spec (1 exchange, 2 signature) or the private flag in bits 16-19 and
// the container or record id in bits 0-15. Session objects (top nibble 8) are not token
// objects. The slot-layer handles that a token handle names are rebuilt from the slot id.

#include <cstdint>

#include "KvP11Types.h"

enum P11TokenKind : uint32_t {
    kP11TokDataRecord = 0,  // data object stored as an object record
    kP11TokCert = 1,        // certificate of a container key pair
    kP11TokPublicKey = 2,
    kP11TokPrivateKey = 3,
    kP11TokSecretRecord = 4,  // secret key stored as an object record
    kP11TokFile = 9,          // data object held in a named token file
};

constexpr uint32_t kP11KeySpecExchange = 1;
constexpr uint32_t kP11KeySpecSign = 2;

inline uint32_t P11TokenHandleKind(CK_OBJECT_HANDLE handle) {
    return static_cast<uint32_t>((handle >> 28) & 0xF);
}
inline uint32_t P11TokenHandleApp(CK_OBJECT_HANDLE handle) {
    return static_cast<uint32_t>((handle >> 20) & 0xFF);
}
// Key spec of a key-pair handle, private flag of a record handle.
inline uint32_t P11TokenHandleSpec(CK_OBJECT_HANDLE handle) {
    return static_cast<uint32_t>((handle >> 16) & 0xF);
}
inline uint32_t P11TokenHandleId(CK_OBJECT_HANDLE handle) {
    return static_cast<uint32_t>(handle & 0xFFFF);
}
inline CK_OBJECT_HANDLE P11MakeTokenHandle(uint32_t kind, uint32_t app, uint32_t spec,
                                           uint32_t id) {
    return (static_cast<CK_OBJECT_HANDLE>(kind & 0xF) << 28) | ((app & 0xFF) << 20) |
           ((spec & 0xF) << 16) | (id & 0xFFFF);
}

// The slot layer's application and container handles of a container key handle.
struct P11KeyRef {
    uint32_t app = 0;        // slot | application << 8
    uint32_t container = 0;  // app | container << 16
    uint32_t keySpec = 0;
};
// CKR_KEY_HANDLE_INVALID unless the handle names a container key (kinds 1 to 3, key spec 1/2).
CK_RV P11DecodeKeyHandle(uint32_t slotId, CK_OBJECT_HANDLE handle, P11KeyRef* key);
