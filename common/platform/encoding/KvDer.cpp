#include "platform/encoding/KvDer.h"

#include <cstring>

#include "platform/encoding/KvDerOidText.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"

namespace {

// The unsigned big-endian number in bytes as INTEGER content: leading zero bytes dropped,
// 0x00 in front of a set top bit, a lone 00 for zero. Returns where the significant bytes
// start; *pad is 1 when a 0x00 goes in front.
uint32_t IntegerStart(const uint8_t* bytes, uint32_t length, uint32_t* pad) {
    uint32_t start = 0;
    while (start < length && bytes[start] == 0) {
        ++start;
    }
    *pad = (start == length || (bytes[start] & 0x80) != 0) ? 1 : 0;
    return start;
}

uint32_t NewNodeFromText(uint32_t tag, const char* text, BlkBerTreeTag** out) {
    if (text == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvBerTreeNew(tag, static_cast<uint32_t>(std::strlen(text)),
                        reinterpret_cast<const uint8_t*>(text), out);
}

uint32_t NewNodeFromBytes(uint32_t tag, const void* bytes, int32_t length, BlkBerTreeTag** out) {
    if (out == nullptr || length < 0 || (bytes == nullptr && length != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvBerTreeNew(tag, static_cast<uint32_t>(length), static_cast<const uint8_t*>(bytes),
                        out);
}

// A node whose content is a prefix (0 or 1 byte) followed by the given bytes.
uint32_t NewNodePrefixed(uint32_t tag, bool withPrefix, uint8_t prefix, const uint8_t* bytes,
                         uint32_t length, BlkBerTreeTag** out) {
    const uint32_t total = length + (withPrefix ? 1 : 0);
    if (total < length || total > 0x7FFFFFF0) {
        return KV_ERR_INVALID_LENGTH;
    }
    void* buffer = nullptr;
    if (KvMemAlloc(&buffer, nullptr, total) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    auto* content = static_cast<uint8_t*>(buffer);
    if (withPrefix) {
        content[0] = prefix;
    }
    if (length != 0) {
        std::memcpy(content + (withPrefix ? 1 : 0), bytes, length);
    }
    const uint32_t rc = KvBerTreeNew(tag, total, content, out);
    KvMemSafeClear(content, total);
    KvMemFree(&buffer);
    return rc;
}

}  // namespace

uint32_t KvDerGetTagAndLen(const uint8_t* data, int32_t length, uint16_t* tag,
                           uint32_t* contentLength, uint32_t* headerSize) {
    if (data == nullptr || length <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTag head{};
    if (KvBerParse(data, static_cast<uint32_t>(length), &head) != KV_OK) {
        return KV_ERR_INVALID_DATA;
    }
    if (tag != nullptr) {
        *tag = head.tag;
    }
    if (contentLength != nullptr) {
        *contentLength = head.length;
    }
    if (headerSize != nullptr) {
        *headerSize = head.headerSize;
    }
    return KV_OK;
}

uint32_t KvDerGetElementLen(const uint8_t* data, uint32_t* lengthBytes) {
    if (data == nullptr) {
        return 0;
    }
    // No bound is known here: the header alone is read, as far as it says it goes.
    BlkBerTag head{};
    if (KvBerParse(data, 0xFFFFFFFF, &head) != KV_OK) {
        return 0;
    }
    if (lengthBytes != nullptr) {
        *lengthBytes = head.headerSize - KvBerEncodeTag(head.tag, nullptr);
    }
    return head.headerSize + head.length;
}

uint32_t KvDerSkipTlv(const uint8_t** cursor, uint32_t* remaining, uint16_t tag) {
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTag head{};
    if (KvBerParse(*cursor, *remaining, &head) != KV_OK || head.tag != tag) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t size = head.headerSize + head.length;
    *cursor += size;
    *remaining -= size;
    return KV_OK;
}

uint32_t KvDerDecodeBigInt(const uint8_t** cursor, int32_t* remaining, uint8_t* out,
                           uint32_t* length) {
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || out == nullptr ||
        length == nullptr || *remaining < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTag head{};
    if (KvBerParse(*cursor, static_cast<uint32_t>(*remaining), &head) != KV_OK ||
        head.tag != KV_DER_INTEGER) {
        return KV_ERR_INVALID_DATA;
    }
    const uint8_t* content = *cursor + head.headerSize;
    uint32_t start = 0;
    while (start < head.length && content[start] == 0) {
        ++start;
    }
    const uint32_t n = head.length - start;
    if (*length < n) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    if (n != 0) {
        std::memcpy(out, content + start, n);
    }
    *length = n;
    const uint32_t size = head.headerSize + head.length;
    *cursor += size;
    *remaining -= static_cast<int32_t>(size);
    return KV_OK;
}

uint32_t KvDerEncode(uint32_t tag, const void* content, int32_t length, uint8_t* out) {
    return out == nullptr ? 0 : KvDerEncodeEx(tag, content, length, out, 0xFFFFFFFF);
}

uint32_t KvDerEncodeEx(uint32_t tag, const void* content, int32_t length, uint8_t* out,
                       uint32_t capacity) {
    if (length < 0 || (content == nullptr && length != 0)) {
        return 0;
    }
    // Two-byte identifiers only in the form the parser reads back.
    if (tag > 0xFFFF ||
        (tag >= 0x100 && ((tag >> 8 & 0x1F) != 0x1F || (tag & 0xFF) < 0x1F || (tag & 0x80) != 0))) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(content);
    uint32_t n = static_cast<uint32_t>(length);
    uint8_t oid[KV_DER_OID_CONTENT_MAX];
    uint32_t prefix = 0;  // zero bytes put in front of the content
    if (tag == KV_DER_OID) {
        if (content == nullptr) {
            return 0;
        }
        uint32_t oidLen = 0;
        if (KvOidTextToContent(static_cast<const char*>(content), KV_DER_OID_CODE_TEXT_MAX, oid,
                               &oidLen) != KV_OK) {
            return 0;
        }
        bytes = oid;
        n = oidLen;
    } else if (tag == KV_DER_INTEGER) {
        uint32_t pad = 0;
        const uint32_t start = IntegerStart(bytes, n, &pad);
        bytes += start;
        n -= start;
        prefix = pad;
    } else if (tag == KV_DER_BIT_STRING) {
        prefix = 1;
    }
    const uint64_t contentLen = static_cast<uint64_t>(n) + prefix;
    if (contentLen > 0x7FFFFFF0) {
        return 0;
    }
    const uint32_t header =
        KvBerEncodeTag(tag, nullptr) + KvBerEncodeLen(static_cast<uint32_t>(contentLen), nullptr);
    const uint32_t size = header + static_cast<uint32_t>(contentLen);
    if (out == nullptr) {
        return size;
    }
    if (capacity < size) {
        return 0;
    }
    uint32_t pos = KvBerEncodeTag(tag, out);
    pos += KvBerEncodeLen(static_cast<uint32_t>(contentLen), out + pos);
    if (prefix != 0) {
        out[pos++] = 0;
    }
    if (n != 0) {
        std::memmove(out + pos, bytes, n);
    }
    return size;
}

uint32_t KvDerTreeNewSequence(BlkBerTreeTag** out) {
    return NewNodeFromBytes(KV_DER_SEQUENCE, nullptr, 0, out);
}

uint32_t KvDerTreeNewSet(BlkBerTreeTag** out) {
    return NewNodeFromBytes(KV_DER_SET, nullptr, 0, out);
}

uint32_t KvDerTreeNewNull(BlkBerTreeTag** out) {
    return NewNodeFromBytes(KV_DER_NULL, nullptr, 0, out);
}

uint32_t KvDerTreeNew(int32_t tag, const void* content, uint32_t length, BlkBerTreeTag** out) {
    if (out == nullptr || tag < 0 || tag > 0xFFFF) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvBerTreeNew(static_cast<uint32_t>(tag), content == nullptr ? 0 : length,
                        static_cast<const uint8_t*>(content), out);
}

uint32_t KvDerTreeNewGeneralizedTime(const char* text, BlkBerTreeTag** out) {
    return NewNodeFromText(KV_DER_GENERALIZED_TIME, text, out);
}

uint32_t KvDerTreeNewUtc(const char* text, BlkBerTreeTag** out) {
    return NewNodeFromText(KV_DER_UTC_TIME, text, out);
}

uint32_t KvDerTreeNewPrintableString(const char* text, BlkBerTreeTag** out) {
    return NewNodeFromText(KV_DER_PRINTABLE_STRING, text, out);
}

uint32_t KvDerTreeNewUtf8(const char* text, int32_t length, BlkBerTreeTag** out) {
    return NewNodeFromBytes(KV_DER_UTF8_STRING, text, length, out);
}

uint32_t KvDerTreeNewOctString(const uint8_t* bytes, int32_t length, BlkBerTreeTag** out) {
    return NewNodeFromBytes(KV_DER_OCTET_STRING, bytes, length, out);
}

uint32_t KvDerTreeNewBitString(const uint8_t* bytes, uint32_t length, BlkBerTreeTag** out) {
    if (out == nullptr || (bytes == nullptr && length != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    return NewNodePrefixed(KV_DER_BIT_STRING, true, 0, bytes, length, out);
}

uint32_t KvDerTreeNewBigInt(const uint8_t* bytes, uint32_t length, BlkBerTreeTag** out) {
    if (out == nullptr || (bytes == nullptr && length != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t pad = 0;
    const uint32_t start = IntegerStart(bytes, length, &pad);
    return NewNodePrefixed(KV_DER_INTEGER, pad != 0, 0, bytes + start, length - start, out);
}

uint32_t KvDerTreeNewInteger(int32_t value, BlkBerTreeTag** out) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return KvDerTreeNewBigInt(bytes, 4, out);
}

uint32_t KvDerTreeNewOid(const char* text, BlkBerTreeTag** out) {
    if (text == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t element[KV_DER_OID_ELEMENT_MAX];
    uint32_t size = sizeof element;
    const uint32_t rc = KvDerOidStr2Hex(text, element, &size);
    if (rc != KV_OK) {
        return rc;
    }
    return KvBerTreeNew(KV_DER_OID, size - 2, element + 2, out);
}

uint32_t KvDerTreeNewSequenceOid(const char* text, BlkBerTreeTag* param, BlkBerTreeTag** out) {
    if (text == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t rc = KvDerTreeNewSequence(out);
    if (rc != KV_OK) {
        return rc;
    }
    BlkBerTreeTag* oid = nullptr;
    rc = KvDerTreeNewOid(text, &oid);
    if (rc == KV_OK) {
        rc = KvBerTreeAddChild(*out, oid);
        if (rc != KV_OK) {
            KvBerTreeFree(oid);
        }
    }
    if (rc != KV_OK) {
        return rc;
    }
    BlkBerTreeTag* made = nullptr;
    if (param == nullptr) {
        rc = KvDerTreeNewNull(&made);
        if (rc != KV_OK) {
            return rc;
        }
        param = made;
    }
    rc = KvBerTreeAddChild(*out, param);
    if (rc != KV_OK) {
        KvBerTreeFree(made);
    }
    return rc;
}

uint32_t KvDerTreeNewParent(int32_t tag, BlkBerTreeTag** node) {
    if (node == nullptr || *node == nullptr || tag < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* parent = nullptr;
    uint32_t rc = KvBerTreeNew(static_cast<uint32_t>(tag), 0, nullptr, &parent);
    if (rc != KV_OK) {
        return rc;
    }
    rc = KvBerTreeAddChild(parent, *node);
    if (rc != KV_OK) {
        KvBerTreeFree(parent);
        return rc;
    }
    *node = parent;
    return KV_OK;
}

uint32_t KvDerTreeNewParent2(int32_t tag, BlkBerTreeTag** second, BlkBerTreeTag** first) {
    if (second == nullptr || first == nullptr || *second == nullptr || *first == nullptr ||
        tag < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* parent = nullptr;
    const uint32_t rc = KvBerTreeMerge(static_cast<uint32_t>(tag), *first, *second, &parent);
    if (rc != KV_OK) {
        return rc;
    }
    *first = parent;
    *second = nullptr;
    return KV_OK;
}

void KvDerTreeFree(BlkBerTreeTag** node) {
    if (node != nullptr) {
        KvBerTreeFree(*node);
        *node = nullptr;
    }
}

uint32_t KvDerEncodeAlg(const char* oid, const uint8_t* param, int32_t paramLength, uint8_t* out,
                        uint32_t* length) {
    static const uint8_t kNull[2] = {0x05, 0x00};
    if (oid == nullptr || length == nullptr || paramLength < 0 ||
        (param == nullptr && paramLength != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (param == nullptr || paramLength == 0) {
        param = kNull;
        paramLength = sizeof kNull;
    }
    const BlkDerPartTag parts[] = {{KV_DER_OID, oid, 0},
                                   {0, param, static_cast<uint32_t>(paramLength)}};
    return KvDerEncodeSequence(parts, 2, out, length);
}

uint32_t KvDerEncodeSequence(const BlkDerPartTag* parts, uint32_t count, uint8_t* out,
                             uint32_t* length) {
    if ((parts == nullptr && count != 0) || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const auto partSize = [](const BlkDerPartTag& part, uint8_t* dst, uint32_t room) -> uint32_t {
        if (part.tag != 0) {
            return part.length > 0x7FFFFFF0
                       ? 0
                       : KvDerEncodeEx(part.tag, part.content, static_cast<int32_t>(part.length),
                                       dst, room);
        }
        if (dst != nullptr && part.length != 0) {
            std::memmove(dst, part.content, part.length);
        }
        return part.length;
    };
    uint64_t content = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = partSize(parts[i], nullptr, 0);
        if (n == 0 && parts[i].tag != 0) {
            return KV_ERR_INVALID_DATA;
        }
        content += n;
    }
    if (content > 0x7FFFFFF0) {
        return KV_ERR_INVALID_LENGTH;
    }
    const auto contentLen = static_cast<uint32_t>(content);
    const uint32_t size = 1 + KvBerEncodeLen(contentLen, nullptr) + contentLen;
    uint32_t room = KV_OK;
    if (!KvOutputRoom(out, size, length, &room)) {
        return room;
    }
    uint32_t pos = KvBerEncodeTag(KV_DER_SEQUENCE, out);
    pos += KvBerEncodeLen(contentLen, out + pos);
    for (uint32_t i = 0; i < count; ++i) {
        pos += partSize(parts[i], out + pos, size - pos);
    }
    *length = size;
    return KV_OK;
}

uint32_t DerBitStringRemovePadding(const uint8_t* content, int32_t length, uint8_t* out,
                                   uint32_t* outLength) {
    if (outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (content == nullptr || length <= 0 || content[0] > 7) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t unused = content[0];
    const uint32_t n = static_cast<uint32_t>(length) - 1;
    if (n == 0) {
        if (unused != 0) {
            return KV_ERR_INVALID_DATA;
        }
        *outLength = 0;
        return KV_OK;
    }
    const uint32_t rc = KvGetReturnData(content + 1, n, out, outLength);
    if (rc == KV_OK && out != nullptr) {
        out[n - 1] &= static_cast<uint8_t>(0xFF << unused);
    }
    return rc;
}

uint32_t KvDerGetBitString2(const uint8_t* der, int32_t length, uint8_t* out, uint32_t* outLength) {
    if (outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint16_t tag = 0;
    uint32_t contentLen = 0;
    uint32_t header = 0;
    const uint32_t rc = KvDerGetTagAndLen(der, length, &tag, &contentLen, &header);
    if (rc != KV_OK) {
        return rc;
    }
    if (tag != KV_DER_BIT_STRING) {
        return KV_ERR_INVALID_DATA;
    }
    return DerBitStringRemovePadding(der + header, static_cast<int32_t>(contentLen), out,
                                     outLength);
}

uint32_t KvDerGetBitString(const BlkBerTag* node, uint8_t* out, uint32_t* outLength) {
    if (node == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (node->tag != KV_DER_BIT_STRING || node->constructed != 0) {
        return KV_ERR_INVALID_DATA;
    }
    return DerBitStringRemovePadding(node->content, static_cast<int32_t>(node->length), out,
                                     outLength);
}
