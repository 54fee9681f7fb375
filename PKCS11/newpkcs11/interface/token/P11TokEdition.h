#pragma once
// The edition's say in where a new token object goes and what a stored object is called: the
// KvP11Hooks slots for the application of a label, the storage kind of a template, the file of a
// mapped label and the labels of container keys and files. Each helper applies the hook when
// the edition installs it and the provider's own rule when it does not.
//
// Blobs are P11AttrBlob bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"

// Names of applications and files are at most 32 characters.
constexpr size_t kP11MaxName = 32;

// The slot-layer handle of the application a new object belongs to (by its label), opened.
P11Rc P11TokObjectApp(uint32_t slotId, const uint8_t* blob, size_t length, uint32_t* app);
// The storage kind of a new object: the edition's choice, else its class.
P11Rc P11TokStorageKind(uint32_t slotId, uint32_t app, const uint8_t* blob, size_t length,
                        CK_OBJECT_CLASS cls, uint32_t* kind);
// The file that holds a mapped data object: the edition's name for its label, else the label
// itself. A label over 32 bytes is CKR_DATA_LEN_RANGE.
P11Rc P11TokFileName(uint32_t slotId, const uint8_t* blob, size_t length, std::string* name);
// The label of a container's key or certificate (kind 1 to 3): the edition's, else empty.
std::string P11TokKeyLabel(uint32_t slotId, uint32_t app, uint32_t container, uint32_t kind);
// The label of a file read back as a data object: the edition's, else the file name.
std::string P11TokFileLabel(uint32_t slotId, uint32_t app, const std::string& fileName);
