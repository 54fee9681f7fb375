#pragma once
// Data objects that live in named token files (the edition maps some labels to fixed files).
// The file holds the object's value; its label comes from the file name and its privacy from
// the file's rights (0xFF for reading and writing: public). Handles come from P11FileCache.

#include <cstddef>
#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "p11/object/P11AttrBlob.h"
#include "p11/types/P11Rc.h"

P11Rc P11TokFileCreate(uint32_t slotId, uint32_t app, const uint8_t* blob, size_t length,
                       CK_OBJECT_HANDLE* handle);
P11Rc P11TokFileRead(uint32_t slotId, CK_OBJECT_HANDLE handle, P11Bytes* out);
// The file is written again under the same name and keeps its handle; a blob that names
// another file is CKR_TEMPLATE_INCONSISTENT.
P11Rc P11TokFileUpdate(uint32_t slotId, CK_OBJECT_HANDLE handle, const uint8_t* blob,
                       size_t length);
P11Rc P11TokFileDelete(uint32_t slotId, CK_OBJECT_HANDLE handle);
