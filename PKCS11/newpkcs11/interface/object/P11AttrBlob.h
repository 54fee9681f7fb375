#pragma once
// The stored form of an attribute list: records {type u32 LE, length L u32 LE, L value bytes}
// back to back, no header, no padding, no terminator; the length travels beside the blob.
// CK_ULONG-valued types are stored as 4 bytes, the low 32 bits of the value; all other values
// as they are. Records appear newest attribute first, as in the list. Readers of token
// content may append records; where a type appears twice, the find routines take the first
// record and P11BlobRead keeps the last.

#include <cstddef>
#include <memory>
#include <vector>

#include "p11/object/P11AttrList.h"

// The list as a blob. CKR_HOST_MEMORY for an empty list (an object always has attributes),
// CKR_ATTRIBUTE_VALUE_INVALID for a CK_ULONG-valued record that is not a number or does not
// fit in 32 bits (it would read back as another value).
CK_RV P11BlobWrite(const P11AttrList& list, P11Bytes* blob);
// A new list from a blob (length 0: an empty list). A truncated header, a value that runs past
// the end or a CK_ULONG value shorter than 4 bytes: CKR_ATTRIBUTE_VALUE_INVALID, no list.
CK_RV P11BlobRead(const uint8_t* blob, size_t length, std::unique_ptr<P11AttrList>* list);
// The value of the first record of `type` (low 32 bits compared), pointing into the blob.
// CKR_FUNCTION_FAILED when absent, empty, or the blob is malformed before it.
CK_RV P11BlobFindAttr(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type,
                      const uint8_t** value, size_t* valueLength);
// The same, copied into `buffer` of *bufferLength bytes; a longer value is CKR_FUNCTION_FAILED.
CK_RV P11BlobGetAttr(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type, uint8_t* buffer,
                     size_t* bufferLength);
// The PKCS#11 output convention: a null buffer gets the length; a short one the length and
// CKR_BUFFER_TOO_SMALL; otherwise the data is copied.
CK_RV P11BlobCopyOut(uint8_t* buffer, CK_ULONG* length, const uint8_t* data, size_t dataLength);

// One record of a blob as it is stored: the 32-bit type and the value, pointing into the blob.
struct P11BlobRecord {
    uint32_t type;
    const uint8_t* value;
    uint32_t length;
};
// The records of a blob in their order; CKR_ATTRIBUTE_VALUE_INVALID for a malformed blob.
CK_RV P11BlobRecords(const uint8_t* blob, size_t length, std::vector<P11BlobRecord>* records);
// Appends one record {type, length, value} to a blob.
void P11BlobAppend(P11Bytes* blob, uint32_t type, const uint8_t* value, size_t length);
