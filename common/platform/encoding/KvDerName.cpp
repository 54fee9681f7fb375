#include <strings.h>

#include <cstring>

#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"
#include "platform/base/KvSafeStr.h"

namespace {

// Attribute types of the arc 2.5.4: the last arc, the name written in DN text, and two more
// names accepted when reading text.
struct BlkAttrTypeTag {
    uint8_t arc;
    const char* outputName;
    const char* altName;
    const char* longName;
};

const BlkAttrTypeTag gs_pblkAttrTypes[] = {
    {3, "CN", "CN", "commonName"},
    {4, "SN", "SN", "surname"},
    {5, "SERIALNUMBER", "serialNumber", "serialNumber"},
    {6, "C", "C", "countryName"},
    {7, "L", "L", "localityName"},
    {8, "S", "ST", "stateOrProvinceName"},
    {9, "STREET", "street", "streetAddress"},
    {10, "O", "O", "organizationName"},
    {11, "OU", "OU", "organizationalUnitName"},
    {12, "T", "title", "title"},
    {13, "Description", "description", "description"},
    {14, "searchGuide", "searchGuide", "searchGuide"},
    {15, "businessCategory", "businessCategory", "businessCategory"},
    {16, "postalAddress", "postalAddress", "postalAddress"},
    {17, "PostalCode", "postalCode", "postalCode"},
    {18, "POBox", "postOfficeBox", "postOfficeBox"},
    {20, "Phone", "telephoneNumber", "telephoneNumber"},
    {42, "G", "GN", "givenName"},
    {43, "I", "initials", "initials"},
    {46, "dnQualifier", "dnQualifier", "dnQualifier"},
    {54, "dmdName", "dmdName", "dmdName"},
    {65, "pseudonym", "pseudonym", "pseudonym"},
    {72, "role", "role", "role"},
};

const char kEmailOid[] = "1.2.840.113549.1.9.1";

const BlkAttrTypeTag* FindAttrByArc(const BlkBerTag* type) {
    if (type->length != 3 || type->content[0] != 0x55 || type->content[1] != 0x04) {
        return nullptr;
    }
    for (const BlkAttrTypeTag& row : gs_pblkAttrTypes) {
        if (row.arc == type->content[2]) {
            return &row;
        }
    }
    return nullptr;
}

const BlkAttrTypeTag* FindAttrByName(const char* name) {
    for (const BlkAttrTypeTag& row : gs_pblkAttrTypes) {
        if (std::strcmp(name, row.altName) == 0 || std::strcmp(name, row.outputName) == 0 ||
            std::strcmp(name, row.longName) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Calls visit(type, value) for every attribute of a Name, in encoding order.
template <typename Visit>
uint32_t ForEachAttribute(const BlkBerTreeTag* name, Visit visit) {
    if (name->tag != KV_DER_SEQUENCE || name->child == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    for (const BlkBerTreeTag* rdn = name->child; rdn != nullptr; rdn = rdn->next) {
        if (rdn->tag != KV_DER_SET || rdn->child == nullptr) {
            return KV_ERR_INVALID_DATA;
        }
        for (const BlkBerTreeTag* atv = rdn->child; atv != nullptr; atv = atv->next) {
            const BlkBerTreeTag* type = atv->child;
            if (atv->tag != KV_DER_SEQUENCE || type == nullptr || type->next == nullptr) {
                return KV_ERR_INVALID_DATA;
            }
            if (type->next->next != nullptr) {
                return KV_ERR_BUFFER_TOO_SMALL;
            }
            const uint32_t rc = visit(type, type->next);
            if (rc != KV_OK) {
                return rc;
            }
        }
    }
    return KV_OK;
}

}  // namespace

uint32_t MakeX509Name(const BlkBerTreeTag* type, const BlkBerTreeTag* value, char* out,
                      uint32_t* length) {
    if (type == nullptr || value == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (type->tag != KV_DER_OID || type->content == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    char prefix[KV_DER_OID_TEXT_SIZE + 8];
    const BlkAttrTypeTag* row = FindAttrByArc(type);
    int written = 0;
    if (row != nullptr) {
        written = KvStrPrintf(prefix, sizeof prefix, "%s=", row->outputName);
    } else {
        char oid[KV_DER_OID_TEXT_SIZE];
        const uint32_t rc = KvDerOid2Str(type, oid, sizeof oid);
        if (rc != KV_OK) {
            return rc;
        }
        written = strcasecmp(oid, kEmailOid) == 0
                      ? KvStrPrintf(prefix, sizeof prefix, "E=")
                      : KvStrPrintf(prefix, sizeof prefix, "OID.%s=", oid);
    }
    if (written != 1) {  // the prefix is sized for the longest identifier text
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t prefixLen = static_cast<uint32_t>(std::strlen(prefix));
    uint32_t valueSize = 0;  // with its NUL
    uint32_t rc = KvBerCopySTRING(value, KV_BER_TEXT_UTF8, nullptr, &valueSize);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t needed = prefixLen + valueSize;
    uint32_t room = KV_OK;
    if (!KvOutputRoom(out, needed, length, &room)) {
        return room;
    }
    std::memcpy(out, prefix, prefixLen);
    rc = KvBerCopySTRING(value, KV_BER_TEXT_UTF8, reinterpret_cast<uint8_t*>(out + prefixLen),
                         &valueSize);
    if (rc != KV_OK) {
        return rc;
    }
    *length = needed;
    return KV_OK;
}

uint32_t KvDerTreeGetDnFromSubject(const BlkBerTreeTag* name, char* out, uint32_t* length) {
    if (name == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // First the size of every item (each counted with a NUL, which becomes the separator).
    uint64_t needed = 0;
    uint32_t rc = ForEachAttribute(name, [&](const BlkBerTreeTag* type, const BlkBerTreeTag* v) {
        uint32_t n = 0;
        const uint32_t r = MakeX509Name(type, v, nullptr, &n);
        needed += n;
        return needed > 0x7FFFFFFF ? KV_ERR_INVALID_LENGTH : r;
    });
    if (rc != KV_OK) {
        return rc;
    }
    uint32_t room = KV_OK;
    if (!KvOutputRoom(out, static_cast<uint32_t>(needed), length, &room)) {
        return room;
    }
    uint32_t pos = 0;
    rc = ForEachAttribute(name, [&](const BlkBerTreeTag* type, const BlkBerTreeTag* v) {
        if (pos != 0) {
            out[pos - 1] = ',';
        }
        uint32_t n = static_cast<uint32_t>(needed) - pos;
        const uint32_t r = MakeX509Name(type, v, out + pos, &n);
        pos += n;
        return r;
    });
    if (rc != KV_OK) {
        return rc;
    }
    *length = static_cast<uint32_t>(needed);
    return KV_OK;
}

uint32_t ParseName(char** cursor, char** key, char** value, int32_t* valueLength) {
    if (cursor == nullptr || key == nullptr || value == nullptr || valueLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char* item = *cursor;
    if (item == nullptr || *item == '\0') {
        return KV_ERR_INVALID_DATA;
    }
    char* equals = std::strchr(item, '=');
    char* comma = std::strchr(item, ',');
    if (equals == nullptr || (comma != nullptr && comma < equals)) {
        return KV_ERR_INVALID_DATA;
    }
    *equals = '\0';
    *key = item;
    *value = equals + 1;
    comma = std::strchr(*value, ',');
    if (comma != nullptr) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = nullptr;
    }
    *valueLength = static_cast<int32_t>(std::strlen(*value));
    return KV_OK;
}

uint32_t KvDerTreeNewSubject(const char* name, int32_t valueLength, const char* value,
                             BlkBerTreeTag** out) {
    if (name == nullptr || out == nullptr || valueLength < 0 ||
        (value == nullptr && valueLength != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* type = nullptr;
    uint32_t rc = KV_OK;
    const BlkAttrTypeTag* row = FindAttrByName(name);
    if (row != nullptr) {
        const uint8_t content[3] = {0x55, 0x04, row->arc};
        rc = KvDerTreeNew(KV_DER_OID, content, sizeof content, &type);
    } else if (strcasecmp(name, "E") == 0) {
        rc = KvDerTreeNewOid(kEmailOid, &type);
    } else if (std::strlen(name) > 4 && strncasecmp(name, "OID.", 4) == 0) {
        rc = KvDerTreeNewOid(name + 4, &type);
    } else {
        return KV_ERR_INVALID_PARAM;
    }
    if (rc != KV_OK) {
        return rc;
    }
    BlkBerTreeTag* text = nullptr;
    rc = KvDerTreeNewUtf8(value, valueLength, &text);
    BlkBerTreeTag* atv = nullptr;
    if (rc == KV_OK) {
        rc = KvBerTreeMerge(KV_DER_SEQUENCE, type, text, &atv);
    }
    if (rc == KV_OK) {
        rc = KvDerTreeNewParent(KV_DER_SET, &atv);
        if (rc != KV_OK) {
            KvBerTreeFree(atv);
        }
    } else {
        KvBerTreeFree(type);
        KvBerTreeFree(text);
    }
    if (rc == KV_OK) {
        *out = atv;
    }
    return rc;
}

uint32_t KvDerTreeNewSubjectSequence(const char* text, int32_t length, BlkBerTreeTag** out) {
    if (text == nullptr || out == nullptr || length < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint32_t n = static_cast<uint32_t>(length);
    if (std::memchr(text, '\0', n) != nullptr) {
        return KV_ERR_INVALID_DATA;  // the rest would be lost silently
    }
    // The copy is zero-filled and takes only the given length: the text need not be
    // terminated there.
    void* buffer = nullptr;
    if (KvMemAlloc(&buffer, nullptr, n + 1) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    char* work = static_cast<char*>(buffer);
    if (n != 0) {
        std::memcpy(work, text, n);
    }
    BlkBerTreeTag* seq = nullptr;
    uint32_t rc = KvDerTreeNewSequence(&seq);
    // Every item must become an attribute: an item without "=" or with an unknown key is an
    // error rather than a name that silently lacks a part.
    for (char* cursor = work; rc == KV_OK && cursor != nullptr && *cursor != '\0';) {
        char* key = nullptr;
        char* value = nullptr;
        int32_t valueLen = 0;
        rc = ParseName(&cursor, &key, &value, &valueLen);
        BlkBerTreeTag* rdn = nullptr;
        if (rc == KV_OK) {
            rc = KvDerTreeNewSubject(key, valueLen, value, &rdn);
        }
        if (rc == KV_OK) {
            rc = KvBerTreeAddChild(seq, rdn);
            if (rc != KV_OK) {
                KvBerTreeFree(rdn);
            }
        }
    }
    KvMemFree(&buffer);
    if (rc != KV_OK) {
        KvBerTreeFree(seq);
        return rc;
    }
    *out = seq;
    return KV_OK;
}
