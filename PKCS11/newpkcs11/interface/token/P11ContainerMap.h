#pragma once
// Which container and key spec a key or certificate object belongs to, as the edition's hooks
// decide it: key ids of the form container name + "#1" (signing, key spec 2) or "#2" (exchange,
// key spec 1), containers found or created by an object's label, and free containers.
//
// Objects are P11AttrBlob bytes; containers and applications are slot-layer handles. The hook
// fillers hand the P11Rc results to the edition's tables as hook answers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/asym/KvAsymKey.h"
#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"

// The key id text of a container key: the name (bounded by *length, the buffer's size) and the
// suffix; *length becomes the text length. Another key spec: CKR_OBJECT_HANDLE_INVALID, the name
// left in the buffer.
CK_RV P11MakeKeyId(const char* containerName, uint32_t keySpec, char* out, uint32_t* length);
// Key spec 2 for a CKA_ID ending in "#1", 1 for "#2"; no or an empty CKA_ID:
// CKR_TEMPLATE_INCOMPLETE; any other id: CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV P11KeySpecFromId(const uint8_t* blob, size_t length, uint32_t* keySpec);
// The application's container of that name, created when missing.
P11Rc P11OpenOrCreateNamedContainer(uint32_t app, const std::string& name, uint32_t* container);
// The container named exactly by CKA_LABEL, created when missing. An empty label:
// CKR_TEMPLATE_INCOMPLETE.
P11Rc P11OpenOrCreateContainer(uint32_t app, const uint8_t* blob, size_t length,
                               uint32_t* container);
// The container of the label and the key spec of the id (this edition's placement).
P11Rc P11ContainerForObject(uint32_t app, const uint8_t* blob, size_t length, uint32_t* container,
                            uint32_t* keySpec);
// The first container whose name starts the label; none: CKR_DEVICE_ERROR.
P11Rc P11FindContainerByLabel(uint32_t app, const uint8_t* blob, size_t length,
                              uint32_t* container);
// CKR_OK when two objects carry the same label and the same key id ending in "#1" or "#2";
// CKR_TEMPLATE_INCOMPLETE when either lacks one, else CKR_TEMPLATE_INCONSISTENT.
CK_RV P11ObjSameKeyPair(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength);
// SHA-1 of the key's DER public key (20 bytes).
uint32_t P11PubKeyHashId(const BlkAsymKeyTag& key, uint8_t* out, uint32_t* length);
// The container of a key-pair member's handle, confirmed by reading it.
P11Rc P11ContainerOfHandle(uint32_t slotId, CK_OBJECT_HANDLE handle, uint32_t* container);
// The key spec an object's usage suggests (keys: signing or verifying gives 2; certificates:
// any encryption usage, or none stated, gives 1); 0 for other classes.
uint32_t P11KeySpecFromObject(const uint8_t* blob, size_t length);
// The first container whose key spec (by the object's usage) holds nothing, else a new
// container with a fresh random name.
P11Rc P11FindFreeContainer(uint32_t app, const uint8_t* blob, size_t length, uint32_t* container,
                           uint32_t* keySpec);
