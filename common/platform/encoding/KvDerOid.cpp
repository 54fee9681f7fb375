#include <cstring>

#include "platform/encoding/KvDer.h"
#include "platform/encoding/KvDerOidText.h"
#include "platform/base/KvResult.h"

uint32_t KvDerOidStr2Hex(const char* text, uint8_t* out, uint32_t* length) {
    if (text == nullptr || out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Text beyond the limit is refused rather than cut into another identifier.
    uint32_t n = 0;
    const uint32_t rc = KvOidTextToContent(text, KV_DER_OID_TEXT_MAX, out + 2, &n);
    if (rc != KV_OK) {
        return rc;
    }
    out[0] = KV_DER_OID;
    out[1] = static_cast<uint8_t>(n);
    *length = n + 2;
    return KV_OK;
}

uint32_t KvDerOidHexValue2Str(const uint8_t* content, int32_t length, char* text, uint32_t size) {
    if (length < 0) {
        return KV_ERR_INVALID_DATA;
    }
    return KvOidContentToText(content, static_cast<uint32_t>(length), text, size);
}

uint32_t KvDerOid2Str(const BlkBerTag* node, char* text, int32_t size) {
    if (node == nullptr || text == nullptr || size < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (node->tag != KV_DER_OID || node->content == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    return KvOidContentToText(node->content, node->length, text, static_cast<uint32_t>(size));
}

uint32_t KvDerOidHex2Str(const uint8_t* element, char* text, int32_t size) {
    if (element == nullptr || text == nullptr || size < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (element[0] != KV_DER_OID || element[1] >= 0x80) {
        return KV_ERR_INVALID_DATA;
    }
    return KvOidContentToText(element + 2, element[1], text, static_cast<uint32_t>(size));
}

uint32_t KvHex2Code(const uint8_t* bytes, int32_t length, char* text) {
    static const char digits[] = "0123456789ABCDEF";
    if (text == nullptr) {
        return 0;
    }
    uint32_t pos = 0;
    for (int32_t i = 0; bytes != nullptr && i < length; ++i) {
        text[pos++] = '\\';
        text[pos++] = 'x';
        text[pos++] = digits[bytes[i] >> 4];
        text[pos++] = digits[bytes[i] & 15];
    }
    text[pos] = '\0';
    return pos;
}
