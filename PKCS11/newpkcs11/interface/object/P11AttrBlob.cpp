/*
 * Turns an attribute list into a flat byte blob and back, and finds, lists or appends single
 * records without building a list. Reading goes through NextRecord, which checks that a record
 * lies inside the blob before it reports success and moves the offset on. The pointers that
 * P11BlobFindAttr and P11BlobRecords give out refer to the caller's blob, so they hold while that
 * blob lives unchanged. Nothing is kept between calls.
 */
#include "p11/object/P11AttrBlob.h"

#include <cstring>

namespace {

constexpr size_t kHeader = 8;

void PutU32(P11Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first on any host: 0x00000102 goes out as 02 01 00 00.
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One record of a blob, checked to lie inside it.
struct Record {
    uint32_t type;
    const uint8_t* value;
    uint32_t length;
};

// The record at *offset; false when its header or value runs past the end.
bool NextRecord(const uint8_t* blob, size_t length, size_t* offset, Record* r) {
    // The callers keep *offset at or below length; past it, this unsigned subtraction would wrap
    // to a huge number.
    if (length - *offset < kHeader) {
        return false;
    }
    const uint8_t* p = blob + *offset;
    r->type = GetU32(p);
    r->length = GetU32(p + 4);
    r->value = p + kHeader;
    // Subtracting instead of adding keeps a huge stored length from overflowing a sum. With 20
    // bytes left, a value may take at most 12.
    if (r->length > length - *offset - kHeader) {
        return false;
    }
    *offset += kHeader + r->length;
    return true;
}

}  // namespace

CK_RV P11BlobWrite(const P11AttrList& list, P11Bytes* blob) {
    blob->clear();
    if (list.Empty()) {
        return CKR_HOST_MEMORY;
    }
    size_t total = 0;
    for (const P11Attr& a : list) {
        total += kHeader + a.Length();
    }
    blob->reserve(total);
    for (const P11Attr& a : list) {
        PutU32(blob, static_cast<uint32_t>(a.Type()));
        if (P11AttrIsUlongType(a.Type())) {
            CK_ULONG v = 0;
            if (!a.GetUlong(&v) || v > 0xFFFFFFFF) {
                // Drops the records written so far, so a failed call leaves an empty blob and no
                // half list.
                blob->clear();
                return CKR_ATTRIBUTE_VALUE_INVALID;
            }
            PutU32(blob, 4);
            PutU32(blob, static_cast<uint32_t>(v));
        } else {
            PutU32(blob, static_cast<uint32_t>(a.Length()));
            blob->insert(blob->end(), a.Data(), a.Data() + a.Length());
        }
    }
    return CKR_OK;
}

CK_RV P11BlobRead(const uint8_t* blob, size_t length, std::unique_ptr<P11AttrList>* list) {
    // Filled apart and handed over after the last record, so *list keeps its old content on
    // failure.
    auto made = std::make_unique<P11AttrList>();
    size_t offset = 0;
    // Update puts each record at the front, so blob order A, B, C gives the list C, B, A.
    while (offset < length) {
        Record r;
        if (blob == nullptr || !NextRecord(blob, length, &offset, &r)) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        if (P11AttrIsUlongType(r.type)) {
            if (r.length < 4) {
                return CKR_ATTRIBUTE_VALUE_INVALID;
            }
            made->Update(P11Attr::Ulong(r.type, GetU32(r.value)));
        } else {
            made->Update(P11Attr(r.type, r.value, r.length));
        }
    }
    *list = std::move(made);
    return CKR_OK;
}

CK_RV P11BlobFindAttr(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type,
                      const uint8_t** value, size_t* valueLength) {
    size_t offset = 0;
    Record r;
    while (blob != nullptr && offset < length && NextRecord(blob, length, &offset, &r)) {
        if (r.type == static_cast<uint32_t>(type)) {
            if (r.length == 0) {
                break;
            }
            *value = r.value;
            *valueLength = r.length;
            return CKR_OK;
        }
    }
    return CKR_FUNCTION_FAILED;
}

CK_RV P11BlobGetAttr(const uint8_t* blob, size_t length, CK_ATTRIBUTE_TYPE type, uint8_t* buffer,
                     size_t* bufferLength) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    const CK_RV rv = P11BlobFindAttr(blob, length, type, &value, &n);
    if (rv != CKR_OK) {
        return rv;
    }
    // *bufferLength stays as it was here, so the caller is not told the size it would need.
    if (buffer == nullptr || n > *bufferLength) {
        return CKR_FUNCTION_FAILED;
    }
    std::memcpy(buffer, value, n);
    *bufferLength = n;
    return CKR_OK;
}

CK_RV P11BlobCopyOut(uint8_t* buffer, CK_ULONG* length, const uint8_t* data, size_t dataLength) {
    if (buffer != nullptr) {
        if (*length < dataLength) {
            *length = dataLength;
            return CKR_BUFFER_TOO_SMALL;
        }
        // memcpy does not accept a null pointer even for zero bytes, and empty data may come with
        // one.
        if (dataLength != 0) {
            std::memcpy(buffer, data, dataLength);
        }
    }
    *length = dataLength;
    return CKR_OK;
}

CK_RV P11BlobRecords(const uint8_t* blob, size_t length, std::vector<P11BlobRecord>* records) {
    records->clear();
    size_t offset = 0;
    while (offset < length) {
        Record r;
        if (blob == nullptr || !NextRecord(blob, length, &offset, &r)) {
            records->clear();
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        records->push_back({r.type, r.value, r.length});
    }
    return CKR_OK;
}

// value must not point into this blob, since growing may move its storage.
void P11BlobAppend(P11Bytes* blob, uint32_t type, const uint8_t* value, size_t length) {
    PutU32(blob, type);
    PutU32(blob, static_cast<uint32_t>(length));
    if (length != 0) {
        blob->insert(blob->end(), value, value + length);
    }
}
